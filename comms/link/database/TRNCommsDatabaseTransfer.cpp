// The instrument's database memories moved whole between the instrument and image files: EEPROM,
// FRAM and flash, and single flash pages. The images are the memories' bytes in address order,
// with nothing added.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ios>

#include "BrammUtils.h"
#include "ChannelBFrame.h"
#include "DatabaseVersionRules.h"
#include "MainPicCommands.h"
#include "ProgressPercent.h"
#include "TRNCommsUnit.h"

namespace {

// FRAM moves in 64-byte blocks and the 1,024-block EEPROM in 32-byte blocks, with no acknowledge
// between blocks.
constexpr int FramBlockSize = 64;
constexpr int FramBlocks = DatabaseFramSize / FramBlockSize;  // 1,024
constexpr int EepromBlockSize = 32;
constexpr int EepromBlocks = DatabaseEepromSize / EepromBlockSize;                            // 32
// The only file size UploadDatabaseFlash accepts.
constexpr int64_t FlashImageBytes = int64_t(DatabaseFlashPageSize) * DatabaseFlashPageCount;  // 8,650,752
constexpr int StatusEvery = 10;  // FRAM blocks and flash pages between two status texts

// Timeouts in seconds.
constexpr int AckTimeout = 1, BlockTimeout = 2, OldEepromTimeout = 1;

// Saves errno before building the message, because that work can change it. The system error is
// added only when it is non-zero. Callers clear errno first, so an older error is not reported.
// The throw leaves any transfer midway.
[[noreturn]] void FileFailure(const std::string& What, const std::string& Path) {
    const int err = errno;
    throw std::ios_base::failure(What + " " + Path +
                                 (err ? std::string(": ") + std::strerror(err) : std::string()));
}

std::ifstream OpenImageForReading(const std::string& Path) {
    // Cleared so that a failure reports only what this open set.
    errno = 0;
    std::ifstream in(Path, std::ios::binary);
    if (!in) FileFailure("Cannot open", Path);
    return in;
}

// A file shorter than Count makes gcount fall short and throws, so a truncated image is never sent
// padded.
void ReadImage(std::ifstream& In, uint8_t* Buffer, int Count, const std::string& Path) {
    errno = 0;
    In.read(reinterpret_cast<char*>(Buffer), Count);
    if (In.gcount() != Count) FileFailure("Cannot read", Path);
}

std::ofstream CreateImage(const std::string& Path) {
    errno = 0;
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    if (!out) FileFailure("Cannot create", Path);
    return out;
}

// Writes are buffered, so a full disk may only show in CloseImage.
void WriteImage(std::ofstream& Out, const uint8_t* Buffer, int Count, const std::string& Path) {
    errno = 0;
    Out.write(reinterpret_cast<const char*>(Buffer), Count);
    if (!Out) FileFailure("Cannot write", Path);
}

// A full disk often shows only when the last buffered bytes go out: a download is finished only
// once its file closed cleanly.
void CloseImage(std::ofstream& Out, const std::string& Path) {
    // A second call after a close does nothing. This lets DownloadDatabaseEeprom close on success
    // and again on its common exit.
    if (!Out.is_open()) return;
    errno = 0;
    Out.close();
    if (Out.fail()) FileFailure("Cannot write", Path);
}

// Page numbers travel as 16 bits: a larger number would reach another page (65,536 is page 0), so
// it is refused rather than cut.
bool FitsPageNumber(int PageNum) {
    return PageNum >= 0 && PageNum <= 0xFFFF;
}

// Low byte first. For example, page 300 goes out as 0x2C, 0x01.
void PutPageNumber(uint8_t* Where, int PageNum) {
    Where[0] = uint8_t(PageNum & 0xFF);
    Where[1] = uint8_t((PageNum >> 8) & 0xFF);
}

}  // namespace

