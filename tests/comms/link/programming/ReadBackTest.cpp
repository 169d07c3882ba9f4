/*
 * Reads back from processors through the simulated instrument. VerifyDevice reports on a
 * programmed main PIC, and on the keypad through the command link. ReadDeviceVersionString and
 * ReadDeviceType read the ID and device ID locations, a configuration read that times out leaves
 * channel A empty, and the image accessors index the loaded file.
 */
#include <gtest/gtest.h>

#include "support/PicImages.h"
#include "support/SimFixture.h"

class ReadBack : public tSimulatedVeltraTest {
  protected:
    // Writes a pattern image of the given word count as MainPic.hex, selects the main PIC and
    // loads the file.
    void LoadMainImage(size_t Words) {
        Comms->FMainPicHexFilePath = Dir.Write("MainPic.hex", PicImageText({.Words = PatternWords(Words)}));
        Comms->SetWhichCPU(MainPic);
        ASSERT_TRUE(Comms->LoadHexFile());
    }
};

TEST_F(ReadBack, VerifyReportsAProgrammedProcessor) {
    LoadMainImage(100);
    ASSERT_TRUE(Comms->ProgramDevice(false, false));
    std::string report;
    EXPECT_TRUE(Comms->VerifyDevice(report));
    // rfind from position 0 matches only at the start, so the report must begin with this heading.
    EXPECT_EQ(report.rfind("MainPic Verification: ", 0), 0u);
    // 100 words are reported as 99, the top address.
    EXPECT_NE(
        report.find("\r\nNumber Of Words = 99\r\nComparing Hex Data...\r\nProgram memory verified OK\r\n"),
        std::string::npos);
    EXPECT_NE(report.find("Config memory verified OK\r\n"), std::string::npos);

    Veltra->MainPicMemory.ReadFlips.push_back({0x0011, 0x80});  // high byte of word 8
    report.clear();
    EXPECT_FALSE(Comms->VerifyDevice(report));
    // Word 8, counting from zero, is reported as word number 9.
    EXPECT_NE(report.find("Verify Error! @ word number: 9\r\n"), std::string::npos);
}

TEST_F(ReadBack, VersionAndTypeFromTheIdAndDeviceIdLocations) {
    Comms->SetWhichCPU(MainPic);
    EXPECT_EQ(Comms->ReadDeviceVersionString(), "2.5.0.1");
    EXPECT_TRUE(Logged("ReadDeviceVersion(MainPic)-MPSSE = 2.5.0.1"));
    EXPECT_EQ(Comms->ReadDeviceType(), "PIC18f8722, rev=3");
    EXPECT_TRUE(Logged("DeviceType = PIC18f8722"));
    Veltra->MainPicMemory.ReadFlips.push_back({0x3FFFFE, 0x04});  // device id 0x1427
    // Flipping 0x04 in that device ID byte turns rev 3 into rev 7 (3 | 4).
    EXPECT_EQ(Comms->ReadDeviceType(), "PIC18f8722, rev=7");
    Veltra->MainPicMemory.ReadFlips = {{0x3FFFFF, 0x80}};  // an unknown part
    // An ID that the link does not recognise is shown as a raw number.
    EXPECT_EQ(Comms->ReadDeviceType(), "9423, rev=3");

    Comms->SetWhichCPU(DatabasePic);
    EXPECT_EQ(Comms->ReadDeviceType(), "PIC18f4620, rev=4");
}

TEST_F(ReadBack, ConfigurationReadThatTimesOutIsNoVersionOrTypeAndLeavesNothingQueued) {
    Comms->SetWhichCPU(MainPic);
    auto& channelA = Veltra->Channels[tSimulatedInstrument::ChannelA];
    Veltra->Mpsse.ReadDataDelayUs = 1'500'000;  // past the one-second wait
    EXPECT_EQ(Comms->ReadDeviceVersionString(), "no CPU");
    EXPECT_FALSE(Logged("ReadDeviceVersion(MainPic)-MPSSE = 0.0.0.0"));
    EXPECT_EQ(channelA.Pending(), 0u);
    EXPECT_EQ(Comms->ReadDeviceType(), "");
    EXPECT_EQ(channelA.Pending(), 0u);

    Veltra->Mpsse.ReadDataDelayUs = 0;
    // With the delay removed both reads work again, so the timeout left nothing behind.
    EXPECT_EQ(Comms->ReadDeviceVersionString(), "2.5.0.1");
    EXPECT_EQ(Comms->ReadDeviceType(), "PIC18f8722, rev=3");
}

TEST_F(ReadBack, CommandLinkProcessorsHaveNoInCircuitVersion) {
    Comms->SetWhichCPU(KeypadPic);
    // The keypad has no in-circuit read, so "no CPU" is returned without opening the device.
    EXPECT_EQ(Comms->ReadDeviceVersionString(), "no CPU");
    EXPECT_EQ(CallsOf("FT_Open"), 0u);
}

TEST_F(ReadBack, ImageAccessors) {
    LoadMainImage(4);
    const uint16_t first = PatternWords(1)[0];
    EXPECT_EQ(Comms->GetWordFromHexFile(1), first);
    // Byte address 1 is the high byte of word 1 and byte address 0 its low byte, while word
    // address 0 gives 0.
    EXPECT_EQ(Comms->GetByteFromHexFile(1), first >> 8);
    EXPECT_EQ(Comms->GetByteFromHexFile(0), first & 0xFF);
    EXPECT_EQ(Comms->GetWordFromHexFile(0), 0);  // addresses count from 1
}

TEST_F(ReadBack, KeypadVerificationOverTheCommandLink) {
    Comms->FKeypadPicHexFilePath = Dir.Write(
        "Keypad.hex",
        PicImageText({.Device = "PIC18F4321", .Words = PatternWords(64), .Config = Pic18F4321Config}));
    Comms->SetWhichCPU(KeypadPic);
    ASSERT_TRUE(Comms->LoadHexFile());
    ASSERT_TRUE(Comms->ProgramDevice(false, false));
    std::string report;
    EXPECT_TRUE(Comms->VerifyDevice(report));
    // The report names 128 rows read for the 64-word keypad image, followed by both verification
    // lines.
    EXPECT_NE(
        report.find("  Reading 128 rows\r\nProgram memory verified OK\r\nConfig memory verified OK\r\n"),
        std::string::npos)
        << report;
}
