// Patients and tests one record at a time: added, looked up, walked through by name and ID, read
// with their data blocks, the sort order, the date of the most recent test, and deleting every
// patient. Records cross the link as their bytes; older database firmware takes a shorter patient
// record.
#include <algorithm>
#include <cstring>

#include "BrammUtils.h"
#include "ChannelBFrame.h"
#include "D2XXUnit.h"
#include "MainPicCommands.h"
#include "TRNCommsUnit.h"

namespace {

// Database PIC firmware whose release (the version's fourth field) is above this keeps the whole
// patient record.
constexpr uint32_t LastShortRecordRelease = 20;
// CountLength is the size of the 16-bit little-endian counts and positions; StampLength is the
// size of the PIC time stamp.
constexpr DWORD CountLength = 2, StampLength = 4;
// SetSortOrder accepts 0 to HighestSortOrder and sends 0 for anything else.
constexpr int HighestSortOrder = 2;

// Records cross the link as their in-memory bytes, so the struct layouts must match what the
// firmware sends and expects byte for byte.
const uint8_t* BytesOf(const tPatientRecord& R) {
    return reinterpret_cast<const uint8_t*>(&R);
}
uint8_t* BytesOf(tPatientRecord& R) {
    return reinterpret_cast<uint8_t*>(&R);
}
const uint8_t* BytesOf(const tTestDataRecord& R) {
    return reinterpret_cast<const uint8_t*>(&R);
}
uint8_t* BytesOf(tTestDataRecord& R) {
    return reinterpret_cast<uint8_t*>(&R);
}

// Zero bytes, then each non-empty text's low bytes cut to its field.
void PutText(std::vector<uint8_t>& Record, size_t At, size_t Size, const std::string& Text) {
    // The zeros come from the caller's freshly made record. Text longer than the field is cut at
    // Size bytes, and text exactly Size bytes long leaves no zero after it.
    for (size_t i = 0; i < Size && i < Text.size(); ++i) Record[At + i] = uint8_t(Text[i]);
}

// Layout: the name at offset 0 and the ID at SearchNameSize, each zero-padded.
std::vector<uint8_t> SearchRecord(const std::string& Name, const std::string& ID) {
    std::vector<uint8_t> record(SearchRecordSize, 0);
    PutText(record, 0, SearchNameSize, Name);
    PutText(record, SearchNameSize, SearchIDSize, ID);
    return record;
}

// The same name and ID as a search record, followed by the test's file name at SearchRecordSize.
std::vector<uint8_t> TestRequestRecord(const std::string& Name, const std::string& ID,
                                       const std::string& FileName) {
    std::vector<uint8_t> record(TestRequestRecordSize, 0);
    PutText(record, 0, SearchNameSize, Name);
    PutText(record, SearchNameSize, SearchIDSize, ID);
    PutText(record, SearchRecordSize, TestRecordFileNameSize, FileName);
    return record;
}

// Text ends at the first zero byte or after Size bytes, whichever comes first, so a full field
// with no zero gives all Size bytes.
std::string FieldText(const uint8_t* Field, int Size) {
    const int length = int(std::find(Field, Field + Size, 0) - Field);
    return AnsiBufferToString(Field, length);
}

// Little-endian 16-bit value: {0x2C, 0x01} gives 300.
int Word(const uint8_t* At) {
    return At[0] + 256 * At[1];
}

}  // namespace

// Compares only FDatabaseVersion's low byte with 20: 21 selects the full record and 20 the old
// one. While the version is unknown (0), the old form is chosen, which is why the searches call
// ReadDatabaseVersionIfUnknown first.
int tTRNComms::PatientLinkSize() const {
    return (FDatabaseVersion & 0xFF) > LastShortRecordRelease ? PatientRecordLinkSize
                                                              : PatientRecordLinkSizeOld;
}

// The old form is the record's head followed by everything after the risks tail; the bytes of the
// risks tail are left out.
void tTRNComms::SendPatientRecord(const tPatientRecord& Patient) {
    const uint8_t* bytes = BytesOf(Patient);
    if (PatientLinkSize() == PatientRecordLinkSize) {
        SendBytes(bytes, PatientRecordLinkSize);
        return;
    }
    uint8_t old[PatientRecordLinkSizeOld];
    std::memcpy(old, bytes, PatientRecordOldHead);
    std::memcpy(old + PatientRecordOldHead, bytes + PatientRecordRisksTailOffset + PatientRecordRisksTailSize,
                PatientRecordLinkSizeOld - PatientRecordOldHead);
    SendBytes(old, PatientRecordLinkSizeOld);
}

