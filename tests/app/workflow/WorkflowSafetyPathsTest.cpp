// The safety paths of the firmware stages and the PIC update step, each pinned so that the fault it
// guards against fails a test: the unplug checks before programming, the update-status record's
// contents and its life when the instrument does not come back, an error during the restart, a
// failed recovery, the project-1 path, the stage texts, stage 1's settings write, versions that
// cannot be read, and the lines that sum up a run.
#include <gtest/gtest.h>

#include <algorithm>

#include "SimInstrumentStore.h"
#include "support/FirmwareFixture.h"
#include "support/ScopedEnv.h"

namespace {
// What an update could change on an instrument, compared whole.
struct tInstrumentState {
    std::vector<uint8_t> ChipEeprom, KeypadPic;
    uint64_t DatabaseWrites;
    bool operator==(const tInstrumentState&) const = default;
};

struct tNestedHandlerError : std::runtime_error {
    tNestedHandlerError() : std::runtime_error("a handler run during the restart wait failed") {}
};
}  // namespace

class SafetyPaths : public Firmware {
  protected:
    // The log lines written since Mark.
    std::vector<std::string> LinesSince(size_t Mark) const {
        const auto lines = LogLines();
        return {lines.begin() + std::ptrdiff_t(std::min(Mark, lines.size())), lines.end()};
    }
    static bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    }
    void Replug() {
        Bus.Unplug(Veltra);
        View.FirePollTimer();
        PlugInAndPoll();
        View.Trace.clear();
    }
};

// The operator pulls the cable while the stage text is up: the stage logs that its PIC needs the
// update and ends the run there, before the record is written or the PIC touched.
TEST_F(SafetyPaths, AnUnplugBeforeEachPicUpdateEndsTheRunBeforeTheRecordOrThePic) {
    struct tCase {
        const char* StageText;
        const char* NeedLine;
        const char* Image;
        tSimPicMemory tSimulatedInstrument::*Memory;
    } cases[] = {
        {"stage 2 of 5...", "Keypad pic requires update", "KeypadPic",
         &tSimulatedInstrument::KeypadPicMemory},
        {"stage 4 of 5...", "main pic requires update", "MainPic", &tSimulatedInstrument::MainPicMemory},
        {"stage 5 of 5...", "database pic requires update", "DatabasePic31034",
         &tSimulatedInstrument::DatabasePicMemory},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.StageText);
        State("needs-every-update");
        Replug();
        const auto record = Veltra->Eeprom.UserArea();
        const auto pic = (*Veltra.*c.Memory).Flash;
        const size_t mark = LogLines().size();
        View.OnLabel1 = [&](const std::string& Text) {
            if (Text != c.StageText) return;
            Bus.Unplug(Veltra);
            View.FirePollTimer();
        };
        Form->AdvGlowButton2Click();
        View.OnLabel1 = nullptr;
        const auto run = LinesSince(mark);
        EXPECT_TRUE(Has(run, c.NeedLine));
        EXPECT_FALSE(Has(run, std::string("Starting programming ") + c.Image));
        EXPECT_FALSE(Has(run, "Error writing USB eeprom"));
        EXPECT_EQ((*Veltra.*c.Memory).Flash, pic);
        if (std::string(c.Image) == "KeypadPic") {
            EXPECT_EQ(Veltra->Eeprom.UserArea(), record);
        }
        EXPECT_NE(Record().UpdateStatus, 0x55);
        EXPECT_EQ(View.Label1, "Veltra disconnected.");
        EXPECT_FALSE(View.Closed);  // an unplug is no stage failure
    }
}

// A handler run during the restart wait raises: the instrument is still reconnected and its record
// completed, and only then does the error reach the caller.
TEST_F(SafetyPaths, AnErrorDuringTheRestartStillReconnectsAndCompletesTheRecordThenReachesTheCaller) {
    State("needs-every-update");
    PlugInAndPoll();
    Connect();
    WhenPumping([this] { return RestartWait(); }, [] { throw tNestedHandlerError(); });
    EXPECT_THROW((void)Form->UpdatePicFirmware(MainPic, ""), tNestedHandlerError);
    EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
    EXPECT_TRUE(Logged("MainPic programmed OK"));
    EXPECT_EQ(Record().UpdateStatus, 0xAA);
    EXPECT_EQ(Record().PicThatFailed, 0);
    EXPECT_EQ(Text(Versions().MainPic), "2.6.0.0");
}

