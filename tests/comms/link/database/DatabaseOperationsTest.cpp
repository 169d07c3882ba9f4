// The database processor's other operations through the simulated instrument: fill levels, the
// CRC check and restore, the integrity test, erasing, the EEPROM reset and 1,024-byte transfers,
// the graphics FRAM and its database copy, and the DSP firmware with its backup.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "MainPicCommands.h"
#include "SimStartingStates.h"
#include "support/FileBytes.h"
#include "support/SimFixture.h"

namespace {

// Each test starts from the "healthy" starting state on the simulated instrument, with driver call
// names not kept. Received counts how often the main processor saw one command byte, counting each
// repeat.
class DatabaseOperations : public tSimulatedVeltraTest {
  protected:
    // The base SetUp must run first so that Veltra exists before the starting state is applied to
    // it.
    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        FindSimStartingState("healthy")->Apply(*Veltra);
        Bus.KeepCallNames = false;
    }
    size_t Received(uint8_t Command) const {
        return size_t(std::count(Veltra->MainPic.CommandsReceived.begin(),
                                 Veltra->MainPic.CommandsReceived.end(), Command));
    }
};

}  // namespace

// Level bytes 0 to 3 all read as a full page, and 128 and 130 both read as 50, so the conversion
// is not a plain scale of the byte.
TEST(PageFill, LevelBytesAsPercentOfThePage) {
    const struct {
        uint8_t Level, Percent;
    } cases[] = {{0, 100}, {1, 100}, {2, 100}, {3, 100}, {4, 2}, {255, 98}, {128, 50}, {130, 50}};
    // The level is streamed as int so that a failing case prints its number and not a character.
    for (const auto& c : cases) EXPECT_EQ(tTRNComms::PageFillPercent(c.Level), c.Percent) << int(c.Level);
}

TEST_F(DatabaseOperations, LevelsComeWholeAndPageFillIsConverted) {
    // Each wear byte is its own index cut to eight bits, so a block that arrives shifted or out of
    // order fails the memcmp below.
    for (size_t i = 0; i < Veltra->Database.WearLevels.size(); ++i)
        Veltra->Database.WearLevels[i] = uint8_t(i);
    // The buffers are static, so they are not placed on the test's stack.
    static uint8_t wear[WearLevelImageSize], fill[PageFillImageSize];
    Comms->ReadWearLevels(wear);
    EXPECT_EQ(std::memcmp(wear, Veltra->Database.WearLevels.data(), sizeof wear), 0);
    // The first and last page-fill bytes become 4 and 0, which PageFill maps to 2 and 100. fill[1]
    // keeps its starting-state byte, which is expected to convert to 98.
    Veltra->Database.PageFillLevels[0] = 4;
    Veltra->Database.PageFillLevels[PageFillImageSize - 1] = 0;
    Comms->GetPageFillLevels(fill);
    EXPECT_EQ(fill[0], 2);
    EXPECT_EQ(fill[1], 98);
    EXPECT_EQ(fill[PageFillImageSize - 1], 100);
    // Only a non-negative result is required, but the last log line must begin with the
    // FillPercentage prefix: rfind at position 0 tests for a prefix.
    EXPECT_GE(Comms->GetFillPercentage(), 0);
    EXPECT_EQ(LogLines().back().rfind("  FillPercentage=", 0), 0u);
}

