/*
 * Drives the programming of each processor through the simulated instrument and checks what it
 * leaves behind. Load writes an image spec as hex text, sets the path field for the chosen CPU,
 * selects that CPU and loads the file. ProgramDevice then erases, writes and reads back: in
 * circuit for the main, graphics and database PICs, and through main PIC commands for the keypad.
 * The fixture collects progress values and status texts through callbacks set in SetUp. Tests
 * check simulated flash and configuration, log lines, whether the device handle was closed, and
 * the version each GetAllVersions slot reports after ResetAllPics, with faults injected as read
 * flips, withheld or wrong acknowledges, an unplugged bus and unanswered MPSSE commands.
 */
#include <gtest/gtest.h>

#include <functional>

#include "BrammUtils.h"
#include "support/PicImages.h"
#include "support/SimFixture.h"

// ProgressValues and Statuses grow with every callback, so tests clear them before the call they
// measure.
class ProgrammingSequence : public tSimulatedVeltraTest {
  protected:
    std::vector<int> ProgressValues;
    std::vector<std::string> Statuses;

    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        // Each callback appends to the fixture's vectors. A test that installs its own callback
        // stops this recording.
        Comms->SetOnTRNCommsProgressEvent([this](void*, int n) { ProgressValues.push_back(n); });
        Comms->SetOnTRNCommsStatusEvent([this](void*, const std::string& s) { Statuses.push_back(s); });
    }

    std::string WriteImage(const tPicImageSpec& Spec, const std::string& Name) {
        // Returns the path of the written file, which Load stores in the selected CPU's path
        // field.
        return Dir.Write(Name, PicImageText(Spec));
    }

    // Chooses the processor, gives it the image and loads it, as the update step does.
    void Load(tWhichCPU Cpu, const tPicImageSpec& Spec, const std::string& Name = "image.hex") {
        const std::string path = WriteImage(Spec, Name);
        // Only the selected CPU's path is set. LoadHexFile reads the path of the CPU selected at
        // that moment, as the missing.hex case in ImageFlagsTellLowVoltageProgrammingAndProtection
        // shows.
        switch (Cpu) {
            case MainPic:
                Comms->FMainPicHexFilePath = path;
                break;
            case GraphicsPic:
                Comms->FGraphicsPicHexFilePath = path;
                break;
            case DatabasePic:
                Comms->FDatabasePicHexFilePath = path;
                break;
            case DosimeterPic:
                Comms->FDosimeterPicHexFilePath = path;
                break;
            case KeypadPic:
                Comms->FKeypadPicHexFilePath = path;
                break;
            // NoPic and any other value set no path.
            default:
                break;
        }
        Comms->SetWhichCPU(Cpu);
        // A fatal assertion here returns from Load only. The calling test goes on, so its later
        // checks fail as well instead of the test stopping.
        ASSERT_TRUE(Comms->LoadHexFile());
    }

    // Flash holds each word low byte first: word i is Flash[2i] | Flash[2i+1] << 8, so the bytes
    // 0x34, 0x12 read as 0x1234. Only the image's words are checked; memory past them is not.
    static void ExpectHolds(const tSimPicMemory& Memory, const std::vector<uint16_t>& Words) {
        for (size_t i = 0; i < Words.size(); ++i) {
            const uint16_t stored = uint16_t(Memory.Flash[2 * i] | (Memory.Flash[2 * i + 1] << 8));
            ASSERT_EQ(stored, Words[i]) << "word " << i;
        }
    }

    std::array<uint8_t, 4> ReportedVersion(int Index) {
        std::string v[8];
        Comms->GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        std::array<uint8_t, 4> n{};
        for (int i = 0; i < 4; ++i) n[size_t(i)] = uint8_t(std::stoi(ExtractField(v[Index], i + 1, '.')));
        return n;
    }
};

struct tSpiCase {
    tWhichCPU Cpu;
    const char* Device;
    int VersionIndex;  // in the all-versions record
    // A pointer to member, applied with .* to the simulated instrument, picks the memory each case
    // inspects.
    tSimPicMemory tSimulatedInstrument::*Memory;
};

