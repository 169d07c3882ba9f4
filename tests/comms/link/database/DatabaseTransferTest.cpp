// Database images moved between the simulated instrument and files: whole EEPROM, FRAM and flash,
// single flash pages, the EEPROM form by firmware version, the texts and progress the window
// shows, and what is left behind when the instrument or the disk fails.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "DatabaseRecords.h"
#include "MainPicCommands.h"
#include "SimStartingStates.h"
#include "support/FileBytes.h"
#include "support/SimFixture.h"

namespace {

// This is a linear congruential sequence that keeps bits 16 to 23 of each state as the byte. The
// same seed always rebuilds the same image, and different seeds give different images.
std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
    std::vector<uint8_t> bytes(Size);
    for (size_t i = 0; i < Size; ++i) {
        Seed = Seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(Seed >> 16);
    }
    return bytes;
}

// The fixture records every status text and progress value raised by the fixture's Comms.
class DatabaseTransfer : public tSimulatedVeltraTest {
  protected:
    std::vector<std::string> Statuses;
    std::vector<int> Progress;

    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        FindSimStartingState("healthy")->Apply(*Veltra);
        Bus.KeepCallNames = false;  // a flash image is tens of thousands of driver calls
        Comms->SetOnTRNCommsStatusEvent([this](void*, const std::string& S) { Statuses.push_back(S); });
        Comms->SetOnTRNCommsProgressEvent([this](void*, int N) { Progress.push_back(N); });
    }

    // Both version arrays of the main processor are seeded with the same project version.
    void Firmware(const std::array<uint8_t, 4>& Project) { Veltra->SeedMainPic(Project, Project); }

    size_t Received(uint8_t Command) const {
        size_t n = 0;
        for (uint8_t c : Veltra->MainPic.CommandsReceived) n += c == Command;
        return n;
    }

    // Host writes to channel B that start with Command.
    std::vector<std::vector<uint8_t>> WritesOf(uint8_t Command) const {
        std::vector<std::vector<uint8_t>> found;
        for (const auto& [channel, bytes] : Bus.Writes)
            if (channel == 1 && !bytes.empty() && bytes[0] == Command) found.push_back(bytes);
        return found;
    }

    bool Has(const std::vector<std::string>& Texts, const std::string& Text) const {
        return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
    }
};

TEST_F(DatabaseTransfer, FramRoundTripsWithItsTextsAndProgress) {
    const std::string path = Dir / "Cache_PIC.DAT";
    ASSERT_TRUE(Comms->DownloadDatabaseFRAM(path));
    EXPECT_EQ(ReadFileBytes(path), Veltra->Database.Fram);
    EXPECT_TRUE(Logged("DownloadDatabaseFRAM() = " + path));
    EXPECT_FALSE(Comms->PortBIsOpen);

    // 1,024 blocks of 64 bytes make the 65,536-byte image. Progress carries the block number, from
    // 1 to 1,024.
    ASSERT_EQ(Progress.size(), 1024u);
    EXPECT_EQ(Progress.front(), 1);
    EXPECT_EQ(Progress.back(), 1024);
    // The statuses are the opening text, one every tenth block from 10 to 1,020, then the end
    // text.
    ASSERT_EQ(Statuses.size(), 1u + 102u + 1u);
    EXPECT_EQ(Statuses.front(), "Downloading FRAM... 0%");
    EXPECT_EQ(Statuses[1], "Downloading FRAM... 1%");      // block 10: 0.98
    EXPECT_EQ(Statuses[64], "Downloading FRAM... 62%");    // block 640: 62.5, half to even
    EXPECT_EQ(Statuses[102], "Downloading FRAM... 100%");  // block 1020: 99.6
    EXPECT_EQ(Statuses.back(), "Downloading FRAM Complete!");

    const std::vector<uint8_t> image = Pattern(65536, 7);
    WriteFileBytes(path, image);
    Statuses.clear();
    Progress.clear();
    ASSERT_TRUE(Comms->UploadDatabaseFRAM(path));
    EXPECT_EQ(Veltra->Database.Fram, image);
    EXPECT_EQ(Statuses.front(), "Uploading FRAM... 0%");
    EXPECT_EQ(Statuses[38], "Uploading FRAM... 37%");  // block 380: 37.1
    EXPECT_EQ(Statuses.back(), "Uploading FRAM Complete!");
    EXPECT_EQ(Progress.size(), 1024u);
    EXPECT_TRUE(Logged("UploadDatabaseFRAM() = " + path));
}

