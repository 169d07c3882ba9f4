// The libftdi1 driver over the double of libftdi1: replies in pieces, short writes, failed
// transfers, the EEPROM parts, latency and bit mode, both channels of one chip, and the
// instrument's identity queries and one PIC programmed end to end.
#include <gtest/gtest.h>

#include <algorithm>

#include "Clock.h"
#include "D2XXUnit.h"
#include "LibFtdiDriver.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
#include "libftdi_double/LibFtdiDouble.h"
#include "support/InstrumentLink.h"
#include "support/PicImages.h"

class LibFtdiOverDouble : public ::testing::Test {
  protected:
    tVirtualClock VirtualClock;
    tScopedClock UseVirtualClock{VirtualClock};
    tSimulatedBus Bus;  // makes and keeps the instruments; the double carries them
    std::shared_ptr<tSimulatedInstrument> Veltra;
    std::shared_ptr<tDoubleChip> Chip;
    tTempDir Dir;

    void SetUp() override {
        ShowUSBErrors = false;
        LibFtdiDouble().Reset();
        Veltra = Bus.AddInstrument();
        Bus.Plug(Veltra);
        Chip = LibFtdiDouble().AddChip(Veltra);
        ASSERT_TRUE(Load_LibFtdi_USB_Driver());
    }
    void TearDown() override {
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
        Unload_USB_Driver_Library();
        LibFtdiDouble().Reset();
    }

    std::unique_ptr<tTRNComms> OpenComms() {
        return OpenFirstInstrumentLink(Dir / "comms.log", Veltra->SerialStem);
    }

    tIdentity ReadIdentity() { return ::ReadIdentity(OpenComms()); }
};

TEST_F(LibFtdiOverDouble, IdentityQueriesCompleteWhateverPiecesTheRepliesComeIn) {
    Veltra->MainPic.State.PcbId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    // What the simulated instrument's own D2XX driver reads is the reference.
    Load_Backend_USB_Driver(&Bus, tUSBDriverKind::Simulated);
    const tIdentity expected = ReadIdentity();
    ASSERT_TRUE(expected.SignOn);
    ASSERT_EQ(expected.PcbId, "BA9876543210");
    ASSERT_FALSE(expected.Versions[1].empty());

    const std::vector<std::vector<size_t>> pieces = {{1}, {2}, {3, 1}, {5, 62, 1}, {7}, {61}, {62}, {4096}};
    for (const auto& p : pieces) {
        ASSERT_TRUE(Load_LibFtdi_USB_Driver());
        LibFtdiDouble().ReadPieces = p;
        SCOPED_TRACE("first piece " + std::to_string(p.front()));
        EXPECT_EQ(ReadIdentity(), expected);
    }
}

// libftdi's read goes on through USB transfers until one brings no data, so a status query takes
// in a reply that came in many small transfers at once, and grows as more arrives.
TEST_F(LibFtdiOverDouble, QueueCountTakesInEveryTransferAndGrowsAsMoreArrives) {
    LibFtdiDouble().ReadPieces = {2};
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(600, 600), FT_OK);
    USBOutBuffer[0] = 0x00;  // sign-on: seven bytes come back, two a transfer
    ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
    Clock().SleepMs(50);
    std::vector<DWORD> counts;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
        counts.push_back(USBRxQueueBytes);
    }
    USBOutBuffer[0] = 0x0B;  // ping: one acknowledge byte more
    ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
    Clock().SleepMs(50);
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    counts.push_back(USBRxQueueBytes);
    EXPECT_EQ(counts, (std::vector<DWORD>{7, 7, 8}));
    EXPECT_EQ(Fetch_USB_In_Buffer(USBRxQueueBytes), 8u);
    EXPECT_EQ(USBInBuffer[7], 0xAA);
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(USBRxQueueBytes, 0u);
}

TEST_F(LibFtdiOverDouble, QueueStatusOnARunawayStreamStopsAtTheReadTimeoutOrTheBufferSize) {
    LibFtdiDouble().EndlessData = true;
    LibFtdiDouble().ReadPieces = {4096};
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(100, 100), FT_OK);
    uint64_t start = Clock().NowMs();
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_LE(Clock().NowMs() - start, 101u);
    EXPECT_GT(USBRxQueueBytes, 0u);
    ASSERT_EQ(Flush_USB_Receive_Queue(), FT_OK);

    // Without a read timeout the receive buffer's size is the bound.
    ASSERT_EQ(Apply_USB_Timeouts(0, 0), FT_OK);
    ASSERT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(USBRxQueueBytes, USBInBufferSize);
}

