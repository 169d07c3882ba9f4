// One set of cases for every D2XX driver: always the simulated instrument; libftdi1 and FTDI's
// own library with a real instrument attached and VELTRA_HARDWARE_TESTS=1. The same cases run in
// every build on the libftdi1 driver over the double of libftdi1 (built with
// VELTRA_LIBFTDI_DOUBLE), on the vendor-library driver over the stand-in libftd2xx.so (built
// with VELTRA_VENDOR_STAND_IN), and on the libftdi1 driver over the real libftdi1, libusb and
// libudev with an emulated FT2232D at the kernel's USB device files (built with
// VELTRA_USB_TESTBED, run under umockdev's preload, on real time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Clock.h"
#include "D2XXUnit.h"
#include "LibFtdiDriver.h"
#include "SimulatedBus.h"
#ifdef VELTRA_LIBFTDI_DOUBLE
#include "libftdi_double/LibFtdiDouble.h"
#endif
#ifdef VELTRA_USB_TESTBED
#include "UsbTestBed.h"
#endif

namespace {

// Hardware cases run only when VELTRA_HARDWARE_TESTS is exactly "1"; unset or any other value
// skips them.
bool HardwareTestsEnabled() {
    const char* flag = std::getenv("VELTRA_HARDWARE_TESTS");
    return flag && std::string(flag) == "1";
}

// Holds the list indices of channels A and B and the serial stem they share.
struct tInstrumentChannels {
    DWORD A = 0, B = 0;
    std::string Stem;
};

// The channels of the first instrument listed.
bool FindInstrument(tInstrumentChannels& Found) {
    // Lists with no minimum, then compares each serial with each known stem plus a channel letter;
    // an index whose serial cannot be read is skipped.
    if (GetFTDeviceCount(0, 0) != FT_OK) return false;
    for (DWORD i = 0; i < USBDeviceCount; ++i) {
        if (GetFTDeviceSerialNo(i) != FT_OK) continue;
        const std::string serial = USBNameString;
        for (const char* stem : {"VELTRA-P", "MIRA-ONE"}) {
            // Only a matching A channel sets Stem, and Stem alone decides the result, so a B
            // channel with no A leaves it false.
            if (serial == std::string(stem) + "A") Found.A = i, Found.Stem = stem;
            if (serial == std::string(stem) + "B") Found.B = i;
        }
    }
    return !Found.Stem.empty();
}

// The driver's name, for the case names and for gtest's messages (which otherwise show raw bytes).
const char* DriverKindName(tUSBDriverKind Kind) {
    // Each enumerator has its own case; the final return covers a value outside them.
    switch (Kind) {
        case tUSBDriverKind::None:
            return "None";
        case tUSBDriverKind::VendorLibrary:
            return "VendorLibrary";
        case tUSBDriverKind::LibFtdi:
            return "LibFtdi";
        case tUSBDriverKind::Simulated:
            return "Simulated";
    }
    return "Unknown";
}

}  // namespace

// In the enum's own namespace, where gtest looks for it.
static void PrintTo(tUSBDriverKind Kind, std::ostream* Out) {
    *Out << DriverKindName(Kind);
}

// Each case runs once for every driver kind given at instantiation. SetUp brings that driver up
// over its bus and finds the instrument, and TearDown closes any open channel and unloads the
// driver.
class DriverContract : public ::testing::TestWithParam<tUSBDriverKind> {
  protected:
    tVirtualClock VirtualClock;
    // This is set only where SetUp makes the virtual clock current; on real hardware and the USB
    // testbed it stays empty and the cases run on real time.
    std::unique_ptr<tScopedClock> UseClock;
    // Simulated instruments; the libftdi1 double and the testbed are each given one of them to
    // answer for.
    tSimulatedBus Bus;
    tInstrumentChannels Channels;
#ifdef VELTRA_USB_TESTBED
    std::unique_ptr<tUsbTestBed> TestBed;
#endif

