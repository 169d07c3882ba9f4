// Channel B as every operation leaves it: closed again when the operation opened it, open when it
// found it open, whether the operation ends normally or through a wait that raises, and an
// operation called inside another never closes the outer one's channel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DatabaseRecords.h"
#include "MainPicCommands.h"
#include "SimDatabase.h"
#include "SimStartingStates.h"
#include "support/SimFixture.h"

namespace {

// One operation that must end in a raised timeout: Run drives it on a comms object, and Command
// with Fault becomes the single fault entry that spoils the main PIC's answer, silence by default.
struct tRaisingCase {
    const char* Operation;
    std::function<void(tTRNComms&)> Run;
    int Command = -1;  // the command whose answer is spoiled; -1 every command
    tSimReplyFaultKind Fault = tSimReplyFaultKind::Silent;
};

// The buffers are static because the lambdas capture nothing and must still reach them, and they
// outlive each call that builds the table.
std::vector<tRaisingCase> RaisingCases() {
    static uint8_t eeprom[MainPicEepromSize];
    static uint8_t internal[MainPicInternalEepromSize];
    static uint8_t record[DataRecordSize];
    static uint8_t search[SearchRecordSize];
    static uint8_t wear[WearLevelImageSize];
    using tC = tTRNComms;
    return {
        // Identity and status queries.
        {"GetPCBID", [](tC& C) { (void)C.GetPCBID(); }},
        {"GetGSN", [](tC& C) { (void)C.GetGSN(); }},
        {"GetTopLevelVersion", [](tC& C) { (void)C.GetTopLevelVersion(); }},
        {"GetAllVersions, its own command",
         [](tC& C) {
             // The same call appears twice: this case spoils its own command, the next spoils only
             // CmdTopLevelVersion, so the raise comes from the query it runs inside.
             std::string v[8];
             C.GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
         },
         CmdAllVersions},
        {"GetAllVersions, the top-level version inside it",
         [](tC& C) {
             std::string v[8];
             C.GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
         },
         CmdTopLevelVersion},
        {"GetMainPicProgramState", [](tC& C) { (void)C.GetMainPicProgramState(); }},
        {"SetMainPicPCMasterMode", [](tC& C) { C.SetMainPicPCMasterMode(1); }},
        // The other device operations.
        {"GetProbeID", [](tC& C) { (void)C.GetProbeID(); }},
        {"GetMainPicVersion", [](tC& C) { (void)C.GetMainPicVersion(); }},
        {"GetKeypadVersion", [](tC& C) { (void)C.GetKeypadVersion(); }},
        {"RunSelfTest", [](tC& C) { C.RunSelfTest(); }},
        {"GetProbeData", [](tC& C) { C.GetProbeData(record, 0x10, 4); }},
        {"StoreProbeData", [](tC& C) { C.StoreProbeData(record, 0x10, 4); }},
        {"GetPCBData", [](tC& C) { C.GetPCBData(record, 0x10, 4); }},
        {"SetGSN", [](tC& C) { (void)C.SetGSN("Q7X"); }},
        {"GetDate", [](tC& C) { (void)C.GetDate(); }},
        {"SetDate", [](tC& C) { C.SetDate(PCDateTimeFromCalendar(2024, 1, 2)); }},
        {"GetDatabaseStatus", [](tC& C) { (void)C.GetDatabaseStatus(); }},
        {"GetChargePercentage", [](tC& C) { (void)C.GetChargePercentage(); }},
        {"GetBatteryVolts", [](tC& C) { (void)C.GetBatteryVolts(); }},
        {"GetScreenerID", [](tC& C) { (void)C.GetScreenerID(); }},
        {"GetODSversion", [](tC& C) { (void)C.GetODSversion(); }},
        {"GetAllPCBIDs",
         [](tC& C) {
             // The only case whose spoiled answer is a wrong acknowledgement rather than silence,
             // and only for CmdAllPcbIds.
             tAllPCBRecord ids;
             C.GetAllPCBIDs(ids);
         },
         CmdAllPcbIds, tSimReplyFaultKind::WrongAck},
        {"GetCurrentDataRecord", [](tC& C) { (void)C.GetCurrentDataRecord(record); }},
        {"GetDataBaseDate", [](tC& C) { (void)C.GetDataBaseDate(); }},
        {"SetDataBaseDate", [](tC& C) { C.SetDataBaseDate(0x11223344); }},
        {"DoRFIDcommand", [](tC& C) { (void)C.DoRFIDcommand("RD01"); }},
        {"IsDatabaseAlive", [](tC& C) { (void)C.IsDatabaseAlive(); }},
        {"ReadMainPicEEPROM", [](tC& C) { C.ReadMainPicEEPROM(eeprom); }},
        {"WriteBatteryPCBEeprom",
         [](tC& C) {
             (void)C.WriteBatteryPCBEeprom({1, 2, 3});
         }},
        {"ReadMainPicInternalEEPROM", [](tC& C) { C.ReadMainPicInternalEEPROM(internal); }},
        {"WriteMainPicInternalEEPROM", [](tC& C) { C.WriteMainPicInternalEEPROM(internal); }},
        {"ResetKeypadPic", [](tC& C) { C.ResetKeypadPic(); }},
        {"GetBasicIODataRecord", [](tC& C) { C.GetBasicIODataRecord(record, 3); }},
        // Erasing a PIC behind the main PIC.
        {"BlankDevice (keypad)",
         [](tC& C) {
             // Switching to the keypad PIC first sends the erase to the PIC behind the main PIC
             // rather than to the main PIC itself.
             C.SetWhichCPU(KeypadPic);
             C.BlankDevice();
         }},
        // The database: state, images, records and the other operations.
        {"GetTotalNumberOfPatients", [](tC& C) { (void)C.GetTotalNumberOfPatients(); }},
        {"DownloadDatabaseFlashPage",
         [](tC& C) {
             tflashpagebuf page;
             (void)C.DownloadDatabaseFlashPage(page, 3);
         }},
        {"GetCurrentPatient",
         [](tC& C) {
             tPatientRecord p{};
             C.GetCurrentPatient(p);
         }},
        {"SearchNextPatients", [](tC& C) { (void)C.SearchNextPatients(search); }},
        {"GetTotalNumberOfTests", [](tC& C) { (void)C.GetTotalNumberOfTests(); }},
        {"ReadWearLevels", [](tC& C) { C.ReadWearLevels(wear); }},
        {"NukeDB", [](tC& C) { C.NukeDB(); }},
    };
}

// Base SetUp builds Veltra first; only then can the "healthy" starting state be applied to it.
class ChannelBFrame : public tSimulatedVeltraTest {
  protected:
    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        FindSimStartingState("healthy")->Apply(*Veltra);
    }
};