// Reads one patient record in the link's form into ThisPatient; the older form leaves Risks 10 to 14 zero.
bool tTRNComms::ReadPatientReply(const std::string& Name, int WaitSecs, tPatientRecord& ThisPatient) {
    const int size = PatientLinkSize();
    // If the reply does not arrive, it returns false and ThisPatient is left as it was.
    if (!WaitForBytes(DWORD(size), WaitSecs, Name, true)) return false;
    // The buffer is sized for the full form so that one buffer serves both forms.
    uint8_t reply[PatientRecordLinkSize] = {};
    ReadBytes(reply, DWORD(size));
    uint8_t* out = BytesOf(ThisPatient);
    if (size == PatientRecordLinkSize) {
        std::memcpy(out, reply, PatientRecordLinkSize);
    } else {
        std::memcpy(out, reply, PatientRecordOldHead);
        std::memset(out + PatientRecordRisksTailOffset, 0, PatientRecordRisksTailSize);
        std::memcpy(out + PatientRecordRisksTailOffset + PatientRecordRisksTailSize,
                    reply + PatientRecordOldHead, PatientRecordLinkSizeOld - PatientRecordOldHead);
    }
    return true;
}

// Command byte, then the record in the form this firmware takes. The ack's result is discarded, so
// the caller learns of a failure only through the link's state.
void tTRNComms::AddPatient(const tPatientRecord& NewPatient) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("AddNewPatient()", false);
    SendByte(CmdAddPatient);
    SendPatientRecord(NewPatient);
    (void)WaitForAckByte("AddPatient", true, 1);
}

// Order on the link: command, patient record, test record, the block's length as two little-endian
// bytes, then the block. Lengths outside 0 to MaxTestDataBlobSize are refused before anything is
// sent.
bool tTRNComms::AddTestData(const tPatientRecord& Patient, const tTestDataRecord& NewTestData,
                            const uint8_t* Blob, int SizeOfBlob) {
    if (SizeOfBlob < 0 || SizeOfBlob > MaxTestDataBlobSize) return false;
    // The block travels in one write, and the link takes at most its transmit buffer in one: a
    // longer block would leave the instrument with the header, waiting for bytes that never come.
    if (size_t(SizeOfBlob) > USBOutBufferSize) {
        DebugOutput("Error! Command = AddTestData, data block of " + std::to_string(SizeOfBlob) +
                        " bytes is longer than the link's buffer of " + std::to_string(USBOutBufferSize) +
                        " bytes; nothing sent",
                    true);
        return false;
    }
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("AddNewTestData()", false);
    SendByte(CmdAddTestData);
    SendPatientRecord(Patient);
    SendBytes(BytesOf(NewTestData), TestDataRecordLinkSize);
    // A SizeOfBlob of 300 goes out as {0x2C, 0x01}.
    const uint8_t length[2] = {uint8_t(SizeOfBlob), uint8_t(SizeOfBlob >> 8)};
    SendBytes(length, 2);
    if (SizeOfBlob > 0) SendBytes(Blob, DWORD(SizeOfBlob));
    return WaitForAckByte("AddTestData", true, 1);
}

// The record that comes back is read and discarded. The result is true only when the ack arrives
// and the leading flag is nonzero.
bool tTRNComms::DoesPatientExist(const uint8_t (&ThisPatient)[SearchRecordSize]) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("DoesPatientExist()", false);
    SendByte(CmdDoesPatientExist);
    SendBytes(ThisPatient, SearchRecordSize);
    // The flag and the record in the form this firmware sends: waiting for the longer form's 140
    // bytes would never end on older firmware.
    const DWORD replyLength = 1 + DWORD(PatientLinkSize());
    std::vector<uint8_t> reply(replyLength);
    if (!WaitForBytes(replyLength, 2, "DoesPatientExist", true)) return false;
    ReadBytes(reply.data(), replyLength);
    return WaitForAckByte("DoesPatientExist", true, 1) && reply[0] != 0;
}