    void SetUp() override {
        // Reports are off, so failures reach the cases only as returned statuses.
        ShowUSBErrors = false;
        switch (GetParam()) {
            case tUSBDriverKind::Simulated:
                UseClock = std::make_unique<tScopedClock>(VirtualClock);
                // The instrument is plugged before the driver loads, so the first listing finds
                // it.
                Bus.Plug(Bus.AddInstrument());
                Load_Backend_USB_Driver(&Bus, tUSBDriverKind::Simulated);
                break;
            case tUSBDriverKind::LibFtdi:
#ifdef VELTRA_LIBFTDI_DOUBLE
                UseClock = std::make_unique<tScopedClock>(VirtualClock);
                // Reset clears chips and settings left by an earlier case before a fresh chip is
                // added.
                LibFtdiDouble().Reset();
                // Replies come in awkward pieces, so every wait has to see its count grow.
                LibFtdiDouble().ReadPieces = {1, 3, 2};
                // The chip wraps a new instrument from Bus, which is then plugged so that it
                // lists.
                LibFtdiDouble().AddChip(Bus.AddInstrument());
                Bus.Plug(LibFtdiDouble().Chips.back()->Instrument);
#elif defined(VELTRA_USB_TESTBED)
                // The testbed can only emulate device files under the preload, so without it the
                // case fails here with a clear message instead of finding nothing.
                ASSERT_TRUE(tUsbTestBed::InMockEnvironment())
                    << "run under umockdev's preload, as ctest does";
                TestBed = std::make_unique<tUsbTestBed>();
                TestBed->Add(Bus.AddInstrument());
                TestBed->Plug();
#else
                if (!HardwareTestsEnabled())
                    GTEST_SKIP() << "set VELTRA_HARDWARE_TESTS=1 with an instrument attached";
#endif
                // Whichever bus was prepared above, this libftdi1 driver then talks to it.
                ASSERT_TRUE(Load_LibFtdi_USB_Driver());
                break;
            case tUSBDriverKind::VendorLibrary:
#ifdef VELTRA_VENDOR_STAND_IN
                ASSERT_TRUE(Load_Vendor_USB_Driver_Library()) << "the stand-in libftd2xx.so was not found";
#else
                if (!HardwareTestsEnabled())
                    GTEST_SKIP() << "set VELTRA_HARDWARE_TESTS=1 with an instrument attached";
                if (!Load_Vendor_USB_Driver_Library()) GTEST_SKIP() << "libftd2xx.so is not installed";
#endif
                break;
            case tUSBDriverKind::None:
                break;
        }
        // Every kind that was not skipped must then see an instrument with a recognised A channel.
        ASSERT_TRUE(FindInstrument(Channels)) << "no instrument on the bus";
    }

    void TearDown() override {
        // Only the layer's current handle is closed, and the testbed is dropped last, after the
        // driver has let go of it.
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
        Unload_USB_Driver_Library();
#ifdef VELTRA_USB_TESTBED
        TestBed.reset();
#endif
    }
};

// The two channels of one chip must share everything but the low two bits of their location, and
// B's description must end in " B".
TEST_P(DriverContract, ChannelsOfOneChipShareTheirLocationButTheLowBits) {
    ASSERT_EQ(GetFTDeviceLocation(Channels.A), FT_OK);
    const DWORD a = USBLocationValue;
    ASSERT_EQ(GetFTDeviceLocation(Channels.B), FT_OK);
    EXPECT_EQ(a & ~3u, USBLocationValue & ~3u);
    EXPECT_NE(a, USBLocationValue);
    ASSERT_EQ(GetFTDeviceDescription(Channels.B), FT_OK);
    EXPECT_EQ(USBNameString.substr(USBNameString.size() - 2), " B");
}

TEST_P(DriverContract, OpensByIndexSerialAndLocation) {
    // Each open is followed by a close because the layer keeps a single current handle.
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.B), FT_OK);
    EXPECT_EQ(Close_Current_USB_Device(), FT_OK);
    ASSERT_EQ(Open_USB_Device_By_Serial_Number(Channels.Stem + "B"), FT_OK);
    EXPECT_EQ(Close_Current_USB_Device(), FT_OK);
    // The location is looked up first because the open by location is given USBLocationValue.
    ASSERT_EQ(GetFTDeviceLocation(Channels.B), FT_OK);
    ASSERT_EQ(Open_USB_Device_By_Location(USBLocationValue), FT_OK);
    EXPECT_EQ(Close_Current_USB_Device(), FT_OK);
    EXPECT_NE(Open_USB_Device_By_Serial_Number(std::string("NO-SUCH-CHIP")), FT_OK);
}

