// Two instruments on the bus during an update run: the run stays with the instrument it started on
// when another is plugged in or moves up into its list entry, and ends as after an unplug when its
// own instrument goes; the other instrument is never touched.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/FirmwareFixture.h"

namespace {
std::map<uint16_t, std::string> FlashPages(const tSimulatedInstrument& I) {
    std::map<uint16_t, std::string> pages;
    for (const auto& [page, buf] : I.Database.Flash)
        pages[page] = std::string(reinterpret_cast<const char*>(buf.Bytes), sizeof buf.Bytes);
    return pages;
}

// Everything of an instrument that an update could change.
struct tInstrumentSnapshot {
    std::vector<uint8_t> ChipEeprom;
    std::vector<uint8_t> MainPic, KeypadPic, DatabasePic;
    std::array<uint8_t, 14> MainPicConfig, DatabasePicConfig;
    std::vector<uint8_t> DatabaseEeprom, Fram;
    std::map<uint16_t, std::string> Flash;
    uint64_t DatabaseWrites;

    explicit tInstrumentSnapshot(const tSimulatedInstrument& I)
        : ChipEeprom(I.Eeprom.Bytes),
          MainPic(I.MainPicMemory.Flash),
          KeypadPic(I.KeypadPicMemory.Flash),
          DatabasePic(I.DatabasePicMemory.Flash),
          MainPicConfig(I.MainPicMemory.Config),
          DatabasePicConfig(I.DatabasePicMemory.Config),
          DatabaseEeprom(I.Database.Eeprom.begin(), I.Database.Eeprom.end()),
          Fram(I.Database.Fram),
          Flash(FlashPages(I)),
          DatabaseWrites(I.Database.Writes) {}
};

void ExpectUnchanged(const tSimulatedInstrument& I, const tInstrumentSnapshot& Before) {
    const tInstrumentSnapshot now(I);
    EXPECT_EQ(now.ChipEeprom, Before.ChipEeprom) << "chip EEPROM and its update-status record";
    EXPECT_EQ(now.MainPic, Before.MainPic);
    EXPECT_EQ(now.MainPicConfig, Before.MainPicConfig);
    EXPECT_EQ(now.KeypadPic, Before.KeypadPic);
    EXPECT_EQ(now.DatabasePic, Before.DatabasePic);
    EXPECT_EQ(now.DatabasePicConfig, Before.DatabasePicConfig);
    EXPECT_EQ(now.DatabaseEeprom, Before.DatabaseEeprom);
    EXPECT_EQ(now.Fram, Before.Fram);
    EXPECT_TRUE(now.Flash == Before.Flash) << "database flash";
    EXPECT_EQ(now.DatabaseWrites, Before.DatabaseWrites);
}
}  // namespace

class TwoInstruments : public Firmware {
  protected:
    std::shared_ptr<tSimulatedInstrument> Other;

    void SetUp() override {
        Firmware::SetUp();
        // Both need every update and hold a database with stray bytes to repair, so that any stage
        // run on the wrong one would change it; the other one also carries a record of its own
        // interrupted keypad update, its way back at its next start.
        Form->Stage3 = [this](tUpdateRunValues& V) { Form->RunStage3(V); };
        State("needs-every-update");
        FindSimStartingState("repairable")->Apply(*Veltra);
        Other = Bus.AddInstrument();
        FindSimStartingState("needs-every-update")->Apply(*Other);
        FindSimStartingState("repairable")->Apply(*Other);
        Other->MainPic.State.PcbId = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        ASSERT_TRUE(
            Other->Eeprom.WriteUserArea({0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x55, 2, 5, 0, 0, 6, 2}));
    }

    void PlugOtherAndPoll() {
        Bus.Plug(Other);
        View.FirePollTimer();
    }

    // The served instrument has had every update and its database repaired.
    void ExpectFinished() {
        EXPECT_TRUE(Logged("Keypad pic updated"));
        EXPECT_TRUE(Logged("main pic updated"));
        EXPECT_TRUE(Logged("database pic updated"));
        EXPECT_TRUE(Logged("Stage 3 (database): repaired"));
        EXPECT_EQ(Text(Versions().KeypadPic), "5.0.0.11");
        EXPECT_EQ(Text(Versions().MainPic), "2.6.0.0");
        EXPECT_EQ(Text(Versions().DatabasePic), "3.1.0.34");
        EXPECT_EQ(Record().UpdateStatus, 0xAA);
        EXPECT_EQ(Record().PCBID_Str, "BA9876543210");
        EXPECT_EQ(View.Label1, "Please disconnect your Veltra.");
        EXPECT_FALSE(View.Closed);
    }
};