// The search record is built from the full name and ID, and the reply lands in ThisPatient. The
// ack is awaited only after a record was read and the link is still up.
void tTRNComms::GetPatient(const std::string& FullName, const std::string& FullID,
                           tPatientRecord& ThisPatient) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("GetPatient()", false);
    SendByte(CmdGetPatient);
    const std::vector<uint8_t> search = SearchRecord(FullName, FullID);
    SendBytes(search.data(), DWORD(search.size()));
    tPatientRecord& target = ThisPatient;
    if (ReadPatientReply("GetPatient", 3, target) && FIsVelCommsOK)
        (void)WaitForAckByte("GetPatient", true, 1);
}

// Same exchange as GetPatient, but the command carries no search record.
void tTRNComms::GetCurrentPatient(tPatientRecord& ThisPatient) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("GetCurrentPatient()", false);
    SendByte(CmdCurrentPatient);
    if (ReadPatientReply("GetCurrentPatient", 3, ThisPatient) && FIsVelCommsOK)
        (void)WaitForAckByte("GetCurrentPatient", true, 1);
}

// Sequence: request, test record, 16-bit block length, block, ack. SizeOfBlob is cleared first, so
// any early return reports an empty block. Blob must hold BlobCapacity bytes.
bool tTRNComms::GetTestData(const std::string& FullName, const std::string& FullID,
                            const std::string& FileName, tTestDataRecord& ThisTestData, uint8_t* Blob,
                            int BlobCapacity, int& SizeOfBlob) {
    SizeOfBlob = 0;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("GetTestData()", false);
    SendByte(CmdGetTestData);
    const std::vector<uint8_t> request = TestRequestRecord(FullName, FullID, FileName);
    SendBytes(request.data(), DWORD(request.size()));
    if (!WaitForBytes(TestDataRecordLinkSize, 3, "GetTestData", true)) return false;
    ReadBytes(BytesOf(ThisTestData), TestDataRecordLinkSize);
    if (!WaitForBytes(CountLength, 3, "GetTestData_2", true)) return false;
    uint8_t length[CountLength] = {};
    ReadBytes(length, CountLength);
    const int announced = Word(length);
    // The instrument's word decides how many bytes come, the caller's buffer how many fit: a longer
    // block is refused, and the link with its unread bytes is not trusted again.
    if (announced > BlobCapacity) {
        // Marking the link bad and flushing the pipes drops the block's unread bytes, so the next
        // command does not read them as its reply.
        FIsVelCommsOK = false;
        DebugOutput("Error! Command = GetTestData, data block of " + std::to_string(announced) +
                        " bytes does not fit the buffer of " + std::to_string(BlobCapacity) + " bytes",
                    true);
        FlushUSBPipes();
        return false;
    }
    // SizeOfBlob is set before the block is read, so a timeout after this point returns false with
    // the announced size.
    SizeOfBlob = announced;
    if (announced > 0) {
        if (!WaitForBytes(DWORD(announced), 3, "GetTestData_3", true)) return false;
        ReadBytes(Blob, DWORD(announced));
    }
    return WaitForAckByte("GetTestData_3", true, 1);
}

void tTRNComms::GetCurrentTestData(tTestDataRecord& ThisTestData) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("GetCurrentTestData()", false);
    (void)Exchange(CmdCurrentTestData, {}, BytesOf(ThisTestData), TestDataRecordLinkSize, 3,
                   "GetCurrentTestData");
}

// The reply is a 16-bit word followed by a search record, which is copied into Patient; the word
// is returned. A failure also returns 0 and leaves Patient as it was, so 0 on its own does not
// tell failure from no match.
int tTRNComms::PatientSearchStep(uint8_t Code, const std::string& Name, const std::vector<uint8_t>& Arguments,
                                 uint8_t (&Patient)[SearchRecordSize]) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput(Name + "()", false);
    uint8_t reply[CountLength + SearchRecordSize] = {};
    if (!Exchange(Code, Arguments, reply, sizeof reply, 2, Name)) return 0;
    std::memcpy(Patient, reply + CountLength, SearchRecordSize);
    return Word(reply);
}