TEST_F(LibFtdiOverDouble, ShortWritesAreCompletedAndFailedTransfersReported) {
    LibFtdiDouble().WritePiece = 3;
    ASSERT_EQ(Open_USB_Device_By_Index(0), FT_OK);
    ASSERT_EQ(Apply_USB_Timeouts(600, 600), FT_OK);
    ASSERT_EQ(Apply_USB_Bit_Mode(0, FT_BITMODE_MPSSE), FT_OK);
    // Eight bad commands: the engine answers each with 0xFA and the byte, so all eight went out.
    for (int i = 0; i < 8; ++i) USBOutBuffer[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(Send_USB_Out_Buffer(8), 8u);
    ASSERT_EQ(Fetch_USB_In_Buffer(16), 16u);
    EXPECT_EQ(USBInBuffer[14], 0xFA);
    EXPECT_EQ(USBInBuffer[15], 0xA7);

    LibFtdiDouble().FailWrites = 1;
    EXPECT_EQ(Send_USB_Out_Buffer(8), 0u);
    LibFtdiDouble().FailReads = 1;
    EXPECT_EQ(Query_USB_Receive_Queue(), FT_IO_ERROR);
    LibFtdiDouble().FailReads = 1;
    USBOutBuffer[0] = 0xAB;
    ASSERT_EQ(Send_USB_Out_Buffer(1), 1u);
    EXPECT_EQ(Fetch_USB_In_Buffer(2), 0u);
}

TEST_F(LibFtdiOverDouble, ABrokenLinkEndsTheWaitOfTheCommandLink) {
    auto comms = OpenComms();
    ASSERT_TRUE(comms->OpenUSBDataPort());
    LibFtdiDouble().FailReads = -1;
    EXPECT_THROW((void)comms->GetPCBID(), EUSBCommsTimeoutException);
    EXPECT_FALSE(comms->FIsVelCommsOK);
}

TEST_F(LibFtdiOverDouble, BothChannelsOfTheChipOpenAtOnceButEachOnlyOnce) {
    FT_HANDLE a = nullptr, b = nullptr, again = nullptr;
    ASSERT_EQ(USBEntryPoints.FT_Open(0, &a), FT_OK);
    ASSERT_EQ(USBEntryPoints.FT_Open(1, &b), FT_OK);
    EXPECT_NE(USBEntryPoints.FT_Open(1, &again), FT_OK);
    EXPECT_EQ(USBEntryPoints.FT_SetLatencyTimer(a, 5), FT_OK);
    EXPECT_EQ(USBEntryPoints.FT_SetBitMode(a, 0, FT_BITMODE_MPSSE), FT_OK);
    EXPECT_EQ(USBEntryPoints.FT_SetLatencyTimer(b, 7), FT_OK);
    EXPECT_EQ(USBEntryPoints.FT_SetLatencyTimer(b, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(Chip->Channels[0].LatencyMs, 5);
    EXPECT_EQ(Chip->Channels[0].BitMode, FT_BITMODE_MPSSE);
    EXPECT_EQ(Chip->Channels[1].LatencyMs, 7);
    EXPECT_EQ(Chip->Channels[1].BitMode, 0);
    // Channel B still talks to the main PIC while A is in MPSSE mode.
    uint8_t ping = 0x0B, ack = 0;
    DWORD n = 0;
    ASSERT_EQ(USBEntryPoints.FT_SetTimeouts(b, 600, 600), FT_OK);
    ASSERT_EQ(USBEntryPoints.FT_Write(b, &ping, 1, &n), FT_OK);
    ASSERT_EQ(USBEntryPoints.FT_Read(b, &ack, 1, &n), FT_OK);
    EXPECT_EQ(ack, 0xAA);
    EXPECT_EQ(USBEntryPoints.FT_Close(a), FT_OK);
    EXPECT_EQ(USBEntryPoints.FT_Close(b), FT_OK);
    EXPECT_FALSE(Chip->Channels[0].Claimed || Chip->Channels[1].Claimed);
}

TEST_F(LibFtdiOverDouble, UnreadableChipIsReportedAsDenied) {
    Chip->AccessDenied = true;
    ASSERT_EQ(GetFTDeviceCount(0, 0), FT_OK);
    EXPECT_EQ(USBDeviceCount, 0u);
    EXPECT_TRUE(USBAccessDenied());
}

// The EEPROM part's name, for the case names and for gtest's messages (which otherwise show raw bytes).
static const char* EepromPartName(tEepromPart Part) {
    switch (Part) {
        case tEepromPart::C46:
            return "93C46";
        case tEepromPart::C56:
            return "93C56";
        case tEepromPart::C66:
            return "93C66";
    }
    return "unknown";
}

static void PrintTo(tEepromPart Part, std::ostream* Out) {
    *Out << EepromPartName(Part);
}

class LibFtdiEepromParts : public LibFtdiOverDouble, public ::testing::WithParamInterface<tEepromPart> {};

TEST_P(LibFtdiEepromParts, HighCurrentAndUserAreaAreWrittenWithoutLosingTheRest) {
    Chip->Eeprom = EepromWordsFor(Veltra->Eeprom, GetParam());
    const std::vector<uint16_t> before = Chip->Eeprom;
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    ASSERT_EQ(Apply_USB_Latency_Timer(2), FT_OK);

    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    EXPECT_EQ(std::string(USBProgramData.Data.SerialNumber), "VELTRA-P");
    ASSERT_EQ(Query_USB_User_Area_Size(), FT_OK);
    ASSERT_GE(USBUserAreaSize, 13u);
    for (uint8_t i = 0; i < 13; ++i) USBUserAreaBuffer[i] = uint8_t(0x40 + i);
    USBUserAreaSize = 13;
    ASSERT_EQ(Write_USB_User_Area(), FT_OK);

    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    USBProgramData.Data.BIsHighCurrent = 1;
    ASSERT_EQ(Program_USB_Chip_EEPROM(), FT_OK);

    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    EXPECT_EQ(USBProgramData.Data.BIsHighCurrent, 1);
    EXPECT_EQ(std::string(USBProgramData.Data.Description), "Veltra");
    ASSERT_EQ(Read_USB_User_Area(), FT_OK);
    for (uint8_t i = 0; i < 13; ++i) EXPECT_EQ(USBUserAreaBuffer[i], 0x40 + i);
    // libftdi's write leaves 0x77 ms behind; the channel's own setting is back.
    EXPECT_EQ(Chip->Channels[1].LatencyMs, 2);
    // Words beyond the settings of a 93C66 are not the driver's to touch.
    for (size_t i = 128; i < Chip->Eeprom.size(); ++i) EXPECT_EQ(Chip->Eeprom[i], before[i]) << i;

    Chip->EepromWriteFails = true;
    USBProgramData.Data.BIsHighCurrent = 0;
    EXPECT_NE(Program_USB_Chip_EEPROM(), FT_OK);
}

INSTANTIATE_TEST_SUITE_P(Parts, LibFtdiEepromParts,
                         ::testing::Values(tEepromPart::C46, tEepromPart::C56, tEepromPart::C66),
                         [](const auto& Info) { return std::string(EepromPartName(Info.param)); });

TEST_F(LibFtdiOverDouble, MainPicIsProgrammedAndVerifiedThroughTheDriver) {
    LibFtdiDouble().ReadPieces = {62, 17};
    LibFtdiDouble().WritePiece = 4096;
    const tPicImageSpec spec{.Words = PatternWords(1024), .Version = {9, 8, 7, 6}};
    tTRNComms comms;
    comms.SetDebugLogFilename(Dir / "comms.log");
    comms.FDeviceName = Veltra->SerialStem;
    comms.FMainPicHexFilePath = Dir.Write("MainPic.hex", PicImageText(spec));
    comms.SetWhichCPU(MainPic);
    ASSERT_TRUE(comms.LoadHexFile());
    ASSERT_TRUE(comms.ProgramDevice(false, false));
    for (size_t i = 0; i < spec.Words.size(); ++i) {
        const uint16_t stored =
            uint16_t(Veltra->MainPicMemory.Flash[2 * i] | (Veltra->MainPicMemory.Flash[2 * i + 1] << 8));
        ASSERT_EQ(stored, spec.Words[i]) << "word " << i;
    }
    EXPECT_EQ(Veltra->MainPicMemory.Config, spec.Config);
    const auto& calls = LibFtdiDouble().Calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ftdi_set_bitmode A 2"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ftdi_set_latency_timer A 2"), calls.end());
}

// As the real libftdi 1.5 does on an FT2232C/D (seen on the USB test bed): the baud-rate request
// carries no channel, and the chip sets channel A's rate.
TEST_F(LibFtdiOverDouble, BaudRateSetThroughChannelBLandsOnChannelA) {
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    USBBaudRate = 115200;
    ASSERT_EQ(Apply_USB_Baud_Rate(), FT_OK);
    EXPECT_EQ(Chip->Channels[0].BaudRate, 115200);
    EXPECT_NE(Chip->Channels[1].BaudRate, 115200);
}
