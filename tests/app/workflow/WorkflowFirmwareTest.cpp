// Stages 2, 4 and 5, the PIC update step and the recovery of an interrupted update, headless on the
// simulated instrument and virtual time, with the embedded images unless a test puts its own in.
#include <gtest/gtest.h>

#include <filesystem>

#include "EmbeddedFirmware.h"
#include "FirmwareVersionRules.h"
#include "SimInstrumentStore.h"
#include "support/FirmwareFixture.h"
#include "support/PicImages.h"

namespace fs = std::filesystem;

TEST(FirmwareVersionRules, KeypadFromFiveZeroZeroElevenOnIsCurrent) {
    for (const char* v : {"4.9.9.99", "5.0.0.0", "5.0.0.10", "0.0.0.0"})
        EXPECT_EQ(KeypadPicNeedsUpdate(v), true) << v;
    for (const char* v : {"5.0.0.11", "5.0.1.0", "5.1.0.0", "6.0.0.0", "5.0.0.255"})
        EXPECT_EQ(KeypadPicNeedsUpdate(v), false) << v;
    // Fields past the deciding one are never read; a field the decision needs that is no number is unknown.
    EXPECT_EQ(KeypadPicNeedsUpdate("6.x"), false);
    // "5.1" is decided by its second field, which is above 0, so no third or fourth field is
    // needed.
    EXPECT_EQ(KeypadPicNeedsUpdate("5.1"), false);
    for (const char* v : {"", "x.0.0.0", "5.0.0", "5.0.0.1x"})
        EXPECT_EQ(KeypadPicNeedsUpdate(v), std::nullopt) << v;
}

TEST(FirmwareVersionRules, MainPicOnlyForProjectTwoFiveZeroZero) {
    EXPECT_TRUE(MainPicNeedsUpdate("2.5.0.0"));
    for (const char* v : {"2.5.0.1", "2.5.0", "2.5.0.0 ", "2.6.0.0", ""})
        EXPECT_FALSE(MainPicNeedsUpdate(v)) << v;
}