// Each case runs twice, once with channel B found closed and once found open, each time on a fresh
// comms object, and must throw EUSBCommsTimeoutException yet leave both PortBIsOpen and the device
// handle as it found them.
TEST_F(ChannelBFrame, AWaitThatRaisesLeavesTheChannelAsTheOperationFoundIt) {
    Bus.KeepCallNames = false;  // the database erase polls for ten minutes
    for (const bool foundOpen : {false, true}) {
        for (const auto& c : RaisingCases()) {
            const std::string label =
                std::string(c.Operation) + (foundOpen ? ", found open" : ", found closed");
            // Assigning rather than appending replaces the previous case's fault, so no spoiling
            // carries over.
            Veltra->MainPic.Faults = {{.Command = c.Command, .Kind = c.Fault}};
            auto comms = NewComms();
            if (foundOpen) {
                // ASSERT ends the test here, since without an open channel the found-open checks
                // below would prove nothing.
                ASSERT_TRUE(comms->OpenUSBDataPort()) << label;
            }
            EXPECT_THROW(c.Run(*comms), EUSBCommsTimeoutException) << label;
            EXPECT_EQ(comms->PortBIsOpen, foundOpen) << label;
            EXPECT_EQ(USBDeviceHandle != nullptr, foundOpen) << label;
            // Closing what the test itself opened lets the next iteration's fresh comms start from
            // a closed device.
            if (foundOpen) comms->CloseUSBConnection();
        }
    }
}

