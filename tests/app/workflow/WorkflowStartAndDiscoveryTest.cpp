/*
 * Tests the form's start-up and instrument discovery: what a fresh form shows, writes to its log
 * and how it times its first poll; how poll-timer ticks and device-change notices drive rescans of
 * the connection list; which serials count as instruments; which list entry is served when two are
 * plugged in; and how driver faults reach the operator. Each TEST_F works through the
 * tWorkflowTest fixture, whose scripted view records labels, timer state, dismissed boxes and a
 * trace, while a simulated bus supplies the devices and the driver faults. The last test checks
 * TConnectionList on its own.
 */
#include <gtest/gtest.h>

#include "ConnectionListClassUnit.h"
#include "support/WorkflowFixture.h"

using WorkflowStart = tWorkflowTest;

// Right after FormCreate the form prompts for the instrument with its buttons disabled and a 1000
// ms poll armed. The log file name is built from StartTime in local time as eight date digits, an
// underscore and six time digits.
TEST_F(WorkflowStart, StartsAskingForTheInstrumentWithAFreshLog) {
    EXPECT_EQ(View.Label1, "Please connect your Veltra to the PC.");
    EXPECT_FALSE(View.ButtonsEnabled);
    EXPECT_FALSE(View.Label2Visible);
    EXPECT_TRUE(View.TimerRunning);
    EXPECT_EQ(View.TimerIntervalMs, 1000);
    std::tm local{};
    localtime_r(&StartTime, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d%m%Y_%H%M%S", &local);
    EXPECT_EQ(Form->LogFileName(), (Dir.Path / (std::string("VeltraUtility_3_") + stamp + ".log")).string());
    // Index 8 is the underscore between the date and time digits, so turning it into a space gives
    // the timestamp line that opens the log body.
    stamp[8] = ' ';
    EXPECT_EQ(LogLines(), (std::vector<std::string>{stamp, "Veltra Utility 3 opened"}));
    // ApplicationDir must end in exactly one separator.
    EXPECT_EQ(Form->ApplicationDir, Dir.Path.string() + "/");
}

// A second form built on the same directory and start time must not double the trailing "/" it is
// given. It gets the same log name, so its opening lines are appended to the first form's file:
// two lines each, four in all.
TEST_F(WorkflowStart, TrailingSeparatorIsNotDoubledAndASecondStartInTheSameSecondAppends) {
    tScriptedView view;
    TVeltraCommsUtilityForm again(view);
    view.Form = &again;
    again.FormCreate(Dir.Path.string() + "/", Dir.Path.string() + "/", StartTime);
    EXPECT_EQ(again.LogFileName(), Form->LogFileName());
    EXPECT_EQ(again.ApplicationDir.find("//"), std::string::npos);
    EXPECT_EQ(LogLines().size(), 4u);
}

TEST_F(WorkflowStart, WithoutAnInstrumentThePollChangesNothing) {
    // With nothing plugged in, one tick keeps the prompt and stops the timer.
    View.FirePollTimer();
    EXPECT_EQ(View.Label1, "Please connect your Veltra to the PC.");
    EXPECT_FALSE(View.ButtonsEnabled);
    EXPECT_FALSE(View.TimerRunning);  // it runs again only after a device change
}

// The instrument is plugged in before the first tick. Advancing the virtual clock by the 1000 ms
// interval and pumping messages fires that tick. List entries are numbered from 1, so the served
// entry is 1, with channel A at driver index 0 and channel B at index 1. Finding it dismisses any
// open Confirm, Error and Information boxes.
TEST_F(WorkflowStart, InstrumentPluggedInAtStartIsFoundByTheFirstPoll) {
    Bus.Plug(Veltra);
    VirtualClock.SleepMs(1000);
    View.ProcessMessages();
    EXPECT_EQ(View.Label1, "Veltra Connected. Please press the Start button below.");
    EXPECT_TRUE(View.ButtonsEnabled);
    EXPECT_TRUE(Logged("Veltra connected"));
    EXPECT_EQ(Form->ThisDeviceIndex, 1);
    EXPECT_EQ(Form->CurrentConnectionList.GetPortAIndex(1), 0);
    EXPECT_EQ(Form->CurrentConnectionList.GetPortBIndex(1), 1);
    EXPECT_EQ(View.Dismissed, (std::vector<std::string>{"Confirm", "Error", "Information"}));
}

// Once a tick has stopped the timer, a DBT_DEVNODESCHANGED notice restarts it at the short 100 ms
// interval. The other notice code used here (0x8000) stops it instead.
TEST_F(WorkflowStart, DeviceChangeRestartsTheShortPollOnlyForNodeChanges) {
    View.FirePollTimer();
    Form->WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED);
    EXPECT_TRUE(View.TimerRunning);
    EXPECT_EQ(View.TimerIntervalMs, 100);
    Form->WMDeviceChange(0x8000);
    EXPECT_FALSE(View.TimerRunning);
}