// Programmed and verified, but the instrument comes back refusing work or silent: no completion.
TEST_F(SafetyPaths, AnInstrumentNotFullyWorkingAfterProgrammingKeepsTheUnderWayRecord) {
    const std::pair<const char*, std::function<void(tSimulatedInstrument&)>> cases[] = {
        {"program state 10", [](tSimulatedInstrument& I) { I.MainPic.State.ProgramState = 10; }},
        {"switched off", [](tSimulatedInstrument& I) { I.PowerOff(); }},
    };
    Bus.Plug(Veltra);
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        State("needs-every-update");
        Veltra->MainPic.State.ProgramState = 11;
        Restart();  // a program that has not left a PIC unfinished
        Connect();
        const size_t mark = LogLines().size();
        WhenPumping([this] { return RestartWait(); }, [&, &change = change] { change(*Veltra); });
        EXPECT_FALSE(Form->UpdatePicFirmware(MainPic, ""));
        const auto lines = LinesSince(mark);
        EXPECT_TRUE(Has(lines, "MainPic programmed OK"));
        EXPECT_TRUE(Has(lines, "Device not in fully working status"));
        EXPECT_NE(Form->VeltraStatus, osFullyWorking);
        const auto record = Record();
        EXPECT_EQ(record.UpdateStatus, 0x55);
        EXPECT_EQ(record.PicThatFailed, MainPic);
        EXPECT_EQ(record.SoftwareType, 2);
        Form->CloseDeviceConnection();
        Veltra->PowerOn();
    }
}

// The record written before programming names this instrument: its PCB id, and the top-level
// version from which the recovery later chooses the database PIC's image.
TEST_F(SafetyPaths, TheUnderWayRecordCarriesTheInstrumentsPcbIdAndVersion) {
    State("needs-every-update");
    Veltra->MainPic.State.PcbId = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A};
    Veltra->SeedMainPic({2, 7, 3, 9}, {2, 7, 3, 9});
    PlugInAndPoll();
    Connect();
    std::optional<tCustomUserData_Readable> during;
    WhenPumping([this] { return Programming(DatabasePic); }, [&] { during = Record(); });
    ASSERT_TRUE(Form->UpdatePicFirmware(DatabasePic, "3.1.0.33"));
    ASSERT_TRUE(during);
    EXPECT_EQ(during->PCBID_Str, "A5B4C3D2E1F0");
    EXPECT_EQ(during->UpdateStatus, 0x55);
    EXPECT_EQ(during->TopLevelVersion_Str, "2.7.3.9");
    EXPECT_EQ(during->PicThatFailed, 3);
    EXPECT_EQ(during->SoftwareType, 2);
    // Packed as the record keeps it: byte 0 holds digit 12 in its high nibble and digit 11 in its low.
    EXPECT_EQ(Veltra->Eeprom.UserArea()[0], 0x0F);
    EXPECT_EQ(Record().PCBID_Str, "A5B4C3D2E1F0");
    EXPECT_EQ(Record().TopLevelVersion_Str, "2.7.3.9");
}