TEST_F(ProgrammingSequence, EachInCircuitProcessorIsProgrammedVerifiedAndReportsItsNewVersion) {
    const tSpiCase cases[] = {
        {MainPic, "PIC18F8722", 1, &tSimulatedInstrument::MainPicMemory},
        {GraphicsPic, "PIC18F8722", 2, &tSimulatedInstrument::GraphicsPicMemory},
        {DatabasePic, "PIC18F4620", 4, &tSimulatedInstrument::DatabasePicMemory},
    };
    for (const auto& c : cases) {
        tPicImageSpec spec{.Device = c.Device, .Words = PatternWords(300), .Version = {9, 8, 7, 6}};
        // Only the database part gets the 18F4620 configuration; the other parts keep the spec's
        // default.
        if (c.Cpu == DatabasePic) spec.Config = Pic18F4620Config;
        Load(c.Cpu, spec);
        ProgressValues.clear();
        Statuses.clear();
        EXPECT_TRUE(Comms->ProgramDevice(false, false)) << c.Device;
        ExpectHolds((*Veltra).*(c.Memory), spec.Words);
        EXPECT_EQ(((*Veltra).*(c.Memory)).Config, spec.Config);
        EXPECT_EQ(Statuses,
                  (std::vector<std::string>{"Erasing...", "Programming...", "Reading...", "Complete!"}));
        // The in-circuit handle is closed after a successful run as well.
        EXPECT_EQ(USBDeviceHandle, nullptr);
        EXPECT_TRUE(Logged("Comparing Hex Data"));
        EXPECT_TRUE(Logged("Comparing Config Data"));
        // Versions are read after ResetAllPics, so the slot shows what the newly programmed part
        // reports.
        Comms->ResetAllPics();
        EXPECT_EQ(ReportedVersion(c.VersionIndex), (std::array<uint8_t, 4>{9, 8, 7, 6})) << c.Device;
    }
}

TEST_F(ProgrammingSequence, MainPicImageSetsTheProjectVersion) {
    auto words = PatternWords(0x100);
    words[0x8F] = uint16_t(2 | (5 << 8));  // program bytes 0x11E..0x121: 2.5.0.0
    words[0x90] = 0;
    Load(MainPic, {.Words = words, .Version = {2, 5, 0, 0}}, "MainPic.hex");
    // The project version is read from the program words themselves. Word 0x8F covers bytes 0x11E
    // and 0x11F and gives 2 and 5; word 0x90 gives the two zeros.
    EXPECT_EQ(Comms->HexFile->ProjectVersionNumber(), "2.5.0.0");
    ASSERT_TRUE(Comms->ProgramDevice(false, false));
    Comms->ResetAllPics();
    // After programming and a reset, the top-level version matches the image and slot 0 of
    // GetAllVersions.
    EXPECT_EQ(Comms->GetTopLevelVersion(), "2.5.0.0");
    EXPECT_EQ(ReportedVersion(0), (std::array<uint8_t, 4>{2, 5, 0, 0}));
}

TEST_F(ProgrammingSequence, SkippingVerificationReadsNothingBack) {
    Load(MainPic, {.Words = PatternWords(64)});
    Bus.RecordWrites = true;
    // Passing true skips verification. Every recorded write is scanned for the three-byte sequence
    // this test takes as a read request, and none may appear.
    EXPECT_TRUE(Comms->ProgramDevice(true, false));
    ExpectHolds(Veltra->MainPicMemory, PatternWords(64));
    for (const auto& [channel, bytes] : Bus.Writes)
        for (size_t i = 0; i + 2 < bytes.size(); ++i)
            ASSERT_FALSE(bytes[i] == 0x2C && bytes[i + 1] == 0x01 && bytes[i + 2] == 0x00)
                << "a read was queued";
    // The configuration is still written when verification is skipped, so Config[6] holds 0x85.
    EXPECT_EQ(Veltra->MainPicMemory.Config[6], 0x85);
}

TEST_F(ProgrammingSequence, FlippedBitIsCaughtWithTheFirstDifferingWord) {
    Load(MainPic, {.Words = PatternWords(64)});
    // Bit 0 of byte 0 flips on read, so the first word differs by 0x0001. The logs count it as
    // word 1 and byte 1, counting from one rather than zero.
    Veltra->MainPicMemory.ReadFlips.push_back({0x0000, 0x01});
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    const uint16_t expected = PatternWords(1)[0];
    char line[64];
    std::snprintf(line, sizeof line, "Expecting: %04X, Read: %04X", expected, expected ^ 0x0001);
    EXPECT_TRUE(Logged("Program memory verified FAILED @ 1 byte"));
    EXPECT_TRUE(Logged("Verify Error! @ word number: 1"));
    EXPECT_TRUE(Logged(line));
    EXPECT_FALSE(Logged("Comparing Config Data"));  // configuration is not touched after a failure
}