// The FRAM image must be exactly 65,536 bytes and the flash image exactly 8,650,752 (16,384 pages
// of 528 bytes). One byte off either way is refused.
TEST_F(DatabaseTransfer, UploadsOfTheWrongSizeSendNothing) {
    struct tCase {
        const char* Name;
        size_t Size;
        bool (tTRNComms::*Upload)(const std::string&);
    };
    const tCase cases[] = {
        {"fram_short", 65535, &tTRNComms::UploadDatabaseFRAM},
        {"fram_long", 65537, &tTRNComms::UploadDatabaseFRAM},
        {"flash_short", 8650751, &tTRNComms::UploadDatabaseFlash},
        {"flash_long", 8650753, &tTRNComms::UploadDatabaseFlash},
    };
    // Call names are kept here so that CallsOf can show the device was never opened.
    Bus.KeepCallNames = true;
    for (const auto& c : cases) {
        const std::string path = Dir / c.Name;
        WriteFileBytes(path, std::vector<uint8_t>(c.Size, 0x11));
        // The member pointer lets one loop call either upload on the same object.
        EXPECT_FALSE(((*Comms).*c.Upload)(path)) << c.Name;
    }
    EXPECT_FALSE(Comms->UploadDatabaseFRAM(Dir / "missing.DAT"));
    EXPECT_FALSE(Comms->UploadDatabaseEeprom(Dir / "missing.DAT"));
    EXPECT_EQ(CallsOf("FT_Open"), 0u);
    // The size and existence checks come before the device is opened, so no command and no status
    // appears.
    EXPECT_TRUE(Veltra->MainPic.CommandsReceived.empty());
    EXPECT_TRUE(Statuses.empty());
}

TEST_F(DatabaseTransfer, FramDownloadFromAnInstrumentThatFallsSilentLeavesTheBlocksReceived) {
    // After 100 answered blocks, the instrument stops answering, so the file holds 100 × 64 =
    // 6,400 bytes.
    Veltra->MainPic.Faults.push_back(
        {.Command = CmdReadCache, .Kind = tSimReplyFaultKind::Silent, .SkipAnswers = 100});
    const std::string path = Dir / "Cache_PIC.DAT";
    EXPECT_FALSE(Comms->DownloadDatabaseFRAM(path));
    const auto bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 6400u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Veltra->Database.Fram.begin()));
    EXPECT_TRUE(
        Logged("USB TimeOut Error! Command = ReadCache, Num of expected bytes = 64, Timeout given = 2sec"));
    // No acknowledge-wait line appears, so the host does not wait for an acknowledge after a block
    // whose data never came.
    for (const auto& line : LogLines()) EXPECT_EQ(line.find("ACKBYTE"), std::string::npos) << line;
    EXPECT_EQ(Statuses.back(), "Downloading FRAM Complete!");
    EXPECT_FALSE(Comms->FIsVelCommsOK);
}