// A project-1 instrument with database PIC 3.0.2.20: stage 5 installs the 3.0 image; cut off, the
// next start's recovery chooses the same image from the record's version.
TEST_F(SafetyPaths, AProjectOneInstrumentGetsTheThreeZeroDatabaseImageAlsoOnRecovery) {
    State("up-to-date");
    Veltra->SeedMainPic({1, 7, 0, 0}, {1, 7, 0, 0});
    Veltra->DatabasePicMemory.SeedVersion({3, 0, 2, 20});
    Veltra->RefreshVersions();
    PlugInAndPoll();
    Veltra->SwitchOffAtBlock(300);
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("Project Version = 1.7.0.0"));
    EXPECT_TRUE(Logged("Starting programming DatabasePic30320"));
    EXPECT_FALSE(Logged("database pic updated"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 5 of 5 failed! Please check connection and restart application."));
    auto record = Record();
    EXPECT_EQ(record.UpdateStatus, 0x55);
    EXPECT_EQ(record.PicThatFailed, 3);
    EXPECT_EQ(record.TopLevelVersion_Str, "1.7.0.0");

    ASSERT_TRUE(SaveInstrument(*Veltra, Dir / "veltra"));
    Bus.Unplug(Veltra);
    Veltra = Bus.AddInstrument();
    ASSERT_TRUE(LoadInstrument(*Veltra, Dir / "veltra"));
    Veltra->PowerOn();
    Bus.Plug(Veltra);
    Restart();
    const size_t mark = LogLines().size();
    Form->AdvGlowButton2Click();
    const auto lines = LinesSince(mark);
    EXPECT_TRUE(Has(lines, "Correcting previous firmware update errors, Version = 1.7.0.0"));
    EXPECT_TRUE(Has(lines, "Starting programming DatabasePic30320"));
    EXPECT_FALSE(Has(lines, "Starting programming DatabasePic31034"));
    EXPECT_TRUE(Has(lines, "Database pic updated"));
    EXPECT_FALSE(Has(lines, "database pic requires update"));  // 3.0.3.20 now
    EXPECT_EQ(Text(Versions().DatabasePic), "3.0.3.20");
    EXPECT_EQ(Record().UpdateStatus, 0xAA);
    EXPECT_FALSE(View.Closed);
}

TEST_F(SafetyPaths, AFailedDatabasePicUpdateIsStageFivesFailure) {
    State("up-to-date");
    Veltra->DatabasePicMemory.SeedVersion({3, 1, 0, 32});
    Veltra->RefreshVersions();
    Veltra->DatabasePicMemory.ReadFlips.push_back({0x200, 0x01});
    PlugInAndPoll();
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("database pic failed"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 5 of 5 failed! Please check connection and restart application."));
    EXPECT_TRUE(Logged("Stage 5 (database pic): failed"));
    EXPECT_TRUE(View.Closed);
}

// Stage 1 switches channel B to high current and channel A off it, and writes every other setting
// back exactly as it read it.
TEST_F(SafetyPaths, StageOneChangesOnlyTheTwoHighCurrentFlags) {
    tFtdiEepromSettings before;
    ASSERT_TRUE(Veltra->Eeprom.Decode(before));
    before.AIsHighCurrent = true;
    before.BIsHighCurrent = false;
    before.RemoteWakeup = true;
    before.SelfPowered = true;
    before.MaxPowerMa = 250;
    before.PullDownEnable = true;
    before.AIsVCP = true;
    before.ReleaseNumber = 0x0600;
    before.Manufacturer = "Corvalen Ltd";
    before.Description = "Veltra X";
    ASSERT_TRUE(Veltra->Eeprom.Encode(before));
    ASSERT_TRUE(Veltra->Eeprom.WriteUserArea({0, 0, 0, 0, 0, 0, 0xAA, 2, 5, 0, 1, 0, 0}));
    const auto userArea = Veltra->Eeprom.UserArea();
    Form->Stage2 = Form->Stage4 = Form->Stage5 = nullptr;
    PlugInAndPoll();
    Form->AdvGlowButton2Click();
    ASSERT_TRUE(Logged("High current updated"));
    tFtdiEepromSettings after;
    ASSERT_TRUE(Veltra->Eeprom.Decode(after));
    tFtdiEepromSettings expected = before;
    expected.AIsHighCurrent = false;
    expected.BIsHighCurrent = true;
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(after.AIsHighCurrent);
    EXPECT_TRUE(after.BIsHighCurrent);
    EXPECT_EQ(Veltra->Eeprom.UserArea(), userArea);
}

// Firmware below top-level version 1.0.1.18 answers empty version texts: the run ends before stage
// 1, with the operator told which version could not be read, and the window closes.
TEST_F(SafetyPaths, AnUnreadableKeypadVersionEndsTheRunBeforeAnythingIsChanged) {
    State("needs-every-update");
    // Its fields travel as one character each, '0' + value.
    Veltra->MainPic.State.TopLevelVersion = std::string("1.0.1.") + char('0' + 17);
    PlugInAndPoll();
    const tInstrumentState before{Veltra->Eeprom.Bytes, Veltra->KeypadPicMemory.Flash,
                                  Veltra->Database.Writes};
    Form->Stage3 = [this](tUpdateRunValues& V) { Form->RunStage3(V); };
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("Keypad Version = "));
    EXPECT_TRUE(Logged("Unreadable keypad pic version '': the run ends before any change"));
    EXPECT_TRUE(View.Saw(
        "Error: The keypad pic version reported by the Veltra (\"\") could not be read, so this "
        "Veltra cannot be updated by this utility. Nothing has been changed. Please contact Corvalen or your nearest dealer for advice."));
    EXPECT_TRUE(View.Closed);
    EXPECT_FALSE(Logged("Beginning high current check"));
    EXPECT_FALSE(Logged("Beginning keypad pic check"));
    EXPECT_FALSE(Logged("Beginning database check"));
    EXPECT_TRUE(Logged("Stage 1 (USB chip): not reached, the run ended before it"));
    EXPECT_TRUE(Logged("Process update finished"));
    EXPECT_EQ(
        (tInstrumentState{Veltra->Eeprom.Bytes, Veltra->KeypadPicMemory.Flash, Veltra->Database.Writes}),
        before);
}

// The reattempt reprograms the PIC and the instrument comes back working, but the completed record
// cannot be written (the chip's EEPROM cannot be read for its size, which leaves the link healthy):
// nothing more is done with the instrument, whether its main PIC had signed on or not.
TEST_F(SafetyPaths, ARecoveryThatCannotCompleteItsRecordLeavesTheInstrumentAlone) {
    const struct {
        const char* State;
        tWhichCPU Pic;
        const char* Failed;
    } cases[] = {
        {"interrupted-main-pic-update", MainPic, "Main pic failed"},
        {"interrupted-database-pic-update", DatabasePic, "Database pic failed"},
    };
    Bus.Plug(Veltra);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State);
        State(c.State);
        Restart();
        WhenPumping([this, &c] { return Programming(c.Pic); },
                    [this] {
                        // Twice: the reconnection reads the chip's settings for its log line first.
                        Bus.DriverFaults.push_back(
                            {.Call = "FT_EE_Read", .Status = FT_EEPROM_READ_FAILED, .Times = 2});
                    });
        bool stageRan = false;
        Form->Stage3 = Form->Stage2 = [&](tUpdateRunValues&) { stageRan = true; };
        const size_t mark = LogLines().size();
        Form->AdvGlowButton2Click();
        const auto lines = LinesSince(mark);
        EXPECT_TRUE(Has(lines, c.Failed));
        EXPECT_TRUE(Has(lines, "Error writing USB eeprom"));
        EXPECT_TRUE(View.Saw(
            "Error: Veltra reattempt failed! Please check connection and restart application. Contact Corvalen or your nearest dealer if this error persists."));
        EXPECT_TRUE(View.Closed);
        EXPECT_FALSE(Has(lines, "Beginning high current check"));
        EXPECT_FALSE(Has(lines, "GSN = V7K"));
        EXPECT_FALSE(stageRan);
        EXPECT_EQ(Record().UpdateStatus, 0x55);
        Bus.DriverFaults.clear();
    }
}

