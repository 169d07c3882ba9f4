// The maker's ARM-based instrument: its single-channel FTDI chip's CBUS lines put the ARM into its
// serial boot mode, a new boot loader is uploaded to it, and its firmware takes text commands and
// files for its SD card.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "BrammUtils.h"
#include "ChannelBFrame.h"
#include "Clock.h"
#include "Crc32.h"
#include "D2XXUnit.h"
#include "TRNCommsUnit.h"

namespace {
// The mode argument of every Apply_USB_Bit_Mode call here. The first argument carries the CBUS
// line levels.
constexpr UCHAR CbusBitBang = 0x20;
constexpr UCHAR CbusRouteToArm = 0x44;       // CBUS2 driven high
constexpr UCHAR CbusResetInBootMode = 0x33;  // CBUS0 and CBUS1 driven high
constexpr UCHAR CbusBootModeRelease = 0x11;  // CBUS0 driven high, CBUS1 released
constexpr uint32_t BootBaudRate = 115200;
// The values handed to SetupFTDISerialProperties for the boot link. OneStopBit is 0 in that call's
// own encoding.
constexpr uint8_t EightDataBits = 8, OneStopBit = 0, NoParity = 0;
// The byte the ARM's boot mode sends to show it is ready.
constexpr uint8_t BootId = '5';
// Both uploads send data in pieces of this size. During a file upload, each full piece must be
// answered with 'A'.
constexpr size_t ChunkBytes = 4096;
constexpr int CommandReplySecs = 2, FileAckSecs = 5, FileReplySecs = 20;

// An empty file gives an empty vector. A file that cannot be opened throws instead.
std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) throw std::ios_base::failure("cannot open " + Path + " for reading");
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Eight upper-case hex digits, for example 4096 gives "00001000".
std::string Hex8(uint32_t Value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", Value);
    return text;
}

// One decimal place, for example 4096 of 10000 gives "41.0". A zero Total counts as 100.0, which
// avoids a division by zero on an empty transfer.
std::string Percent(size_t Done, size_t Total) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", Total ? 100.0 * double(Done) / double(Total) : 100.0);
    return text;
}

// The name after the last '/' or '\', for example "dir\a.bin" gives "a.bin". A path ending in a
// separator gives an empty name.
std::string FileNameOf(const std::string& Path) {
    const size_t slash = Path.find_last_of("/\\");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}
}  // namespace

// Sleeps 1 ms before each check, so even a byte already queued costs a millisecond. A TimeoutMs of
// 0 checks nothing and returns false.
bool tTRNComms::WaitForOneByte(int TimeoutMs, uint8_t& Byte) {
    const uint64_t start = Clock().NowMs();
    while (Clock().NowMs() - start < uint64_t(TimeoutMs)) {
        Clock().SleepMs(1);
        if (BytesAvailable(1)) {
            Byte = ReadByte();
            return true;
        }
    }
    return false;
}

// Each pass drains every queued byte, so the text returned can run past the line feed. On timeout,
// any partial text is dropped and the result is empty, exactly as when nothing came at all.
std::string tTRNComms::CollectArmReply(int TimeoutSecs) {
    std::string text;
    const uint64_t start = Clock().NowMs();
    while (Clock().NowMs() - start < uint64_t(TimeoutSecs) * 1000) {
        Clock().SleepMs(1);
        while (BytesAvailable(1)) text += char(ReadByte());
        if (text.find('\n') != std::string::npos) return text;
    }
    return "";
}