TEST_F(DatabaseTransfer, FlashRoundTripsPageByPageInPageOrder) {
    const std::string path = Dir / "Flash_PIC.DAT";
    Bus.RecordWrites = true;
    ASSERT_TRUE(Comms->DownloadDatabaseFlash(path));
    EXPECT_EQ(ReadFileBytes(path), Veltra->Database.FlashImage());
    const auto requests = WritesOf(0x51);
    ASSERT_EQ(requests.size(), 16384u);
    // Each page request is 0x51 followed by the page number low byte first. Page 258 is 0x0102,
    // which gives 0x02 0x01, and page 16,383 is 0x3FFF, which gives 0xFF 0x3F.
    EXPECT_EQ(requests.front(), (std::vector<uint8_t>{0x51, 0x00, 0x00}));
    EXPECT_EQ(requests[258], (std::vector<uint8_t>{0x51, 0x02, 0x01}));
    EXPECT_EQ(requests.back(), (std::vector<uint8_t>{0x51, 0xFF, 0x3F}));

    ASSERT_EQ(Progress.size(), 16384u);
    EXPECT_EQ(Progress[2047], 12);  // page 2048: 12.5, half to even
    EXPECT_EQ(Progress[6143], 38);  // page 6144: 37.5
    EXPECT_EQ(Progress.back(), 100);
    // The statuses are the opening text, one every tenth page from 10 to 16,380, then the end
    // text.
    ASSERT_EQ(Statuses.size(), 1u + 1638u + 1u);
    EXPECT_EQ(Statuses.front(), "Downloading Flash... 0%");
    EXPECT_EQ(Statuses[1], "Downloading Flash... 0.1%");
    EXPECT_EQ(Statuses[512], "Downloading Flash... 31.3%");  // page 5120: 31.25
    EXPECT_EQ(Statuses[1638], "Downloading Flash... 100.0%");
    EXPECT_EQ(Statuses.back(), "Downloading Flash Complete!");

    std::vector<uint8_t> image = ReadFileBytes(path);
    // The first and last pages are changed, so the upload must carry both ends of the image to
    // match.
    const std::vector<uint8_t> first = Pattern(528, 3), last = Pattern(528, 4);
    std::copy(first.begin(), first.end(), image.begin());
    std::copy(last.begin(), last.end(), image.end() - 528);
    WriteFileBytes(path, image);
    Bus.Writes.clear();
    Statuses.clear();
    ASSERT_TRUE(Comms->UploadDatabaseFlash(path));
    EXPECT_EQ(Veltra->Database.FlashImage(), image);
    const auto writes = WritesOf(0x54);
    ASSERT_EQ(writes.size(), 16384u);
    // Each page write is the command, two page-number bytes and 528 data bytes: 531 in all.
    EXPECT_EQ(writes.back().size(), 531u);
    EXPECT_EQ(writes.back()[1], 0xFF);
    EXPECT_EQ(writes.back()[2], 0x3F);
    EXPECT_EQ(Statuses.front(), "Uploading Flash... 0%");
    EXPECT_EQ(Statuses.back(), "Uploading Flash Complete!");
}

TEST_F(DatabaseTransfer, FlashUploadStopsAtTheFirstRejectedPage) {
    const std::string path = Dir / "Flash_PIC.DAT";
    WriteFileBytes(path, std::vector<uint8_t>(8650752, 0x00));
    const auto before = Veltra->Database.FlashImage();
    Veltra->MainPic.Faults.push_back(
        {.Command = CmdWriteFlashPage, .Kind = tSimReplyFaultKind::WrongAck, .Times = 1, .SkipAnswers = 5});
    EXPECT_FALSE(Comms->UploadDatabaseFlash(path));
    EXPECT_TRUE(Logged("Error in reading AckByte! Command = WriteFlashPage, loop:6, Byte = 85"));
    EXPECT_EQ(Received(0x54), 6u);  // pages 0 to 5; page 5 was written though its acknowledge was wrong
    const auto after = Veltra->Database.FlashImage();
    // Every page from 6 on is unchanged, so the upload sent nothing after the rejected page.
    EXPECT_TRUE(std::equal(after.begin() + 6 * 528, after.end(), before.begin() + 6 * 528));
    // The end text appears even though the upload failed.
    EXPECT_EQ(Statuses.back(), "Uploading Flash Complete!");
}

TEST_F(DatabaseTransfer, FlashDownloadWithAWrongAcknowledgeEndsThroughTheException) {
    // The third page read gets a wrong acknowledge. Unlike the flash upload, the download throws
    // instead of returning false.
    Veltra->MainPic.Faults.push_back(
        {.Command = CmdReadFlashPage, .Kind = tSimReplyFaultKind::WrongAck, .SkipAnswers = 2});
    const std::string path = Dir / "Flash_PIC.DAT";
    EXPECT_THROW((void)Comms->DownloadDatabaseFlash(path), EUSBCommsTimeoutException);
    EXPECT_TRUE(Logged("Error in reading AckByte! Command = ReadFlashPage, loop:3, Byte = 85"));
    EXPECT_EQ(ReadFileBytes(path).size(), 3u * 528u);  // the page came whole; only its acknowledge was wrong
    EXPECT_FALSE(Comms->PortBIsOpen);
}

