// The database processor's other operations: test count and fill level, the FRAM CRC check with
// its restore, erasing the whole database, the FRAM integrity test, wear and page-fill levels, and
// resetting the database EEPROM.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BrammUtils.h"
#include "ChannelBFrame.h"
#include "Clock.h"
#include "ElapsedText.h"
#include "LogTime.h"
#include "MainPicCommands.h"
#include "ProgressPercent.h"
#include "TRNCommsUnit.h"

namespace {

// Sleep between checks for the first reply byte in PollLongCheck, so the wait does not spin while
// the instrument works.
constexpr uint32_t LongCheckPollMs = 5;
// Limits in seconds for PollLongCheck. Past them the link is marked failed and an exception ends
// the call.
constexpr int CrcCheckSecs = 5, CrcRestoreSecs = 10, NukeSecs = 600, IntegritySecs = 10;
// Codes of the reply byte in the CRC check. CrcAllOk is compared with the first byte and
// CrcRestoredOk with the second byte, which is read only after CrcRestoring. So both being 0 is
// not a clash.
constexpr uint8_t CrcAllOk = 0, CrcRestoreImpossible = 1, CrcRestoring = 10, CrcRestoredOk = 0;
constexpr int LevelBlockSize = 32;
constexpr int WearLevelBlocks = WearLevelImageSize / LevelBlockSize;  // 1,024
constexpr int PageFillBlocks = PageFillImageSize / LevelBlockSize;    // 512
constexpr int LevelStatusEvery = 8;
constexpr int FlashPageBytes = 512;  // the data part of a page, against which the fill is counted

// Share of the time limit used, rounded to the nearest whole percent. For example, 2,500 ms
// against CrcCheckSecs 5 gives 2500 * 100 / 5000 = 50. It stays at or below 100, because
// PollLongCheck reports only while the elapsed time is within the limit.
int PercentOfLimit(uint64_t ElapsedMs, int LimitSecs) {
    return int(std::lround(double(ElapsedMs) * 100.0 / (LimitSecs * 1000.0)));
}

}  // namespace

// Waits for the first reply byte of a long-running command. Each round it checks the limit,
// reports the elapsed time, sleeps, then looks for a byte. On timeout it clears FIsVelCommsOK,
// logs, and throws EUSBCommsTimeoutException, so the callers' code after the call never runs.
void tTRNComms::PollLongCheck(int LimitSecs, const std::string& TimeoutName,
                              const std::function<void(uint64_t ElapsedMs)>& Report) {
    const uint64_t start = Clock().NowMs();
    for (;;) {
        const uint64_t elapsed = Clock().NowMs() - start;
        // The limit is checked before Report, so Report never sees a time beyond the limit.
        if (elapsed > uint64_t(LimitSecs) * 1000) {
            FIsVelCommsOK = false;
            DebugOutput("USB TimeOut Error! Command = " + TimeoutName +
                            ", Num of expected bytes = 1, Timeout given = " + std::to_string(LimitSecs) +
                            "sec",
                        true);
            DebugOutput("Pellar shut down due to timeout.", true);
            throw EUSBCommsTimeoutException(CommsStoppedMessage);
        }
        Report(elapsed);
        Clock().SleepMs(LongCheckPollMs);
        // The byte is only seen here, not consumed: the caller's ReadByte or WaitForAckByte reads
        // it next.
        if (BytesAvailable(1)) return;
    }
}

// The count arrives as two bytes, low byte first. For example, {0x2C, 0x01} gives 44 + 256 = 300.
// A frame that is not ready or a failed exchange also returns 0, which is the same value as an
// empty database.
int tTRNComms::GetTotalNumberOfTests() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetTotalNumberOfTests()", false);
    uint8_t reply[2] = {};
    const int count =
        Exchange(CmdTotalNumTests, {}, reply, 2, 1, "GetTotalNumTestData") ? reply[0] + 256 * reply[1] : 0;
    DebugOutput("  TotalNumberOfTests = " + std::to_string(count), false);
    return count;
}