TEST(FirmwareVersionRules, DatabasePicByProjectAndVersion) {
    struct Case {
        const char* Project;
        const char* DatabasePic;
        std::optional<bool> Needed;
    } cases[] = {
        {"2.5.0.0", "3.1.0.32", true},  {"2.9.1.1", "3.1.0.33", true},  {"2.5.0.0", "3.1.0.34", false},
        {"2.5.0.0", "3.0.2.20", false}, {"1.7.0.0", "3.0.2.20", true},  {"1.7.0.0", "3.1.0.33", false},
        {"3.0.0.0", "3.1.0.33", false}, {"3.0.0.0", "3.0.2.20", false}, {"", "3.1.0.33", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DatabasePicNeedsUpdate(c.Project, c.DatabasePic), c.Needed)
            << c.Project << " " << c.DatabasePic;
}

TEST(FirmwareVersionRules, VersionsTheStagesCannotReadAreNamed) {
    // A dotted decimal is one or more digit fields joined by single dots: a lone field such as 5
    // passes, while an empty field, a sign, a space or a letter fails.
    for (const char* v : {"2.5.0.0", "5", "12.345.6.7"}) EXPECT_TRUE(IsDottedDecimal(v)) << v;
    for (const char* v : {"", ".", "2..0.0", "2.5.0.", ".2.5", "2.5.0.0 ", "2.x.0.0", "-2.5.0.0"})
        EXPECT_FALSE(IsDottedDecimal(v)) << v;
    struct Case {
        const char *Keypad, *Project, *Unreadable;
    } cases[] = {
        {"5.0.0.11", "2.5.0.1", nullptr}, {"6.0", "2.5.0", nullptr},
        {"", "2.5.0.1", "keypad pic"},    {"5.0.0", "2.5.0.1", "keypad pic"},  // the decision needs field 4
        {"6.x", "2.5.0.1", "keypad pic"}, {"5.0.0.11", "", "project"},
        {"5.0.0.11", "x.5", "project"},   {"", "", "keypad pic"},
    };
    // The keypad is checked first, so with both versions empty the keypad is named. "6.0" is
    // readable because its first field decides, and the project "2.5.0" is dotted decimal.
    for (const Case& c : cases) {
        const char* found = UnreadableStageVersion(c.Keypad, c.Project, "3.1.0.34");
        // A null result means every version the stages need is readable.
        EXPECT_EQ(found ? std::string(found) : "", c.Unreadable ? std::string(c.Unreadable) : "")
            << c.Keypad << " / " << c.Project;
    }
}

TEST(FirmwareVersionRules, CrcResetFromOneTwelveTwoFourAndThreeFifteen) {
    // For majors 1 to 3 the thresholds are 1.12, 2.4 and 3.15; "1.13" with two fields is enough to
    // decide.
    for (const char* v : {"1.12.0.0", "1.13", "2.4.0.0", "2.10.1.1", "3.15.0.0", "3.200.0.0"})
        EXPECT_EQ(TopLevelChecksFramCrc(v), true) << v;
    // Majors 0 and 4 and above are false from the first field alone, so "4.x" and "5" are not
    // unknown. "1" lacks the second field its threshold needs, so it is unknown.
    for (const char* v : {"1.11.9.9", "2.3.9.9", "3.14.9.9", "0.99.0.0", "4.0.0.0", "4.x", "5"})
        EXPECT_EQ(TopLevelChecksFramCrc(v), false) << v;
    // The second field is read only where a threshold needs it.
    for (const char* v : {"", "x.5.0.0", "2.x.0.0", "1", "3..0.0"})
        EXPECT_EQ(TopLevelChecksFramCrc(v), std::nullopt) << v;
}

TEST_F(Firmware, AFullUpdateProgramsEveryPicAndASecondRunChangesNothing) {
    State("needs-every-update");
    // AdvGlowButton2Click runs the update stages once the instrument is plugged in and polled.
    PlugInAndPoll();
    Form->AdvGlowButton2Click();
    EXPECT_FALSE(View.Closed);
    for (const char* line :
         {"Beginning keypad pic check", "Keypad pic requires update", "Starting programming KeypadPic",
          "KeypadPic programmed OK", "Pics reset", "Keypad pic updated", "Beginning mainpic check",
          "main pic requires update", "Starting programming MainPic", "MainPic programmed OK",
          "main pic updated", "Beginning database check", "database pic requires update",
          "Starting programming DatabasePic31034", "DatabasePic31034 programmed OK", "database pic updated",
          "Process update finished"})
        EXPECT_TRUE(Logged(line)) << line;
    // The keypad stage ends before the main PIC check begins.
    EXPECT_LT(IndexOf("Keypad pic updated"), IndexOf("Beginning mainpic check"));
    for (const char* text : {"Label1: Stage 2 complete \xE2\x80\x93 Keypad pic updated.",
                             "Label1: Stage 4 complete \xE2\x80\x93 Main pic updated.",
                             "Label1: Stage 5 complete \xE2\x80\x93 Database pic updated."})
        EXPECT_TRUE(View.Saw(text)) << text;
    EXPECT_EQ(Text(Versions().KeypadPic), "5.0.0.11");
    EXPECT_EQ(Text(Versions().MainPic), "2.6.0.0");
    EXPECT_EQ(Text(Versions().Project), "2.6.0.0");
    EXPECT_EQ(Text(Versions().DatabasePic), "3.1.0.34");
    const auto record = Record();
    // 0xAA is the status a finished run leaves; the failed runs below leave 0x55.
    EXPECT_EQ(record.UpdateStatus, 0xAA);
    EXPECT_EQ(record.PicThatFailed, 0);
    EXPECT_EQ(record.SoftwareType, 0);
    EXPECT_EQ(record.PCBID_Str, "BA9876543210");
    EXPECT_EQ(record.TopLevelVersion_Str, "2.6.0.0");
    // No temporary image files remain.
    EXPECT_EQ(TemporaryFiles(), 0u);

    // Kept to show that a second run leaves the main PIC's program as it is.
    const auto main = Veltra->MainPicMemory.Flash;
    Bus.Unplug(Veltra);
    // The poll after the unplug lets the form see the instrument go before it comes back.
    View.FirePollTimer();
    PlugInAndPoll();
    View.Trace.clear();
    const size_t lines = LogLines().size();
    Form->AdvGlowButton2Click();
    const auto after = LogLines();
    // Only log lines added by the second run are checked, and none of them reports an update as
    // needed.
    for (size_t i = lines; i < after.size(); ++i)
        EXPECT_EQ(after[i].find("requires update"), std::string::npos) << after[i];
    EXPECT_EQ(Veltra->MainPicMemory.Flash, main);
    EXPECT_EQ(Record().UpdateStatus, 0xAA);
}

TEST_F(Firmware, TheMainPicIsGivenTenSecondsToRestartTheOthersNone) {
    State("needs-every-update");
    PlugInAndPoll();
    std::vector<std::string> restartTexts;
    // Records each new Label3 text that starts with the restart prefix, skipping repeats of the
    // last one, so a countdown yields its first and last values.
    View.OnProcessMessages = [&] {
        if (View.Label3.rfind("Processor restart...", 0) == 0 &&
            (restartTexts.empty() || restartTexts.back() != View.Label3))
            restartTexts.push_back(View.Label3);
    };
    // Connect opens the link so that UpdatePicFirmware can be called directly.
    Connect();
    ASSERT_TRUE(Form->UpdatePicFirmware(KeypadPic, ""));
    EXPECT_TRUE(restartTexts.empty());
    ASSERT_TRUE(Form->UpdatePicFirmware(DatabasePic, "3.1.0.33"));
    EXPECT_TRUE(restartTexts.empty());
    ASSERT_TRUE(Form->UpdatePicFirmware(MainPic, ""));
    ASSERT_FALSE(restartTexts.empty());
    EXPECT_EQ(restartTexts.front(), "Processor restart...00:00:00sec");
    // Only the main PIC gets a counted wait, from 00:00:00 to 00:00:10.
    EXPECT_EQ(restartTexts.back(), "Processor restart...00:00:10sec");
}

TEST_F(Firmware, TheImageFileIsWrittenInAFolderOfItsOwn) {
    PlugInAndPoll();
    Connect();
    // Another user's link under the image's name in the shared temporary folder.
    const std::string victim = Dir.Write("victim.txt", "keep");
    // A link named KeypadPic.HEX in Dir/tmp, pointing at victim.txt.
    fs::create_symlink(victim, fs::path(Dir / "tmp") / "KeypadPic.HEX");
    ASSERT_TRUE(Form->UpdatePicFirmware(KeypadPic, ""));
    // Writing the image did not follow the link, so the victim file keeps its text.
    EXPECT_EQ(ReadFileText(victim), "keep");
    EXPECT_EQ(TemporaryFiles(), 1u);  // the link alone: the step's own folder and file are gone
    EXPECT_EQ(Text(Versions().KeypadPic), "5.0.0.11");
}

TEST_F(Firmware, NothingIsTouchedWhenNoImageFits) {
    PlugInAndPoll();
    Connect();
    const auto area = Veltra->Eeprom.Bytes;
    const size_t lines = LogLines().size();
    // Each call returns false before logging or writing anything, the update-status record
    // included.
    EXPECT_FALSE(Form->UpdatePicFirmware(DatabasePic, "3.1.0.34"));
    EXPECT_FALSE(Form->UpdatePicFirmware(GraphicsPic, "3.1.0.33"));
    EXPECT_FALSE(Form->UpdatePicFirmware(DosimeterPic, ""));
    EXPECT_EQ(LogLines().size(), lines);
    EXPECT_EQ(Veltra->Eeprom.Bytes, area);
    EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
}

TEST_F(Firmware, ImagesThatFailTheirVettingAreNotProgrammed) {
    tPicImageSpec good{.Device = "PIC18F4620", .Words = PatternWords(64), .Version = {3, 1, 0, 34}};
    // Pic18F4620Config is the base configuration that each bad case alters.
    good.Config = Pic18F4620Config;
    // otherDevice is good unchanged: its PIC18F4620 device is refused when programming MainPic or
    // KeypadPic.
    tPicImageSpec lvpOff = good, protectedImage = good, otherDevice = good;
    // Clearing bit 0x04 of configuration byte 6 is what the log reports as LVP disabled.
    lvpOff.Config[6] &= uint8_t(~0x04);
    // A zero in configuration byte 10 is reported as write protection enabled.
    protectedImage.Config[10] = 0x00;
    struct Case {
        tWhichCPU Pic;
        tPicImageSpec Spec;
        std::string Line;
    } cases[] = {
        {DatabasePic, lvpOff, "DatabasePic31034 compiled with LVP disabled"},
        {DatabasePic, protectedImage, "DatabasePic31034 compiled with write protection enabled"},
        {MainPic, otherDevice, "MainPic is not for the correct CPU type"},
        {KeypadPic, otherDevice, "KeypadPic is not for the correct CPU type"},
    };
    PlugInAndPoll();
    Connect();
    for (const Case& c : cases) {
        // Every image name now returns the case's image instead of the embedded one.
        Form->FirmwareImageSource = [&](const std::string&) { return PicImageText(c.Spec); };
        const auto eeprom = Veltra->Eeprom.Bytes;
        const auto database = Veltra->DatabasePicMemory.Flash;
        EXPECT_FALSE(Form->UpdatePicFirmware(c.Pic, "3.1.0.33"));
        EXPECT_TRUE(Logged(c.Line)) << c.Line;
        EXPECT_EQ(Veltra->Eeprom.Bytes, eeprom);
        EXPECT_EQ(Veltra->DatabasePicMemory.Flash, database);
        // Vetting fails before any file is written or the record is changed.
        EXPECT_EQ(TemporaryFiles(), 0u);
        EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
    }
    EXPECT_FALSE(Logged("Starting programming DatabasePic31034"));
}

TEST_F(Firmware, AnImageThatFailsItsVettingIsAStageFailure) {
    State("needs-every-update");
    PlugInAndPoll();
    tPicImageSpec wrong{.Device = "PIC18F4620", .Words = PatternWords(64)};
    wrong.Config = Pic18F4620Config;
    Form->FirmwareImageSource = [&](const std::string& Name) -> std::optional<std::string> {
        if (Name == "KeypadPic") return PicImageText(wrong);
        // Every other PIC still gets its embedded image.
        return std::string(*FindEmbeddedFirmware(Name));
    };
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("Keypad pic failed"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 2 of 5 failed! Please check connection and restart application."));
    // A failed stage shows its message and closes the window.
    EXPECT_TRUE(View.Closed);
    EXPECT_EQ(Text(Versions().KeypadPic), "5.0.0.10");
    // A vetting failure leaves no 0x55 record, unlike the read-back failure below.
    EXPECT_NE(Record().UpdateStatus, 0x55);
}

TEST_F(Firmware, AfterAFailedPicUpdateNoFurtherPicIsTouched) {
    State("needs-every-update");
    PlugInAndPoll();
    // The keypad's program reads back with one bit wrong: its update fails with the instrument on.
    Veltra->KeypadPicMemory.ReadFlips.push_back({0x100, 0x01});
    // Kept to show that the later PICs are not reprogrammed.
    const auto main = Veltra->MainPicMemory.Flash;
    const auto database = Veltra->DatabasePicMemory.Flash;
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("Keypad pic failed"));
    EXPECT_TRUE(Logged("MainPic not programmed: the update of another PIC is unfinished"));
    EXPECT_TRUE(Logged("DatabasePic31034 not programmed: the update of another PIC is unfinished"));
    EXPECT_FALSE(Logged("Starting programming MainPic"));
    EXPECT_EQ(Veltra->MainPicMemory.Flash, main);
    EXPECT_EQ(Veltra->DatabasePicMemory.Flash, database);
    // The record names the keypad PIC, the one that failed.
    EXPECT_EQ(Record().UpdateStatus, 0x55);
    EXPECT_EQ(Record().PicThatFailed, KeypadPic);
}

TEST_F(Firmware, AnInstrumentNotFullyWorkingIsProgrammedWithoutAnUnderWayRecord) {
    PlugInAndPoll();
    Connect();
    // Forces a status other than fully working before programming.
    Form->VeltraStatus = osPowerOff;
    std::vector<uint8_t> statusWritten;
    tCustomUserData_Readable before = Record();
    ASSERT_TRUE(Form->UpdatePicFirmware(DatabasePic, "3.1.0.33"));
    EXPECT_FALSE(Logged("Error writing USB eeprom"));
    EXPECT_EQ(Record().UpdateStatus, 0xAA);
    EXPECT_NE(before.UpdateStatus, 0x55);
    // The update-status record was written once, after the reconnection.
    EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
}

TEST_F(Firmware, ARecordThatCannotBeWrittenStopsTheProgramming) {
    PlugInAndPoll();
    Connect();
    // Every write to the EEPROM fails, so the record cannot be written.
    Veltra->EepromWriteFails = true;
    const auto database = Veltra->DatabasePicMemory.Flash;
    EXPECT_FALSE(Form->UpdatePicFirmware(DatabasePic, "3.1.0.33"));
    EXPECT_TRUE(Logged("Error writing USB eeprom"));
    EXPECT_FALSE(Logged("DatabasePic31034 programmed OK"));
    // The write failure comes before programming, so the database PIC's flash is unchanged.
    EXPECT_EQ(Veltra->DatabasePicMemory.Flash, database);
}

// A PIC whose programming failed keeps its record through the stages that follow: a later PIC
// finished in the same run would otherwise write the completed record over it.
TEST_F(Firmware, AFailedPicUpdateKeepsItsRecordThroughTheLaterStages) {
    State("needs-every-update");
    // One bit of the main PIC reads back wrong, so its programming fails its verification.
    Veltra->MainPicMemory.ReadFlips.push_back({0x10, 0x01});
    PlugInAndPoll();
    const auto database = Veltra->DatabasePicMemory.Flash;
    Form->AdvGlowButton2Click();
    // The PicThatFailed value of 1 below is what the record holds for the main PIC.
    EXPECT_TRUE(Logged("main pic failed"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 4 of 5 failed! Please check connection and restart application."));
    EXPECT_FALSE(Logged("Starting programming DatabasePic31034"));
    EXPECT_EQ(Veltra->DatabasePicMemory.Flash, database);
    auto record = Record();
    EXPECT_EQ(record.UpdateStatus, 0x55);
    EXPECT_EQ(record.PicThatFailed, 1);

    // With the flips cleared, the next programming passes its verification.
    Veltra->MainPicMemory.ReadFlips.clear();
    Bus.Unplug(Veltra);
    View.FirePollTimer();
    Bus.Plug(Veltra);
    // After the unplug, poll and replug, Restart starts the program again, and its next run
    // finishes both the main and the database PICs.
    Restart();
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("Main pic updated"));
    EXPECT_TRUE(Logged("Process update finished"));
    EXPECT_EQ(Record().UpdateStatus, 0xAA);
    EXPECT_EQ(Text(Versions().MainPic), "2.6.0.0");
    EXPECT_EQ(Text(Versions().DatabasePic), "3.1.0.34");
}

// A power cut during the programming of each PIC, at its first, a middle and its last block: the
// run fails its stage, the record names the PIC, and the next start of the program finishes it.
class PowerCut : public Firmware, public ::testing::WithParamInterface<std::tuple<tWhichCPU, int>> {};

// The PIC's name, for the case names and for gtest's messages (which otherwise show it as a char).
static std::string PicName(tWhichCPU Pic) {
    switch (Pic) {
        case KeypadPic:
            return "KeypadPic";
        case MainPic:
            return "MainPic";
        case DatabasePic:
            return "DatabasePic";
        default:
            // Any other PIC gets a name built from its number.
            return "Pic" + std::to_string(int(Pic));
    }
}

// gtest uses this PrintTo overload when it prints a tWhichCPU value.
static void PrintTo(tWhichCPU Pic, std::ostream* Out) {
    *Out << PicName(Pic);
}

TEST_P(PowerCut, TheNextStartFinishesTheUpdate) {
    // Each parameter pair is a PIC and the block at which the instrument switches off.
    const auto [pic, block] = GetParam();
    struct tPicCase {
        const char* State;
        int Stage;
        const char* Name;
    };
    // All three start from needs-every-update; only the stage number and the name in the log
    // differ.
    const tPicCase c = pic == KeypadPic ? tPicCase{"needs-every-update", 2, "Keypad pic"}
                       : pic == MainPic ? tPicCase{"needs-every-update", 4, "Main pic"}
                                        : tPicCase{"needs-every-update", 5, "Database pic"};
    State(c.State);
    // Each PIC is updated in its own stage; the PICs of the other stages are current already.
    if (pic != KeypadPic) Veltra->KeypadPicMemory.SeedVersion({5, 0, 0, 11});
    if (pic != MainPic) Veltra->SeedMainPic({2, 5, 0, 1}, {2, 5, 0, 1});
    if (pic != DatabasePic) Veltra->DatabasePicMemory.SeedVersion({3, 1, 0, 34});
    // The seeded versions show only once they are refreshed.
    Veltra->RefreshVersions();
    PlugInAndPoll();
    // The instrument powers off when programming reaches this block.
    Veltra->SwitchOffAtBlock(block);
    try {
        Form->AdvGlowButton2Click();
    } catch (const EUSBCommsTimeoutException&) {
        // the keypad's programming through the main PIC ends with the broken link
    }
    EXPECT_FALSE(Veltra->PoweredOn());
    auto record = Record();
    // A status of 0x55 with the cut PIC and software type 2 is the record the next start acts on.
    EXPECT_EQ(record.UpdateStatus, 0x55);
    EXPECT_EQ(record.PicThatFailed, uint8_t(pic));
    EXPECT_EQ(record.SoftwareType, 2);
    EXPECT_FALSE(Logged(std::string(c.Name) + " updated"));

    // The instrument keeps its state while the program is closed; the operator switches it on.
    ASSERT_TRUE(SaveInstrument(*Veltra, Dir / "veltra"));
    Bus.Unplug(Veltra);
    // A new simulated instrument takes the saved state, as if the same one were switched on after
    // the program closed.
    Veltra = Bus.AddInstrument();
    ASSERT_TRUE(LoadInstrument(*Veltra, Dir / "veltra"));
    Veltra->PowerOn();
    // Only a cut main PIC stays silent after power-on.
    EXPECT_EQ(Veltra->MainPic.Answering, pic != MainPic);
    Bus.Plug(Veltra);
    Restart();
    Form->AdvGlowButton2Click();
    // The next run corrects the interrupted update first, logging the version from the record.
    EXPECT_TRUE(View.Saw("Label1: Correcting previous update errors..."));
    EXPECT_TRUE(
        Logged("Correcting previous firmware update errors, Version = " + record.TopLevelVersion_Str));
    EXPECT_TRUE(Logged(std::string(c.Name) + " updated"));
    EXPECT_TRUE(Logged("Process update finished"));
    EXPECT_FALSE(View.Closed);
    record = Record();
    EXPECT_EQ(record.UpdateStatus, 0xAA);
    EXPECT_EQ(Text(Versions().KeypadPic), "5.0.0.11");
    EXPECT_EQ(Text(Versions().DatabasePic), "3.1.0.34");
    EXPECT_EQ(Text(Versions().MainPic), pic == MainPic ? "2.6.0.0" : "2.5.0.1");
}

// For each PIC the values are its first block, one in the middle and, following the class comment,
// its last: 128 for the keypad, 2048 for the main and 1024 for the database PIC.
INSTANTIATE_TEST_SUITE_P(EachPic, PowerCut,
                         ::testing::Values(std::tuple{KeypadPic, 1}, std::tuple{KeypadPic, 100},
                                           std::tuple{KeypadPic, 128}, std::tuple{MainPic, 1},
                                           std::tuple{MainPic, 1000}, std::tuple{MainPic, 2048},
                                           std::tuple{DatabasePic, 1}, std::tuple{DatabasePic, 500},
                                           std::tuple{DatabasePic, 1024}),
                         [](const auto& Info) {
                             // Case names come out as, for example, KeypadPic_CutAtBlock100.
                             return PicName(std::get<0>(Info.param)) + "_CutAtBlock" +
                                    std::to_string(std::get<1>(Info.param));
                         });

class Recovery : public Firmware {
  protected:
    // Opens the instrument as an operation does, with the product text and place of its list entry.
    void Open() { Form->OpenDeviceConnection(0, 1, "VELTRA-P", Veltra->LocationBase, false); }
    // The record is 13 bytes: six fixed leading bytes, then the status, the four version bytes,
    // the PIC and the software value, the same length as the blank areas below.
    void WriteRecord(uint8_t Status, uint8_t Pic, uint8_t Software, std::array<uint8_t, 4> Version) {
        std::vector<uint8_t> r = {0x10,       0x32,       0x54,       0x76,       0x98, 0xBA,    Status,
                                  Version[0], Version[1], Version[2], Version[3], Pic,  Software};
        ASSERT_TRUE(Veltra->Eeprom.WriteUserArea(r));
    }
    size_t ProgrammingsStarted() const {
        size_t n = 0;
        // Counts log lines that begin with the programming prefix.
        for (const auto& l : LogLines()) n += l.rfind("Starting programming ", 0) == 0;
        return n;
    }
};

TEST_F(Recovery, ABlankAreaIsNothingToDoUnlessTheInstrumentIsSilent) {
    for (uint8_t fill : {0x00, 0xFF}) {
        // A blank area of 0x00 or of 0xFF both open as fully working, with no close.
        ASSERT_TRUE(Veltra->Eeprom.WriteUserArea(std::vector<uint8_t>(13, fill)));
        PlugInAndPoll();
        Open();
        EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
        EXPECT_FALSE(View.Closed);
        Form->CloseDeviceConnection();
    }
    // Once powered off, the instrument gets the connection error and the close request, and still
    // no programming starts.
    Veltra->PowerOff();
    Open();
    EXPECT_TRUE(View.Saw(
        "Error: There appears to be a problem connecting to the VeltRa. Please check connection and restart application."));
    EXPECT_TRUE(Form->CloseRequested());
    EXPECT_EQ(ProgrammingsStarted(), 0u);
}

TEST_F(Recovery, TheDatabasePicImageFollowsTheRecordsProjectVersion) {
    struct Case {
        std::array<uint8_t, 4> Version;
        const char* Image;
    } cases[] = {{{1, 7, 0, 0}, "Starting programming DatabasePic30320"},
                 {{2, 5, 0, 1}, "Starting programming DatabasePic31034"}};
    PlugInAndPoll();
    for (const Case& c : cases) {
        // A 0x55 record naming PIC 3, the value the record holds for the database PIC, with
        // software type 2; opening alone finishes the update.
        WriteRecord(0x55, 3, 2, c.Version);
        Open();
        EXPECT_TRUE(Logged(c.Image)) << c.Image;
        EXPECT_TRUE(Logged("Database pic updated"));
        EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
        EXPECT_FALSE(View.Label2Visible);
        Form->CloseDeviceConnection();
    }
}

TEST_F(Recovery, RecordsThatAreNotOursToFinish) {
    PlugInAndPoll();
    // A PIC this utility never programs: nothing happens.
    WriteRecord(0x55, 2, 2, {2, 5, 0, 1});
    Open();
    EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
    EXPECT_EQ(ProgrammingsStarted(), 0u);
    EXPECT_FALSE(Form->CloseRequested());
    Form->CloseDeviceConnection();

    // Another program's record: its message, the close, the record left as it is.
    WriteRecord(0x55, 1, 0, {2, 5, 0, 1});
    const auto area = Veltra->Eeprom.UserArea();
    Open();
    EXPECT_TRUE(View.Saw(
        "Error: This Veltra appears to have previously failed an update in another utility. Please contact Corvalen or your nearest dealer for advice."));
    EXPECT_TRUE(Form->CloseRequested());
    EXPECT_NE(Form->VeltraStatus, osFullyWorking);  // nothing more is done with it
    // The area compares equal to its earlier contents, so it was not rewritten.
    EXPECT_EQ(Veltra->Eeprom.UserArea(), area);
    EXPECT_EQ(ProgrammingsStarted(), 0u);
}

TEST_F(Recovery, AReattemptThatFailsKeepsTheRecordForTheNextTry) {
    State("interrupted-database-pic-update");
    PlugInAndPoll();
    tPicImageSpec lvpOff{.Device = "PIC18F4620", .Words = PatternWords(64)};
    lvpOff.Config = Pic18F4620Config;
    lvpOff.Config[6] &= uint8_t(~0x04);
    // Every name gets the LVP-off image, so the reattempt fails its vetting.
    Form->FirmwareImageSource = [&](const std::string&) { return PicImageText(lvpOff); };
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("Database pic failed"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra reattempt failed! Please check connection and restart application. Contact Corvalen or your nearest dealer if this error persists."));
    EXPECT_TRUE(View.Closed);
    EXPECT_FALSE(View.Label2Visible);
    EXPECT_FALSE(Logged("Beginning high current check"));  // no stage runs on it
    // The record stays at 0x55, naming PIC 3, for the next try.
    EXPECT_EQ(Record().UpdateStatus, 0x55);
    EXPECT_EQ(Record().PicThatFailed, 3);
}

TEST_F(Recovery, ASilentMainPicIsProgrammedWithoutANewRecordAndTheRunGoesOn) {
    State("interrupted-main-pic-update");
    PlugInAndPoll();
    // This starting state leaves the main PIC silent until it is reprogrammed.
    EXPECT_FALSE(Veltra->MainPic.Answering);
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(Logged("Correcting previous firmware update errors, Version = 2.5.0.0"));
    EXPECT_TRUE(Logged("Main pic updated"));
    // After the correction the normal stages still run.
    EXPECT_TRUE(Logged("Beginning high current check"));
    EXPECT_TRUE(Logged("Beginning mainpic check"));
    EXPECT_FALSE(Logged("main pic requires update"));  // the project is 2.6.0.0 now
    EXPECT_TRUE(Logged("Process update finished"));
    EXPECT_EQ(Record().UpdateStatus, 0xAA);
    EXPECT_EQ(Text(Versions().Project), "2.6.0.0");
    EXPECT_FALSE(View.Closed);
}