TEST_P(DriverContract, MainPicSignsOnOverChannelB) {
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.B), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(600, 600), FT_OK);
    // Flushing first drops stray bytes, so the seven bytes read belong to the sign-on reply.
    ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);
    USBOutBuffer[0] = 0x00;
    ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
    ASSERT_EQ(Fetch_USB_In_Buffer(7), 7u);
    // The seven bytes must contain "TRNPic", and the later queue query must show nothing left
    // over.
    EXPECT_NE(std::string(reinterpret_cast<char*>(USBInBuffer), 7).find("TRNPic"), std::string::npos);
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(USBRxQueueBytes, 0u);
}

// With 100 ms timeouts and an empty queue the fetch returns nothing, and no sooner than the
// timeout; there is no upper bound because on real time the wait can run long.
TEST_P(DriverContract, ReadReturnsShortAfterItsTimeout) {
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.B), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(100, 100), FT_OK);
    ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);
    const uint64_t start = Clock().NowMs();
    EXPECT_EQ(Fetch_USB_In_Buffer(4), 0u);
    EXPECT_GE(Clock().NowMs() - start, 100u);
}

TEST_P(DriverContract, PurgeDropsWhatWasReceived) {
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.B), FT_OK);
    USBOutBuffer[0] = 0x0B;  // ping: one acknowledge byte comes back
    ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
    // The 50 ms pause runs on whichever clock is current, so the acknowledge byte has arrived
    // before it is counted.
    Clock().SleepMs(50);
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(USBRxQueueBytes, 1u);
    ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(USBRxQueueBytes, 0u);
}

TEST_P(DriverContract, ChannelASynchronisesInMpsseMode) {
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.A), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(600, 600), FT_OK);
    // Resetting and then choosing MPSSE puts channel A's engine in command mode, and the flush
    // drops bytes left from before the switch.
    ASSERT_EQ(Apply_USB_Bit_Mode(0, FT_BITMODE_RESET), FT_OK);
    ASSERT_EQ(Apply_USB_Bit_Mode(0, FT_BITMODE_MPSSE), FT_OK);
    ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);
    USBOutBuffer[0] = 0xAB;  // not a command: the engine answers 0xFA and the byte
    ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
    ASSERT_EQ(Fetch_USB_In_Buffer(2), 2u);
    EXPECT_EQ(USBInBuffer[0], 0xFA);
    EXPECT_EQ(USBInBuffer[1], 0xAB);
    // Resetting the bit mode at the end takes channel A back out of MPSSE.
    EXPECT_EQ(Apply_USB_Bit_Mode(0, FT_BITMODE_RESET), FT_OK);
}

// 150 commands the engine does not know: 300 bytes come back, more than four USB packets' worth.
TEST_P(DriverContract, ALongReplyArrivesWholeAndInOrder) {
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.A), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(600, 600), FT_OK);
    ASSERT_EQ(Apply_USB_Bit_Mode(0, FT_BITMODE_RESET), FT_OK);
    ASSERT_EQ(Apply_USB_Bit_Mode(0, FT_BITMODE_MPSSE), FT_OK);
    ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);
    // Every command answers with two bytes, 0xFA and the byte itself, so 150 commands give 300
    // bytes; the << i on each check names the first pair that is out of place.
    constexpr DWORD Commands = 150;
    for (DWORD i = 0; i < Commands; ++i) USBOutBuffer[i] = 0xAB;
    ASSERT_EQ(Send_USB_Out_Buffer(Commands), Commands);
    ASSERT_EQ(Fetch_USB_In_Buffer(2 * Commands), 2 * Commands);
    for (DWORD i = 0; i < Commands; ++i) {
        ASSERT_EQ(USBInBuffer[2 * i], 0xFA) << i;
        ASSERT_EQ(USBInBuffer[2 * i + 1], 0xAB) << i;
    }
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(USBRxQueueBytes, 0u);
    EXPECT_EQ(Apply_USB_Bit_Mode(0, FT_BITMODE_RESET), FT_OK);
}

