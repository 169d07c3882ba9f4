// The memories around the database processor that the update never touches: the copy of the
// database FRAM kept in the graphics FRAM, the graphic images, and the DSP firmware, which is read
// back into a text backup before it is replaced.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ios>

#include "BrammUtils.h"
#include "ChannelBFrame.h"
#include "MainPicCommands.h"
#include "TRNCommsUnit.h"

namespace {

// FirstCopyBlock is the first graphics FRAM block that holds the database FRAM copy. Both
// directions add a zero-based index to it, so block 0 of the file is block 512, block 1 is block
// 513, and so on.
constexpr int FirstCopyBlock = 512;
// Direction byte sent after the block number in CmdGraphicFramCopy: 0 asks for the block back, 1
// carries a block to store.
constexpr uint8_t DirectionRead = 0, DirectionWrite = 1;
constexpr const char* CopyExtension = ".GRBMP";
// The only chip ID reply to CmdDspEepromCommMode that lets the DSP upload go on.
constexpr uint8_t DspChipId = 18;
// Bytes per line of the .old backup text.
constexpr int BackupBytesPerLine = 24;

// Rounds to the nearest whole percent: Percent(3, 8) is lround(37.5), which is 38.
int Percent(double Part, double Whole) {
    return int(std::lround(Part / Whole * 100.0));
}

// Little-endian 16-bit block number, with bits above 16 dropped: 513 gives {0x01, 0x02}.
std::vector<uint8_t> BlockNumber(int Block) {
    return {uint8_t(Block), uint8_t(Block >> 8)};
}

// The extension keeps its leading dot and is upper-cased before the compare, so "copy.grbmp"
// matches ".GRBMP" and a path with no extension gives "", which never matches.
bool HasExtension(const std::string& Path, const std::string& Extension) {
    std::string ext = std::filesystem::path(Path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return ext == Extension;
}

// Each byte becomes two upper-case hex digits and a space, with CRLF after every 24th byte and
// after the last: 50 bytes give lines of 24, 24 and 2. hex holds "XX " and its terminator. Only
// the stream's state at the end is checked, so a failed write throws after the loop.
void WriteBackupText(const std::string& Path, const std::vector<uint8_t>& Image) {
    std::ofstream out(Path, std::ios::trunc);
    char hex[4];
    for (size_t i = 0; i < Image.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", Image[i]);
        out << hex;
        if ((i + 1) % BackupBytesPerLine == 0 || i + 1 == Image.size()) out << "\r\n";
    }
    if (!out) throw std::ios_base::failure("Cannot write " + Path);
}

}  // namespace

// WriteFRAM true sends the file to the graphics FRAM; false reads the copy back into the file. An
// upload goes ahead only for an existing .GRBMP file whose size, divided by the block size with
// the remainder dropped, is exactly DatabaseFramCopyBlocks; otherwise it returns with nothing sent
// and no message.
void tTRNComms::ReadWriteDBCopy_GraphicsFRAM(const std::string& filepath, bool WriteFRAM) {
    if (WriteFRAM) {
        const int32_t size = FileSizeByName(filepath);
        if (size < 0 || !HasExtension(filepath, CopyExtension) ||
            size / GraphicsFramBlockSize != DatabaseFramCopyBlocks)
            return;
        // The frame lives until the method returns, so every block is sent inside one channel B
        // session. If it is not Ready, nothing is read or sent.
        tChannelBFrame frame(*this);
        if (!frame.Ready) return;
        DebugOutput("ReadGraphicFRAM - write () = " + filepath, false);
        Status("Uploading database FRAM copy...");
        std::ifstream in(filepath, std::ios::binary);
        std::vector<uint8_t> block(GraphicsFramBlockSize);
        for (int i = 0; i < DatabaseFramCopyBlocks; ++i) {
            in.read(reinterpret_cast<char*>(block.data()), GraphicsFramBlockSize);
            if (!in) throw std::ios_base::failure("Cannot read " + filepath);
            // Arguments are the block number, the direction, then the block's bytes.
            std::vector<uint8_t> arguments = BlockNumber(i + FirstCopyBlock);
            arguments.push_back(DirectionWrite);
            arguments.insert(arguments.end(), block.begin(), block.end());
            if (!Exchange(CmdGraphicFramCopy, arguments, nullptr, 0, 1, "ReadGraphicFRAM_Write")) break;
            // Progress counts blocks finished before this one: it starts at 0 and gets no closer
            // to 100 than Percent(N-1, N).
            Progress(Percent(i, DatabaseFramCopyBlocks));
            // Lets the host handle its pending messages between blocks, when a handler is set.
            if (FOnProcessMessages) FOnProcessMessages();
        }
        Status("Database FRAM copy upload complete!");
        return;
    }
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("ReadGraphicFRAM - write () = " + filepath, false);
    Status("Downloading database FRAM copy...");
    // The file is truncated before the first block is asked for, so a download that stops early
    // leaves only the blocks read so far.
    std::ofstream out(filepath, std::ios::binary | std::ios::trunc);
    if (!out) throw std::ios_base::failure("Cannot create " + filepath);
    std::vector<uint8_t> block(GraphicsFramBlockSize);
    for (int i = FirstCopyBlock; i < FirstCopyBlock + DatabaseFramCopyBlocks; ++i) {
        std::vector<uint8_t> arguments = BlockNumber(i);
        arguments.push_back(DirectionRead);
        // The request is built by hand because the reply is a whole block followed by a separate
        // ack, which are read in two steps below.
        std::vector<uint8_t> message{CmdGraphicFramCopy};
        message.insert(message.end(), arguments.begin(), arguments.end());
        SendBytes(message.data(), DWORD(message.size()));
        // Waits up to 2 for a whole block; a block that does not arrive ends the download.
        if (!WaitForBytes(GraphicsFramBlockSize, 2, "ReadGraphicFRAM_Read", true)) break;
        ReadBytes(block.data(), GraphicsFramBlockSize);
        if (!WaitForAckByte("ReadGraphicsFRAM_Read", true, 1)) break;
        out.write(reinterpret_cast<const char*>(block.data()), GraphicsFramBlockSize);
        if (!out) throw std::ios_base::failure("Cannot write " + filepath);
        Progress(Percent(i - FirstCopyBlock, DatabaseFramCopyBlocks));
        if (FOnProcessMessages) FOnProcessMessages();
    }
    Status("Database FRAM copy download complete!");
}

// Needs at least one whole block. Only whole blocks go out, so a file of 2.5 blocks sends 2 and
// the rest is ignored. A file too short, or a channel that does not open, returns false.
bool tTRNComms::LoadGraphicsFRAM(const std::string& filepath) {
    const int32_t size = FileSizeByName(filepath);
    if (size < GraphicsFramBlockSize) return false;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("LoadGraphicsFRAM() = " + filepath, false);
    Status("Uploading graphic images...");
    std::ifstream in(filepath, std::ios::binary);
    const int blocks = size / GraphicsFramBlockSize;
    std::vector<uint8_t> arguments(1 + GraphicsFramBlockSize);
    // Block numbers start at 1, unlike the FRAM copy, which starts at 512.
    for (int k = 1; k <= blocks; ++k) {
        arguments[0] = uint8_t(k);  // the block number's low 8 bits, as the firmware takes it
        in.read(reinterpret_cast<char*>(arguments.data() + 1), GraphicsFramBlockSize);
        if (!in) throw std::ios_base::failure("Cannot read " + filepath);
        if (!Exchange(CmdWriteGraphicFram, arguments, nullptr, 0, 1, "WriteGraphicFRAM", false)) break;
        // Progress is Percent(k, blocks), so the last block reports 100.
        Progress(Percent(k, blocks));
        if (FOnProcessMessages) FOnProcessMessages();
    }
    // Through the health test: a link that broke during the upload ends in the broken-link
    // exception when the object is set to raise, as every other operation's failure does.
    const bool result = GetIsVelCommsOK();
    Status("Graphic images upload complete!");
    return result;
}

// Steps, in order: convert the hex file, run the health test, open channel B, enter EEPROM mode
// and check the chip ID, read the whole old image, optionally save it as text, bulk erase, send
// the new blocks, return to normal mode. Both images start filled with 0xFF, so bytes the hex file
// leaves out go out as 0xFF.
bool tTRNComms::UploadDspFirmware(const std::string& filepath, bool SaveBackupAsciiFile) {
    std::vector<uint8_t> oldImage(DspImageSize, 0xFF), newImage(DspImageSize, 0xFF);
    if (FileSizeByName(filepath) < 0) return false;
    std::string version;
    int imageSize = 0;
    ConvertDSPHexToBin(filepath, newImage, version, imageSize, DspImageSize - 1);
    // An imageSize of 0 means the conversion produced nothing, and the method returns before the
    // channel is opened.
    if (imageSize == 0 || !GetIsVelCommsOK()) return false;
    tChannelBFrame frame(*this);
    // The entry line comes whether or not the channel opened: the log shows what was asked.
    DebugOutput("UploadDSPfirmware() = " + filepath, false);
    if (!frame.Ready) return false;

    Status("Saving DSP firmware backup");
    // During the read-back, Progress is given the block index, not a percent, so the progress size
    // is set to the number of blocks read.
    FSizeOfCurrentHexFile = DspImageSize / DspBlockSize;
    uint8_t chipId = 0;
    if (!Exchange(CmdDspEepromCommMode, {}, &chipId, 1, 15, "DspEepromCommMode", false)) return false;
    if (chipId != DspChipId) {
        Status("Failed to load DSP firmware. Incorrect chip ID!");
        return false;
    }
    // Reads every block of the full DspImageSize, whatever the new image's size; block n lands at
    // offset n * DspBlockSize.
    for (int n = 0; n < DspImageSize / DspBlockSize; ++n) {
        if (!Exchange(CmdDspReadBlock, BlockNumber(n), oldImage.data() + n * DspBlockSize, DspBlockSize, 2,
                      "DspReadBlock", false))
            break;
        Progress(n);
        if (FOnProcessMessages) FOnProcessMessages();
    }
    // Without the whole old firmware in hand there is nothing to go back to: the DSP is not erased.
    if (!FIsVelCommsOK) return false;
    Status("DSP firmware backup complete!");
    // The backup goes to the firmware path with ".old" added. It is written only after every block
    // was read, and WriteBackupText throws if the file cannot be written.
    if (SaveBackupAsciiFile) WriteBackupText(filepath + ".old", oldImage);

    // Every block that holds part of the image goes out, the last one padded with 0xFF; the size
    // that scales the window's progress counts the image's whole blocks.
    const int blocks = (imageSize + DspBlockSize - 1) / DspBlockSize;
    // With 256-byte blocks and a 1000-byte image, blocks is 4 and the progress size is 3.
    FSizeOfCurrentHexFile = imageSize / DspBlockSize;
    Status("Erasing DSP firmware");
    // If the erase fails, the method returns before any new block is sent.
    if (!Exchange(CmdDspBulkErase, {}, nullptr, 0, 20, "DspBulkErase", false)) return false;

    Status("Uploading DSP firmware");
    bool blockFailed = false;
    for (int n = 0; n < blocks; ++n) {
        std::vector<uint8_t> arguments = BlockNumber(n);
        arguments.insert(arguments.end(), newImage.begin() + n * DspBlockSize,
                         newImage.begin() + (n + 1) * DspBlockSize);
        uint8_t blockStatus = 0;
        // A failed exchange stops the loop. A nonzero status byte only marks the upload failed,
        // and the remaining blocks are still sent.
        if (!Exchange(CmdDspSendBlock, arguments, &blockStatus, 1, 5, "DspSendBlock", false)) {
            blockFailed = true;
            break;
        }
        if (blockStatus != 0) blockFailed = true;
        Progress(n);
        if (FOnProcessMessages) FOnProcessMessages();
    }
    bool result = false;
    // Normal mode is asked for only while the link is still up. The result is true only when that
    // exchange succeeds and no block failed. The completion status is posted whenever this branch
    // runs, whatever the result.
    if (FIsVelCommsOK) {
        uint8_t normal = 0;
        result = Exchange(CmdDspNormalMode, {}, &normal, 1, 20, "DspNormalMode", false) && !blockFailed;
        Status("Uploading DSP firmware. Complete!");
        DebugOutput("UploadDSPfirmware() = Complete", false);
    }
    return result;
}