// A notice that comes before the first tick keeps the 1000 ms interval rather than shortening it.
// Only after a tick do notices switch to 100 ms.
TEST_F(WorkflowStart, NoticeBeforeTheFirstPollPutsItOffByTheFirstDelay) {
    Form->WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED);
    EXPECT_TRUE(View.TimerRunning);
    EXPECT_EQ(View.TimerIntervalMs, 1000);
    View.FirePollTimer();
    Form->WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED);
    EXPECT_EQ(View.TimerIntervalMs, 100);
}

// With no device-change callback and DeviceNoticesUnavailable called, each tick re-arms itself at
// 2000 ms. A plug and an unplug are each found after one 2 s sleep, with no notice at all.
TEST_F(WorkflowStart, WithoutUsbNoticesTheListIsPolledEveryTwoSeconds) {
    Bus.OnDeviceChange = nullptr;
    Form->DeviceNoticesUnavailable();
    EXPECT_TRUE(Logged("USB device notices are not available; polling the device list every 2 s"));
    View.FirePollTimer();
    ASSERT_TRUE(View.TimerRunning);
    EXPECT_EQ(View.TimerIntervalMs, 2000);
    EXPECT_EQ(View.Label1, "Please connect your Veltra to the PC.");

    Bus.Plug(Veltra);
    Clock().SleepMs(2000);
    View.ProcessMessages();
    EXPECT_EQ(View.Label1, "Veltra Connected. Please press the Start button below.");
    EXPECT_TRUE(View.TimerRunning);

    Bus.Unplug(Veltra);
    Clock().SleepMs(2000);
    View.ProcessMessages();
    EXPECT_EQ(View.Label1, "Veltra Disconnected.");
}

// One serial stem and whether discovery should list it as a valid instrument.
struct tSerialCase {
    const char* Stem;
    bool Accepted;
};

// Each case loads a fresh bus holding one instrument with that stem, clears the list and calls
// Timer1Timer directly. A lower-case stem, a changed letter and an extra trailing letter are all
// rejected. The fixture's bus is loaded back afterwards.
TEST_F(WorkflowStart, OnlyTheTwoProductSerialsAreInstruments) {
    Bus.Unplug(Veltra);
    const tSerialCase cases[] = {{"VELTRA-P", true},
                                 {"MIRA-ONE", true},
                                 {"veltra-p", false},
                                 {"VELTRA-Q", false},
                                 {"VELTRA-PX", false}};
    for (const auto& c : cases) {
        tSimulatedBus bus;
        bus.Plug(bus.AddInstrument({.SerialStem = c.Stem}));
        Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
        Form->CurrentConnectionList.Clear();
        Form->Timer1Timer();
        EXPECT_EQ(Form->CurrentConnectionList.ValidCount(), c.Accepted ? 1 : 0) << c.Stem;
    }
    Load_Backend_USB_Driver(&Bus, tUSBDriverKind::Simulated);
}

