// The main PIC's further queries and settings: versions of each processor, probe and board data,
// the GSN, the clock and the database date, battery, screener and ODS values, the board ids, data
// records and the RFID pass-through. The update run uses none of them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BrammUtils.h"
#include "ChannelBFrame.h"
#include "MainPicCommands.h"
#include "ReversedHex.h"
#include "TRNCommsUnit.h"

namespace {

constexpr DWORD ProbeIdLength = 6, VersionLength = 7, ShortVersionBytes = 5, ScreenerIdLength = 3,
                StampLength = 4;
constexpr int GsnLength = 3;
constexpr int PcbIdFieldLength = 16;
const std::string Unavailable = "Unavailable";
const std::string NoBoard = "-";
const std::string NoBoardId(15, '\xFF');

// A version byte below "0" is a separator and stays a character; any other is a number from "0" up.
std::string VersionBytesText(const uint8_t* Bytes, DWORD Count) {
    std::string text;
    for (DWORD i = 0; i < Count; ++i) {
        if (Bytes[i] < '0')
            text.push_back(char(Bytes[i]));
        else
            text += std::to_string(Bytes[i] - '0');
    }
    return text;
}

uint32_t StampOf(const uint8_t* Bytes) {
    return uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
}

std::vector<uint8_t> StampBytes(uint32_t Stamp) {
    return {uint8_t(Stamp), uint8_t(Stamp >> 8), uint8_t(Stamp >> 16), uint8_t(Stamp >> 24)};
}

std::string DateLine(const std::string& Prefix, uint32_t Stamp) {
    const std::string text = PicTimeStampText(Stamp);
    return Prefix + (text.empty() ? "Corrupted" : text);
}

// A board id field: its text when, trimmed, it says something, else "-". A board other than the
// main board that has no id answers fifteen bytes of 255 (its unwritten memory) and nothing else.
std::string BoardId(const uint8_t* Field, bool MainBoard) {
    const std::string text(reinterpret_cast<const char*>(Field), PcbIdFieldLength);
    const std::string trimmed = TrimText(text);
    if (trimmed.empty()) return NoBoard;
    if (!MainBoard && trimmed == NoBoardId) return NoBoard;
    return text;
}

std::vector<uint8_t> AddressAndCount(uint16_t Address, uint8_t Count) {
    return {uint8_t(Address), uint8_t(Address >> 8), Count};
}

}  // namespace

std::string tTRNComms::GetProbeID() {
    std::string result = "No probe";
    tChannelBFrame frame(*this);
    if (!frame.Ready) return result;
    DebugOutput("GetProbeID()", false);
    SendByte(CmdProbeId);
    if (WaitForBytes(ProbeIdLength, 1, "ReadProbeID", true)) {
        uint8_t reply[ProbeIdLength] = {};
        ReadBytes(reply, ProbeIdLength);
        result = ReversedHex(reply, ProbeIdLength);
    }
    frame.Close();
    DebugOutput("  ProbeID = " + result, false);
    return result;
}

std::string tTRNComms::ShortVersionQuery(uint8_t Code, const std::string& Name, const std::string& EntryLine,
                                         const std::string& ResultPrefix, bool AllBytes) {
    std::string result;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return result;
    DebugOutput(EntryLine, false);
    SendByte(Code);
    std::string text;
    if (WaitForBytes(VersionLength, 3, Name, true)) {
        uint8_t reply[VersionLength] = {};
        ReadBytes(reply, VersionLength);
        text = VersionBytesText(reply, AllBytes ? VersionLength : ShortVersionBytes);
        if (WaitForAckByte(Name, true, 1)) result = text;
    }
    frame.Close();
    DebugOutput(ResultPrefix + text, false);
    return result;
}

std::string tTRNComms::GetMainPicVersion() {
    return ShortVersionQuery(CmdMainPicVersion, "SendVersionNumber", "GetMainPicVersionNumber()",
                             "  MainPicVersionNumber = ", false);
}
std::string tTRNComms::GetDatabaseVersion() {
    return ShortVersionQuery(CmdDatabaseVersion, "GetDatabaseVersion", "GetDatabasePicVersionNumber()",
                             "  DatabasePicVersionNumber = ", true);
}
std::string tTRNComms::GetGraphicsVersion() {
    return ShortVersionQuery(CmdGraphicsVersion, "GetGraphicsVersion", "GetGraphicsPicVersionNumber()",
                             "  GraphicsPicVersionNumber = ", false);
}
std::string tTRNComms::GetKeypadVersion() {
    return ShortVersionQuery(CmdKeypadVersion, "GetKeypadVersion", "GetKeypadVersion()",
                             "  KeypadVersion = ", false);
}
std::string tTRNComms::GetDosePicVersion() {
    return ShortVersionQuery(CmdDosePicVersion, "GetDosePicVersion", "GetDosePicVersion()",
                             "  DosePicVersion = ", false);
}

void tTRNComms::RunSelfTest() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("RunSelfTest()", false);
    (void)Exchange(CmdRunSelfTest, {}, nullptr, 0, 1, "Null");
}

