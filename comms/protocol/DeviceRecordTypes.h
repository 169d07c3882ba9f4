// Types the instrument's other operations return, and the sizes of the database records as they
// cross the link. The record layouts themselves live with the database records; the link only
// moves their bytes, so it names them here without their fields.
#pragma once

#include <cstdint>
#include <string>

struct tPatientRecord;
struct tTestDataRecord;

// Bytes of each record on the link; the database records' self-check holds their layouts to these.
constexpr int PatientRecordLinkSize = 139;
// Older database firmware: bytes 0 to 126 of the record (up to the first ten bytes of Risks),
// then FirstTestDataPtr, flags and DayOfLastTest.
constexpr int PatientRecordLinkSizeOld = 134;
constexpr int PatientRecordOldHead = 127;
constexpr int PatientRecordRisksTailOffset = 127;  // Risks bytes 10 to 14
constexpr int PatientRecordRisksTailSize = 5;
constexpr int TestDataRecordLinkSize = 51;
constexpr int TestRecordFileNameSize = 8;
constexpr int SearchRecordSize = 32;       // family name (20), ID (12)
constexpr int TestRequestRecordSize = 40;  // family name (20), ID (12), test file name (8)
constexpr int SearchNameSize = 20, SearchIDSize = 12;

// The largest data block of one test the program takes from the instrument. A longer length in a
// reply is refused rather than trusted.
constexpr int MaxTestDataBlobSize = 65535;

// The PCB ids of the instrument's four boards; "Unavailable" until read, "-" for a board that
// reported none.
struct tAllPCBRecord {
    std::string MainPCBID;
    std::string BatteryPCBID;
    std::string KeypadPCBID;
    std::string AnaloguePCBID;
};

enum tDB_CRCStatus : uint8_t {
    CRCNotChecked = 0,
    AllOk = 1,
    RestoreImpossible = 2,
    RestoredOk = 3,
    RestoreFailed = 4
};

// Sizes of the main PIC's memories and the other blocks of these operations.
constexpr int MainPicEepromSize = 16384;  // 256 blocks of 64 bytes
constexpr int MainPicEepromBlockSize = 64;
constexpr int MainPicInternalEepromSize = 1024;
constexpr int DataRecordSize = 2048;  // current data record, basic IO record
constexpr int AllPcbIdsSize = 64;
constexpr int WearLevelImageSize = 32768;  // 1,024 blocks of 32 bytes
constexpr int PageFillImageSize = 16384;   // 512 blocks of 32 bytes, one byte per flash page
constexpr int GraphicsFramBlockSize = 1024;
constexpr int DatabaseFramCopyBlocks = 512;  // graphics FRAM blocks 512 to 1,023
constexpr int DspImageSize = 131072;
constexpr int DspBlockSize = 256;