// The file must be exactly DatabaseFramSize bytes. The command is followed by 1,024 blocks of 64
// bytes with no acknowledge between them, and one acknowledge ends the transfer. A read error
// throws after the command has been sent.
bool tTRNComms::UploadDatabaseFRAM(const std::string& filepath) {
    if (FileSizeByName(filepath) != DatabaseFramSize) return false;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("UploadDatabaseFRAM() = " + filepath, false);
    std::ifstream in = OpenImageForReading(filepath);
    Status("Uploading FRAM... 0%");
    SendByte(CmdWriteCache);
    uint8_t block[FramBlockSize];
    for (int i = 1; i <= FramBlocks; ++i) {
        ReadImage(in, block, FramBlockSize, filepath);
        SendBytes(block, FramBlockSize);
        // Progress gets the block number, 1 to 1,024, not a percent.
        Progress(i);
        if (i % StatusEvery == 0)
            Status("Uploading FRAM... " + std::to_string(RoundHalfEven(int64_t(i) * 100, FramBlocks)) + "%");
    }
    in.close();
    const bool result = WaitForAckByte("WriteCACHE", false, AckTimeout);
    Status("Uploading FRAM Complete!");
    return result;
}

// The file is created and truncated before the command is sent. If the link stops early, it keeps
// only the blocks that arrived.
bool tTRNComms::DownloadDatabaseFRAM(const std::string& filepath) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("DownloadDatabaseFRAM() = " + filepath, false);
    std::ofstream out = CreateImage(filepath);
    Status("Downloading FRAM... 0%");
    SendByte(CmdReadCache);
    uint8_t block[FramBlockSize];
    for (int i = 1; i <= FramBlocks; ++i) {
        std::memset(block, 0, sizeof block);
        if (!WaitForBytes(FramBlockSize, BlockTimeout, "ReadCache", false)) break;
        ReadBytes(block, FramBlockSize);
        WriteImage(out, block, FramBlockSize, filepath);
        Progress(i);
        if (i % StatusEvery == 0)
            Status("Downloading FRAM... " + std::to_string(RoundHalfEven(int64_t(i) * 100, FramBlocks)) +
                   "%");
    }
    CloseImage(out, filepath);
    bool result = false;
    // The acknowledge is awaited only while the link is OK, so a stopped transfer returns false.
    if (FIsVelCommsOK) result = WaitForAckByte("ReadCache", false, AckTimeout);
    Status("Downloading FRAM Complete!");
    return result;
}

// The file must be exactly page size times page count. Each page goes with its own command and
// page number, counted from 0, and must be acknowledged before the next is sent.
bool tTRNComms::UploadDatabaseFlash(const std::string& filepath) {
    if (FileSizeByName(filepath) != FlashImageBytes) return false;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("UploadDatabaseFlash() = " + filepath, false);
    std::ifstream in = OpenImageForReading(filepath);
    Status("Uploading Flash... 0%");
    bool result = false;
    // Command, page number and page travel in one write: the same bytes in the same order.
    uint8_t message[3 + DatabaseFlashPageSize];
    for (int i = 1; i <= DatabaseFlashPageCount; ++i) {
        message[0] = CmdWriteFlashPage;
        PutPageNumber(message + 1, i - 1);
        ReadImage(in, message + 3, DatabaseFlashPageSize, filepath);
        SendBytes(message, sizeof message);
        if (!WaitForAckByte("WriteFlashPage, loop:" + std::to_string(i), false, AckTimeout)) break;
        Progress(RoundHalfEven(int64_t(i) * 100, DatabaseFlashPageCount));
        if (i % StatusEvery == 0)
            Status("Uploading Flash... " + OneDecimalPercent(i, DatabaseFlashPageCount) + "%");
        // Set only on the last page, so stopping at any missing acknowledge returns false.
        if (i == DatabaseFlashPageCount) result = true;
    }
    in.close();
    Status("Uploading Flash Complete!");
    return result;
}