// A page number, the read request expected for it, and whether the simulated instrument holds such
// a page.
struct tPageCase {
    int Page;
    std::vector<uint8_t> Request;  // empty: refused by the host
    bool Served;                   // the instrument has such a page
};

TEST_F(DatabaseTransfer, SinglePagesGoByTheirSixteenBitNumber) {
    const tPageCase cases[] = {
        {0, {0x51, 0x00, 0x00}, true},
        {16383, {0x51, 0xFF, 0x3F}, true},
        {16384, {0x51, 0x00, 0x40}, false},
        {65535, {0x51, 0xFF, 0xFF}, false},
        {65536, {}, false},  // would come out as page 0
        {-1, {}, false},
    };
    Bus.RecordWrites = true;
    tflashpagebuf page;
    for (const auto& c : cases) {
        // A new object for each case keeps a throw in one case from marking the link bad for the
        // next.
        Comms = NewComms();
        Bus.Writes.clear();
        Veltra->Database.Refused.clear();
        // The outgoing page is filled with 0x3C, and the read buffer starts zeroed, so a download
        // that wrote nothing would not match.
        std::memset(page.Bytes, 0x3C, sizeof page.Bytes);
        const std::vector<uint8_t> before = Veltra->Database.FlashImage();
        if (c.Served) {
            EXPECT_TRUE(Comms->UploadDatabaseFlashPage(page, c.Page)) << c.Page;
            tflashpagebuf back{};
            EXPECT_TRUE(Comms->DownloadDatabaseFlashPage(back, c.Page)) << c.Page;
            EXPECT_EQ(std::memcmp(back.Bytes, page.Bytes, 528), 0) << c.Page;
            EXPECT_TRUE(Logged("UploadDatabaseFlashPage() = " + std::to_string(c.Page)));
        } else if (!c.Request.empty()) {
            EXPECT_FALSE(Comms->UploadDatabaseFlashPage(page, c.Page)) << c.Page;
            EXPECT_EQ(Veltra->Database.FlashImage(), before) << c.Page;
            Comms = NewComms();
            tflashpagebuf back;
            // Pages 16,384 and 65,535 fit in 16 bits, so they are sent and then refused by the
            // instrument. The upload returns false, the download throws, and the 0x77 buffer is
            // left as it was.
            std::memset(back.Bytes, 0x77, sizeof back.Bytes);
            EXPECT_THROW((void)Comms->DownloadDatabaseFlashPage(back, c.Page), EUSBCommsTimeoutException)
                << c.Page;
            EXPECT_EQ(back.Bytes[0], 0x77);
            EXPECT_EQ(Veltra->Database.Refused.size(), 2u) << c.Page;
        } else {
            // Page numbers outside 16 bits are refused by the host before any write, so both calls
            // return false.
            EXPECT_FALSE(Comms->UploadDatabaseFlashPage(page, c.Page)) << c.Page;
            EXPECT_FALSE(Comms->DownloadDatabaseFlashPage(page, c.Page)) << c.Page;
            EXPECT_TRUE(Bus.Writes.empty()) << c.Page;
            EXPECT_EQ(Veltra->Database.FlashImage(), before) << c.Page;
            continue;
        }
        const auto reads = WritesOf(0x51);
        ASSERT_FALSE(reads.empty()) << c.Page;
        EXPECT_EQ(reads.back(), c.Request) << c.Page;
        const auto writes = WritesOf(0x54);
        // Only one page write went out, and its page bytes match the read request's.
        ASSERT_EQ(writes.size(), 1u) << c.Page;
        EXPECT_EQ(writes[0].size(), 531u);
        EXPECT_EQ(std::vector<uint8_t>(writes[0].begin() + 1, writes[0].begin() + 3),
                  std::vector<uint8_t>(c.Request.begin() + 1, c.Request.end()));
    }
}

