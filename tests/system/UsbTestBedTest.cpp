// The instrument's operations through the libftdi1 driver over the real libftdi1, libusb and
// libudev, with the emulated FT2232D at the kernel's USB device files: the identity queries, the database
// PIC programmed and verified over MPSSE, a database page, the chip EEPROM's high-current flag (stage
// 1) and the update-status record, and the faults of a USB link (a stalled or short IN, an IN that
// never comes, a failed EEPROM read, an unplug in the middle of a read). Real time throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "Clock.h"
#include "D2XXUnit.h"
#include "LibFtdiDriver.h"
#include "SimStartingStates.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
#include "UpdateStatusRecord.h"
#include "UsbTestBed.h"
#include "support/InstrumentLink.h"
#include "support/PicImages.h"
#include "support/TempDir.h"

class OverUsbTestBed : public ::testing::Test {
  protected:
    tSimulatedBus Bus;  // makes the instruments; the test bed carries them
    std::shared_ptr<tSimulatedInstrument> Veltra;
    std::unique_ptr<tUsbTestBed> Bed;
    tTempDir Dir;

    void SetUp() override {
        ASSERT_TRUE(tUsbTestBed::InMockEnvironment()) << "run under umockdev's preload, as ctest does";
        ShowUSBErrors = false;
        Bed = std::make_unique<tUsbTestBed>();
        Veltra = Bus.AddInstrument();
        Bed->Add(Veltra);
        Bed->Plug();
        ASSERT_TRUE(Load_LibFtdi_USB_Driver());
    }
    void TearDown() override {
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
        Unload_USB_Driver_Library();
        Bed.reset();
    }

    std::unique_ptr<tTRNComms> OpenComms() {
        return OpenFirstInstrumentLink(Dir / "comms.log", Veltra->SerialStem);
    }

    bool Requested(const std::string& Request) {
        return Bed->With([&] {
            const auto& seen = Bed->Chip().Requests;
            return std::find(seen.begin(), seen.end(), Request) != seen.end();
        });
    }

    tIdentity ReadIdentity() { return ::ReadIdentity(OpenComms()); }
};

TEST_F(OverUsbTestBed, IdentityQueriesReadWhatTheSimulatedDriverReads) {
    Veltra->MainPic.State.PcbId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    const tIdentity overUsb = ReadIdentity();
    EXPECT_TRUE(overUsb.SignOn);
    EXPECT_EQ(overUsb.PcbId, "BA9876543210");

    Unload_USB_Driver_Library();
    Load_Backend_USB_Driver(&Bus, tUSBDriverKind::Simulated);
    const tIdentity simulated = ReadIdentity();
    ASSERT_FALSE(simulated.Versions[1].empty());
    EXPECT_EQ(overUsb, simulated);
}

TEST_F(OverUsbTestBed, DatabasePicIsProgrammedAndVerifiedOverMpsse) {
    const tPicImageSpec spec{.Device = "PIC18F4620",
                             .Words = PatternWords(256),
                             .Version = {9, 8, 7, 6},
                             .Config = Pic18F4620Config};
    tTRNComms comms;
    comms.SetDebugLogFilename(Dir / "comms.log");
    comms.FDeviceName = Veltra->SerialStem;
    comms.FDatabasePicHexFilePath = Dir.Write("DatabasePic.hex", PicImageText(spec));
    comms.SetWhichCPU(DatabasePic);
    ASSERT_TRUE(comms.LoadHexFile());
    ASSERT_TRUE(comms.ProgramDevice(false, false));
    Bed->With([&] {
        const auto& flash = Veltra->DatabasePicMemory.Flash;
        for (size_t i = 0; i < spec.Words.size(); ++i)
            ASSERT_EQ(uint16_t(flash[2 * i] | (flash[2 * i + 1] << 8)), spec.Words[i]) << "word " << i;
        EXPECT_EQ(Veltra->DatabasePicMemory.Config, spec.Config);
    });
    // Channel A went into MPSSE mode (bit mode 2) at a 2 ms latency timer.
    EXPECT_TRUE(Requested("SET_BITMODE A 2"));
    EXPECT_TRUE(Requested("SET_LATENCY_TIMER A 2"));
}