// Each page is requested by number, written to the file, and followed by an acknowledge. Only the
// arrival of every page decides the result.
bool tTRNComms::DownloadDatabaseFlash(const std::string& filepath) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("DownloadDatabaseFlash() = " + filepath, false);
    std::ofstream out = CreateImage(filepath);
    Status("Downloading Flash... 0%");
    bool result = false;
    uint8_t request[3];
    uint8_t page[DatabaseFlashPageSize];
    for (int i = 1; i <= DatabaseFlashPageCount; ++i) {
        request[0] = CmdReadFlashPage;
        PutPageNumber(request + 1, i - 1);
        SendBytes(request, sizeof request);
        if (!WaitForBytes(DatabaseFlashPageSize, BlockTimeout, "ReadFlashPage", false)) break;
        ReadBytes(page, DatabaseFlashPageSize);
        WriteImage(out, page, DatabaseFlashPageSize, filepath);
        (void)WaitForAckByte("ReadFlashPage, loop:" + std::to_string(i), true, AckTimeout);
        Progress(RoundHalfEven(int64_t(i) * 100, DatabaseFlashPageCount));
        if (i % StatusEvery == 0)
            Status("Downloading Flash... " + OneDecimalPercent(i, DatabaseFlashPageCount) + "%");
        if (i == DatabaseFlashPageCount) result = true;
    }
    CloseImage(out, filepath);
    Status("Downloading Flash Complete!");
    return result;
}

// Page numbers that do not fit 16 bits are refused before the channel frame is taken.
// DatabaseFlashPageSize bytes are copied from pagebuf.
bool tTRNComms::UploadDatabaseFlashPage(const tflashpagebuf& pagebuf, int PageNum) {
    if (!FitsPageNumber(PageNum)) {
        DebugOutput("UploadDatabaseFlashPage() = " + std::to_string(PageNum) + " refused: no such page",
                    true);
        return false;
    }
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("UploadDatabaseFlashPage() = " + std::to_string(PageNum), false);
    uint8_t message[3 + DatabaseFlashPageSize];
    message[0] = CmdWriteFlashPage;
    PutPageNumber(message + 1, PageNum);
    std::memcpy(message + 3, &pagebuf, DatabaseFlashPageSize);
    SendBytes(message, sizeof message);
    return WaitForAckByte("WriteFlashPage", false, AckTimeout);
}

// pagebuf is written only when a whole page arrived. The return value comes from the acknowledge
// alone.
bool tTRNComms::DownloadDatabaseFlashPage(tflashpagebuf& pagebuf, int PageNum) {
    if (!FitsPageNumber(PageNum)) {
        DebugOutput("DownloadDatabaseFlashPage() = " + std::to_string(PageNum) + " refused: no such page",
                    true);
        return false;
    }
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("DownloadDatabaseFlashPage() = " + std::to_string(PageNum), false);
    uint8_t request[3] = {CmdReadFlashPage, 0, 0};
    PutPageNumber(request + 1, PageNum);
    SendBytes(request, sizeof request);
    if (WaitForBytes(DatabaseFlashPageSize, BlockTimeout, "ReadFlashPage", false)) {
        uint8_t page[DatabaseFlashPageSize];
        ReadBytes(page, DatabaseFlashPageSize);
        std::memcpy(&pagebuf, page, DatabaseFlashPageSize);
    }
    return WaitForAckByte("ReadFlashPage", true, AckTimeout);
}

// The 1,024-byte path is chosen only when the instrument's version calls for it and the file is
// exactly DatabaseEepromSize bytes. Otherwise only the first DatabaseEepromSizeOld bytes are sent,
// and a shorter file throws.
bool tTRNComms::UploadDatabaseEeprom(const std::string& filepath) {
    const int32_t size = FileSizeByName(filepath);
    if (size < 0) return false;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    const bool extended = IsExtendedDatabaseEeprom(GetTopLevelVersion());
    std::ifstream in = OpenImageForReading(filepath);
    if (extended && size == DatabaseEepromSize) {
        // SendEeprom1024 opens the file itself.
        in.close();
        DebugOutput("UploadDatabaseEeprom1024() = " + filepath, false);
        return SendEeprom1024(filepath);
    }
    DebugOutput("UploadDatabaseEeprom() = " + filepath, false);
    uint8_t image[DatabaseEepromSizeOld];
    ReadImage(in, image, DatabaseEepromSizeOld, filepath);
    in.close();
    Status("Uploading Eeprom");
    Progress(0);
    SendByte(CmdWriteEEPROM);
    SendBytes(image, DatabaseEepromSizeOld);
    const bool result = WaitForAckByte("WriteEEPROM", false, AckTimeout);
    Progress(100);
    Status("Uploading eeprom Complete!");
    return result;
}

