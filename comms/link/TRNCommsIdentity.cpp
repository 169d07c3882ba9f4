// Which instrument is connected and in what state its main PIC is: sign-on, PCB id, GSN,
// firmware versions, program state, PC master mode, ping, and the reset of all PICs.
#include <cstdio>

#include "BrammUtils.h"
#include "ChannelBFrame.h"
#include "Clock.h"
#include "MainPicCommands.h"
#include "ReversedHex.h"
#include "TRNCommsUnit.h"
#include "VersionText.h"

namespace {

constexpr uint8_t AckByte = MainPicAckByte;
// Reply lengths in bytes of the sign-on, PCB id, GSN, top-level version and all-versions commands.
constexpr DWORD SignOnLength = 7, PcbIdLength = 6, GsnLength = 3, TopLevelVersionLength = 7,
                AllVersionsLength = 32;
// Inclusive byte range kept from a GSN reply; bytes outside it are dropped.
constexpr uint8_t GsnLowest = '0', GsnHighest = 'z';

// Port A lines of the PIC resets: every output low holds every PIC in reset; the database PIC
// (0x0080) and line 0x0800 are released first, the main PIC (0x0008) last.
constexpr uint16_t ResetLinesMask = 0x08FB;
constexpr uint16_t ResetAllHeld = 0x0000;
constexpr uint16_t ResetOthersReleased = 0x0880;
constexpr uint16_t ResetAllReleased = 0x0888;
constexpr uint32_t ResetStepMs = 5;

// The version is at least 1.0.1.18, the first that knows the all-versions command.
bool KnowsAllVersions(const std::string& Version) {
    int n[4];
    for (int i = 0; i < 4; ++i) {
        const auto field = VersionField(Version, i + 1);
        if (!field) return false;  // not four numbers: taken as older
        n[i] = *field;
    }
    if (n[0] != 1) return n[0] > 1;
    if (n[1] != 0) return n[1] > 0;
    if (n[2] != 1) return n[2] > 1;
    return n[3] > 17;
}

std::string VersionText(const uint8_t* Group) {
    return std::to_string(Group[0]) + "." + std::to_string(Group[1]) + "." + std::to_string(Group[2]) + "." +
           std::to_string(Group[3]);
}

}  // namespace

// Opens the frame without the health test. The device is accepted only if the seven-byte reply
// contains the marker that matches the configured comms type: "TRNPic" for the Veltra USB type,
// "VL2ARM" for either ARM type. No acknowledge byte is awaited, and a timeout is logged without
// clearing FIsVelCommsOK or throwing.
bool tTRNComms::GetSignonMessage() {
    tChannelBFrame frame(*this, tChannelBFrame::WithoutHealthTest);
    if (!frame.Ready) return false;

    DebugOutput("GetSignonMessage()", false);
    SendByte(CmdSignOn);
    std::string text;
    bool result = false;
    if (!PollForBytes(SignOnLength, 1)) {
        DebugOutput(
            "USB TimeOut Error! Command = GetSignonMessage, Num of expected bytes = 7, Timeout given = 1 sec",
            true);
    } else {
        // Bytes are kept as characters unchanged. TrimText applies only to the copy used for the
        // search, and the logs show the raw text.
        for (DWORD i = 0; i < SignOnLength; ++i) text.push_back(char(ReadByte()));
        const std::string trimmed = TrimText(text);
        const bool pic =
            trimmed.find("TRNPic") != std::string::npos && FDeviceCommsType == CommsTypeVeltraUSB;
        const bool arm =
            trimmed.find("VL2ARM") != std::string::npos &&
            (FDeviceCommsType == CommsTypeSerialARM || FDeviceCommsType == CommsTypeFtdiSerialARM);
        result = pic || arm;
        if (!result)
            DebugOutput(
                "Error! Command = GetSignonMessage, Signon message does not contain TRNPic or VL2ARM. Text received = " +
                    text,
                true);
    }
    frame.Close();
    DebugOutput(result ? "  SignonMessage OK = " + text : "   SignonMessage Error = " + text, false);
    return result;
}