TEST_F(OverUsbTestBed, DatabaseFlashPageGoesThereAndBack) {
    Bed->With([&] { FindSimStartingState("healthy")->Apply(*Veltra); });
    tflashpagebuf page, back{};
    for (size_t i = 0; i < sizeof page.Bytes; ++i) page.Bytes[i] = uint8_t(i * 7 + 3);
    auto comms = OpenComms();
    ASSERT_TRUE(comms->UploadDatabaseFlashPage(page, 1234));
    ASSERT_TRUE(comms->DownloadDatabaseFlashPage(back, 1234));
    EXPECT_EQ(std::memcmp(back.Bytes, page.Bytes, sizeof page.Bytes), 0);
    const std::vector<uint8_t> image = Bed->With([&] { return Veltra->Database.FlashImage(); });
    ASSERT_GE(image.size(), 1235u * 528u);
    EXPECT_TRUE(std::equal(page.Bytes, page.Bytes + 528, image.begin() + 1234 * 528));
}

// Stage 1 sets channel B's high-current drive and leaves the rest of the 93C46 as it was; the
// update-status record then goes into the user area behind the serial number.
TEST_F(OverUsbTestBed, HighCurrentFlagAndUpdateRecordAreWrittenAndReadBack) {
    const std::vector<uint8_t> before = Veltra->Eeprom.Bytes;
    ASSERT_EQ(before.size(), 128u);
    ASSERT_EQ(Open_USB_Device_By_Serial_Number(std::string("VELTRA-PB")), FT_OK);
    ASSERT_EQ(Apply_USB_Latency_Timer(2), FT_OK);
    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    ASSERT_EQ(USBProgramData.Data.BIsHighCurrent, 0);
    USBProgramData.Data.AIsHighCurrent = 0;
    USBProgramData.Data.BIsHighCurrent = 1;
    ASSERT_EQ(Program_USB_Chip_EEPROM(), FT_OK);
    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    EXPECT_EQ(USBProgramData.Data.BIsHighCurrent, 1);
    EXPECT_EQ(std::string(USBProgramData.Data.SerialNumber), "VELTRA-P");
    ASSERT_EQ(Close_Current_USB_Device(), FT_OK);

    const std::vector<uint8_t> after = Bed->With([&] { return Veltra->Eeprom.Bytes; });
    ASSERT_EQ(after.size(), 128u);
    // Byte 1 is channel B's configuration: 0x10 its high-current drive. Only it and the checksum
    // in the last word changed.
    EXPECT_EQ(after[1], before[1] | 0x10);
    for (size_t i = 0; i < 126; ++i) {
        if (i == 1) continue;
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_TRUE(tFtdiEepromImage(after).ChecksumValid());
    // libftdi's EEPROM write leaves the latency timer at 0x77 ms; the driver puts its own back.
    EXPECT_TRUE(Requested("SET_LATENCY_TIMER B 119"));
    EXPECT_EQ(Bed->With([&] { return Veltra->Channels[1].LatencyMs; }), 2);

    auto comms = OpenComms();
    const tCustomUserData_Readable record{"0123456789AB", 0x55, "2.5.0.0", 6, 2};
    ASSERT_TRUE(comms->WriteUSBEepromUserArea(record, false));
    ASSERT_TRUE(comms->OpenUSBDataPort());
    tCustomUserData_Readable read;
    ASSERT_TRUE(comms->ReadUSBEepromUserArea(read));
    EXPECT_EQ(read, record);
    comms->CloseUSBConnection();
    const auto area = Bed->With([&] { return Veltra->Eeprom.UserArea(); });
    ASSERT_GE(area.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 14),
              (std::vector<uint8_t>{0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x55, 2, 5, 0, 0, 6, 2, 0}));
    EXPECT_EQ(Bed->With([&] { return Veltra->Eeprom.Bytes[1]; }), after[1]);
}

TEST_F(OverUsbTestBed, EepromThatCannotBeReadIsReportedAndNothingIsWritten) {
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    Bed->With([&] { Bed->Chip().StallEepromReads = -1; });
    EXPECT_EQ(Read_USB_Chip_EEPROM(), FT_EEPROM_READ_FAILED);
    EXPECT_EQ(Query_USB_User_Area_Size(), FT_EEPROM_READ_FAILED);
    USBUserAreaSize = 13;
    EXPECT_NE(Write_USB_User_Area(), FT_OK);
    EXPECT_FALSE(Requested("WRITE_EEPROM - 0"));
    Bed->With([&] { Bed->Chip().StallEepromReads = 0; });
    EXPECT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
}

