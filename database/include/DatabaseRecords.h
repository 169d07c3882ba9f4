// The instrument's database units as they cross the link and lie in the image files: packed byte
// layouts with 16-bit words low byte first. Text fields are fixed arrays of single-byte
// characters, ended by a zero byte when the text is shorter than the field.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The records are read and written by copying their bytes, which gives the instrument's word order
// only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "database records assume a little-endian host");

using tNameString = char[20];
using tIDNumber = char[12];
using tNotesString = char[15];
using tUserID = char[3];
using tFileName = char[8];
using tFileExt = char[3];
using tProbeID = char[12];

#pragma pack(push, 1)

// Where a record lies in the flash: the page and the byte offset within it.
struct tFlashAddress {
    uint16_t Page;
    uint16_t Offset;
};

// Day (1 to 31), month (1 to 12), century (year div 100), year mod 100.
struct tDateStamp {
    uint8_t Day;
    uint8_t Month;
    uint8_t Century;
    uint8_t Year;
};

// Bits 17 to 31: days since 1 January 2000; bits 0 to 16: seconds since midnight.
using tTimeStamp = uint32_t;

struct tPatientRecord {
    tNameString FamilyName;
    tNameString ForeName;
    tNameString MiddleName;
    tIDNumber IDNumber;
    tDateStamp DateOfBirth;
    uint8_t Status;
    tNotesString Notes;
    tNameString MothersName;
    uint8_t LeftTestResults;
    uint8_t RightTestResults;
    tUserID UserID;
    uint8_t Risks[15];
    tFlashAddress FirstTestDataPtr;
    uint8_t flags;
    uint16_t DayOfLastTest;
};

struct tTestDataRecord {
    tFileName FileName;
    uint8_t flags;  // bit 0 set = right ear
    uint8_t Results;
    tFileExt FileExt;
    tTimeStamp DateAndTimeOfTest;
    tUserID UserID;
    tProbeID ProbeID;
    uint8_t StopReason;
    int16_t TestDuration;  // seconds
    int16_t OAELevel;
    int16_t NoiseLevel;
    tFlashAddress NextTestDataPtr;
    tFlashAddress PrevTestDataPtr;
    tFlashAddress BlobAddress;
};

struct tPatientSearchRecord {
    tNameString FamilyName;
    tIDNumber IDNumber;
};

// One flash page. Byte 0 is the page kind (below); bytes 8-9, 10-11 and 12-13 give the offsets of
// the second, third and fourth record that start in the page (0 = none); record data from 16 on.
struct tflashpagebuf {
    uint8_t Bytes[528];
};

// An entry of the FRAM ID index: the patient's ID text and where the patient record lies.
struct tIDIndexEntry {
    tIDNumber IDNumber;
    tFlashAddress Address;
};

// An entry of the FRAM name index: the patient's family name and where the patient record lies.
struct tNameIndexEntry {
    tNameString FamilyName;
    tFlashAddress Address;
};

#pragma pack(pop)

// Flash.
constexpr int FlashPageSize = 528;
constexpr int FlashPageCount = 16384;
constexpr int FlashImageSize = FlashPageSize * FlashPageCount;  // 8,650,752 bytes
constexpr int FlashPageKindOffset = 0;
constexpr uint8_t FlashPageKindEnd = 0;                 // no record follows; ends a forward search
constexpr uint8_t FlashPageKindRecordStart = 1;         // a patient record starts at FlashFirstRecordOffset
constexpr int FlashNextRecordOffsets[3] = {8, 10, 12};  // second, third and fourth record of the page
constexpr int FlashFirstRecordOffset = 16;

// FRAM (the database cache) and its two index tables of patients.
constexpr int FramImageSize = 65536;
constexpr int FramIndexEntries = 1024;
constexpr int FramIDIndexStart = 0x4000;
constexpr int FramNameIndexStart = 0x8000;

// Database EEPROM (the database settings): three page numbers in its 32-byte header.
constexpr int EepromImageSizeExtended = 1024;
constexpr int EepromImageSizeOlder = 32;
constexpr int EepromHeaderSize = 32;
constexpr int EepromHeaderPageOffsets[3] = {15, 17, 19};

// The highest flash page number a healthy database EEPROM names, and the value of an unused one.
constexpr int HighestFlashPage = FlashPageCount - 1;
constexpr int UnusedEepromPage = 0xFFFF;

// Byte offset in the FRAM image of entry i (1 to FramIndexEntries) of each index table.
constexpr int FramIDIndexEntryOffset(int i) {
    return FramIDIndexStart + (i - 1) * int(sizeof(tIDIndexEntry));
}
constexpr int FramNameIndexEntryOffset(int i) {
    return FramNameIndexStart + (i - 1) * int(sizeof(tNameIndexEntry));
}