int tTRNComms::GetFillPercentage() {
    int result = 0;
    {
        tChannelBFrame frame(*this);
        if (!frame.Ready) return 0;
        DebugOutput("GetFillPercentage()", false);
        uint8_t fill = 0;
        if (Exchange(CmdFillPercentage, {}, &fill, 1, 1, "GetFillPercentage")) result = fill;
    }
    DebugOutput("  FillPercentage=" + std::to_string(result) + "%", false);
    return result;
}

// Reads the old-size EEPROM image, sets only byte 0 to 0xFF, and writes the rest back as read. A
// failed read returns false before anything is written.
bool tTRNComms::ResetDatabaseEeprom() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("Download DB Eeprom 32 for reset()", false);
    uint8_t header[DatabaseEepromSizeOld] = {};
    if (!Exchange(CmdReadEEPROM, {}, header, DatabaseEepromSizeOld, 1, "ReadEEPROM", false)) return false;
    header[0] = 0xFF;
    DebugOutput("Upload DB Eeprom 32 for reset()", false);
    return Exchange(CmdWriteEEPROM, std::vector<uint8_t>(header, header + DatabaseEepromSizeOld), nullptr, 0,
                    1, "WriteEEPROM", false);
}

// Only checks that the file exists. SendEeprom1024 throws if the file holds fewer than
// DatabaseEepromSize bytes.
bool tTRNComms::UploadDatabaseEeprom1024(const std::string& filepath) {
    if (FileSizeByName(filepath) < 0) return false;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("UploadDatabaseEeprom1024() = " + filepath, false);
    return SendEeprom1024(filepath);
}

bool tTRNComms::DownloadDatabaseEeprom1024(const std::string& filepath) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("DownloadDatabaseEeprom1024() = " + filepath, false);
    return ReceiveEeprom1024(filepath, 1);
}

// Runs in two phases. The first byte gives the check result. If that byte is CrcRestoring, a
// second wait starts with progress back at 0, and its byte decides between RestoredOk and
// RestoreFailed. Any other first byte leaves CRCNotChecked.
tDB_CRCStatus tTRNComms::CheckAndRestoreDatabaseFRAM() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return CRCNotChecked;
    DebugOutput("CheckAndRestoreDatabaseFRAM()", false);
    SendByte(CmdCheckAndRestoreFram);
    PollLongCheck(CrcCheckSecs, "CheckAndRestoreDB",
                  [this](uint64_t Ms) { Progress(PercentOfLimit(Ms, CrcCheckSecs)); });
    tDB_CRCStatus status = CRCNotChecked;
    const uint8_t first = ReadByte();
    if (first == CrcAllOk) {
        status = AllOk;
    } else if (first == CrcRestoreImpossible) {
        status = RestoreImpossible;
    } else if (first == CrcRestoring) {
        PollLongCheck(CrcRestoreSecs, "CheckAndRestoreDB_2",
                      [this](uint64_t Ms) { Progress(PercentOfLimit(Ms, CrcRestoreSecs)); });
        status = ReadByte() == CrcRestoredOk ? RestoredOk : RestoreFailed;
    }
    // The closing acknowledge is awaited only while the link is flagged OK. Its result does not
    // change the returned status.
    if (FIsVelCommsOK) (void)WaitForAckByte("CheckAndRestoreDB", false, 2);
    return status;
}

// Waits up to ten minutes, showing the elapsed time as HH:MM:SS. The completion line is logged
// whatever the acknowledge returned.
void tTRNComms::NukeDB() {
    {
        tChannelBFrame frame(*this);
        if (!frame.Ready) return;
        DebugOutput("NukeDB()", false);
        SendByte(CmdNukeDatabase);
        PollLongCheck(NukeSecs, "NukeDB",
                      [this](uint64_t Ms) { Status("Waiting for Nuke to complete... " + ElapsedText(Ms)); });
        (void)WaitForAckByte("NukeDB", true, 1);
    }
    DebugOutput("  NukeDB() Completed", false);
}