std::string tTRNComms::ReadTopVersionFromBinFile(const std::string& filepath) {
    std::ifstream in(filepath, std::ios::binary);
    if (!in) throw std::ios_base::failure("cannot open " + filepath + " for reading");
    in.exceptions(std::ios::badbit);
    uint8_t b[4] = {};
    in.seekg(64);
    in.read(reinterpret_cast<char*>(b), 4);
    // A file that ends before its version has none to give: a read error, not version 0.0.0.0.
    if (in.gcount() != 4) throw std::ios_base::failure("cannot read the version of " + filepath);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

void tTRNComms::FlipToARM() {
    const tChannelBFrame link(*this, tChannelBFrame::ArmBySerial);
    if (!link.Ready) return;
    DebugOutput("Flipping FTDI to arm", false);
    (void)Apply_USB_Bit_Mode(CbusRouteToArm, CbusBitBang);
    Clock().SleepMs(100);
    DebugOutput("End of Flipping FTDI to arm by BitMode", false);
}

bool tTRNComms::ChangeToArmServiceMode() {
    const tChannelBFrame link(*this, tChannelBFrame::ArmBySerial);
    if (!link.Ready) return false;
    DebugOutput("Changing to arm service mode", false);
    // The boot baud rate is set and the pipes flushed before the reset lines move. That way the
    // boot ID the ARM sends after release is read at the right speed and not mixed with older
    // bytes.
    SetupFTDISerialProperties(BootBaudRate, EightDataBits, OneStopBit, NoParity);
    FlushUSBPipes();
    (void)Apply_USB_Bit_Mode(CbusResetInBootMode, CbusBitBang);
    // The reset pattern is held for one second before CBUS1 is released. The ID must then come
    // within a further second.
    Clock().SleepMs(1000);
    (void)Apply_USB_Bit_Mode(CbusBootModeRelease, CbusBitBang);
    DebugOutput("Waiting for Boot ID of 5...", false);
    uint8_t id = 0;
    if (!WaitForOneByte(1000, id)) return false;
    DebugOutput("Boot ID received = " + std::to_string(id), false);
    if (id != BootId) {
        DebugOutput("Error in Boot ID received!", false);
        return false;
    }
    DebugOutput("Boot ID correctly received", false);
    return true;
}

bool tTRNComms::LoadARMBootLoaderCode(const std::string& filepath) {
    // The file is checked before the frame is built, so a missing file leaves the link untouched.
    if (FileSizeByName(filepath) < 0) return false;
    const tChannelBFrame link(*this, tChannelBFrame::ArmBySerial);
    if (!link.Ready) return false;
    const std::vector<uint8_t> code = ReadFileBytes(filepath);
    auto step = [&](const std::string& Text) {
        DebugOutput(Text, false);
        Status(Text);
    };
    // Each reply is one byte that must come within its wait and be the one expected.
    auto expect = [&](int TimeoutMs, uint8_t Wanted, const std::string& Wrong) {
        uint8_t byte = 0;
        if (!WaitForOneByte(TimeoutMs, byte)) {
            step("Byte not received!");
            return false;
        }
        if (byte != Wanted) {
            step(Wrong + std::to_string(byte));
            return false;
        }
        return true;
    };
    // Sends the word least significant byte first: 0x00001234 goes out as 34 12 00 00.
    auto sendWord = [&](uint32_t Value) {
        const uint8_t bytes[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16),
                                  uint8_t(Value >> 24)};
        SendBytes(bytes, 4);
    };

    // The handshake runs: 'A' is answered by '5', then "U3" by 'R'. Next come the start address 0
    // and the code size as words, then the code with no per-piece answer. Finally 'S' must arrive
    // within 10 s.
    FlushUSBPipes();
    DebugOutput("Starting new bootloader code logic", false);
    step("'A' written to device");
    SendByte('A');
    step("Waiting for Boot ID...");
    if (!expect(1000, BootId, "Boot ID error! Byte received =")) return false;
    step("Boot ID '5' received");
    step("'U' written to device");
    SendByte('U');
    step("'3' written to device");
    SendByte('3');
    step("Waiting for 'R' return byte");
    if (!expect(1000, 'R', "Byte Error! Expecting 'R', received ")) return false;
    step("Received 'R' return byte");
    step("Sending start address");
    sendWord(0);
    step("Sending Code Size");
    sendWord(uint32_t(code.size()));
    step("Sending code itself");
    Status("Uploading Bootloader... 0%");
    // A 10000-byte image goes as 4096, 4096 and 1808 bytes, reporting progress 41, 82 and 100. An
    // empty image sends no code and reports no progress.
    for (size_t at = 0; at < code.size(); at += ChunkBytes) {
        const size_t n = std::min(ChunkBytes, code.size() - at);
        SendBytes(code.data() + at, DWORD(n));
        Status("Uploading Bootloader... " + Percent(at + n, code.size()) + "%");
        Progress(int(std::lround(100.0 * double(at + n) / double(code.size()))));
    }
    step("Waiting for 'S' return byte");
    if (!expect(10000, 'S', "Byte Error! Expecting 'S', received ")) return false;
    DebugOutput("Received 'S' return byte", false);
    step("Bootloader new code uploaded and restarted successfully");
    return true;
}