// The one-decimal texts show halves rounded up; the whole-number progress sends halves to the even
// neighbour. 64 / 10.24 and 32 / 5.12 are 6.25 exactly, which floating point puts just below.
TEST_F(DatabaseOperations, LevelTextsAndProgressRoundTheirHalves) {
    static uint8_t wear[WearLevelImageSize], fill[PageFillImageSize];
    std::vector<std::string> statuses;
    std::vector<int> progress;
    // Both listeners are set before either download, so the counts below also show which operation
    // raises which event.
    Comms->SetOnTRNCommsStatusEvent([&](void*, const std::string& S) { statuses.push_back(S); });
    Comms->SetOnTRNCommsProgressEvent([&](void*, int N) { progress.push_back(N); });
    Comms->ReadWearLevels(wear);
    ASSERT_EQ(statuses.size(), 128u + 1u);                      // every eighth of 1,024 blocks, then the end
    EXPECT_EQ(statuses[0], "Downloading wear levels... 0.8%");  // block 8: 0.78
    EXPECT_EQ(statuses[7], "Downloading wear levels... 6.3%");  // block 64: 6.25
    EXPECT_EQ(statuses[39], "Downloading wear levels... 31.3%");    // block 320: 31.25
    EXPECT_EQ(statuses[127], "Downloading wear levels... 100.0%");  // block 1,024
    EXPECT_EQ(statuses.back(), "Downloading complete!");

    statuses.clear();
    Comms->GetPageFillLevels(fill);
    // There are 64 statuses, one every eighth of 512 blocks, then the end text. Block 32 of 512 is
    // 6.25%.
    ASSERT_EQ(statuses.size(), 64u + 1u);
    // Progress was not cleared after the wear-level read, so this count also shows that the
    // wear-level read raised no progress events.
    ASSERT_EQ(progress.size(), 64u);
    EXPECT_EQ(statuses[3], "Downloading flash page fill levels... 6.3%");  // block 32: 6.25
    EXPECT_EQ(statuses[7], "Downloading flash page fill levels... 12.5%");
    EXPECT_EQ(progress[3], 6);    // 6.25
    EXPECT_EQ(progress[7], 12);   // block 64: 12.5, half to even
    EXPECT_EQ(progress[39], 62);  // block 320: 62.5, half to even
    EXPECT_EQ(progress[40], 64);  // block 328: 64.06
    EXPECT_EQ(progress.back(), 100);
}

// Each pair of answers is the CRC check byte followed by the restore byte. Each pair selects one
// status.
TEST_F(DatabaseOperations, CrcCheckAnswersGiveTheirStatus) {
    const struct {
        uint8_t First, Second;
        tDB_CRCStatus Status;
    } cases[] = {{0, 0, AllOk},
                 {1, 0, RestoreImpossible},
                 {10, 0, RestoredOk},
                 {10, 4, RestoreFailed},
                 {7, 0, CRCNotChecked}};
    for (const auto& c : cases) {
        Veltra->Database.CrcCheckAnswer = c.First;
        Veltra->Database.CrcRestoreAnswer = c.Second;
        // A new object for each case keeps one case's link state from reaching the next.
        auto comms = NewComms();
        EXPECT_EQ(comms->CheckAndRestoreDatabaseFRAM(), c.Status) << int(c.First);
        EXPECT_TRUE(comms->FIsVelCommsOK) << int(c.First);  // the acknowledge was read in each case
    }
}

// The first status is the elapsed-time text at zero. With FramIntact cleared, a fresh object
// reports failure.
TEST_F(DatabaseOperations, IntegrityTestAndItsFailure) {
    std::vector<std::string> statuses;
    Comms->SetOnTRNCommsStatusEvent([&](void*, const std::string& S) { statuses.push_back(S); });
    EXPECT_TRUE(Comms->CheckFRAMDataIntegrity());
    EXPECT_EQ(statuses.front(), "Running FRAM integrity test... 00:00:00");
    Veltra->Database.FramIntact = false;
    EXPECT_FALSE(NewComms()->CheckFRAMDataIntegrity());
}

TEST_F(DatabaseOperations, ASilentCheckRaisesAfterItsLimit) {
    // A silent integrity check makes the host wait its full 10-second limit and then throw. The
    // log names the command, the one expected byte and that limit.
    Veltra->MainPic.Faults.push_back({CmdCheckFramIntegrity, tSimReplyFaultKind::Silent});
    EXPECT_THROW((void)Comms->CheckFRAMDataIntegrity(), EUSBCommsTimeoutException);
    EXPECT_TRUE(Logged(
        "USB TimeOut Error! Command = CheckFRAMDataIntegrity, Num of expected bytes = 1, Timeout given = 10sec"));
}

TEST_F(DatabaseOperations, NukeLeavesAnEmptyDatabase) {
    // The database must start non-empty, or the zero count after NukeDB would prove nothing.
    ASSERT_GT(Veltra->Database.PatientCount(), 0);
    Comms->NukeDB();
    EXPECT_EQ(LogLines().back(), "  NukeDB() Completed");
    EXPECT_EQ(Veltra->Database.PatientCount(), 0);
}

TEST_F(DatabaseOperations, EepromResetChangesOnlyTheFirstByte) {
    auto before = Veltra->Database.Eeprom;
    EXPECT_TRUE(Comms->ResetDatabaseEeprom());
    // The reset must leave byte 0 as 0xFF and every other byte as it was.
    before[0] = 0xFF;
    EXPECT_EQ(Veltra->Database.Eeprom, before);
}