// Both ends that are tested, 2 and 255, are accepted and 0 is refused; the last call sets the
// timer to 16.
TEST_P(DriverContract, LatencyTimerTakesOneToTwoHundredFiftyFiveMilliseconds) {
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.B), FT_OK);
    EXPECT_EQ(Apply_USB_Latency_Timer(2), FT_OK);
    EXPECT_EQ(Apply_USB_Latency_Timer(255), FT_OK);
    EXPECT_NE(Apply_USB_Latency_Timer(0), FT_OK);
    EXPECT_EQ(Apply_USB_Latency_Timer(16), FT_OK);
}

// The record's serial is the stem without the channel letter, and the user area must hold at least
// 13 bytes.
TEST_P(DriverContract, ChipEepromReadsWithTheInstrumentSerial) {
    ASSERT_EQ(Open_USB_Device_By_Index(Channels.B), FT_OK);
    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    EXPECT_EQ(std::string(USBProgramData.Data.SerialNumber), Channels.Stem);
    ASSERT_EQ(Query_USB_User_Area_Size(), FT_OK);
    EXPECT_GE(USBUserAreaSize, 13u);
    ASSERT_EQ(Read_USB_User_Area(), FT_OK);
}

#if defined(VELTRA_LIBFTDI_DOUBLE)
// A special build runs the cases on one driver under its own suite name; a plain build runs all
// three kinds, and the hardware ones skip unless enabled.
#define VELTRA_CONTRACT_SET LibFtdiDouble
#define VELTRA_CONTRACT_DRIVERS tUSBDriverKind::LibFtdi
#elif defined(VELTRA_USB_TESTBED)
#define VELTRA_CONTRACT_SET UsbTestBed
#define VELTRA_CONTRACT_DRIVERS tUSBDriverKind::LibFtdi
#elif defined(VELTRA_VENDOR_STAND_IN)
#define VELTRA_CONTRACT_SET StandInLibrary
#define VELTRA_CONTRACT_DRIVERS tUSBDriverKind::VendorLibrary
#else
#define VELTRA_CONTRACT_SET Drivers
#define VELTRA_CONTRACT_DRIVERS \
    tUSBDriverKind::Simulated, tUSBDriverKind::LibFtdi, tUSBDriverKind::VendorLibrary
#endif
// The name generator gives case names such as
// Drivers/DriverContract.OpensByIndexSerialAndLocation/LibFtdi instead of a parameter index.
INSTANTIATE_TEST_SUITE_P(VELTRA_CONTRACT_SET, DriverContract, ::testing::Values(VELTRA_CONTRACT_DRIVERS),
                         [](const auto& Info) { return std::string(DriverKindName(Info.param)); });

#if !defined(VELTRA_LIBFTDI_DOUBLE) && !defined(VELTRA_VENDOR_STAND_IN) && !defined(VELTRA_USB_TESTBED)
// Built only in a plain build and skipped when hardware is attached: libftdi1 must then list zero
// chips with an OK status, and every open and serial lookup must fail.
TEST(LibFtdiDriver, WithoutAnInstrumentListsNothingAndOpensFailCleanly) {
    if (HardwareTestsEnabled()) GTEST_SKIP() << "an instrument is attached";
    ShowUSBErrors = false;
    ASSERT_TRUE(Load_LibFtdi_USB_Driver());
    EXPECT_STREQ(USBDriverName(), "libftdi1");
    EXPECT_EQ(GetFTDeviceCount(0, 0), FT_OK);
    EXPECT_EQ(USBDeviceCount, 0u);
    EXPECT_NE(Open_USB_Device_By_Index(0), FT_OK);
    EXPECT_NE(Open_USB_Device_By_Serial_Number(std::string("VELTRA-PB")), FT_OK);
    EXPECT_NE(Open_USB_Device_By_Location(0x01000112), FT_OK);
    EXPECT_NE(GetFTDeviceSerialNo(0), FT_OK);
    Unload_USB_Driver_Library();
}
#endif