// A version with the extended EEPROM reads 1,024 bytes with a 2-second block timeout. Other
// versions read DatabaseEepromSizeOld bytes in one reply.
bool tTRNComms::DownloadDatabaseEeprom(const std::string& filepath) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    const bool extended = IsExtendedDatabaseEeprom(GetTopLevelVersion());
    uint8_t block[EepromBlockSize];
    if (extended) {
        DebugOutput("DownloadDatabaseEeprom1024() = " + filepath, false);
        return ReceiveEeprom1024(filepath, BlockTimeout);
    }
    DebugOutput("DownloadDatabaseEeprom() = " + filepath, false);
    std::ofstream out = CreateImage(filepath);
    Status("Downloading Eeprom");
    Progress(0);
    SendByte(CmdReadEEPROM);
    bool result = false;
    // On success the file is closed before the acknowledge, so write errors surface first. On
    // timeout the created file stays empty and false is returned.
    if (WaitForBytes(DatabaseEepromSizeOld, OldEepromTimeout, "ReadEEPROM", false)) {
        ReadBytes(block, DatabaseEepromSizeOld);
        WriteImage(out, block, DatabaseEepromSizeOld, filepath);
        CloseImage(out, filepath);
        result = WaitForAckByte("ReadEEPROM", false, AckTimeout);
    }
    CloseImage(out, filepath);
    Progress(100);
    Status("Downloading Eeprom Complete!");
    return result;
}

// Opens no channel frame: both callers hold one while this runs. Bytes past DatabaseEepromSize are
// ignored. All 32 blocks are sent before the single acknowledge.
bool tTRNComms::SendEeprom1024(const std::string& filepath) {
    std::ifstream in = OpenImageForReading(filepath);
    uint8_t image[DatabaseEepromSize];
    ReadImage(in, image, DatabaseEepromSize, filepath);
    in.close();
    Status("Uploading Eeprom1024");
    Progress(0);
    SendByte(CmdWriteEEPROMex);
    for (int i = 1; i <= EepromBlocks; ++i) {
        SendBytes(image + (i - 1) * EepromBlockSize, EepromBlockSize);
        Progress(RoundHalfEven(int64_t(i) * 100, EepromBlocks));
        Status("Uploading Eeprom1024... " + OneDecimalPercent(i, EepromBlocks) + "%");
    }
    const bool result = WaitForAckByte("WriteEEPROMex", false, AckTimeout);
    Progress(100);
    Status("Uploading eeprom1024 Complete!");
    return result;
}

// The per-block timeout comes from the caller: 1 second from DownloadDatabaseEeprom1024 and 2
// seconds from DownloadDatabaseEeprom. Progress and status update after every block.
bool tTRNComms::ReceiveEeprom1024(const std::string& filepath, int BlockTimeoutSecs) {
    uint8_t block[EepromBlockSize];
    std::ofstream out = CreateImage(filepath);
    Status("Downloading Eeprom1024");
    Progress(0);
    SendByte(CmdReadEEPROMex);
    for (int i = 1; i <= EepromBlocks; ++i) {
        if (!WaitForBytes(EepromBlockSize, BlockTimeoutSecs, "ReadEEPROMex", false)) break;
        ReadBytes(block, EepromBlockSize);
        WriteImage(out, block, EepromBlockSize, filepath);
        Progress(RoundHalfEven(int64_t(i) * 100, EepromBlocks));
        Status("Downloading Eeprom1024... " + OneDecimalPercent(i, EepromBlocks) + "%");
    }
    CloseImage(out, filepath);
    bool result = false;
    // A stopped transfer skips the acknowledge and returns false.
    if (FIsVelCommsOK) result = WaitForAckByte("ReadEEPROMex", false, AckTimeout);
    Progress(100);
    Status("Downloading Eeprom1024 Complete!");
    return result;
}
