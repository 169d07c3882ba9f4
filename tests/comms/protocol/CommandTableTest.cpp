// Every command byte of the main PIC's table against the value written down from the instrument's
// protocol, so that a wrong code cannot pass because host and simulator share one header.
#include <gtest/gtest.h>

#include "MainPicCommands.h"

namespace {
// Pairs each constant from the shared header with a byte typed out by hand, plus a readable name
// that is printed when the two disagree.
struct tCodeRow {
    // Held as int, so a header constant above 255 keeps its full value and can never equal the
    // one-byte literal. It fails the check instead of wrapping round to a valid byte.
    int Code;
    // Brace-initialising this byte from a constant above 0xFF is a narrowing error, so a mistyped
    // literal such as 0x100 stops the build rather than the test.
    uint8_t Literal;
    const char* Name;
};
}  // namespace

// EXPECT_EQ rather than ASSERT_EQ keeps the loop going, so one run reports every wrong code and
// not just the first.
TEST(CommandTable, EveryCodeHasItsProtocolByte) {
    // Only the rows listed here are checked. A constant added to the header is covered only once a
    // row with its protocol byte is added too. Gaps in the numbering, such as 0x05–0x06 or
    // 0x20–0x27, are simply not listed.
    const tCodeRow rows[] = {
        {CmdSignOn, 0x00, "sign-on"},           {CmdProbeId, 0x01, "probe id"},
        {CmdPcbId, 0x02, "PCB id"},             {CmdMainPicVersion, 0x03, "main PIC version"},
        {CmdRunSelfTest, 0x04, "self test"},    {CmdReadProbeData, 0x07, "read probe data"},
        {CmdWriteProbeData, 0x08, "write probe data"}, {CmdReadPCBData, 0x09, "read PCB data"},
        {CmdWritePCBData, 0x0A, "write PCB data"}, {CmdPing, 0x0B, "ping"},
        {CmdSetGsn, 0x0C, "set GSN"},           {CmdReadDateTime, 0x0D, "read date"},
        {CmdWriteDateTime, 0x0E, "write date"}, {CmdWriteGraphicFram, 0x10, "graphic images"},
        {CmdDatabaseStatus, 0x11, "database status"}, {CmdChargePercentage, 0x12, "charge"},
        {CmdBatteryVolts, 0x13, "battery volts"}, {CmdProgramState, 0x14, "program state"},
        {CmdPCMasterMode, 0x15, "PC master mode"}, {CmdTopLevelVersion, 0x16, "top-level version"},
        {CmdDatabaseVersion, 0x17, "database version"}, {CmdGraphicsVersion, 0x18, "graphics version"},
        {CmdGsn, 0x19, "GSN"},                  {CmdScreenerId, 0x1A, "screener id"},
        {CmdOdsVersion, 0x1B, "ODS version"},   {CmdKeypadVersion, 0x1C, "keypad version"},
        {CmdDosePicVersion, 0x1D, "dose PIC version"}, {CmdAllVersions, 0x1E, "all versions"},
        {CmdAllPcbIds, 0x1F, "all PCB ids"},    {CmdDoseReset, 0x28, "dose reset"},
        {CmdDoseErase, 0x29, "dose erase"},     {CmdDoseProgram, 0x2A, "dose program"},
        {CmdDoseRead, 0x2B, "dose read"},       {CmdDoseProgramConfig, 0x2C, "dose config"},
        {CmdDoseReadConfig, 0x2D, "dose read config"}, {CmdDspSendBlock, 0x32, "DSP send block"},
        {CmdDspReadBlock, 0x33, "DSP read block"}, {CmdDspEepromCommMode, 0x34, "DSP EEPROM mode"},
        {CmdDspNormalMode, 0x35, "DSP normal mode"}, {CmdDspBulkErase, 0x36, "DSP erase"},
        {CmdFillPercentage, 0x3C, "fill"},      {CmdTotalNumPatients, 0x3D, "patients"},
        {CmdTotalNumTests, 0x3E, "tests"},      {CmdNukeDatabase, 0x3F, "nuke"},
        {CmdCurrentDataRecord, 0x41, "current data record"}, {CmdGetPatient, 0x42, "get patient"},
        {CmdGetTestData, 0x43, "get test"},     {CmdFindFirstPatient, 0x44, "first patient"},
        {CmdFindNextPatient, 0x45, "next patient"}, {CmdFindPrevPatient, 0x46, "previous patient"},
        {CmdFindFirstTestData, 0x47, "first test"}, {CmdFindNextTestData, 0x48, "next test"},
        {CmdFindPrevTestData, 0x49, "previous test"}, {CmdDeleteAllPatients, 0x4A, "delete all"},
        {CmdCurrentPatient, 0x4B, "current patient"}, {CmdCurrentTestData, 0x4C, "current test"},
        {CmdSetSortOrder, 0x4D, "sort order"},  {CmdMostRecentTestDate, 0x4E, "most recent test"},
        {CmdReadWearLevels, 0x50, "wear levels"}, {CmdReadFlashPage, 0x51, "read flash page"},
        {CmdReadCache, 0x52, "read FRAM"},      {CmdReadEEPROM, 0x53, "read EEPROM"},
        {CmdWriteFlashPage, 0x54, "write flash page"}, {CmdWriteCache, 0x55, "write FRAM"},
        {CmdWriteEEPROM, 0x56, "write EEPROM"}, {CmdPageFillLevels, 0x57, "page fill"},
        {CmdCheckFramIntegrity, 0x58, "FRAM integrity"}, {CmdAddPatient, 0x59, "add patient"},
        {CmdAddTestData, 0x5A, "add test"},     {CmdDoesPatientExist, 0x5B, "patient exists"},
        {CmdIsInitialised, 0x5C, "is initialised"}, {CmdDoInitialise, 0x5D, "initialise"},
        {CmdReadDatabaseDate, 0x5E, "read database date"}, {CmdWriteDatabaseDate, 0x5F, "write database date"},
        {CmdRfid, 0x60, "RFID"},                {CmdIsDatabaseAlive, 0x61, "database alive"},
        {CmdGraphicFramCopy, 0x63, "graphics FRAM copy"}, {CmdReadMainPicEeprom, 0x64, "read main EEPROM"},
        {CmdWriteMainPicEeprom, 0x65, "write main EEPROM"}, {CmdReadMainPicInternalEeprom, 0x66, "read internal EEPROM"},
        {CmdWriteMainPicInternalEeprom, 0x67, "write internal EEPROM"}, {CmdCheckAndRestoreFram, 0x68, "CRC check"},
        {CmdResetFramCrcCheck, 0x69, "reset CRC check"}, {CmdKeypadReset, 0x6E, "keypad reset"},
        {CmdKeypadErase, 0x6F, "keypad erase"}, {CmdKeypadProgram, 0x70, "keypad program"},
        {CmdKeypadRead, 0x71, "keypad read"},   {CmdKeypadProgramConfig, 0x72, "keypad config"},
        {CmdKeypadReadConfig, 0x73, "keypad read config"}, {CmdReadEEPROMex, 0x74, "read EEPROM 1024"},
        {CmdWriteEEPROMex, 0x75, "write EEPROM 1024"}, {CmdBasicIORecallRecord, 0x8E, "basic IO record"},
    };
    // The name picks out the failing row. If CmdPing came out as 0x0C, the message would read
    // "ping" next to the two values.
    for (const auto& row : rows) EXPECT_EQ(row.Code, row.Literal) << row.Name;
    // The acknowledge constant is no command code, so it sits outside the table, but it comes from
    // the same header and is pinned to its byte in the same way.
    EXPECT_EQ(MainPicAckByte, 0xAA);
}