// A recovery at the start of a run leaves "DO NOT DISCONNECT" up for the PICs the run programs next.
TEST_F(SafetyPaths, DoNotDisconnectStaysShownAfterARecoveryInsideARun) {
    State("interrupted-keypad-update");
    Veltra->SeedMainPic({2, 5, 0, 0}, {2, 5, 0, 0});  // the run programs the main PIC after the recovery
    Veltra->RefreshVersions();
    PlugInAndPoll();
    std::vector<std::string> hiddenAt;
    View.OnLabel1 = [&](const std::string& Text) {
        if (!View.Label2Visible && Text != "Please disconnect your Veltra.") hiddenAt.push_back(Text);
    };
    bool shownInRestartWait = false;
    WhenPumping([this] { return RestartWait(); }, [&] { shownInRestartWait = View.Label2Visible; });
    Form->AdvGlowButton2Click();
    ASSERT_TRUE(Logged("Keypad pic updated"));
    ASSERT_TRUE(Logged("main pic updated"));
    EXPECT_EQ(hiddenAt, std::vector<std::string>{});
    EXPECT_TRUE(shownInRestartWait);
    EXPECT_FALSE(View.Label2Visible);  // the end of the run hides it
}

// The FRAM image has been uploaded: the CRC reset follows whatever the top-level version says,
// which decides only the log line (from 1.12, 2.4 and 3.15 on in each line).
TEST_F(SafetyPaths, TheCrcResetFollowsTheUploadAndTheVersionDecidesOnlyItsLogLine) {
    tScopedEnv env;
    env.Set("XDG_DATA_HOME", Dir / "data");
    // The instrument sends each field as one character, '0' + value.
    const struct {
        char Line, Minor;
        const char* Logged;
        bool Announced;
    } cases[] = {
        {'1', char('0' + 11), "1.11.0.1", false},
        {'1', char('0' + 12), "1.12.0.1", true},
        {'2', '3', "2.3.0.1", false},
        {'2', '4', "2.4.0.1", true},
        {'3', char('0' + 14), "3.14.0.1", false},
        {'3', char('0' + 15), "3.15.0.1", true},
        {'4', char('0' + 72), "4.72.0.1", false},
    };
    Bus.Plug(Veltra);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Logged);
        State("up-to-date");
        FindSimStartingState("repairable")->Apply(*Veltra);
        Restart();
        const std::string topLevel = std::string{c.Line, '.', c.Minor, '.', '0', '.', '1'};
        Form->Stage3 = [this, topLevel](tUpdateRunValues& V) {
            Veltra->MainPic.State.TopLevelVersion = topLevel;
            Form->RunStage3(V);
        };
        const int resets = Veltra->Database.FramCrcCheckResets;
        const size_t mark = LogLines().size();
        EXPECT_NO_THROW(Form->AdvGlowButton2Click());
        const auto lines = LinesSince(mark);
        EXPECT_TRUE(Has(lines, std::string("Top Level Version = ") + c.Logged));
        EXPECT_EQ(Has(lines, "Starting reset CRC"), c.Announced);
        EXPECT_TRUE(Has(lines, "CRC reset ok"));
        EXPECT_EQ(Veltra->Database.FramCrcCheckResets, resets + 1);
        EXPECT_TRUE(Has(lines, "Stage 3 (database): repaired"));
        Veltra->MainPic.State.TopLevelVersion = "2.5.0.1";
    }
}