void tTRNComms::ProbeOrPcbRead(uint8_t Code, const char* Line, const char* Name, uint8_t* data,
                               uint16_t address, uint8_t count) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput(Line, false);
    std::vector<uint8_t> reply(count);
    if (Exchange(Code, AddressAndCount(address, count), reply.data(), count, 1, Name))
        std::memcpy(data, reply.data(), count);
}

bool tTRNComms::ProbeOrPcbWrite(uint8_t Code, const char* Line, const char* Name, bool RaiseOnFail,
                                const uint8_t* data, uint16_t address, uint8_t count) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput(Line, false);
    const std::vector<uint8_t> head = AddressAndCount(address, count);
    std::vector<uint8_t> arguments(head.size() + count);
    std::copy(head.begin(), head.end(), arguments.begin());
    std::copy_n(data, count, arguments.begin() + long(head.size()));
    const bool result = Exchange(Code, arguments, nullptr, 0, 1, Name, RaiseOnFail);
    return result;
}

void tTRNComms::GetProbeData(uint8_t* data, uint16_t address, uint8_t count) {
    ProbeOrPcbRead(CmdReadProbeData, "GetProbeData()", "ReadProbeIDData", data, address, count);
}
void tTRNComms::StoreProbeData(const uint8_t* data, uint16_t address, uint8_t count) {
    (void)ProbeOrPcbWrite(CmdWriteProbeData, "StoreProbeData()", "WriteProbeIDData", true, data, address,
                          count);
}
void tTRNComms::GetPCBData(uint8_t* data, uint16_t address, uint8_t count) {
    ProbeOrPcbRead(CmdReadPCBData, "GetPCBData()", "ReadPCBIDData", data, address, count);
}
bool tTRNComms::StorePCBData(const uint8_t* data, uint16_t address, uint8_t count) {
    return ProbeOrPcbWrite(CmdWritePCBData, "StorePCBdata()", "WritePCBIDData", false, data, address, count);
}

bool tTRNComms::SetGSN(const std::string& NewGSN) {
    if (NewGSN.size() != size_t(GsnLength)) return false;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("SetGSN()", false);
    const bool result = Exchange(CmdSetGsn, {uint8_t(NewGSN[0]), uint8_t(NewGSN[1]), uint8_t(NewGSN[2])},
                                 nullptr, 0, 1, "SetGSN");
    return result;
}

tPCDateTime tTRNComms::GetDate() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetDate()", false);
    uint8_t reply[StampLength] = {};
    const bool ok = Exchange(CmdReadDateTime, {}, reply, StampLength, 1, "ReadDateTime");
    frame.Close();
    const uint32_t stamp = StampOf(reply);
    DebugOutput(DateLine("  Date() = ", stamp), false);
    return ok ? PCDateTimeFromPicTimeStamp(stamp) : 0;
}

void tTRNComms::SetDate(tPCDateTime NewDateTime) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("SetDate()", false);
    (void)Exchange(CmdWriteDateTime, StampBytes(PicTimeStampFromPCDateTime(NewDateTime)), nullptr, 0, 1,
                   "WriteDateTime");
    frame.Close();
    const std::string text = PCDateTimeText(NewDateTime);
    DebugOutput("  Date() = " + (text.empty() ? std::string("Corrupted") : text), false);
}

uint32_t tTRNComms::GetDataBaseDate() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetDatabaseDate()", false);
    uint8_t reply[StampLength] = {};
    const bool ok = Exchange(CmdReadDatabaseDate, {}, reply, StampLength, 1, "ReadDatabaseDateTime");
    frame.Close();
    const uint32_t stamp = StampOf(reply);
    DebugOutput(DateLine("  DatabaseDate() = ", stamp), false);
    return ok ? stamp : 0;
}

void tTRNComms::SetDataBaseDate(uint32_t NewDateTime) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("SetDatabaseDate()", false);
    (void)Exchange(CmdWriteDatabaseDate, StampBytes(NewDateTime), nullptr, 0, 1, "WriteDatabaseDateTime");
}

int tTRNComms::GetDatabaseStatus() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return -1;
    DebugOutput("GetDatabaseStatus()", false);
    uint8_t status = 0;
    const bool ok = Exchange(CmdDatabaseStatus, {}, &status, 1, 1, "GetDatabaseStatus");
    return ok ? status : -1;
}

int tTRNComms::GetChargePercentage() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetChargePercentage()", false);
    uint8_t charge = 0;
    const int result = Exchange(CmdChargePercentage, {}, &charge, 1, 2, "GetChargePercentage") ? charge : 0;
    frame.Close();
    DebugOutput("  ChargePercentage=" + std::to_string(result) + "%", false);
    return result;
}

double tTRNComms::GetBatteryVolts() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetBatteryVoltage()", false);
    uint8_t tenths = 0;
    const double result = Exchange(CmdBatteryVolts, {}, &tenths, 1, 2, "GetBatteryVolts") ? tenths / 10.0 : 0;
    frame.Close();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", result);
    DebugOutput(std::string("  BatteryVoltage=") + text + "v", false);
    return result;
}