TEST_F(DatabaseTransfer, SinglePageReadWithoutDataLeavesTheBufferAndStillWaitsForTheAcknowledge) {
    // The page data times out after 2 seconds. The host still waits 1 second for the acknowledge,
    // logged with the ACKBYTE_ prefix, and leaves the 0x5A buffer untouched.
    Veltra->MainPic.Faults.push_back({.Command = CmdReadFlashPage, .Kind = tSimReplyFaultKind::Silent});
    tflashpagebuf page;
    std::memset(page.Bytes, 0x5A, sizeof page.Bytes);
    EXPECT_THROW((void)Comms->DownloadDatabaseFlashPage(page, 7), EUSBCommsTimeoutException);
    EXPECT_TRUE(
        std::all_of(std::begin(page.Bytes), std::end(page.Bytes), [](uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(Logged(
        "USB TimeOut Error! Command = ReadFlashPage, Num of expected bytes = 528, Timeout given = 2sec"));
    EXPECT_TRUE(Logged(
        "ACKBYTE_USB TimeOut Error! Command = ReadFlashPage, Num of expected bytes = 1, Timeout given = 1sec"));
}

// A firmware version and whether it takes the 1,024-byte EEPROM form.
struct tEepromVersionCase {
    std::array<uint8_t, 4> Firmware;
    bool Extended;
};

TEST_F(DatabaseTransfer, EepromFormFollowsTheFirmwareVersion) {
    const tEepromVersionCase cases[] = {
        {{4, 0, 0, 9}, false},  {{1, 10, 0, 2}, true}, {{3, 13, 0, 0}, true},  {{1, 10, 0, 1}, false},
        {{2, 4, 0, 3}, false},  {{2, 4, 0, 4}, true},  {{1, 11, 0, 0}, true},  {{3, 12, 7, 2}, true},
        {{3, 12, 9, 1}, false}, {{2, 5, 0, 0}, true},  {{0, 20, 0, 9}, false}, {{1, 9, 0, 99}, false},
    };
    for (const auto& c : cases) {
        Firmware(c.Firmware);
        const std::string label = std::to_string(c.Firmware[0]) + "." + std::to_string(c.Firmware[1]) + "." +
                                  std::to_string(c.Firmware[2]) + "." + std::to_string(c.Firmware[3]);
        Veltra->MainPic.CommandsReceived.clear();
        const std::string path = Dir / "Settings_PIC.DAT";
        ASSERT_TRUE(Comms->DownloadDatabaseEeprom(path)) << label;
        // The extended form reads once with 0x74 and gives 1,024 bytes. The short form reads once
        // with 0x53 and gives 32 bytes.
        EXPECT_EQ(Received(0x74), c.Extended ? 1u : 0u) << label;
        EXPECT_EQ(Received(0x53), c.Extended ? 0u : 1u) << label;
        const auto image = ReadFileBytes(path);
        ASSERT_EQ(image.size(), c.Extended ? 1024u : 32u) << label;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), Veltra->Database.Eeprom.begin())) << label;
        std::string entry;
        // The last log line that starts with the download's name is kept, so each case checks its
        // own entry.
        for (const auto& line : LogLines())
            if (line.rfind("DownloadDatabaseEeprom", 0) == 0) entry = line;
        EXPECT_EQ(entry,
                  (c.Extended ? "DownloadDatabaseEeprom1024() = " : "DownloadDatabaseEeprom() = ") + path)
            << label;
    }
}