// Returns "No ID" when the frame is not Ready. The six id bytes go through ReversedHex, and no
// acknowledge byte is read afterwards. WaitForBytes is told to throw, so a timeout leaves by
// exception rather than by returning "No ID".
std::string tTRNComms::GetPCBID() {
    std::string result = "No ID";
    tChannelBFrame frame(*this);
    if (!frame.Ready) return result;
    DebugOutput("GetPCBID()", false);
    SendByte(CmdPcbId);
    if (WaitForBytes(PcbIdLength, 1, "ReadPCBID", true)) {
        uint8_t id[PcbIdLength];
        for (uint8_t& b : id) b = ReadByte();
        result = ReversedHex(id, PcbIdLength);
    }
    frame.Close();
    DebugOutput("  PCBID = " + result, false);
    return result;
}

// Returns empty when the frame is not Healthy, or when it is Healthy but not Ready. All three
// bytes are read, but any outside '0'..'z' is dropped, so the GSN may be shorter than three
// characters. The text is returned only after the acknowledge byte.
std::string tTRNComms::GetGSN() {
    std::string result;
    tChannelBFrame frame(*this);
    if (!frame.Healthy) return result;
    std::string text;
    if (frame.Ready) {
        DebugOutput("GetGSN()", false);
        SendByte(CmdGsn);
        (void)WaitForBytes(GsnLength, 1, "GetGSN", true);
        for (DWORD i = 0; i < GsnLength; ++i) {
            const uint8_t b = ReadByte();
            if (b >= GsnLowest && b <= GsnHighest) text.push_back(char(b));
        }
        if (WaitForAckByte("GetGSN", true, 1)) result = text;
        frame.Close();
    }
    DebugOutput("  GSN = " + text, false);
    return result;
}

std::string tTRNComms::GetTopLevelVersion() {
    std::string result;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return result;
    DebugOutput("GetTopLevelVersion()", false);
    SendByte(CmdTopLevelVersion);
    std::string text;
    if (WaitForBytes(TopLevelVersionLength, 3, "GetTopLevelVersion", true)) {
        for (DWORD i = 0; i < TopLevelVersionLength; ++i) {
            const uint8_t b = ReadByte();
            const bool dotPlace = i == 1 || i == 3 || i == 5;
            if (dotPlace && b == '.')
                text.push_back('.');
            else
                text += std::to_string(uint8_t(b - 48));
        }
        if (WaitForAckByte("GetTopLevelVersion", true, 1)) result = text;
    }
    frame.Close();
    DebugOutput("  TopLevelVersion = " + text, false);
    return result;
}

// All eight outputs are cleared first, so any early return leaves them empty. The top-level
// version is fetched first, and only a version that KnowsAllVersions accepts gets the 32-byte
// record: eight groups of four bytes, in the order of the parameters.
void tTRNComms::GetAllVersions(std::string& Project, std::string& MainPic, std::string& GraphicsPic,
                               std::string& GraphicsFram, std::string& DatabasePic, std::string& DosePic,
                               std::string& Dsp, std::string& KeypadPic) {
    std::string* results[] = {&Project,     &MainPic, &GraphicsPic, &GraphicsFram,
                              &DatabasePic, &DosePic, &Dsp,         &KeypadPic};
    for (auto* r : results) r->clear();
    tChannelBFrame frame(*this);
    if (!frame.Healthy) return;
    std::string topLevel;
    if (frame.Ready) {
        topLevel = GetTopLevelVersion();  // finds the channel open, so leaves it open
        if (KnowsAllVersions(topLevel)) {
            DebugOutput("GetAllVersions()", false);
            SendByte(CmdAllVersions);
            (void)WaitForBytes(AllVersionsLength, 3, "GetAllVersions", true);
            uint8_t record[AllVersionsLength] = {};
            ReadBytes(record, AllVersionsLength);
            if (WaitForAckByte("GetAllVersions", true, 1)) {
                for (int i = 0; i < 8; ++i) *results[i] = VersionText(record + 4 * i);
                // The database PIC group, bytes 16 to 19, is also kept as one big-endian number,
                // so bytes 1, 2, 3, 4 give 0x01020304.
                FDatabaseVersion = (uint32_t(record[16]) << 24) | (uint32_t(record[17]) << 16) |
                                   (uint32_t(record[18]) << 8) | record[19];
            }
        }
        frame.Close();
    }
    DebugOutput("  GetAllVersions = " + topLevel, false);
}