TEST_F(ProgrammingSequence, WithoutTheChannelNothingHappens) {
    Load(MainPic, {.Words = PatternWords(8)});
    // With the bus unplugged, ProgramDevice returns false before it switches to SPI mode.
    Bus.Unplug(Veltra);
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    EXPECT_FALSE(Logged("InitUSB to SPI mode"));
}

TEST_F(ProgrammingSequence, AnErrorInTheInCircuitPathStillClosesChannelA) {
    Load(MainPic, {.Words = PatternWords(200)});
    // A throwing progress callback makes ProgramDevice return false instead of passing the
    // exception on. Channel A is still closed, so the data port can open.
    Comms->SetOnTRNCommsProgressEvent([](void*, int) { throw std::runtime_error("window gone"); });
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    EXPECT_EQ(USBDeviceHandle, nullptr);
    EXPECT_TRUE(Comms->OpenUSBDataPort());  // the other channel opens again
}

TEST_F(ProgrammingSequence, SelectionAndImageLoading) {
    Comms->SetWhichCPU(DatabasePic);
    EXPECT_TRUE(Logged("SetWhichCPU=DatabasePic"));
    Comms->SetWhichCPU(NoPic);
    EXPECT_EQ(Comms->USBSPI().PicType(), PIC18f4620);  // NoPic keeps the pins and type in place
    EXPECT_EQ(CurrentMclrPinMask, 0x0080);
    // With NoPic selected there is no path to load, so the load fails and the version reads "no
    // file".
    EXPECT_FALSE(Comms->LoadHexFile());
    EXPECT_EQ(Comms->HexFileVersion(), "no file");
    EXPECT_TRUE(Logged("LoadHexFile="));

    Load(KeypadPic, {.Device = "pic18f4321",
                     .Words = PatternWords(10),
                     .Version = {5, 0, 0, 12},
                     .Config = Pic18F4321Config});
    // The device name comes back in upper case although the spec gave it in lower case.
    EXPECT_EQ(Comms->FHexFileDevice, "PIC18F4321");
    EXPECT_EQ(Comms->HexFileVersion(), "5.0.0.12");
    // 10 words give 9, because the size is the top address, one less than the word count. Likewise
    // 4096 words give 4095 words to compare further on.
    EXPECT_EQ(Comms->SizeOfCurrentHexFile(), 9);
    EXPECT_TRUE(Comms->IsLVPenabled());
    EXPECT_TRUE(Comms->IsCodeWriteEnabled());
}

struct tFlagsCase {
    uint8_t Config4L, Config5L;
    bool Lvp, CodeWrite;
};

TEST_F(ProgrammingSequence, ImageFlagsTellLowVoltageProgrammingAndProtection) {
    const tFlagsCase cases[] = {
        {0x85, 0xFF, true, true}, {0x81, 0xFF, false, true}, {0x85, 0x00, true, false}};
    for (const auto& c : cases) {
        tPicImageSpec spec{.Words = PatternWords(8)};
        spec.Config[6] = c.Config4L;
        spec.Config[8] = c.Config5L;
        Load(MainPic, spec);
        EXPECT_EQ(Comms->IsLVPenabled(), c.Lvp);
        EXPECT_EQ(Comms->IsCodeWriteEnabled(), c.CodeWrite);
    }
    Comms->FMainPicHexFilePath = Dir / "missing.hex";
    EXPECT_FALSE(Comms->LoadHexFile());
    EXPECT_FALSE(Comms->IsLVPenabled());  // cleared before every load
}

TEST_F(ProgrammingSequence, CompareWordsReportsTheFirstDifferenceFromOne) {
    const uint16_t a[] = {1, 2, 3}, b[] = {1, 9, 3};
    int m = 0;
    // m gets the one-based index of the first difference: b differs at position 1, which is
    // reported as 2. With a count of 1 only the first words are compared and m is -1; a count of 0
    // compares nothing and succeeds.
    EXPECT_FALSE(tTRNComms::CompareWords(a, b, m, 3));
    EXPECT_EQ(m, 2);
    EXPECT_TRUE(tTRNComms::CompareWords(a, b, m, 1));
    EXPECT_EQ(m, -1);
    EXPECT_TRUE(tTRNComms::CompareWords(a, b, m, 0));
}

