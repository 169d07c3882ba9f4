// The ARM-based model over its single-channel chip on the simulated bus: the CBUS boot mode, the
// boot loader upload, text commands and SD-card files, with the exchanges' texts.
#include <gtest/gtest.h>

#include "support/SimFixture.h"

namespace {
std::vector<uint8_t> Pattern(size_t Count) {
    std::vector<uint8_t> bytes(Count);
    for (size_t i = 0; i < Count; ++i) bytes[i] = uint8_t(i * 7 + (i >> 8));
    return bytes;
}
}  // namespace

class ArmInstrument : public ::testing::Test {
  protected:
    tVirtualClock VirtualClock;
    tScopedClock UseVirtualClock{VirtualClock};
    tSimulatedBus Bus;
    std::shared_ptr<tSimulatedInstrument> Arm =
        Bus.AddInstrument({.SerialStem = "VELARM01", .ArmModel = true});
    tTempDir Dir;
    std::string LogFile = Dir / "arm.log";
    tTRNComms Comms;
    std::vector<std::string> Statuses;

    void SetUp() override {
        Bus.Plug(Arm);
        Load_Backend_USB_Driver(&Bus, tUSBDriverKind::Simulated);
        Comms.SetDebugLogFilename(LogFile);
        Comms.SetDebugLogToFile(true);
        Comms.FDeviceName = "VELARM01";
        Comms.FDeviceCommsType = CommsTypeFtdiSerialARM;
        Comms.FUseOpenDeviceMethod = OpenByName;
        Comms.FIndicateCommsNotOK = false;
        Comms.SetOnTRNCommsStatusEvent([this](void*, const std::string& S) { Statuses.push_back(S); });
    }
    void TearDown() override {
        Comms.CloseUSBConnection();
        Unload_USB_Driver_Library();
    }
    bool Logged(const std::string& Line) const { return LogHasLine(LogFile, Line); }
    // The link as the ARM's firmware talks: the FTDI serial kind opens at its rate.
    void OpenFirmwareLink() { ASSERT_TRUE(Comms.OpenUSBDataPort()); }
};

TEST_F(ArmInstrument, TheChipListsOneChannelUnderItsBareSerial) {
    ASSERT_EQ(GetFTDeviceCount(0, 0), FT_OK);
    EXPECT_EQ(USBDeviceCount, 1u);
    ASSERT_EQ(GetFTDeviceSerialNo(0), FT_OK);
    EXPECT_EQ(USBNameString, "VELARM01");
}

TEST_F(ArmInstrument, TextCommands) {
    OpenFirmwareLink();
    std::string reply = "V 4.1.0.7\r\n";
    EXPECT_TRUE(Comms.ARMSendCommand("VER\r", reply, true));
    EXPECT_TRUE(Logged("Response txt: V 4.1.0.7"));  // the reply brings its own CR LF
    reply = "V 9.9.9.9\r\n";
    EXPECT_FALSE(Comms.ARMSendCommand("VER\r", reply, true));
    EXPECT_EQ(reply, "V 4.1.0.7\r\n");
    EXPECT_EQ(Statuses.back(), "ARM command failed!. Response Txt: V 4.1.0.7\r\n");

    EXPECT_TRUE(Comms.ARMSendCommand("PING\r", reply, false));
    EXPECT_FALSE(Comms.ARMSendCommand("FORMAT\r", reply, false));
    EXPECT_EQ(reply, "NO COMMAND\r\n");

    // Without its carriage return the command is never complete.
    EXPECT_FALSE(Comms.ARMSendCommand("VER", reply, false));
    EXPECT_TRUE(Logged("Timeout, no response from device!"));
    EXPECT_TRUE(Comms.PortBIsOpen);  // it was open before
}

TEST_F(ArmInstrument, AtAnotherRateTheFirmwareHearsNothing) {
    // Opened by its serial alone the channel keeps the chip's own rate, not the firmware's.
    std::string reply;
    EXPECT_FALSE(Comms.ARMSendCommand("PING\r", reply, false));
    EXPECT_TRUE(Logged("Timeout, no response from device!"));
    EXPECT_FALSE(Comms.PortBIsOpen);  // opened for the command, closed after it
}

TEST_F(ArmInstrument, FilesReachTheSdCardWithTheirAcknowledges) {
    OpenFirmwareLink();
    struct Case {
        size_t Size;
        bool WithFolder;
        const char* Remote;
    } cases[] = {
        {4096, false, "a.bin"}, {4097, true, "LOGS\\a.bin"}, {10000, false, "a.bin"}, {17, false, "a.bin"}};
    for (const Case& c : cases) {
        Arm->Arm.SdCard.clear();
        const auto data = Pattern(c.Size);
        const std::string path = Dir.Write("a.bin", std::string(data.begin(), data.end()));
        std::string response;
        ASSERT_TRUE(Comms.ARMSendFile(path, response, "LOGS", c.WithFolder)) << c.Size;
        EXPECT_EQ(response, "OK\r\n");
        ASSERT_EQ(Arm->Arm.SdCard.count(c.Remote), 1u) << c.Remote;
        EXPECT_EQ(Arm->Arm.SdCard[c.Remote], data);
    }
    EXPECT_TRUE(Logged("ARM file upload successful"));
    // The command carries the size and the file's CRC-32, eight upper-case hexadecimal digits each.
    const auto check = Dir.Write("check.txt", "123456789");
    std::string response;
    ASSERT_TRUE(Comms.ARMSendFile(check, response, "", false));
    EXPECT_TRUE(Logged("Sending ARM file upload command: F check.txt 00000009 CBF43926\r"));
}