TEST_F(TwoInstruments, AnotherPluggedInDuringProgrammingIsLeftAlone) {
    PlugInAndPoll();
    const tInstrumentSnapshot other(*Other);
    WhenPumping([this] { return Programming(KeypadPic); }, [this] { PlugOtherAndPoll(); });
    Form->AdvGlowButton2Click();
    ASSERT_EQ(Form->CurrentConnectionList.ValidCount(), 2);
    ExpectFinished();
    ExpectUnchanged(*Other, other);
}

TEST_F(TwoInstruments, AnotherPluggedInDuringTheRestartWaitIsLeftAlone) {
    PlugInAndPoll();
    const tInstrumentSnapshot other(*Other);
    WhenPumping([this] { return RestartWait(); }, [this] { PlugOtherAndPoll(); });
    Form->AdvGlowButton2Click();
    ASSERT_EQ(Form->CurrentConnectionList.ValidCount(), 2);
    ExpectFinished();
    ExpectUnchanged(*Other, other);
}

// The served instrument is listed first; when it goes, the other moves up into its entry and
// channel indices.
TEST_F(TwoInstruments, TheServedOneUnpluggedWithAnotherInItsEntryEndsTheRunAsAnUnplug) {
    PlugOtherAndPoll();
    PlugInAndPoll();
    ASSERT_EQ(Form->ThisDeviceIndex, 1);
    ASSERT_EQ(Form->LocationOfCurrentConnection, Veltra->LocationBase);
    const tInstrumentSnapshot other(*Other);
    WhenPumping([this] { return RestartWait(); },
                [this] {
                    Bus.Unplug(Veltra);
                    View.FirePollTimer();
                });
    Form->AdvGlowButton2Click();
    ASSERT_EQ(Form->CurrentConnectionList.GetLocation(1), Other->LocationBase);
    EXPECT_FALSE(Logged("main pic updated"));
    EXPECT_FALSE(View.Saw("Label1: stage 5 of 5..."));
    EXPECT_TRUE(Logged("Stage 4 (main pic): not finished, the run ended"));
    EXPECT_TRUE(Logged("Stage 5 (database pic): not reached, the run ended before it"));
    EXPECT_EQ(View.Label1, "Veltra disconnected.");
    EXPECT_FALSE(View.Saw(
        "Error: Veltra communications stage 4 of 5 failed! Please check connection and restart application."));
    // The served instrument keeps its way back: the main PIC is finished at its next start.
    EXPECT_EQ(Record().UpdateStatus, 0x55);
    EXPECT_EQ(Record().PicThatFailed, MainPic);
    ExpectUnchanged(*Other, other);
}

// An instrument listed before the served one goes, before, during or after the main PIC's
// programming: the served one's channels move to other indices, and the run follows them to the end.
TEST_F(TwoInstruments, AnInstrumentListedBeforeTheServedOneGoingDoesNotStopTheRun) {
    std::swap(Veltra, Other);  // the served one is the one added second, listed after the other
    const tInstrumentSnapshot other(*Other);
    const std::pair<const char*, std::function<bool()>> moments[] = {
        {"stage 4 text", [this] { return View.Label1 == "stage 4 of 5..."; }},
        {"programming", [this] { return Programming(MainPic); }},
        {"restart wait", [this] { return RestartWait(); }},
    };
    for (const auto& [moment, when] : moments) {
        SCOPED_TRACE(moment);
        FindSimStartingState("needs-every-update")->Apply(*Veltra);
        PlugOtherAndPoll();
        PlugInAndPoll();
        ASSERT_EQ(Form->ThisDeviceIndex, 2);
        const size_t lines = LogLines().size();
        WhenPumping(when, [this] {
            Bus.Unplug(Other);
            View.FirePollTimer();
        });
        Form->AdvGlowButton2Click();
        EXPECT_EQ(Form->CurrentConnectionList.GetPortBIndex(1), 1);
        const auto log = LogLines();
        const std::vector<std::string> run(log.begin() + std::ptrdiff_t(lines), log.end());
        for (const char* line : {"Keypad pic updated", "main pic updated", "database pic updated"})
            EXPECT_NE(std::find(run.begin(), run.end(), line), run.end()) << line;
        // Each PIC programmed was released from reset on the served instrument.
        EXPECT_EQ(std::count(run.begin(), run.end(), "  ResetAllPics()"), 3);
        EXPECT_EQ(Text(Versions().MainPic), "2.6.0.0");
        EXPECT_EQ(Text(Versions().DatabasePic), "3.1.0.34");
        EXPECT_EQ(Record().UpdateStatus, 0xAA);
        EXPECT_EQ(Record().PCBID_Str, "665544332211");
        EXPECT_FALSE(View.Closed);
        ExpectUnchanged(*Other, other);
        Bus.Unplug(Veltra);
        View.FirePollTimer();
    }
}