// Returns the single state byte only after its acknowledge, and 0 when the frame is not Ready.
// Timeouts and a bad acknowledge throw, since RaiseOnFail is true.
int tTRNComms::GetMainPicProgramState() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetProgramState()", false);
    SendByte(CmdProgramState);
    int result = 0;
    if (WaitForBytes(1, 2, "GetProgramState", true)) {
        const int state = ReadByte();
        DebugOutput("  ProgramState=" + std::to_string(state), false);
        if (WaitForAckByte("GetProgramState", true, 1)) result = state;
    }
    return result;
}

// Any YesNo other than 1 sends 0 and is logged as "false". The acknowledge is awaited for up to
// two seconds and throws on failure.
void tTRNComms::SetMainPicPCMasterMode(int YesNo) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    const std::string word = YesNo == 1 ? "true" : "false";
    DebugOutput("SetPCMasterMode(" + word + ")", false);
    SendByte(CmdPCMasterMode);
    SendByte(YesNo == 1 ? 1 : 0);
    (void)WaitForAckByte("SetPCMasterMode_" + word, true, 2);
}

// Times the round trip from just before the ping byte is sent to just after the reply is read.
// Only an acknowledge byte counts as success. Both outcomes are always logged, and unlike the
// other commands a failure neither clears FIsVelCommsOK nor throws.
bool tTRNComms::PingMilliSeconds(uint8_t TimeOutSecs) {
    const uint64_t ticksPerMs = HighResolutionFrequency / 1000;
    tChannelBFrame frame(*this, tChannelBFrame::WithoutHealthTest);
    if (!frame.Ready) return false;

    const uint64_t start = Clock().NowUs();
    SendByte(CmdPing);
    bool result = false;
    if (!PollForBytes(1, TimeOutSecs)) {
        DebugOutput(
            "USB TimeOut Error! Command = PingMilliSeconds B, Num of expected bytes = 1, Timeout given = 1 sec",
            true);
    } else {
        const uint8_t b = ReadByte();
        const uint64_t end = Clock().NowUs();
        char time[32];
        // The NowUs difference is divided by HighResolutionFrequency / 1000 and printed with one
        // decimal place.
        std::snprintf(time, sizeof time, "%.1f", double(end - start) / double(ticksPerMs));
        if (b == AckByte) {
            result = true;
            DebugOutput(std::string("Ping Time = ") + time + "ms", true);
        } else {
            DebugOutput("Error in reading AckByte! Command = PingMilliSeconds, Byte = " + std::to_string(b) +
                            ", Timeout secs = " + std::to_string(TimeOutSecs) + ", Ping Time = " + time +
                            "ms",
                        true);
        }
    }
    return result;
}

// Drives the reset lines through the port A device in SPI mode, not through the data channel. All
// lines are held, then after 5 ms the others are released, then after another 5 ms the main PIC,
// so it starts last. Nothing happens if the SPI-mode init fails, and the port is closed at the
// end.
void tTRNComms::ResetAllPics() {
    if (!USBSPIcomms->InitUSBdeviceToSPImode("", int32_t(FDevicePortAIndex))) return;
    DebugOutput("InitUSB to SPI mode", false);
    DebugOutput("  ResetAllPics()", false);
    USBSPIcomms->SetOutputWord(ResetAllHeld, ResetLinesMask);
    Clock().SleepMs(ResetStepMs);
    USBSPIcomms->SetOutputWord(ResetOthersReleased, ResetLinesMask);
    Clock().SleepMs(ResetStepMs);
    USBSPIcomms->SetOutputWord(ResetAllReleased, ResetLinesMask);
    USBSPIcomms->ClosePort();
    DebugOutput("  CloseUSB (SPI mode)", false);
}