TEST_F(DatabaseTransfer, ExtendedEepromDownloadReportsEachBlock) {
    Firmware({2, 5, 0, 1});
    ASSERT_TRUE(Comms->DownloadDatabaseEeprom(Dir / "Settings_PIC.DAT"));
    // There is one entry before the first block, one for each of the 32 blocks of 32 bytes, and
    // one at the end. Block 1 is 1/32 = 3.125%.
    ASSERT_EQ(Progress.size(), 34u);
    EXPECT_EQ(Progress[0], 0);
    EXPECT_EQ(Progress[1], 3);    // block 1: 3.125
    EXPECT_EQ(Progress[4], 12);   // block 4: 12.5, half to even
    EXPECT_EQ(Progress[12], 38);  // block 12: 37.5
    EXPECT_EQ(Progress[33], 100);
    ASSERT_EQ(Statuses.size(), 34u);
    EXPECT_EQ(Statuses[0], "Downloading Eeprom1024");
    EXPECT_EQ(Statuses[1], "Downloading Eeprom1024... 3.1%");
    EXPECT_EQ(Statuses[2], "Downloading Eeprom1024... 6.3%");  // 6.25: the pattern "0.0" rounds halves up
    EXPECT_EQ(Statuses[32], "Downloading Eeprom1024... 100.0%");
    EXPECT_EQ(Statuses[33], "Downloading Eeprom1024 Complete!");
}

// A firmware version and file size, the write command and number of bytes expected, and the first
// and last status texts.
struct tEepromUploadCase {
    std::array<uint8_t, 4> Firmware;
    size_t FileSize;
    uint8_t Command;
    size_t BytesWritten;
    const char* FirstStatus;
    const char* LastStatus;
};

TEST_F(DatabaseTransfer, EepromUploadTakesTheExtendedFormOnlyForAWholeImageOnExtendedFirmware) {
    const tEepromUploadCase cases[] = {
        {{2, 5, 0, 1}, 1024, 0x75, 1024, "Uploading Eeprom1024", "Uploading eeprom1024 Complete!"},
        {{2, 5, 0, 1}, 32, 0x56, 32, "Uploading Eeprom", "Uploading eeprom Complete!"},
        {{2, 5, 0, 1}, 100, 0x56, 32, "Uploading Eeprom", "Uploading eeprom Complete!"},
        {{2, 4, 0, 3}, 1024, 0x56, 32, "Uploading Eeprom", "Uploading eeprom Complete!"},
    };
    for (const auto& c : cases) {
        Firmware(c.Firmware);
        // EEPROM bytes start as 0xEE, so any byte past BytesWritten shows whether the upload
        // reached it.
        Veltra->Database.Eeprom.fill(0xEE);
        Veltra->MainPic.CommandsReceived.clear();
        Statuses.clear();
        const std::string path = Dir / "Settings_PIC.DAT";
        // Each image is seeded with its size, so the cases carry different bytes.
        const std::vector<uint8_t> image = Pattern(c.FileSize, uint32_t(c.FileSize));
        WriteFileBytes(path, image);
        ASSERT_TRUE(Comms->UploadDatabaseEeprom(path)) << c.FileSize;
        EXPECT_EQ(Received(c.Command), 1u) << c.FileSize;
        const auto& eeprom = Veltra->Database.Eeprom;
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + long(c.BytesWritten), eeprom.begin()))
            << c.FileSize;
        EXPECT_TRUE(std::all_of(eeprom.begin() + long(c.BytesWritten), eeprom.end(),
                                [](uint8_t b) { return b == 0xEE; }));
        EXPECT_EQ(Statuses.front(), c.FirstStatus);
        EXPECT_EQ(Statuses.back(), c.LastStatus);
    }
}

TEST_F(DatabaseTransfer, EepromUploadFileShorterThanABlockIsAFileError) {
    Firmware({2, 4, 0, 3});
    const std::string path = Dir / "Settings_PIC.DAT";
    // A 31-byte file is shorter than the 32-byte block, so reading it throws before any write
    // command, and port B is closed.
    WriteFileBytes(path, std::vector<uint8_t>(31, 0x01));
    EXPECT_THROW((void)Comms->UploadDatabaseEeprom(path), std::ios_base::failure);
    EXPECT_EQ(Received(0x56), 0u);
    EXPECT_FALSE(Comms->PortBIsOpen);
}