std::string tTRNComms::GetScreenerID() {
    std::string result;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return result;
    DebugOutput("GetScreenerID()", false);
    uint8_t reply[ScreenerIdLength] = {};
    std::string text;
    const bool ok = Exchange(CmdScreenerId, {}, reply, ScreenerIdLength, 1, "GetScreenerID");
    for (uint8_t b : reply)
        if (b >= '0') text.push_back(char(b));
    if (ok) result = text;
    frame.Close();
    DebugOutput("  ScreenerID = " + text, false);
    return result;
}

int tTRNComms::GetODSversion() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetODSversion()", false);
    FODSversion = 0;
    uint8_t version = 0;
    const bool ok = Exchange(CmdOdsVersion, {}, &version, 1, 2, "GetODSversion");
    FODSversion = version;
    return ok ? version : 0;
}

void tTRNComms::GetAllPCBIDs(tAllPCBRecord& AllPCBRecord) {
    AllPCBRecord = {Unavailable, Unavailable, Unavailable, Unavailable};
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("GetAllPCBIDs()", false);
    SendByte(CmdAllPcbIds);
    if (!PollForBytes(AllPcbIdsSize, 1)) {
        DebugOutput(
            "USB TimeOut Error! Command = GetAllPCBIDs, Num of expected bytes = 64, Timeout given = 1sec",
            true);
        (void)ReadByte();
    } else {
        uint8_t reply[AllPcbIdsSize] = {};
        ReadBytes(reply, AllPcbIdsSize);
        if (WaitForAckByte("GetAllPCBIDs", true, 1)) {
            AllPCBRecord.MainPCBID = BoardId(reply, true);
            AllPCBRecord.BatteryPCBID = BoardId(reply + PcbIdFieldLength, false);
            AllPCBRecord.KeypadPCBID = BoardId(reply + 2 * PcbIdFieldLength, false);
            AllPCBRecord.AnaloguePCBID = BoardId(reply + 3 * PcbIdFieldLength, false);
        }
    }
    frame.Close();
    DebugOutput("  GetAllPCBIDs: Main = " + AllPCBRecord.MainPCBID +
                    " Battery = " + AllPCBRecord.BatteryPCBID + " Keypad = " + AllPCBRecord.KeypadPCBID +
                    " Analogue = " + AllPCBRecord.AnaloguePCBID,
                false);
}

bool tTRNComms::GetCurrentDataRecord(uint8_t (&data)[DataRecordSize]) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("GetCurrentDataRecord()", false);
    const bool result = Exchange(CmdCurrentDataRecord, {}, data, DataRecordSize, 1, "GetCurrentDataRecord");
    return result;
}

void tTRNComms::GetBasicIODataRecord(uint8_t (&data)[DataRecordSize], uint8_t RecNum) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    (void)Exchange(CmdBasicIORecallRecord, {RecNum}, data, DataRecordSize, 1, "BasicIORecallRecord");
}

std::string tTRNComms::DoRFIDcommand(const std::string& command) {
    std::string result;
    // The length travels in one byte: a longer command would be cut and misread by the reader.
    if (command.empty() || command.size() > 255) return result;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return result;
    DebugOutput("DoRFIDcommand() = " + command, false);
    std::vector<uint8_t> message{CmdRfid, uint8_t(command.size())};
    message.insert(message.end(), command.begin(), command.end());
    SendBytes(message.data(), DWORD(message.size()));
    std::string text;
    if (WaitForBytes(1, 1, "RFIDcommand", true)) {
        (void)ReadByte();
        if (WaitForBytes(1, 1, "RFIDcommand_2", true)) {
            const uint8_t n = ReadByte();
            bool ok = true;
            if (n > 0) {
                ok = WaitForBytes(n, 1, "RFIDcommand_3", true);
                std::vector<uint8_t> chars(n);
                if (ok) ReadBytes(chars.data(), n);
                text.assign(chars.begin(), chars.end());
            }
            if (ok && FIsVelCommsOK && WaitForAckByte("RFIDcommand", true, 1)) result = text;
        }
    }
    frame.Close();
    DebugOutput("  DoRFIDcommand() Response = " + result, false);
    return result;
}

bool tTRNComms::IsDatabaseAlive() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("IsDatabaseAlive()", false);
    uint8_t alive = 0;
    const bool ok = Exchange(CmdIsDatabaseAlive, {}, &alive, 1, 3, "IsDatabaseAlive");
    frame.Close();
    DebugOutput("  IsDatabaseAlive = " + std::to_string(alive), false);
    return ok && alive == 1;
}

void tTRNComms::ResetKeypadPic() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("ResetKeypadPic()", false);
    uint8_t discarded[32];
    (void)Exchange(CmdKeypadReadConfig, {}, discarded, sizeof discarded, 1, "KeypadPicReadConfig");
}