TEST_F(ArmInstrument, AMissingAcknowledgeStopsTheFileAndAFailedCrcIsReported) {
    OpenFirmwareLink();
    const auto data = Pattern(9000);
    const std::string path = Dir.Write("b.bin", std::string(data.begin(), data.end()));
    // A flipped byte on its way to the card spoils the CRC the command announced.
    bool spoiled = false;
    Bus.EditHostWrites = [&](int, std::vector<uint8_t> Bytes) {
        if (!spoiled && Bytes.size() == 4096) {
            Bytes[100] ^= 0xFF;
            spoiled = true;
        }
        return Bytes;
    };
    std::string response;
    EXPECT_FALSE(Comms.ARMSendFile(path, response, "", false));
    EXPECT_EQ(response, "FAIL CRC\r\n");
    EXPECT_TRUE(Logged("Failed CRC checksum!"));
    EXPECT_EQ(Arm->Arm.SdCard.count("b.bin"), 0u);

    // Bytes lost on the way: the card waits for the rest and never acknowledges the chunk.
    Bus.EditHostWrites = [](int, std::vector<uint8_t> Bytes) {
        if (Bytes.size() == 4096) Bytes.resize(4000);
        return Bytes;
    };
    EXPECT_FALSE(Comms.ARMSendFile(path, response, "", false));
    EXPECT_TRUE(Logged("Ack error in sending SD file! BytesWritten = 4096, Ack = 0"));
}

TEST_F(ArmInstrument, BootModeAndBootLoaderUpload) {
    OpenFirmwareLink();
    Comms.FlipToARM();
    EXPECT_TRUE(Arm->Arm.RoutedToArm);
    EXPECT_TRUE(Logged("End of Flipping FTDI to arm by BitMode"));

    // The running firmware takes the upload's bytes as text: no boot id comes.
    const auto code = Pattern(10000);
    const std::string path = Dir.Write("boot.bin", std::string(code.begin(), code.end()));
    EXPECT_FALSE(Comms.LoadARMBootLoaderCode(path));
    EXPECT_EQ(Statuses.back(), "Byte not received!");

    ASSERT_TRUE(Comms.ChangeToArmServiceMode());
    EXPECT_TRUE(Logged("Boot ID received = 53"));
    EXPECT_TRUE(Logged("Boot ID correctly received"));
    EXPECT_EQ(Arm->Arm.Mode(), tSimArmController::tMode::BootRom);
    std::vector<int> progress;
    Comms.SetOnTRNCommsProgressEvent([&](void*, int P) { progress.push_back(P); });
    ASSERT_TRUE(Comms.LoadARMBootLoaderCode(path));
    EXPECT_EQ(Arm->Arm.BootLoader, code);
    EXPECT_EQ(Arm->Arm.BootLoaderStart, 0u);
    EXPECT_EQ(progress, (std::vector<int>{41, 82, 100}));
    for (const char* s :
         {"Uploading Bootloader... 0%", "Uploading Bootloader... 41.0%", "Uploading Bootloader... 100.0%",
          "Bootloader new code uploaded and restarted successfully"})
        EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), s), Statuses.end()) << s;
    EXPECT_EQ(Arm->Arm.Mode(), tSimArmController::tMode::Running);
}

TEST_F(ArmInstrument, AWrongReplyEndsTheUpload) {
    OpenFirmwareLink();
    ASSERT_TRUE(Comms.ChangeToArmServiceMode());
    Arm->Arm.UploadReadyByte = 'X';
    const std::string path = Dir.Write("boot.bin", "code");
    EXPECT_FALSE(Comms.LoadARMBootLoaderCode(path));
    EXPECT_TRUE(Logged("Byte Error! Expecting 'R', received 88"));
    EXPECT_TRUE(Arm->Arm.BootLoader.empty());
    EXPECT_FALSE(Comms.LoadARMBootLoaderCode(Dir / "absent.bin"));
}

TEST(ArmBinFile, TopVersionFromOffset64) {
    tTempDir dir;
    std::string bytes(80, '\0');
    bytes[64] = 4, bytes[65] = 1, bytes[66] = 0, bytes[67] = char(200);
    EXPECT_EQ(tTRNComms::ReadTopVersionFromBinFile(dir.Write("fw.bin", bytes)), "4.1.0.200");
    EXPECT_THROW(tTRNComms::ReadTopVersionFromBinFile(dir / "absent.bin"), std::ios_base::failure);
    // A file that ends before its four version bytes do is a read error, not version 0.0.0.0.
    EXPECT_EQ(tTRNComms::ReadTopVersionFromBinFile(dir.Write("exact.bin", bytes.substr(0, 68))), "4.1.0.200");
    for (const size_t size : {0u, 64u, 67u})
        EXPECT_THROW(tTRNComms::ReadTopVersionFromBinFile(dir.Write("short.bin", bytes.substr(0, size))),
                     std::ios_base::failure)
            << size;
}
