// The command bytes of the instrument's main PIC on channel B, and its acknowledge byte. The host
// and the simulated instrument both take them from here.
#pragma once

#include <cstdint>

constexpr uint8_t MainPicAckByte = 0xAA;

enum tMainPicCommand : uint8_t {
    CmdSignOn = 0x00,            // 7 characters, no acknowledge
    CmdProbeId = 0x01,           // 6 bytes, no acknowledge
    CmdPcbId = 0x02,             // 6 bytes, no acknowledge
    CmdMainPicVersion = 0x03,    // 7 bytes
    CmdRunSelfTest = 0x04,       // the acknowledge alone
    CmdReadProbeData = 0x07,     // address (2, low first), count (1); count bytes
    CmdWriteProbeData = 0x08,    // address, count, then count bytes
    CmdReadPCBData = 0x09,       // address, count; count bytes
    CmdWritePCBData = 0x0A,      // address, count, then count bytes
    CmdPing = 0x0B,              // the acknowledge alone
    CmdSetGsn = 0x0C,            // 3 argument characters
    CmdReadDateTime = 0x0D,      // 4-byte time stamp, low first
    CmdWriteDateTime = 0x0E,     // 4-byte time stamp argument
    CmdWriteGraphicFram = 0x10,  // block number (1 byte), then 1,024 bytes
    CmdDatabaseStatus = 0x11,    // 1 byte
    CmdChargePercentage = 0x12,  // 1 byte
    CmdBatteryVolts = 0x13,      // 1 byte, tenths of a volt
    CmdProgramState = 0x14,      // 1 byte
    CmdPCMasterMode = 0x15,      // 1 argument byte: 1 on, 0 off
    CmdTopLevelVersion = 0x16,   // 7 bytes
    CmdDatabaseVersion = 0x17,   // 7 bytes
    CmdGraphicsVersion = 0x18,   // 7 bytes
    CmdGsn = 0x19,               // 3 bytes
    CmdScreenerId = 0x1A,        // 3 bytes
    CmdOdsVersion = 0x1B,        // 1 byte
    CmdKeypadVersion = 0x1C,     // 7 bytes
    CmdDosePicVersion = 0x1D,    // 7 bytes
    CmdAllVersions = 0x1E,       // 32 bytes
    CmdAllPcbIds = 0x1F,         // 64 bytes: four 16-character texts
    CmdDoseReset = 0x28,
    CmdDoseErase = 0x29,           // an acknowledge per row pair, then one more
    CmdDoseProgram = 0x2A,         // 512 blocks of 32 bytes, each acknowledged
    CmdDoseRead = 0x2B,            // 256 blocks of 64 bytes
    CmdDoseProgramConfig = 0x2C,   // 30 argument bytes
    CmdDoseReadConfig = 0x2D,      // 32 bytes
    CmdDspSendBlock = 0x32,        // block (2, low first), 256 bytes; a status byte
    CmdDspReadBlock = 0x33,        // block (2, low first); 256 bytes
    CmdDspEepromCommMode = 0x34,   // the DSP's chip id byte
    CmdDspNormalMode = 0x35,       // 1 byte
    CmdDspBulkErase = 0x36,        // the acknowledge alone, after seconds
    CmdFillPercentage = 0x3C,      // 1 byte
    CmdTotalNumPatients = 0x3D,    // 2 bytes, count low first
    CmdTotalNumTests = 0x3E,       // 2 bytes, count low first
    CmdNukeDatabase = 0x3F,        // the acknowledge alone, after minutes
    CmdCurrentDataRecord = 0x41,   // 2,048 bytes
    CmdGetPatient = 0x42,          // 32-byte search record; the patient record
    CmdGetTestData = 0x43,         // 40-byte test request; test record, block length (2), block
    CmdFindFirstPatient = 0x44,    // 32-byte search record; count (2), search record (32)
    CmdFindNextPatient = 0x45,     // position (2), search record (32)
    CmdFindPrevPatient = 0x46,     // position (2), search record (32)
    CmdFindFirstTestData = 0x47,   // 32-byte search record; count (2; 1 on older firmware), test record
    CmdFindNextTestData = 0x48,    // found flag (1), test record (51)
    CmdFindPrevTestData = 0x49,    // found flag (1), test record (51)
    CmdDeleteAllPatients = 0x4A,   // the acknowledge alone
    CmdCurrentPatient = 0x4B,      // the patient record
    CmdCurrentTestData = 0x4C,     // test record (51)
    CmdSetSortOrder = 0x4D,        // 1 argument byte: 0, 1 or 2
    CmdMostRecentTestDate = 0x4E,  // 4-byte time stamp
    CmdReadWearLevels = 0x50,      // 1,024 blocks of 32 bytes
    CmdReadFlashPage = 0x51,       // 2 argument bytes, page low first; 528 bytes
    CmdReadCache = 0x52,           // 1,024 blocks of 64 bytes, one acknowledge at the end
    CmdReadEEPROM = 0x53,          // 32 bytes
    CmdWriteFlashPage = 0x54,      // 2 argument bytes, page low first, then 528 bytes
    CmdWriteCache = 0x55,          // 1,024 blocks of 64 bytes, one acknowledge at the end
    CmdWriteEEPROM = 0x56,         // 32 argument bytes
    CmdPageFillLevels = 0x57,      // 512 blocks of 32 bytes
    CmdCheckFramIntegrity = 0x58,  // the acknowledge alone, after seconds
    CmdAddPatient = 0x59,          // the patient record (139 bytes; 134 on older database firmware)
    CmdAddTestData = 0x5A,         // patient record, test record (51), block length (2), block
    CmdDoesPatientExist = 0x5B,    // 32-byte search record; flag (1), patient record
    CmdIsInitialised = 0x5C,       // 1 byte: not zero when initialised
    CmdDoInitialise = 0x5D,       // newer firmware: 2 confirmation bytes 0x55 0xAA; acknowledge after minutes
    CmdReadDatabaseDate = 0x5E,   // 4-byte time stamp
    CmdWriteDatabaseDate = 0x5F,  // 4-byte time stamp argument
    CmdRfid = 0x60,               // length (1), command bytes; a byte, a count n (1), n characters
    CmdIsDatabaseAlive = 0x61,    // 1 byte: 1 when alive
    CmdGraphicFramCopy =
        0x63,  // block (2, low first), direction (1: write, then 1,024 bytes); 1,024 bytes when reading
    CmdReadMainPicEeprom = 0x64,           // address (2, low first); 64 bytes
    CmdWriteMainPicEeprom = 0x65,          // address (2, low first), 64 bytes
    CmdReadMainPicInternalEeprom = 0x66,   // 1,024 bytes
    CmdWriteMainPicInternalEeprom = 0x67,  // 1,024 argument bytes
    CmdCheckAndRestoreFram = 0x68,         // a status byte after seconds (10: restoring, then another)
    CmdResetFramCrcCheck = 0x69,           // the acknowledge alone
    CmdKeypadReset = 0x6E,
    CmdKeypadErase = 0x6F,
    CmdKeypadProgram = 0x70,        // 128 blocks of 64 bytes, each acknowledged
    CmdKeypadRead = 0x71,           // 128 blocks of 64 bytes
    CmdKeypadProgramConfig = 0x72,  // 32 argument bytes
    CmdKeypadReadConfig = 0x73,     // 32 bytes
    CmdReadEEPROMex = 0x74,         // 32 blocks of 32 bytes, one acknowledge at the end
    CmdWriteEEPROMex = 0x75,        // 32 blocks of 32 argument bytes
    CmdBasicIORecallRecord = 0x8E,  // record number (1); 2,048 bytes
};

// The two confirmation bytes newer firmware expects after the initialise command.
constexpr uint8_t InitialiseConfirmBytes[2] = {0x55, 0xAA};