TEST_F(WorkflowStart, ChannelBMissingMakesNoValidEntry) {
    Bus.Plug(Veltra);
    // Listing calls: the count, channel A's serial and location, then channel B's serial, which fails.
    Bus.DriverFaults.push_back(
        {.Call = "FT_ListDevices", .Status = FT_DEVICE_NOT_FOUND, .AfterCalls = 3, .Times = 1});
    View.FirePollTimer();
    // The entry is still created (Count 1), but without channel B it is not valid, so the prompt
    // stays.
    EXPECT_EQ(Form->CurrentConnectionList.Count(), 1);
    EXPECT_EQ(Form->CurrentConnectionList.ValidCount(), 0);
    EXPECT_EQ(View.Label1, "Please connect your Veltra to the PC.");
}

// The later arrival becomes the served entry 2. Unplugging the other instrument re-lists the bus,
// but the served one is still present, so no UnplugEvent is raised. Only losing the served
// instrument raises it and disables the buttons.
TEST_F(WorkflowStart, TwoInstrumentsTheNewestIsServedAndUnpluggingTheOtherChangesNothing) {
    PlugInAndPoll();
    auto second = Bus.AddInstrument({.SerialStem = "MIRA-ONE"});
    Bus.Plug(second);
    View.FirePollTimer();
    EXPECT_EQ(Form->CurrentConnectionList.ValidCount(), 2);
    EXPECT_EQ(Form->ThisDeviceIndex, 2);
    EXPECT_EQ(Form->LocationOfCurrentConnection, second->LocationBase);

    Bus.Unplug(Veltra);
    View.FirePollTimer();
    EXPECT_EQ(Form->CurrentConnectionList.ValidCount(), 1);
    EXPECT_FALSE(Form->UnplugEvent);
    EXPECT_EQ(View.Label1, "Veltra Connected. Please press the Start button below.");

    Bus.Unplug(second);
    View.FirePollTimer();
    EXPECT_TRUE(Form->UnplugEvent);
    EXPECT_EQ(View.Label1, "Veltra Disconnected.");
    EXPECT_FALSE(View.ButtonsEnabled);
    EXPECT_TRUE(Logged("Veltra disconnected"));
    // A removal dismisses confirmations and information, never an error box.
    EXPECT_EQ(std::vector<std::string>(View.Dismissed.end() - 2, View.Dismissed.end()),
              (std::vector<std::string>{"Confirm", "Information"}));
}

// When entry 1 goes, the served instrument moves down to entry 1. ThisDeviceIndex follows it by
// location, so the high-current write of the run lands in the second instrument's EEPROM.
TEST_F(WorkflowStart, UnpluggingTheFirstOfTwoKeepsTheServedEntryInStepAndStartOpensIt) {
    PlugInAndPoll();
    auto second = Bus.AddInstrument({.SerialStem = "MIRA-ONE"});
    Bus.Plug(second);
    View.FirePollTimer();
    ASSERT_EQ(Form->ThisDeviceIndex, 2);

    Bus.Unplug(Veltra);
    View.FirePollTimer();
    EXPECT_EQ(Form->ThisDeviceIndex, 1);
    EXPECT_EQ(Form->CurrentConnectionList.GetLocation(Form->ThisDeviceIndex), second->LocationBase);
    Form->RunUpdateProcess();
    EXPECT_TRUE(Logged("High current updated"));
    tFtdiEepromSettings settings;
    ASSERT_TRUE(second->Eeprom.Decode(settings));
    EXPECT_TRUE(settings.BIsHighCurrent);
}