bool tTRNComms::ARMSendCommand(const std::string& CmdTxt, std::string& rspExpected, bool CheckRsp) {
    const tChannelBFrame link(*this, tChannelBFrame::ArmBySerial);
    if (!link.Ready) return false;
    FlushUSBPipes();
    DebugOutput("Sending ARM command: " + CmdTxt, true);
    Status("Sending ARM command: " + CmdTxt);
    // The text goes out unchanged, so the caller must supply any line terminator the firmware
    // needs.
    for (char c : CmdTxt) SendByte(uint8_t(c));
    const std::string text = CollectArmReply(CommandReplySecs);
    if (text.empty()) {
        DebugOutput("Timeout, no response from device!", true);
        Status("Timeout, no response from device!");
        return false;
    }
    DebugOutput("Response txt: " + text, true);
    // With CheckRsp, the whole reply, line ending included, must equal rspExpected. Without it,
    // any reply counts unless it contains "NO COMMAND". Either way rspExpected is then overwritten
    // with the reply, but not on a timeout.
    const bool result = CheckRsp ? text == rspExpected : text.find("NO COMMAND") == std::string::npos;
    rspExpected = text;
    if (result) {
        DebugOutput("ARM command successful", true);
        Status("ARM command successful. Response Txt: " + text);
    } else {
        DebugOutput("ARM command failed", true);
        Status("ARM command failed!. Response Txt: " + text);
    }
    return result;
}

bool tTRNComms::ARMSendFile(const std::string& filepath, std::string& response, const std::string& DirName,
                            bool IncludeDirName) {
    // Cleared first, so every failure before a reply arrives leaves response empty.
    response.clear();
    tChannelBFrame link(*this, tChannelBFrame::ArmBySerial);
    if (!link.Ready) return false;
    FlushUSBPipes();
    const std::vector<uint8_t> data = ReadFileBytes(filepath);
    std::string remote = FileNameOf(filepath);
    if (IncludeDirName)
        remote = (DirName.empty() || DirName.back() != '\\' ? DirName + "\\" : DirName) + remote;

    // For a 4096-byte file the command reads "F name 00001000 " followed by the CRC-32 in eight
    // hex digits and a carriage return.
    const std::string command =
        "F " + remote + " " + Hex8(uint32_t(data.size())) + " " + Hex8(Crc32(data)) + "\r";
    DebugOutput("Sending ARM file upload command: " + command, true);
    for (char c : command) SendByte(uint8_t(c));
    Clock().SleepMs(100);
    Status("Uploading File to SD Card... " + remote + "... 0%");
    DebugOutput("Starting ARM file binary transfer...", true);

    for (size_t at = 0; at < data.size(); at += ChunkBytes) {
        const size_t n = std::min(ChunkBytes, data.size() - at);
        SendBytes(data.data() + at, DWORD(n));
        // Only full pieces wait for the 'A'. A short last piece is sent unanswered, but the last
        // piece of a file that is an exact multiple of 4096 bytes is still answered.
        if (n == ChunkBytes) {
            uint8_t ack = 0;
            const bool got = WaitForOneByte(FileAckSecs * 1000, ack);
            if (!got || ack != 'A') {
                // The count includes the piece that was not acknowledged. When no byte came at
                // all, the logged Ack is 0.
                const std::string sent = std::to_string(at + n);
                DebugOutput(
                    "Ack error in sending SD file! BytesWritten = " + sent + ", Ack = " + std::to_string(ack),
                    true);
                Status("Ack error in sending SD file! BytesWritten = " + sent);
                // The instrument is left waiting for the rest of the file: the link stays as it is.
                link.KeepOpen();
                return false;
            }
        }
        Status("Uploading File To SD Card... " + remote + "... " + Percent(at + n, data.size()) + "%");
        Progress(int(std::lround(100.0 * double(at + n) / double(data.size()))));
    }

    DebugOutput("end of file binary transfer...", true);
    const std::string text = CollectArmReply(FileReplySecs);
    if (text.empty()) {
        DebugOutput("Timeout, no response from device!", true);
        Status("Timeout, no response from device!");
        return false;
    }
    response = text;
    DebugOutput("Response txt: " + text, true);
    // Success only needs "OK\r\n" somewhere in the reply. The three FAIL texts below are logged
    // only on an exact match, and any other reply still returns false.
    if (text.find("OK\r\n") != std::string::npos) {
        DebugOutput("ARM file upload successful", true);
        Status("ARM file upload successful");
        return true;
    }
    if (text == "FAIL F\r\n") DebugOutput("Cannot create file on SD card!", true);
    if (text == "FAIL SD\r\n") DebugOutput("Cannot write data into created SD file!", true);
    if (text == "FAIL CRC\r\n") DebugOutput("Failed CRC checksum!", true);
    Status("Sending File TO SD failed!. Response Txt: " + text);
    return false;
}