// The served instrument is pulled during the restart wait and another is plugged into the same
// port: same product, same place, but not the instrument that was programmed.
TEST_F(TwoInstruments, AnotherPluggedIntoTheSamePortDuringTheRestartWaitIsLeftAlone) {
    PlugInAndPoll();
    const tInstrumentSnapshot other(*Other);
    WhenPumping([this] { return RestartWait(); },
                [this] {
                    Bus.Unplug(Veltra);
                    View.FirePollTimer();
                    Other->LocationBase = Veltra->LocationBase;
                    PlugOtherAndPoll();
                });
    Form->AdvGlowButton2Click();
    EXPECT_EQ(Form->CurrentConnectionList.GetLocation(1), Veltra->LocationBase);
    EXPECT_FALSE(Logged("main pic updated"));
    EXPECT_EQ(View.Label1, "Veltra disconnected.");
    EXPECT_EQ(Record().UpdateStatus, 0x55);
    ExpectUnchanged(*Other, other);
}

// The arrival of another instrument does not make the run forget which one it serves: the served
// one's unplug that follows is still an unplug, caught at the database stage's first checkpoint.
TEST_F(TwoInstruments, TheServedOneUnpluggedAfterAnotherArrivedIsStillAnUnplug) {
    PlugInAndPoll();
    const tInstrumentSnapshot other(*Other);
    WhenPumping([this] { return Programming(KeypadPic); },
                [this] {
                    PlugOtherAndPoll();
                    View.OnLabel1 = [this](const std::string& Text) {
                        if (Text != "stage 3 of 5...") return;
                        Bus.Unplug(Veltra);
                        View.FirePollTimer();
                    };
                });
    EXPECT_NO_THROW(Form->AdvGlowButton2Click());
    EXPECT_TRUE(Form->UnplugEvent);
    EXPECT_EQ(View.Label1, "Veltra disconnected.");
    EXPECT_TRUE(Logged("Stage 3 (database): not finished, the run ended"));
    EXPECT_FALSE(Logged("patients present on device"));
    ExpectUnchanged(*Other, other);
}

// Three instruments. The served one's keypad update fails after channel B was closed for it, so
// the database stage opens channel B again by its number. Just before, one listed ahead of the
// served one goes while a third, plugged in during the run, stands behind it: the numbers shift
// down and the served one's old channel-B number now belongs to the third. The stage must still
// reach the served instrument.
TEST_F(TwoInstruments, AfterTheNumbersShiftTheNextOpeningReachesTheServedInstrument) {
    std::swap(Veltra, Other);  // the served one is listed second, with no update left to finish
    ASSERT_TRUE(Veltra->Eeprom.WriteUserArea(std::vector<uint8_t>(13, 0xFF)));
    auto third = Bus.AddInstrument();
    FindSimStartingState("needs-every-update")->Apply(*third);
    FindSimStartingState("empty")->Apply(*third);  // its patient count tells it apart
    third->MainPic.State.PcbId = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB};
    Veltra->KeypadPicMemory.ReadFlips.push_back({0x100, 0x01});
    PlugOtherAndPoll();
    PlugInAndPoll();
    ASSERT_EQ(Form->ThisDeviceIndex, 2);
    const tInstrumentSnapshot other(*Other);
    std::unique_ptr<tInstrumentSnapshot> before;
    WhenPumping([this] { return Programming(KeypadPic); },
                [&] {
                    Bus.Plug(third);
                    View.FirePollTimer();
                    before = std::make_unique<tInstrumentSnapshot>(*third);
                    View.OnLabel1 = [&](const std::string& Text) {
                        if (Text != "stage 3 of 5...") return;
                        Bus.Unplug(Other);
                        View.FirePollTimer();
                    };
                });
    Form->AdvGlowButton2Click();
    ASSERT_TRUE(Logged("Keypad pic failed"));
    ASSERT_EQ(Form->CurrentConnectionList.ValidCount(), 2);
    EXPECT_EQ(Form->CurrentConnectionList.GetLocation(1), Veltra->LocationBase);
    EXPECT_TRUE(Logged("12 patients present on device"));
    EXPECT_FALSE(Logged("0 patients present on device"));
    ASSERT_TRUE(before);
    ExpectUnchanged(*third, *before);
    ExpectUnchanged(*Other, other);
}