bool tTRNComms::CheckFRAMDataIntegrity() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("CheckFRAMdataIntegrity()", false);
    SendByte(CmdCheckFramIntegrity);
    PollLongCheck(IntegritySecs, "CheckFRAMDataIntegrity",
                  [this](uint64_t Ms) { Status("Running FRAM integrity test... " + ElapsedText(Ms)); });
    // The byte that ends the wait is the verdict: anything but the acknowledge is a failed test,
    // which is the instrument's answer rather than a broken link.
    return WaitForAckByte("CheckFRAMDataIntegrity", false, 1);
}

// Fills data with 1,024 blocks of 32 bytes in address order. If a block does not arrive, the loop
// stops and leaves the rest of data as it was. Status updates every 8th block, 128 times in all.
void tTRNComms::ReadWearLevels(uint8_t (&data)[WearLevelImageSize]) {
    {
        tChannelBFrame frame(*this);
        if (!frame.Ready) return;
        DebugOutput("ReadWearLevels()", false);
        SendByte(CmdReadWearLevels);
        for (int i = 1; i <= WearLevelBlocks; ++i) {
            if (!WaitForBytes(LevelBlockSize, 1, "ReadWearLevels", true)) break;
            ReadBytes(data + (i - 1) * LevelBlockSize, LevelBlockSize);
            if (i % LevelStatusEvery == 0)
                Status("Downloading wear levels... " + OneDecimalPercent(i, WearLevelBlocks) + "%");
        }
        if (FIsVelCommsOK) (void)WaitForAckByte("ReadWearLevels", true, 1);
    }
    // Shown after an early stop too.
    Status("Downloading complete!");
}

// Level / 4 counts 8-byte units, dropping the two low bits, and zero units stands for a full
// 512-byte page. For example, Level 100 gives 200 bytes, 20000 / 512 = 39 remainder 32, so 39.
// Level 96 gives 192 bytes, exactly 37.5, so 38. Level 32 gives 64 bytes, exactly 12.5, so 12.
// Levels 0 to 3 give 100.
uint8_t tTRNComms::PageFillPercent(uint8_t Level) {
    int bytes = (Level / 4) * 8;
    if (bytes == 0) bytes = FlashPageBytes;
    // Halves go to the even neighbour.
    const int num = bytes * 100, whole = num / FlashPageBytes, rest = num % FlashPageBytes;
    const bool up = 2 * rest > FlashPageBytes || (2 * rest == FlashPageBytes && (whole & 1));
    return uint8_t(whole + (up ? 1 : 0));
}

// Reads 512 blocks of 32 bytes, then turns every byte of data into a page-fill percent. After an
// early stop this includes bytes that were not received.
void tTRNComms::GetPageFillLevels(uint8_t (&data)[PageFillImageSize]) {
    {
        tChannelBFrame frame(*this);
        if (!frame.Ready) return;
        DebugOutput("GetPageFillLevels()", false);
        SendByte(CmdPageFillLevels);
        for (int i = 1; i <= PageFillBlocks; ++i) {
            if (!WaitForBytes(LevelBlockSize, 1, "GetPageFillLevels", true)) break;
            ReadBytes(data + (i - 1) * LevelBlockSize, LevelBlockSize);
            if (i % LevelStatusEvery == 0) {
                Status("Downloading flash page fill levels... " + OneDecimalPercent(i, PageFillBlocks) + "%");
                // Whole percent of blocks received, for the progress bar. The status text carries
                // one decimal.
                Progress(RoundHalfEven(int64_t(i) * 100, PageFillBlocks));
            }
        }
        if (FIsVelCommsOK) (void)WaitForAckByte("GetPageFillLevels", true, 1);
    }
    for (uint8_t& level : data) level = PageFillPercent(level);
    Status("Downloading complete!");
}
