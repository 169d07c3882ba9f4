// The main PIC's further queries and settings through the simulated instrument: versions, GSN,
// dates, battery, board ids, probe and board data, RFID, the EEPROMs with their read-back, the
// ping variants, and the time stamp that carries every date.
#include <gtest/gtest.h>

#include <cstring>

#include "MainPicCommands.h"
#include "PicTimeStamp.h"
#include "support/SimFixture.h"

using DeviceOperations = tSimulatedVeltraTest;

// The stamp keeps the second of the day in its low 17 bits and the day count from 1 January 2000
// above them, so noon on day 1 is 1 << 17 plus 12 x 3600 = 43,200.
TEST(PicTimeStamp, EncodesDaysAndSecondsAndTakesZeroMiddleBytesForNoDate) {
    // 2 January 2000 at noon: one day, 43,200 seconds.
    EXPECT_EQ(PicTimeStampFromPCDateTime(PCDateTimeFromCalendar(2000, 1, 2, 12, 0, 0)), (1u << 17) + 43200u);
    // 0x12000034 has its outer bytes set but bits 8 to 23 clear, and that alone makes it read as
    // no date.
    EXPECT_EQ(PCDateTimeFromPicTimeStamp(0x12000034), 0.0);  // second and third bytes zero
    // A stamp of 1 also has zero middle bytes, so a real time one second into day 0 cannot be told
    // apart from no date.
    EXPECT_EQ(PCDateTimeFromPicTimeStamp(1), 0.0);           // 00:00:01 on the first day
    EXPECT_NE(PCDateTimeFromPicTimeStamp(0x100), 0.0);       // only bit 8: a date
    EXPECT_EQ(PCDateTimeText(PCDateTimeFromPicTimeStamp((1u << 17) + 43200u)), "02/01/2000 12:00:00");
    // 86,400 is past the last second of a day, 86,399, so the text is empty rather than a
    // rolled-over date.
    EXPECT_EQ(PicTimeStampText(86400), "");  // no day has that second
    // A date the stamp cannot hold is no date, not a wrapped day count.
    EXPECT_EQ(PicTimeStampFromPCDateTime(PCDateTimeFromCalendar(1999, 12, 31, 12, 0, 0)), 0u);
    // Day 32,768 shifted left by 17 is 2^32, which would wrap to day 0 in 32 bits, so the
    // converter gives 0 for it, as it does for any date before 1 January 2000.
    EXPECT_EQ(PicTimeStampFromPCDateTime(PCDateTimeFromCalendar(2089, 9, 18)), 0u);  // day 32,768
}

// Versions come from the simulated main PIC's state. The graphics and dose versions are not set
// here, so they show the fixture's values.
TEST_F(DeviceOperations, ProcessorVersionsUseTheirBytes) {
    auto& v = Veltra->MainPic.State.Versions;
    v.MainPic = {2, 5, 0, 1};
    v.DatabasePic = {3, 1, 0, 34};
    v.KeypadPic = {5, 0, 0, 11};
    EXPECT_EQ(Comms->GetMainPicVersion(), "2.5.0");  // five of the seven bytes
    EXPECT_EQ(Comms->GetDatabaseVersion(), "3.1.0.34");
    EXPECT_EQ(LogLines().back(), "  DatabasePicVersionNumber = 3.1.0.34");
    // Like the main PIC version, the keypad version shows only three fields, while the database
    // version shows all four and is also logged.
    EXPECT_EQ(Comms->GetKeypadVersion(), "5.0.0");
    EXPECT_EQ(Comms->GetGraphicsVersion(), "1.4.0");
    EXPECT_EQ(Comms->GetDosePicVersion(), "1.0.0");
}

// A GSN of any length but three is refused before anything is sent, so the simulated PIC receives
// no command. Clearing the list in each case keeps one case's commands out of the next check.
TEST_F(DeviceOperations, SetGsnTakesExactlyThreeCharacters) {
    const struct {
        const char* Gsn;
        bool Sent;
    } cases[] = {{"AB", false}, {"ABCD", false}, {"", false}, {"Q7X", true}};
    for (const auto& c : cases) {
        Veltra->MainPic.CommandsReceived.clear();
        EXPECT_EQ(Comms->SetGSN(c.Gsn), c.Sent) << c.Gsn;
        EXPECT_EQ(Veltra->MainPic.CommandsReceived.empty(), !c.Sent) << c.Gsn;
    }
    // Only "Q7X" was sent, so that is what the simulated PIC now reports.
    EXPECT_EQ(Comms->GetGSN(), "Q7X");
}