TEST_F(ProgrammingSequence, KeypadIsProgrammedThroughTheMainPic) {
    const auto words = PatternWords(4096);
    Load(KeypadPic,
         {.Device = "PIC18F4321", .Words = words, .Version = {5, 0, 0, 12}, .Config = Pic18F4321Config});
    // The data port is opened first so the test can check afterwards that it was left open.
    ASSERT_TRUE(Comms->OpenUSBDataPort());
    EXPECT_TRUE(Comms->ProgramDevice(false, false));
    ExpectHolds(Veltra->KeypadPicMemory, words);
    EXPECT_TRUE(Logged("KeypadPic Erasing 256 rows"));
    EXPECT_TRUE(Logged("Programming 128 rows"));
    // 4096 words give 4095 words to compare, the top address, as with SizeOfCurrentHexFile.
    EXPECT_TRUE(Logged("Verifying, number of words to compare = 4095"));
    EXPECT_TRUE(Logged("Program memory verified OK"));
    EXPECT_TRUE(Logged("Config memory verified OK"));
    EXPECT_EQ(Veltra->MainPic.CommandsReceived.back(), 0x6E);
    EXPECT_EQ(ReportedVersion(7), (std::array<uint8_t, 4>{5, 0, 0, 12}));
    EXPECT_TRUE(Comms->PortBIsOpen);  // found open, left open
    // Progress: erase (k div 2) x 32, then 64 per block programming and reading.
    EXPECT_EQ(ProgressValues[255], 4096);
    EXPECT_EQ(ProgressValues[256], 64);
    EXPECT_EQ(ProgressValues.back(), 8192);
}

TEST_F(ProgrammingSequence, KeypadImageWithoutConfigurationIsProgrammedButReportsFailure) {
    Load(KeypadPic, {.Device = "PIC18F4321", .Words = PatternWords(64), .WithConfiguration = false});
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    EXPECT_TRUE(Logged("Program memory verified OK"));
    EXPECT_TRUE(Logged("ResetDevice(KeypadPIC)"));
    EXPECT_FALSE(Comms->PortBIsOpen);  // found closed, closed again
}

TEST_F(ProgrammingSequence, KeypadReadBackFlushesUnlessTold) {
    Load(KeypadPic, {.Device = "PIC18F4321", .Words = PatternWords(64), .Config = Pic18F4321Config});
    ASSERT_TRUE(Comms->OpenUSBDataPort());
    // Purges are counted from here so that only those made by programming count. A read-back
    // without the flag purges twice; with the flag set to true it adds none.
    const size_t purges = CallsOf("FT_Purge");
    ASSERT_TRUE(Comms->ProgramDevice(false, false));
    EXPECT_EQ(CallsOf("FT_Purge") - purges, 2u);
    ASSERT_TRUE(Comms->ProgramDevice(false, true));
    EXPECT_EQ(CallsOf("FT_Purge") - purges, 2u);
}

TEST_F(ProgrammingSequence, MissedBlockAcknowledgeStopsTheLoopAndEverythingAfterIt) {
    Load(KeypadPic, {.Device = "PIC18F4321", .Words = PatternWords(64), .Config = Pic18F4321Config});
    // The first three acknowledges of the command the log names KeypadPicProgram are answered and
    // the fourth is withheld. Progress therefore stops at 3 x 64 = 192, and ProgramDevice returns
    // false without raising and without resetting the keypad.
    Veltra->MainPic.Faults.push_back(
        {.Command = 0x70, .Kind = tSimReplyFaultKind::Silent, .Times = 1, .SkipAnswers = 3});
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    EXPECT_FALSE(Comms->FIsVelCommsOK);
    EXPECT_TRUE(Logged(
        "ACKBYTE_USB TimeOut Error! Command = KeypadPicProgram, Num of expected bytes = 1, Timeout given = 1sec"));
    EXPECT_FALSE(Logged("ResetDevice(KeypadPIC)"));
    EXPECT_EQ(ProgressValues.back(), 3 * 64);
}

TEST_F(ProgrammingSequence, FailedKeypadEraseAcknowledgeRaises) {
    Load(KeypadPic, {.Device = "PIC18F4321", .Words = PatternWords(64), .Config = Pic18F4321Config});
    // After ten good answers, the erase acknowledge comes back as 0. Unlike the missed program
    // acknowledge above, this raises an exception.
    Veltra->MainPic.Faults.push_back(
        {.Command = 0x6F, .Kind = tSimReplyFaultKind::WrongAck, .AckByte = 0x00, .SkipAnswers = 10});
    EXPECT_THROW((void)Comms->ProgramDevice(false, false), EUSBCommsTimeoutException);
    EXPECT_TRUE(Logged("Error in reading AckByte! Command = KeypadPicErase, Byte = 0"));
}

