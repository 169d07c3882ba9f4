// The command bytes of the instrument's main PIC on channel B, and its acknowledge byte. The host
// and the simulated instrument both take them from here.
#pragma once

#include <cstdint>

constexpr uint8_t MainPicAckByte = 0xAA;

enum tMainPicCommand : uint8_t {
    CmdSignOn = 0x00,             // 7 characters, no acknowledge
    CmdPcbId = 0x02,              // 6 bytes, no acknowledge
    CmdPing = 0x0B,               // the acknowledge alone
    CmdProgramState = 0x14,       // 1 byte
    CmdPCMasterMode = 0x15,       // 1 argument byte: 1 on, 0 off
    CmdTopLevelVersion = 0x16,    // 7 bytes
    CmdGsn = 0x19,                // 3 bytes
    CmdAllVersions = 0x1E,        // 32 bytes
    CmdDoseReset = 0x28,
    CmdDoseErase = 0x29,          // an acknowledge per row pair, then one more
    CmdDoseProgram = 0x2A,        // 512 blocks of 32 bytes, each acknowledged
    CmdDoseRead = 0x2B,           // 256 blocks of 64 bytes
    CmdDoseProgramConfig = 0x2C,  // 30 argument bytes
    CmdDoseReadConfig = 0x2D,     // 32 bytes
    CmdTotalNumPatients = 0x3D,   // 2 bytes, count low first
    CmdReadFlashPage = 0x51,      // 2 argument bytes, page low first; 528 bytes
    CmdReadCache = 0x52,          // 1,024 blocks of 64 bytes, one acknowledge at the end
    CmdReadEEPROM = 0x53,         // 32 bytes
    CmdWriteFlashPage = 0x54,     // 2 argument bytes, page low first, then 528 bytes
    CmdWriteCache = 0x55,         // 1,024 blocks of 64 bytes, one acknowledge at the end
    CmdWriteEEPROM = 0x56,        // 32 argument bytes
    CmdIsInitialised = 0x5C,      // 1 byte: not zero when initialised
    CmdDoInitialise = 0x5D,       // newer firmware: 2 confirmation bytes 0x55 0xAA; acknowledge after minutes
    CmdResetFramCrcCheck = 0x69,  // the acknowledge alone
    CmdKeypadReset = 0x6E,
    CmdKeypadErase = 0x6F,
    CmdKeypadProgram = 0x70,      // 128 blocks of 64 bytes, each acknowledged
    CmdKeypadRead = 0x71,         // 128 blocks of 64 bytes
    CmdKeypadProgramConfig = 0x72,  // 32 argument bytes
    CmdKeypadReadConfig = 0x73,   // 32 bytes
    CmdReadEEPROMex = 0x74,       // 32 blocks of 32 bytes, one acknowledge at the end
    CmdWriteEEPROMex = 0x75,      // 32 blocks of 32 argument bytes
};

// The two confirmation bytes newer firmware expects after the initialise command.
constexpr uint8_t InitialiseConfirmBytes[2] = {0x55, 0xAA};