TEST_F(DeviceOperations, DatesSetAreReadBack) {
    const tPCDateTime when = PCDateTimeFromCalendar(2024, 5, 17, 13, 45, 10);
    Comms->SetDate(when);
    EXPECT_EQ(LogLines().back(), "  Date() = 17/05/2024 13:45:10");
    EXPECT_EQ(PCDateTimeText(Comms->GetDate()), "17/05/2024 13:45:10");
    // Bytes on the wire: days 8,903 and 49,510 seconds, low byte first.
    const uint32_t stamp = (8903u << 17) | 49510u;
    EXPECT_EQ(Veltra->MainPic.State.Data.Clock, stamp);

    // The database date is set and read back as the raw stamp, with no calendar conversion, yet
    // its log line is printed as calendar text.
    Comms->SetDataBaseDate(stamp);
    EXPECT_EQ(Comms->GetDataBaseDate(), stamp);
    EXPECT_EQ(LogLines().back(), "  DatabaseDate() = 17/05/2024 13:45:10");
}

TEST_F(DeviceOperations, AStampWithZeroMiddleBytesIsNoDate) {
    Veltra->MainPic.State.Data.Clock = 0x12000034;
    EXPECT_EQ(Comms->GetDate(), 0.0);
    // A no-date reading is the value 0.0, and that prints as the zero of the PC date scale.
    EXPECT_EQ(LogLines().back(), "  Date() = 30/12/1899 00:00:00");
    // 90,000 is above the 86,399 seconds a day holds. Only the log text is checked, so the value
    // returned is discarded.
    Veltra->MainPic.State.Data.Clock = (5u << 17) | 90000u;  // a second past the end of the day
    (void)Comms->GetDate();
    EXPECT_EQ(LogLines().back(), "  Date() = Corrupted");
}

TEST_F(DeviceOperations, BatteryAndStatusValues) {
    // The battery is reported in tenths of a volt, so 38 reads as 3.8 V. The database status,
    // screener id and probe id below come from the fixture's defaults.
    Veltra->MainPic.State.Data.BatteryTenthsOfVolt = 38;
    Veltra->MainPic.State.Data.ChargePercent = 64;
    EXPECT_DOUBLE_EQ(Comms->GetBatteryVolts(), 3.8);
    EXPECT_EQ(LogLines().back(), "  BatteryVoltage=3.8v");
    EXPECT_EQ(Comms->GetChargePercentage(), 64);
    EXPECT_EQ(LogLines().back(), "  ChargePercentage=64%");
    EXPECT_EQ(Comms->GetDatabaseStatus(), 0);
    EXPECT_TRUE(Comms->IsDatabaseAlive());
    EXPECT_EQ(Comms->GetScreenerID(), "S01");
    EXPECT_EQ(Comms->GetODSversion(), 3);
    // Reading the ODS version also stores it in FODSversion.
    EXPECT_EQ(Comms->FODSversion, 3);
    EXPECT_EQ(Comms->GetProbeID(), "AB8967452301");
}

// A board id reads "-" when it says nothing; a board other than the main board also when, trimmed,
// it is exactly fifteen bytes of 255.
TEST_F(DeviceOperations, BoardIdsWithoutTextOrUnwrittenReadAsDash) {
    // The cases cover the following: spaces alone read "-" on every board. Fifteen 0xFF bytes plus
    // one space, at either end, read "-" only off the main board. Any other character, sixteen
    // 0xFF bytes, or fourteen 0xFF bytes with two spaces keep the raw bytes. "MB-1" comes back
    // padded with spaces to sixteen bytes.
    const std::string ff15(15, '\xFF');
    const struct {
        std::string Field, Other, Main;
    } cases[] = {
        {"   ", "-", "-"},
        {ff15 + " ", "-", ff15 + " "},
        {" " + ff15, "-", " " + ff15},
        {ff15 + "A", ff15 + "A", ff15 + "A"},
        {std::string(16, '\xFF'), std::string(16, '\xFF'), std::string(16, '\xFF')},
        {std::string(14, '\xFF') + "  ", std::string(14, '\xFF') + "  ", std::string(14, '\xFF') + "  "},
        {"MB-1", "MB-1" + std::string(12, ' '), "MB-1" + std::string(12, ' ')},
    };
    for (const auto& c : cases) {
        // All four boards get the same field, so one case checks the main board against the other
        // three together.
        Veltra->MainPic.State.Data.BoardIds = {c.Field, c.Field, c.Field, c.Field};
        tAllPCBRecord ids;
        Comms->GetAllPCBIDs(ids);
        // The label gives the first byte as a number, because raw 0xFF bytes do not print legibly
        // in a failure message.
        const std::string label = "field of " + std::to_string(c.Field.size()) + " bytes starting " +
                                  std::to_string(uint8_t(c.Field[0]));
        EXPECT_EQ(ids.MainPCBID, c.Main) << label;
        EXPECT_EQ(ids.BatteryPCBID, c.Other) << label;
        EXPECT_EQ(ids.KeypadPCBID, c.Other) << label;
        EXPECT_EQ(ids.AnaloguePCBID, c.Other) << label;
    }
}