// At the end of a run, one line per stage says what it did.
TEST_F(SafetyPaths, TheEndOfARunSaysWhatEachStageDid) {
    tScopedEnv env;
    env.Set("XDG_DATA_HOME", Dir / "data");
    State("needs-every-update");
    FindSimStartingState("repairable")->Apply(*Veltra);
    PlugInAndPoll();
    Form->Stage3 = [this](tUpdateRunValues& V) { Form->RunStage3(V); };
    size_t mark = LogLines().size();
    Form->AdvGlowButton2Click();
    auto lines = LinesSince(mark);
    const std::vector<std::string> first = {
        "Stage 1 (USB chip): updated, channel B set to high current",
        "Stage 2 (keypad pic): updated from 5.0.0.10 to 5.0.0.11",
        "Stage 3 (database): repaired",
        "Stage 4 (main pic): updated from 2.5.0.0 to 2.6.0.0",
        "Stage 5 (database pic): updated from 3.1.0.33 to 3.1.0.34",
        "Process update finished",
    };
    auto at = std::find(lines.begin(), lines.end(), first.front());
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::vector<std::string>(at, std::min(at + std::ptrdiff_t(first.size()), lines.end())), first);

    Replug();
    mark = LogLines().size();
    Form->Stage3 = [this](tUpdateRunValues& V) { Form->RunStage3(V); };
    Form->AdvGlowButton2Click();
    lines = LinesSince(mark);
    for (const char* line : {"Stage 1 (USB chip): nothing needed, channel B already drives high current",
                             "Stage 2 (keypad pic): nothing needed, keypad pic 5.0.0.11",
                             "Stage 3 (database): nothing needed, no repair required",
                             "Stage 4 (main pic): nothing needed, project 2.6.0.0",
                             "Stage 5 (database pic): nothing needed, database pic 3.1.0.34"})
        EXPECT_TRUE(Has(lines, line)) << line;

    // Unplugged at the database stage's first checkpoint: the later stages are not reached.
    Replug();
    mark = LogLines().size();
    Form->Stage3 = [this](tUpdateRunValues& V) { Form->RunStage3(V); };
    View.OnLabel1 = [this](const std::string& Text) {
        if (Text != "stage 3 of 5...") return;
        Bus.Unplug(Veltra);
        View.FirePollTimer();
    };
    Form->AdvGlowButton2Click();
    lines = LinesSince(mark);
    for (const char* line : {"Stage 2 (keypad pic): nothing needed, keypad pic 5.0.0.11",
                             "Stage 3 (database): not finished, the run ended",
                             "Stage 4 (main pic): not reached, the run ended before it",
                             "Stage 5 (database pic): not reached, the run ended before it"})
        EXPECT_TRUE(Has(lines, line)) << line;
}

// A corrupt database is archived into the chosen folder, then initialised; the summary says both.
TEST_F(SafetyPaths, TheEndOfARunSaysACorruptDatabaseWasArchivedAndInitialised) {
    tScopedEnv env;
    env.Set("XDG_DATA_HOME", Dir / "data");
    env.Set("HOME", Dir / "home");
    const std::string chosen = Dir / "chosen";
    std::filesystem::create_directories(chosen);
    State("up-to-date");
    FindSimStartingState("invalid-character")->Apply(*Veltra);
    PlugInAndPoll();
    View.Folders.push_back(chosen);
    Form->Stage3 = [this](tUpdateRunValues& V) { Form->RunStage3(V); };
    Form->AdvGlowButton2Click();
    ASSERT_TRUE(Logged("Database initialisation complete"));
    EXPECT_TRUE(Logged("Stage 3 (database): archived and initialised"));
}
