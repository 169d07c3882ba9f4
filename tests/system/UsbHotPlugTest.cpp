// Hot-plug through the real libudev: umockdev's "add" and "remove" uevents for the emulated
// FT2232D reach the program's udev monitor, and the window on the libftdi1 driver shows the
// instrument's arrival and removal and serves the instrument, not another FTDI device. A monitor
// that cannot start leaves the window polling the device list every 2 seconds, which finds the
// instrument all the same. Real time, Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdlib>
#include <functional>

#include "D2XXUnit.h"
#include "LibFtdiDriver.h"
#include "MainWindow.h"
#include "SimulatedBus.h"
#include "UdevMonitor.h"
#include "UsbTestBed.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

namespace {

const QString NotConnected = "Please connect your Veltra to the PC.";
const QString Connected = "Veltra Connected. Please press the Start button below.";
const QString Disconnected = "Veltra Disconnected.";

}  // namespace

class UsbHotPlug : public ::testing::Test {
  protected:
    tSimulatedBus Bus;  // makes the instruments; the test bed carries them
    std::unique_ptr<tUsbTestBed> Bed;
    int Other = -1, Veltra = -1;
    tTempDir Dir;

    void SetUp() override {
        ASSERT_TRUE(tUsbTestBed::InMockEnvironment()) << "run under umockdev's preload, as ctest does";
        ShowUSBErrors = false;
        Bed = std::make_unique<tUsbTestBed>();
        // Another dual-channel FTDI device on port 1, the instrument on port 2.
        Other = Bed->Add(Bus.AddInstrument(
            {.SerialStem = "FT4XQ2ZK", .Manufacturer = "FTDI", .Description = "Dual RS232"}));
        Veltra = Bed->Add(Bus.AddInstrument());
    }
    void TearDown() override {
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
        Unload_USB_Driver_Library();
        Bed.reset();
    }
};

TEST_F(UsbHotPlug, UeventsOfTheChipReachTheUdevMonitor) {
    int notices = 0;
    tUdevMonitor monitor([&] { ++notices; });
    ASSERT_TRUE(monitor.Active());
    Bed->Plug(Veltra);
    EXPECT_TRUE(WaitFor([&] { return notices >= 1; }, 5000)) << "no notice of the arrival";
    const int afterArrival = notices;
    Bed->Unplug(Veltra);
    EXPECT_TRUE(WaitFor([&] { return notices > afterArrival; }, 5000)) << "no notice of the removal";
}

TEST_F(UsbHotPlug, TheWindowShowsArrivalAndRemovalAndServesTheInstrument) {
    ASSERT_TRUE(Load_LibFtdi_USB_Driver());
    tMainWindow window;
    window.Form().FormCreate(Dir.Path.string(), Dir.Path.string(), std::time(nullptr));
    tUdevMonitor monitor([&] { window.Form().WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED); });
    ASSERT_TRUE(monitor.Active());
    window.show();

    Bed->Plug(Other);
    QCoreApplication::processEvents();
    WaitFor([] { return false; }, 1500);  // the first poll and the other device's notice pass
    EXPECT_EQ(window.Label1()->text(), NotConnected);

    Bed->Plug(Veltra);
    ASSERT_TRUE(WaitFor([&] { return window.StartButton()->isEnabled(); }, 5000));
    EXPECT_EQ(window.Label1()->text(), Connected);
    // Port 2 of bus 1: the instrument, not the other chip on port 1.
    EXPECT_EQ(window.Form().LocationOfCurrentConnection, 0x01000020u);

    Bed->Unplug(Veltra);
    EXPECT_TRUE(WaitFor([&] { return window.Label1()->text() == Disconnected; }, 5000));
    EXPECT_FALSE(window.StartButton()->isEnabled());
}

TEST_F(UsbHotPlug, WithoutNoticesTheWindowPollsAndStillFindsTheInstrument) {
    ASSERT_TRUE(Load_LibFtdi_USB_Driver());
    tMainWindow window;
    window.Form().FormCreate(Dir.Path.string(), Dir.Path.string(), std::time(nullptr));
    // Under the preload the monitor's netlink socket is a local socket in the test bed's folder;
    // with no such folder it cannot bind, and the monitor does not start.
    const std::string root = Bed->Root();
    setenv("UMOCKDEV_DIR", (root + "/no-such-folder").c_str(), 1);
    int notices = 0;
    tUdevMonitor monitor([&] { ++notices; });
    setenv("UMOCKDEV_DIR", root.c_str(), 1);
    ASSERT_FALSE(monitor.Active());
    window.Form().DeviceNoticesUnavailable();
    window.show();
    WaitFor([] { return false; }, 1500);

    Bed->Plug(Veltra);
    ASSERT_TRUE(WaitFor([&] { return window.StartButton()->isEnabled(); }, 6000));
    EXPECT_EQ(window.Label1()->text(), Connected);
    Bed->Unplug(Veltra);
    EXPECT_TRUE(WaitFor([&] { return window.Label1()->text() == Disconnected; }, 6000));
    EXPECT_EQ(notices, 0);
}

int main(int Argc, char** Argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(Argc, Argv);
    ::testing::InitGoogleTest(&Argc, Argv);
    return RUN_ALL_TESTS();
}