TEST_F(DeviceOperations, SilentBoardIdsStayUnavailable) {
    // With no reply the main id is set to "Unavailable". The log records the 64-byte reply it
    // waited for and the one-second timeout.
    Veltra->MainPic.Faults.push_back({CmdAllPcbIds, tSimReplyFaultKind::Silent});
    tAllPCBRecord ids;
    Comms->GetAllPCBIDs(ids);
    EXPECT_EQ(ids.MainPCBID, "Unavailable");
    EXPECT_TRUE(Logged(
        "USB TimeOut Error! Command = GetAllPCBIDs, Num of expected bytes = 64, Timeout given = 1sec"));
}

TEST_F(DeviceOperations, ProbeAndBoardDataRoundTrip) {
    const uint8_t probe[5] = {1, 2, 3, 4, 5};
    Comms->StoreProbeData(probe, 0x1234, 5);
    uint8_t back[5] = {};
    Comms->GetProbeData(back, 0x1234, 5);
    EXPECT_EQ(std::memcmp(back, probe, 5), 0);
    // The probe data lands at its given address in the simulated probe memory, so the address is
    // passed through unchanged.
    EXPECT_EQ(Veltra->MainPic.State.Data.ProbeMemory[0x1234], 1);

    EXPECT_TRUE(Comms->StorePCBData(probe, 0x0010, 5));
    Comms->GetPCBData(back, 0x0010, 5);
    EXPECT_EQ(std::memcmp(back, probe, 5), 0);
    // Past the end of the board's memory the firmware does not answer: a false result, no raise.
    EXPECT_FALSE(Comms->StorePCBData(probe, 0xFFFE, 5));
}

// The command text goes to the simulated reader unchanged, and its answer is returned and logged.
TEST_F(DeviceOperations, RfidCommandAndItsAnswer) {
    EXPECT_EQ(Comms->DoRFIDcommand("RD01"), "E200341201");
    EXPECT_EQ(Veltra->MainPic.State.Data.RfidCommands.back(), "RD01");
    EXPECT_EQ(LogLines().back(), "  DoRFIDcommand() Response = E200341201");
}

// An empty answer completes with no timeout and leaves the link marked healthy.
TEST_F(DeviceOperations, AnEmptyRfidAnswerWaitsForNothingMore) {
    Veltra->MainPic.State.Data.RfidAnswer = "";
    EXPECT_EQ(Comms->DoRFIDcommand("RD02"), "");
    EXPECT_TRUE(Comms->FIsVelCommsOK);
    for (const auto& line : LogLines()) EXPECT_EQ(line.find("TimeOut"), std::string::npos) << line;
    Veltra->MainPic.CommandsReceived.clear();
    // An empty command is not sent at all.
    EXPECT_EQ(Comms->DoRFIDcommand(""), "");  // nothing to send
    EXPECT_TRUE(Veltra->MainPic.CommandsReceived.empty());
}

TEST_F(DeviceOperations, MainPicEepromRoundTripsBlockByBlock) {
    // Static buffers keep two full EEPROM images off the stack. The i / 64 term changes the
    // pattern from block to block, so a misplaced block would show in the comparison.
    static uint8_t written[MainPicEepromSize], read[MainPicEepromSize];
    for (int i = 0; i < MainPicEepromSize; ++i) written[i] = uint8_t(i * 7 + i / 64);
    std::vector<int> progress;
    Comms->SetOnTRNCommsProgressEvent([&](void*, int N) { progress.push_back(N); });
    EXPECT_TRUE(Comms->WriteMainPicEEPROM(written));
    // Progress is reported once per block written, 256 times in all.
    EXPECT_EQ(progress.size(), 256u);
    Comms->ReadMainPicEEPROM(read);
    EXPECT_EQ(std::memcmp(read, written, MainPicEepromSize), 0);
    // The image is checked twice: once as read back through the link, and once directly in the
    // simulated EEPROM.
    EXPECT_EQ(std::memcmp(Veltra->MainPic.State.Data.Eeprom.data(), written, MainPicEepromSize), 0);
}