TEST_F(DatabaseOperations, Eeprom1024RoundTrip) {
    const std::string file = Dir / "eeprom.bin";
    ASSERT_TRUE(Comms->DownloadDatabaseEeprom1024(file));
    auto image = ReadFileBytes(file);
    ASSERT_EQ(image.size(), 1024u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Veltra->Database.Eeprom.begin()));
    // XOR with 0xFF changes the byte whatever its value, so an upload that wrote nothing would
    // fail the check at the next step.
    image[500] ^= 0xFF;
    WriteFileBytes(file, image);
    ASSERT_TRUE(Comms->UploadDatabaseEeprom1024(file));
    EXPECT_EQ(Veltra->Database.Eeprom[500], image[500]);
    // A missing file makes the upload report false rather than throw.
    EXPECT_FALSE(Comms->UploadDatabaseEeprom1024(Dir / "missing.bin"));
}

TEST_F(DatabaseOperations, DatabaseCopyInTheGraphicsFramRoundTrips) {
    std::vector<uint8_t> copy(512 * 1024);
    // Each byte is (i / 1024 + i) cut to eight bits, so every 1,024-byte block is shifted by one
    // from its neighbour. For example, byte 0 is 0 and byte 1024 is 1, so a block written at the
    // wrong offset shows.
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = uint8_t(i / 1024 + i);
    const std::string file = Dir / "copy.GRBMP";
    WriteFileBytes(file, copy);
    Comms->ReadWriteDBCopy_GraphicsFRAM(file, true);
    const auto& fram = Veltra->MainPic.State.Data.GraphicsFram;
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), fram.begin() + 512 * 1024));
    EXPECT_EQ(fram[0], 0xFF);  // the images below stay
    const std::string back = Dir / "back.GRBMP";
    Comms->ReadWriteDBCopy_GraphicsFRAM(back, false);
    EXPECT_EQ(ReadFileBytes(back), copy);

    // Neither file below reaches the instrument. The .bin file has the right size and another
    // name, and the .GRBMP file is one byte short of 524,288.
    Veltra->MainPic.CommandsReceived.clear();
    WriteFileBytes(Dir / "copy.bin", copy);
    Comms->ReadWriteDBCopy_GraphicsFRAM(Dir / "copy.bin", true);
    copy.resize(524288 - 1);
    WriteFileBytes(file, copy);
    Comms->ReadWriteDBCopy_GraphicsFRAM(file, true);
    EXPECT_TRUE(Veltra->MainPic.CommandsReceived.empty());
}

TEST_F(DatabaseOperations, GraphicImagesGoOutInNumberedBlocks) {
    // A file shorter than one 1,024-byte block is refused before any write command.
    EXPECT_FALSE(Comms->LoadGraphicsFRAM(Dir.Write("short.bin", std::string(1023, 'x'))));
    EXPECT_EQ(Received(CmdWriteGraphicFram), 0u);
    EXPECT_TRUE(Comms->LoadGraphicsFRAM(Dir.Write("images.bin", std::string(3 * 1024, 'g'))));
    EXPECT_EQ(Received(CmdWriteGraphicFram), 3u);
    EXPECT_EQ(Veltra->MainPic.State.Data.GraphicsFram[1024], 'g');  // block 1 first
}

TEST_F(DatabaseOperations, AGraphicsUploadWhoseLinkBrokeEndsThroughTheHealthTest) {
    const std::string file = Dir.Write("images.bin", std::string(3 * 1024, 'g'));
    // The second block is not acknowledged: the loop ends, and the link is broken.
    Veltra->MainPic.Faults = {
        {.Command = CmdWriteGraphicFram, .Kind = tSimReplyFaultKind::WrongAck, .SkipAnswers = 1}};
    EXPECT_FALSE(Comms->LoadGraphicsFRAM(file));  // this object is set to report, not raise
    // The first block was acknowledged and the second got a wrong acknowledge, so the third was
    // never sent. Port B is closed afterwards.
    EXPECT_EQ(Received(CmdWriteGraphicFram), 2u);
    EXPECT_FALSE(Comms->PortBIsOpen);

    // The same fault on an object set to indicate a bad link raises the timeout exception instead,
    // and it also leaves port B closed.
    auto raising = NewComms();
    raising->FIndicateCommsNotOK = true;
    EXPECT_THROW((void)raising->LoadGraphicsFRAM(file), EUSBCommsTimeoutException);
    EXPECT_FALSE(raising->PortBIsOpen);
}