void tTRNComms::ReadDatabaseVersionIfUnknown() {
    // The version is read only while FDatabaseVersion is 0. The eight version strings are thrown
    // away.
    if (FDatabaseVersion != 0) return;
    std::string v[8];
    GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

int tTRNComms::SearchStartPatients(const std::string& PartialName, const std::string& PartialID,
                                   uint8_t (&Patient)[SearchRecordSize]) {
    // Reading the version before the first search means later calls pick the right record form.
    // Here it happens only when the health test passes, before the frame is opened.
    if (GetIsVelCommsOK()) ReadDatabaseVersionIfUnknown();
    return PatientSearchStep(CmdFindFirstPatient, "FindFirstPatient", SearchRecord(PartialName, PartialID),
                             Patient);
}
int tTRNComms::SearchNextPatients(uint8_t (&Patient)[SearchRecordSize]) {
    // Next and previous send only their command, with no search text.
    return PatientSearchStep(CmdFindNextPatient, "FindNextPatient", {}, Patient);
}
int tTRNComms::SearchPrevPatients(uint8_t (&Patient)[SearchRecordSize]) {
    return PatientSearchStep(CmdFindPrevPatient, "FindPrevPatient", {}, Patient);
}

int tTRNComms::SearchStartTestData(const std::string& FullName, const std::string& FullID,
                                   tTestDataRecord& ThisTestData) {
    // An empty name or ID returns 0 with nothing sent.
    if (FullName.empty() || FullID.empty()) return 0;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    ReadDatabaseVersionIfUnknown();
    DebugOutput("FindFirstTestData()", false);
    SendByte(CmdFindFirstTestData);
    const std::vector<uint8_t> search = SearchRecord(FullName, FullID);
    SendBytes(search.data(), DWORD(search.size()));
    int count = 0;
    // Newer firmware first sends a 16-bit count. Older firmware sends one byte, which is read and
    // dropped, so count stays 0 and the result is 0 there even when a record is read.
    if (PatientLinkSize() == PatientRecordLinkSize) {
        if (!WaitForBytes(CountLength, 2, "FindFirstTestData", true)) return 0;
        uint8_t reply[CountLength] = {};
        ReadBytes(reply, CountLength);
        count = Word(reply);
        DebugOutput("FindFirstTestData() LoByte = " + std::to_string(reply[0]) +
                        " HighByte = " + std::to_string(reply[1]),
                    false);
    } else {
        if (!WaitForBytes(1, 2, "FindFirstTestData", true)) return 0;
        (void)ReadByte();
    }
    int result = 0;
    if (FIsVelCommsOK && WaitForBytes(TestDataRecordLinkSize, 3, "FindFirstTestData_2", true)) {
        ReadBytes(BytesOf(ThisTestData), TestDataRecordLinkSize);
        // The count is returned only after the record and its ack both arrive.
        if (WaitForAckByte("FindFirstTestData_2", true, 1)) result = count;
    }
    return result;
}

// The reply is a one-byte flag followed by a test record; the flag is returned and the record
// copied. A failure returns 0 and leaves the record as it was.
uint8_t tTRNComms::TestSearchStep(uint8_t Code, const std::string& Name, tTestDataRecord& ThisTestData) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput(Name + "()", false);
    uint8_t reply[1 + TestDataRecordLinkSize] = {};
    if (!Exchange(Code, {}, reply, sizeof reply, 2, Name)) return 0;
    std::memcpy(BytesOf(ThisTestData), reply + 1, TestDataRecordLinkSize);
    return reply[0];
}

uint8_t tTRNComms::SearchNextTestData(tTestDataRecord& ThisTestData) {
    return TestSearchStep(CmdFindNextTestData, "FindNextTestData", ThisTestData);
}
uint8_t tTRNComms::SearchPrevTestData(tTestDataRecord& ThisTestData) {
    return TestSearchStep(CmdFindPrevTestData, "FindPrevTestData", ThisTestData);
}

bool tTRNComms::DeleteAllPatients() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("DeleteAllPatients()", false);
    SendByte(CmdDeleteAllPatients);
    // Unlike the other commands, this one waits up to 5 for the ack.
    return WaitForAckByte("DeleteAllPatients", false, 5);
}

void tTRNComms::SetSortOrder(int NewSortOrder) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("SetSortOrder()", false);
    // 3 or -1 both become 0.
    const uint8_t order = NewSortOrder >= 0 && NewSortOrder <= HighestSortOrder ? uint8_t(NewSortOrder) : 0;
    (void)Exchange(CmdSetSortOrder, {order}, nullptr, 0, 1, "SetSortOrder");
}