// Here the raise comes from the driver call FT_EE_Read failing, not from a spoiled reply; the read
// opened the channel, so it must close it again.
TEST_F(ChannelBFrame, TheUserAreaReadThatRaisesClosesTheChannelItOpened) {
    Bus.DriverFaults = {{.Call = "FT_EE_Read"}};  // the user area is read from the EEPROM image
    tCustomUserData_Readable record;
    EXPECT_THROW((void)Comms->ReadUSBEepromUserArea(record), EUSBCommsTimeoutException);
    EXPECT_FALSE(Comms->PortBIsOpen);
    EXPECT_EQ(USBDeviceHandle, nullptr);
}

// Operations that run another operation inside their own frame: the inner one finds the channel
// open and must leave it so, or the outer one's next command goes nowhere.
struct tNestedCase {
    const char* Operation;
    std::function<bool(tTRNComms&)> Run;  // true when the whole exchange went through
};

// One patient with one stored test named T0001 gives GetListOfMatchingTestData exactly one file to
// find.
TEST_F(ChannelBFrame, AnOperationInsideAnotherLeavesTheOuterOnesChannelOpen) {
    Veltra->Database.Format();
    (void)Veltra->Database.AddPatient(MakeSimPatient("MORRISON", "Eve", "A100"));
    tSimDatabase::tSimTest test{};
    PutSimText(test.Record.FileName, sizeof test.Record.FileName, "T0001");
    ASSERT_TRUE(Veltra->Database.AddStoredTest("MORRISON", "A100", test));
    // The DownloadDatabaseEeprom case captures this by reference, so the cases must not outlive
    // this scope.
    const std::string eepromFile = Dir / "Settings_PIC.DAT";
    const tNestedCase cases[] = {
        // The top-level version inside.
        {"GetAllVersions",
         [](tTRNComms& C) {
             std::string v[8];
             C.GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
             // The exchange counts as through only when the last of the eight version strings came
             // back filled.
             return !v[7].empty();
         }},
        {"DownloadDatabaseEeprom", [&](tTRNComms& C) { return C.DownloadDatabaseEeprom(eepromFile); }},
        // All versions inside, and the top-level version inside those.
        {"GetListOfMatchingTestData",
         [](tTRNComms& C) {
             std::vector<std::string> files;
             C.GetListOfMatchingTestData("MORRISON", "A100", files);
             return files == std::vector<std::string>{"T0001"};
         }},
    };
    for (const bool foundOpen : {false, true}) {
        for (const auto& c : cases) {
            const std::string label =
                std::string(c.Operation) + (foundOpen ? ", found open" : ", found closed");
            // A new comms object per iteration keeps the database PIC's version unknown, so each
            // nested operation has to query it again inside its own frame.
            auto comms = NewComms();  // the database PIC's version still unknown
            if (foundOpen) {
                ASSERT_TRUE(comms->OpenUSBDataPort()) << label;
            }
            // Taking the counts before Run lets the difference show frames only: a found-open
            // channel must be opened and closed zero times, a found-closed one exactly once each,
            // however many operations run inside.
            const size_t opens = CallsOf("FT_Open"), closes = CallsOf("FT_Close");
            bool wentThrough = false;
            // Assigning inside EXPECT_NO_THROW leaves wentThrough false when Run throws, so that
            // failure also trips the next check.
            EXPECT_NO_THROW(wentThrough = c.Run(*comms)) << label;
            EXPECT_TRUE(wentThrough) << label;
            EXPECT_TRUE(comms->FIsVelCommsOK) << label;
            EXPECT_EQ(CallsOf("FT_Open") - opens, foundOpen ? 0u : 1u) << label;
            EXPECT_EQ(CallsOf("FT_Close") - closes, foundOpen ? 0u : 1u) << label;
            // Found closed, the outer frame must have closed the channel after the nested calls;
            // found open, none of them may have closed it.
            EXPECT_EQ(comms->PortBIsOpen, foundOpen) << label;
            if (foundOpen) comms->CloseUSBConnection();
        }
    }
}

}  // namespace