TEST_F(DatabaseOperations, TheDspUploadLogsWhatWasAskedEvenWhenTheChannelDoesNotOpen) {
    const std::string file = Dir.Write("dsp.txt", "01 02 03 \r\n");
    // Unplugging makes the channel fail to open. The upload still logs the file it was asked to
    // send.
    Bus.Unplug(Veltra);
    EXPECT_FALSE(Comms->UploadDspFirmware(file, true));
    EXPECT_EQ(LogLines().back(), "UploadDSPfirmware() = " + file);
}

TEST_F(DatabaseOperations, DspFirmwareIsReplacedAndTheOldOneKeptAsText) {
    auto& dsp = Veltra->MainPic.State.Data.DspFirmware;
    // Old firmware byte i is i * 13, so the .old backup can be checked against it.
    for (size_t i = 0; i < dsp.size(); ++i) dsp[i] = uint8_t(i * 13);
    std::string text = "; Version 2.0.0.1\r\n";
    // The text is a version comment followed by 30 lines of 24 hex bytes, 720 bytes in all. Byte n
    // carries n modulo 256.
    for (int line = 0; line < 30; ++line) {
        for (int b = 0; b < 24; ++b) {
            char hex[4];
            // "%02X " needs four characters with its terminator, which exactly fills hex.
            std::snprintf(hex, sizeof hex, "%02X ", (line * 24 + b) & 0xFF);
            text += hex;
        }
        text += "\r\n";
    }
    const std::string file = Dir.Write("dsp.txt", text);
    ASSERT_TRUE(Comms->UploadDspFirmware(file, true));
    EXPECT_EQ(Comms->SizeOfCurrentHexFile(), 2);  // 720 bytes: two whole blocks of 256
    EXPECT_EQ(Received(CmdDspSendBlock), 3u);     // the third, partly padding, goes out too
    // The last image byte, 719, carries 719 modulo 256, which shows the whole image landed in
    // order.
    EXPECT_EQ(dsp[719], 719 & 0xFF);
    EXPECT_EQ(dsp[720], 0xFF);  // erased behind the image
    const std::string backup = ReadFileText(file + ".old");
    EXPECT_EQ(std::count(backup.begin(), backup.end(), '\n'), 5462);
    // The backup begins with the old bytes 0, 13 and 26, written as hex text.
    EXPECT_EQ(backup.substr(0, 9), "00 0D 1A ");
}

TEST_F(DatabaseOperations, AWrongDspChipIdReadsAndErasesNothing) {
    // With an unexpected chip id, the upload stops before reading the backup or erasing, so the
    // firmware keeps its 0x42 bytes.
    Veltra->MainPic.State.Data.DspChipId = 17;
    auto& dsp = Veltra->MainPic.State.Data.DspFirmware;
    dsp.assign(dsp.size(), 0x42);
    const std::string file = Dir.Write("dsp.txt", "01 02 03 \r\n");
    EXPECT_FALSE(Comms->UploadDspFirmware(file, true));
    EXPECT_EQ(Received(CmdDspReadBlock), 0u);
    EXPECT_EQ(Received(CmdDspBulkErase), 0u);
    EXPECT_EQ(dsp[0], 0x42);
}

TEST_F(DatabaseOperations, UnplugDuringTheDspBackupLeavesTheOldFirmware) {
    auto& dsp = Veltra->MainPic.State.Data.DspFirmware;
    dsp.assign(dsp.size(), 0x42);
    const std::string file = Dir.Write("dsp.txt", "01 02 03 \r\n");
    Veltra->UnplugAfterHostBytes = 1 + 3 * 100;  // the comm-mode byte, then a hundred block requests
    EXPECT_FALSE(Comms->UploadDspFirmware(file, true));
    // When the backup read is cut short, there is no erase and no .old file, and the old firmware
    // stays whole.
    EXPECT_EQ(Received(CmdDspBulkErase), 0u);
    EXPECT_FALSE(std::filesystem::exists(file + ".old"));
    EXPECT_EQ(dsp[0], 0x42);
}