TEST_F(ProgrammingSequence, DosimeterIsProgrammedAndItsUnimplementedConfigBitsAreIgnored) {
    const auto words = PatternWords(8192);
    Load(DosimeterPic,
         {.Device = "PIC18F2420", .Words = words, .Version = {1, 0, 0, 8}, .Config = Pic18F4620Config});
    // CONFIG5L bit 2 does not exist on the part: it may read back either way.
    Veltra->DosimeterPicMemory.ReadFlips.push_back({0x300008, 0x04});
    EXPECT_TRUE(Comms->ProgramDevice(false, false));
    ExpectHolds(Veltra->DosimeterPicMemory, words);
    // 8192 words are erased as 512 rows.
    EXPECT_TRUE(Logged("Dosemeter Erasing 512 rows"));
    EXPECT_TRUE(Logged("Config memory verified OK"));
    EXPECT_TRUE(Logged("ResetDevice(DosimeterPIC)"));
    EXPECT_EQ(ReportedVersion(5), (std::array<uint8_t, 4>{1, 0, 0, 8}));

    // Bit 0 of the same byte is implemented, so its flip fails the configuration check. The log
    // shows C00F read as C00E, the two values differing by 0x01.
    Veltra->DosimeterPicMemory.ReadFlips = {{0x300008, 0x01}};  // an implemented bit
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    EXPECT_TRUE(Logged("Config memory verified FAILED"));
    EXPECT_TRUE(Logged("13:  Expecting: C00F, Read: C00E"));
}

TEST_F(ProgrammingSequence, ChannelAThatWouldNotSynchroniseIsClosedForEveryCaller) {
    Load(MainPic, {.Words = PatternWords(64)});
    const std::pair<const char*, std::function<void()>> callers[] = {
        {"ProgramDevice", [&] { EXPECT_FALSE(Comms->ProgramDevice(false, false)); }},
        {"BlankDevice", [&] { Comms->BlankDevice(); }},
        {"VerifyDevice",
         [&] {
             std::string report;
             EXPECT_FALSE(Comms->VerifyDevice(report));
         }},
        {"ReadDeviceVersionString", [&] { EXPECT_EQ(Comms->ReadDeviceVersionString(), "no CPU"); }},
        {"ReadDeviceType", [&] { EXPECT_EQ(Comms->ReadDeviceType(), ""); }},
        {"ResetAllPics", [&] { Comms->ResetAllPics(); }},
    };
    for (const auto& [name, call] : callers) {
        // SCOPED_TRACE names the caller in any failure inside the loop.
        SCOPED_TRACE(name);
        // Each caller runs with MPSSE leaving the bad command 0xAB unanswered, so channel A cannot
        // synchronise. Afterwards the handle and port A must be closed, and once the fault is
        // cleared the data port opens again.
        Veltra->Mpsse.UnansweredBadCommands = {0xAB};
        call();
        EXPECT_EQ(USBDeviceHandle, nullptr);
        EXPECT_FALSE(Comms->USBSPI().PortAIsOpen);
        Veltra->Mpsse.UnansweredBadCommands.clear();
        // Either channel opens again afterwards.
        ASSERT_TRUE(Comms->OpenUSBDataPort());
        Comms->CloseUSBConnection();
        Comms->ResetAllPics();
        EXPECT_EQ(USBDeviceHandle, nullptr);
    }
    EXPECT_TRUE(Logged("  ResetAllPics()"));
}

TEST_F(ProgrammingSequence, TheLastWordOfTheImageIsVerified) {
    // 100 words: TopAddress 99, the last word written and the one a flipped bit spoils.
    Load(MainPic, {.Words = PatternWords(100)});
    // Byte 2 x 99 + 1 is the high byte of the word at index 99, the last one written. It is logged
    // as word number 100.
    Veltra->MainPicMemory.ReadFlips.push_back({2 * 99 + 1, 0x10});
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    EXPECT_TRUE(Logged("Verify Error! @ word number: 100"));

    // A main PIC whose programming stopped at the verify error no longer runs; the keypad is
    // reached through a working one.
    Veltra->SeedMainPic({2, 5, 0, 1}, {2, 5, 0, 1});
    Load(KeypadPic, {.Device = "PIC18F4321", .Words = PatternWords(100), .Config = Pic18F4321Config});
    // The low byte of the keypad image's last word flips, so the "verified OK" line must not
    // appear.
    Veltra->KeypadPicMemory.ReadFlips.push_back({2 * 99, 0x01});
    EXPECT_FALSE(Comms->ProgramDevice(false, false));
    EXPECT_FALSE(Logged("Program memory verified OK"));
}