TEST_F(DeviceOperations, EepromReadStopsAtTheFirstFailedBlock) {
    static uint8_t data[MainPicEepromSize];
    std::memset(data, 0x5A, sizeof data);
    Veltra->MainPic.State.Data.Eeprom.assign(MainPicEepromSize, 0x11);
    // The simulator acknowledges the read with 0x55, which the log shows as 85. The read then
    // raises the timeout exception even though a wrong byte arrived.
    Veltra->MainPic.Faults.push_back({CmdReadMainPicEeprom, tSimReplyFaultKind::WrongAck, 0, 0x55, 0, 1, 3});
    EXPECT_THROW(Comms->ReadMainPicEEPROM(data), EUSBCommsTimeoutException);
    // Blocks are 64 bytes. The last byte of block 2 took the EEPROM's 0x11, while the buffer's own
    // 0x5A survives from block 4 on.
    EXPECT_EQ(data[3 * 64 - 1], 0x11);  // the three good blocks
    EXPECT_EQ(data[4 * 64], 0x5A);      // nothing after the failed one
    EXPECT_EQ(data[MainPicEepromSize - 1], 0x5A);
    EXPECT_TRUE(Logged("Error in reading AckByte! Command = ReadMainPicEEPROM, Byte = 85"));
}

TEST_F(DeviceOperations, EepromWriteFailsAtAFailedBlockAndKeepsTheRest) {
    static uint8_t data[MainPicEepromSize];
    std::memset(data, 0x22, sizeof data);
    // Unlike the read, a failed write returns false rather than raising.
    Veltra->MainPic.Faults.push_back({CmdWriteMainPicEeprom, tSimReplyFaultKind::WrongAck, 0, 0x00, 0, 1, 2});
    EXPECT_FALSE(Comms->WriteMainPicEEPROM(data));
    const auto& eeprom = Veltra->MainPic.State.Data.Eeprom;
    EXPECT_EQ(eeprom[2 * 64 - 1], 0x22);
    // Bytes from block 3 on keep the simulated EEPROM's erased value 0xFF.
    EXPECT_EQ(eeprom[3 * 64], 0xFF);  // no block after the failed one was sent
}

TEST_F(DeviceOperations, BatteryEepromPadsShortDataWithZeros) {
    // Three bytes are written as one whole 64-byte block, zero-filled after them. Byte 64 stays
    // 0xFF, so no second block is sent.
    EXPECT_TRUE(Comms->WriteBatteryPCBEeprom({9, 8, 7}));
    const auto& eeprom = Veltra->MainPic.State.Data.Eeprom;
    EXPECT_EQ(eeprom[0], 9);
    EXPECT_EQ(eeprom[2], 7);
    EXPECT_EQ(eeprom[3], 0);
    EXPECT_EQ(eeprom[63], 0);
    EXPECT_EQ(eeprom[64], 0xFF);
}

TEST_F(DeviceOperations, InternalEepromRoundTrips) {
    uint8_t data[MainPicInternalEepromSize], back[MainPicInternalEepromSize] = {};
    // The pattern 255 - i gives a different value to each byte, so an offset error would fail the
    // comparison.
    for (int i = 0; i < MainPicInternalEepromSize; ++i) data[i] = uint8_t(255 - i);
    Comms->WriteMainPicInternalEEPROM(data);
    Comms->ReadMainPicInternalEEPROM(back);
    EXPECT_EQ(std::memcmp(data, back, sizeof data), 0);
}

TEST_F(DeviceOperations, PingVariantsLeaveNothingQueuedForTheNextExchange) {
    ASSERT_TRUE(Comms->OpenUSBDataPort());
    Veltra->MainPic.ReplyDelayUs = 3000;
    // A reply delay of 3,000 us shows as a ping of about 3 ms, within 0.5 ms.
    EXPECT_NEAR(Comms->GetPingMilliSeconds(), 3.0, 0.5);
    EXPECT_TRUE(Logged("Ping Time = 3.0ms"));
    EXPECT_GE(Comms->PingFullBufMilliSeconds(), 0);
    EXPECT_EQ(Veltra->MainPic.State.Data.SelfTests, 63);
    // The fixture's GSN still reads correctly after the full-buffer ping, so no bytes from that
    // ping are left to be read as the GSN's reply.
    EXPECT_EQ(Comms->GetGSN(), "V7K");  // the padding's answers are not taken for the GSN
    Comms->CloseUSBConnection();
}

TEST_F(DeviceOperations, HoldPicsInResetDrivesEveryResetLineLow) {
    Comms->HoldPicsInReset();
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    // The call is logged second to last, and from then on the simulated main PIC stops answering.
    EXPECT_EQ(lines[lines.size() - 2], "  HoldPicsInReset()");
    EXPECT_FALSE(Veltra->MainPic.Answering);  // the main PIC is held in reset
}