TEST_F(DatabaseTransfer, UnreadableVersionStopsTheEepromOperationsBeforeTheirCommand) {
    Veltra->MainPic.State.TopLevelVersion = "1x0.1.2";  // decodes to "1720.1.2": no fourth field
    const std::string path = Dir / "Settings_PIC.DAT";
    WriteFileBytes(path, std::vector<uint8_t>(1024, 0x01));
    // Both EEPROM operations parse the version before their command, and they throw
    // invalid_argument without creating the download file.
    EXPECT_THROW((void)Comms->DownloadDatabaseEeprom(Dir / "down.DAT"), std::invalid_argument);
    EXPECT_THROW((void)Comms->UploadDatabaseEeprom(path), std::invalid_argument);
    for (uint8_t c : {0x53, 0x56, 0x74, 0x75}) EXPECT_EQ(Received(c), 0u) << int(c);
    EXPECT_FALSE(std::filesystem::exists(Dir / "down.DAT"));
}

TEST_F(DatabaseTransfer, InstrumentUnpluggedBetweenImagesFailsTheNextWithoutAFile) {
    ASSERT_TRUE(Comms->DownloadDatabaseFRAM(Dir / "Cache_PIC.DAT"));
    Bus.Unplug(Veltra);
    // After unplugging, the next downloads return false and leave no file at their paths.
    EXPECT_FALSE(Comms->DownloadDatabaseFlash(Dir / "Flash_PIC.DAT"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "Flash_PIC.DAT"));
    EXPECT_FALSE(Comms->DownloadDatabaseEeprom(Dir / "Settings_PIC.DAT"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "Settings_PIC.DAT"));
}

TEST_F(DatabaseTransfer, InstrumentUnpluggedDuringTheFlashLeavesAShortFileAndFalse) {
    Veltra->UnplugAfterHostBytes = 3 * 40 + 1;  // in the middle of the request for page 40
    const std::string path = Dir / "Flash_PIC.DAT";
    EXPECT_FALSE(Comms->DownloadDatabaseFlash(path));
    // The file keeps the 40 pages that came whole, the status still ends in the end text, and the
    // link is marked bad.
    EXPECT_EQ(ReadFileBytes(path).size(), 40u * 528u);
    EXPECT_EQ(Statuses.back(), "Downloading Flash Complete!");
    EXPECT_FALSE(Comms->FIsVelCommsOK);
}

TEST_F(DatabaseTransfer, DiskProblemsRaiseWithThePathAndAskNothingOfTheInstrument) {
    const std::string missing = Dir / "no-such-folder/Cache_PIC.DAT";
    try {
        (void)Comms->DownloadDatabaseFRAM(missing);
        ADD_FAILURE() << "no file error";
    } catch (const std::ios_base::failure& e) {
        // The exception text must contain the path that failed, and nothing was sent for it.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_EQ(Received(0x52), 0u);
    EXPECT_FALSE(Comms->PortBIsOpen);

    // A full disk often refuses only the last buffered bytes, when the file is closed.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_THROW((void)Comms->DownloadDatabaseFRAM("/dev/full"), std::ios_base::failure);
        EXPECT_THROW((void)Comms->DownloadDatabaseEeprom("/dev/full"), std::ios_base::failure);
    }
}

TEST_F(DatabaseTransfer, UnhealthyLinkTouchesNeitherTheInstrumentNorTheFile) {
    Bus.KeepCallNames = true;
    // With the link marked bad, no transfer opens the device or rewrites the file.
    Comms->FIsVelCommsOK = false;
    const std::string path = Dir / "Cache_PIC.DAT";
    WriteFileBytes(path, std::vector<uint8_t>(65536, 0x42));
    EXPECT_FALSE(Comms->DownloadDatabaseFRAM(path));
    EXPECT_FALSE(Comms->UploadDatabaseFRAM(path));
    tflashpagebuf page{};
    EXPECT_FALSE(Comms->DownloadDatabaseFlashPage(page, 1));
    EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>(65536, 0x42));
    EXPECT_EQ(CallsOf("FT_Open"), 0u);
    // With FIndicateCommsNotOK set, the same bad link raises the timeout exception instead of
    // returning false.
    Comms->FIndicateCommsNotOK = true;
    EXPECT_THROW((void)Comms->DownloadDatabaseFlash(Dir / "Flash_PIC.DAT"), EUSBCommsTimeoutException);
}

}  // namespace