tPCDateTime tTRNComms::GetMostRecentTestDate() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetMostRecentTestDate()", false);
    uint8_t reply[StampLength] = {};
    // The reply starts zeroed, and a failed exchange returns 0 rather than converting it.
    if (!Exchange(CmdMostRecentTestDate, {}, reply, StampLength, 2, "GetMostRecentTestDate")) return 0;
    // Four little-endian bytes: 01 00 00 00 gives a stamp of 1.
    return PCDateTimeFromPicTimeStamp(uint32_t(reply[0]) | uint32_t(reply[1]) << 8 |
                                      uint32_t(reply[2]) << 16 | uint32_t(reply[3]) << 24);
}

void tTRNComms::GetListOfMatchingPatients(const std::string& PartialName, const std::string& PartialID,
                                          std::vector<std::string>& SL) {
    SL.clear();
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    // Each entry is "name,ID", each part cut at its first zero byte.
    auto line = [](const uint8_t* Record) {
        return FieldText(Record, SearchNameSize) + "," + FieldText(Record + SearchNameSize, SearchIDSize);
    };
    DebugOutput("FindFirstPatient()", false);
    uint8_t reply[CountLength + SearchRecordSize] = {};
    const bool first = Exchange(CmdFindFirstPatient, SearchRecord(PartialName, PartialID), reply,
                                sizeof reply, 2, "FindFirstPatient");
    // The reply starts zeroed, so a failed exchange also reads as count 0.
    const int count = Word(reply);
    if (!first || count == 0) return;
    SL.push_back(line(reply + CountLength));
    if (count <= 1) return;
    // Each step is sent by hand: command, then the position word and search record, then the ack.
    // The position looks zero-based, so with count 3 the walk stops after reading position 2.
    for (;;) {
        DebugOutput("FindNextPatient()", false);
        SendByte(CmdFindNextPatient);
        if (!WaitForBytes(sizeof reply, 2, "FindNextPatient", true)) break;
        ReadBytes(reply, sizeof reply);
        const int position = Word(reply);
        SL.push_back(line(reply + CountLength));
        if (!WaitForAckByte("FindNextPatient", true, 1) || position + 1 >= count) break;
        // A position that never reaches the count would walk for ever: no list holds more entries
        // than the count announced.
        if (int(SL.size()) >= count) break;
    }
}

void tTRNComms::GetListOfMatchingTestData(const std::string& FullName, const std::string& FullID,
                                          std::vector<std::string>& SL) {
    SL.clear();
    if (FullName.empty() || FullID.empty()) return;
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    // The reply's form follows the database PIC's version, as for SearchStartTestData.
    ReadDatabaseVersionIfUnknown();
    DebugOutput("FindFirstTestData()", false);
    SendByte(CmdFindFirstTestData);
    const std::vector<uint8_t> search = SearchRecord(FullName, FullID);
    SendBytes(search.data(), DWORD(search.size()));
    // The first answer is the one SearchStartTestData reads: a count on newer firmware, a flag on
    // older. Reading a flag where a count comes would take the count's high byte for the record.
    const DWORD head = PatientLinkSize() == PatientRecordLinkSize ? CountLength : 1;
    uint8_t reply[CountLength + TestDataRecordLinkSize] = {};
    if (!WaitForBytes(head + TestDataRecordLinkSize, 2, "FindFirstTestData", true)) return;
    ReadBytes(reply, head + TestDataRecordLinkSize);
    // On newer firmware, a nonzero count means a first record was found.
    const bool first = head == CountLength ? Word(reply) != 0 : reply[0] != 0;
    if (!WaitForAckByte("FindFirstTestData", true, 1) || !first) return;
    // The file name is taken from the first TestRecordFileNameSize bytes of the test record.
    SL.push_back(FieldText(reply + head, TestRecordFileNameSize));
    // No patient holds more tests than a count can name: a firmware that never says "no more" stops here.
    while (SL.size() < 0xFFFF) {
        DebugOutput("FindNextTestData()", false);
        SendByte(CmdFindNextTestData);
        if (!WaitForBytes(1 + TestDataRecordLinkSize, 2, "FindNextTestData", true)) break;
        ReadBytes(reply, 1 + TestDataRecordLinkSize);
        const bool found = reply[0] != 0;
        if (found) SL.push_back(FieldText(reply + 1, TestRecordFileNameSize));
        // A not-found reply still has its ack awaited before the walk stops.
        if (!WaitForAckByte("FindNextTestData", true, 1) || !found) break;
    }
}