// Once the first instrument is plugged back in and listed ahead of the other, the served index and
// location switch to it.
TEST_F(WorkflowStart, ANewInstrumentListedFirstIsTheOneServed) {
    PlugInAndPoll();
    auto second = Bus.AddInstrument({.SerialStem = "MIRA-ONE"});
    Bus.Plug(second);
    View.FirePollTimer();
    Bus.Unplug(Veltra);
    View.FirePollTimer();
    // Back on its own port, the first instrument is listed before the one still plugged.
    Bus.Plug(Veltra);
    View.FirePollTimer();
    EXPECT_EQ(Form->ThisDeviceIndex, 1);
    EXPECT_EQ(Form->LocationOfCurrentConnection, Veltra->LocationBase);
}

// A single FT_IO_ERROR on the first listing call shows the connection error and leaves the buttons
// disabled.
TEST_F(WorkflowStart, DriverErrorWhileCountingIsShownAndNothingIsPosted) {
    Bus.Plug(Veltra);
    Bus.DriverFaults.push_back({.Call = "FT_ListDevices", .Status = FT_IO_ERROR, .Times = 1});
    View.FirePollTimer();
    EXPECT_TRUE(View.Saw(
        "Error: There appears to be a problem connecting to the VeltRa. Please check connection and restart application."));
    EXPECT_FALSE(View.ButtonsEnabled);
}

// Over two ticks with no driver library, lines starting with the no-driver error are counted by
// prefix (rfind at 0). It must appear once.
TEST_F(WorkflowStart, NoDriverAtAllIsToldOnceWithWhatToDo) {
    Unload_USB_Driver_Library();
    View.FirePollTimer();
    View.FirePollTimer();
    int shown = 0;
    for (const auto& t : View.Trace)
        shown += t.rfind("Error: No USB driver for the Veltra could be loaded.", 0) == 0;
    EXPECT_EQ(shown, 1);
}

namespace {
// A bus that reports access as denied for every device.
class tLockedBus : public tSimulatedBus {
  public:
    bool AccessDenied() const override { return true; }
};
}  // namespace

// Over two ticks, the message naming the 70-veltra.rules file appears exactly once.
TEST_F(WorkflowStart, InstrumentThisUserMayNotOpenPointsToTheUdevRule) {
    tLockedBus locked;
    Load_Backend_USB_Driver(&locked, tUSBDriverKind::Simulated);
    View.FirePollTimer();
    View.FirePollTimer();
    int shown = 0;
    for (const auto& t : View.Trace) shown += t.find("70-veltra.rules") != std::string::npos;
    EXPECT_EQ(shown, 1);
}

// Entries are numbered from 1 and hold at most 20, so the 21st set is ignored. Find returns 0 when
// a location is absent. Out-of-range getters return 0 for a location and -1 for a port. A setter
// only adds the next index, so index 3 on an empty list is dropped. An entry counts as valid only
// with both port indices, which entry 1 never gets here.
TEST(ConnectionList, EntriesFillFromOneWithoutGapsUpToTwenty) {
    TConnectionList list;
    for (uint32_t i = 1; i <= 21; ++i) {
        list.SetLocation(int(i), i * 0x10);
        list.SetName(int(i), "VELTRA-P");
        list.SetPortAIndex(int(i), int32_t(2 * i));
        list.SetPortBIndex(int(i), int32_t(2 * i + 1));
    }
    EXPECT_EQ(list.Count(), 20);
    EXPECT_EQ(list.Find(21 * 0x10), 0);
    EXPECT_EQ(list.Find(3 * 0x10), 3);
    EXPECT_EQ(list.GetLocation(21), 0u);
    EXPECT_EQ(list.GetPortAIndex(0), -1);
    list.Clear();
    list.SetLocation(3, 0x30);  // not next: ignored
    EXPECT_EQ(list.Count(), 0);
    list.SetLocation(1, 0x10);
    list.SetLocation(2, 0x20);
    list.SetPortAIndex(2, 4);
    list.SetPortBIndex(2, 5);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ValidCount(), 0);  // the first entry lacks its channels
}