TEST_F(OverUsbTestBed, EepromWritesThatDoNotTakeFailTheReadBack) {
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    const std::vector<uint8_t> before = Veltra->Eeprom.Bytes;
    Bed->With([&] { Veltra->EepromWriteFails = true; });
    USBProgramData.Data.BIsHighCurrent = 1;
    EXPECT_EQ(Program_USB_Chip_EEPROM(), FT_EEPROM_WRITE_FAILED);
    EXPECT_EQ(Bed->With([&] { return Veltra->Eeprom.Bytes; }), before);
}

// Faults of the IN endpoint: each ends the read with what the other drivers report for a failed
// transfer, within the read's own timeout, and the link works again afterwards.
TEST_F(OverUsbTestBed, FailedInTransfersEndTheReadAndTheLinkRecovers) {
    struct tCase {
        const char* Name;
        tUsbInFault Fault;
        FT_STATUS Status;  // of the read
    } cases[] = {
        {"stalled endpoint", tUsbInFault::Stall, FT_IO_ERROR},
        {"packet shorter than its status", tUsbInFault::Short, FT_OK},
        {"no answer to IN tokens", tUsbInFault::Silent, FT_IO_ERROR},
    };
    constexpr ULONG ReadTimeoutMs = 500;
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(ReadTimeoutMs, ReadTimeoutMs), FT_OK);
    ASSERT_EQ(Apply_USB_Latency_Timer(2), FT_OK);
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);
        Bed->SetInFault(0, 1, c.Fault);
        USBOutBuffer[0] = 0x00;  // sign-on: seven bytes
        ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
        DWORD read = 0;
        const uint64_t start = Clock().NowMs();
        EXPECT_EQ(USBEntryPoints.FT_Read(USBDeviceHandle, USBInBuffer, 7, &read), c.Status);
        EXPECT_LT(read, 7u);
        // Never past the read timeout and one USB transfer's own.
        EXPECT_LE(Clock().NowMs() - start, 2 * ReadTimeoutMs);
        Bed->SetInFault(0, 1, tUsbInFault::None);
        Clock().SleepMs(20);
        ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);
        ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
        EXPECT_EQ(Fetch_USB_In_Buffer(7), 7u);
    }
}

TEST_F(OverUsbTestBed, UnplugInTheMiddleOfAReadEndsItAtOnceWithAnIoError) {
    constexpr ULONG ReadTimeoutMs = 5000;
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(ReadTimeoutMs, ReadTimeoutMs), FT_OK);
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Bed->Unplug();
    });
    DWORD read = 0;
    const uint64_t start = Clock().NowMs();
    const FT_STATUS status = USBEntryPoints.FT_Read(USBDeviceHandle, USBInBuffer, 7, &read);
    const uint64_t took = Clock().NowMs() - start;
    unplug.join();
    EXPECT_EQ(status, FT_IO_ERROR);
    EXPECT_EQ(read, 0u);
    EXPECT_LT(took, ReadTimeoutMs);
    EXPECT_NE(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(Close_Current_USB_Device(), FT_OK);
    // Gone from the list, and back with a new device number when plugged in again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(GetFTDeviceCount(0, 0), FT_OK);
    EXPECT_EQ(USBDeviceCount, 0u);
    Bed->Plug();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(GetFTDeviceCount(0, 0), FT_OK);
    EXPECT_EQ(USBDeviceCount, 2u);
    EXPECT_EQ(Bed->DeviceNode(), "/dev/bus/usb/001/003");
}

TEST_F(OverUsbTestBed, UnplugDuringACommandEndsTheCommandLinkAsABrokenLink) {
    auto comms = OpenComms();
    ASSERT_TRUE(comms->OpenUSBDataPort());
    Bed->With([&] { Veltra->UnplugAfterHostBytes = 1; });
    EXPECT_THROW((void)comms->GetPCBID(), EUSBCommsTimeoutException);
    EXPECT_FALSE(comms->FIsVelCommsOK);
}

// libftdi 1.5 names the channel in the baud-rate request only for the H chips: on this FT2232D
// the rate set through channel B's handle lands on channel A. Nothing of ours runs channel B as a
// UART, so this is pinned here to be known, not mended.
TEST_F(OverUsbTestBed, BaudRateSetOnChannelBReachesChannelA) {
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    USBBaudRate = 115200;
    ASSERT_EQ(Apply_USB_Baud_Rate(), FT_OK);
    EXPECT_TRUE(Requested("SET_BAUDRATE A 115385"));  // 3 MHz / 26, the nearest the chip makes
    EXPECT_FALSE(Requested("SET_BAUDRATE B 115385"));
}
