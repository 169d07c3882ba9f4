// The simulated database's record commands: patients and tests added, found, walked through and
// read back, the sort order, counts and dates, and the database-wide checks, erase and levels. The
// firmware's rules are kept: a patient record of the form its version takes, tests only for a
// patient it holds, data blocks no longer than it stores, a sort order it knows.
#include <algorithm>
#include <cstring>

#include "DeviceRecordTypes.h"
#include "MainPicCommands.h"
#include "SimDatabase.h"

// Records are copied byte for byte onto the link, so each structure's size must equal its link
// size.
static_assert(sizeof(tPatientRecord) == PatientRecordLinkSize, "a patient record crosses the link whole");
static_assert(sizeof(tTestDataRecord) == TestDataRecordLinkSize, "a test record crosses the link whole");

namespace {

constexpr uint8_t AckByte = MainPicAckByte;
// Wear and fill level tables go out in answers of this many bytes.
constexpr int LevelBlock = 32;
// When CrcCheckAnswer equals this value, CmdCheckAndRestoreFram sends a second answer carrying
// CrcRestoreAnswer.
constexpr uint8_t CrcRestoring = 10;

// Gives the text of a fixed field up to its first zero byte, or the whole field when it has none.
std::string FieldText(const char* Field, size_t Size) {
    return std::string(Field, strnlen(Field, Size));
}
std::string FieldText(const uint8_t* Field, size_t Size) {
    return FieldText(reinterpret_cast<const char*>(Field), Size);
}

template <typename T>
std::vector<uint8_t> BytesOf(const T& Record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&Record);
    return {p, p + sizeof Record};
}

void Append(std::vector<uint8_t>& To, const std::vector<uint8_t>& Bytes) {
    To.insert(To.end(), Bytes.begin(), Bytes.end());
}

std::vector<uint8_t> Word(int Value) {
    return {uint8_t(Value), uint8_t(Value >> 8)};
}

// A little-endian 32-bit value, used for the most recent test date.
std::vector<uint8_t> Stamp(uint32_t Value) {
    return {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
}

}  // namespace

int tSimDatabase::PatientLinkSize() const {
    // Versions whose element 3 is above 20 exchange the full patient record; all others use the
    // older, shorter form.
    return DatabasePicVersion[3] > 20 ? PatientRecordLinkSize : PatientRecordLinkSizeOld;
}

std::string tSimDatabase::PatientKey(const char* FamilyName, const char* ID) {
    // Keys of Tests are the family name and the ID joined by a newline, each cut at its first zero
    // byte. AddStoredTest and searchKey in ExecuteRecord build keys of the same form.
    return FieldText(FamilyName, sizeof(tNameString)) + "\n" + FieldText(ID, sizeof(tIDNumber));
}

bool tSimDatabase::AddStoredTest(const std::string& FamilyName, const std::string& ID, const tSimTest& Test) {
    // A test is stored only for a patient whose name and ID match exactly, and only when its block
    // is no longer than MaxBlobSize.
    if (Matches(FamilyName, ID, true).empty() || Test.Blob.size() > size_t(MaxBlobSize)) return false;
    Tests[FamilyName + "\n" + ID].push_back(Test);
    return true;
}

int tSimDatabase::TestCount() const {
    size_t n = 0;
    for (const auto& [key, tests] : Tests) n += tests.size();
    return int(n);
}

tPatientRecord tSimDatabase::PatientFromLink(const uint8_t* Bytes) const {
    tPatientRecord p;
    std::memset(&p, 0, sizeof p);
    auto* out = reinterpret_cast<uint8_t*>(&p);
    // The older form lacks the risks tail. Its head is copied first, and the rest lands after a
    // gap of PatientRecordRisksTailSize bytes that the memset leaves zero.
    if (PatientLinkSize() == PatientRecordLinkSize) {
        std::memcpy(out, Bytes, sizeof p);
    } else {
        std::memcpy(out, Bytes, PatientRecordOldHead);
        std::memcpy(out + PatientRecordOldHead + PatientRecordRisksTailSize, Bytes + PatientRecordOldHead,
                    PatientRecordLinkSizeOld - PatientRecordOldHead);
    }
    return p;
}

std::vector<uint8_t> tSimDatabase::PatientToLink(const tPatientRecord& P) const {
    std::vector<uint8_t> bytes = BytesOf(P);
    // For older firmware the risks tail is cut out of the full record before it goes on the link.
    if (PatientLinkSize() == PatientRecordLinkSize) return bytes;
    bytes.erase(bytes.begin() + PatientRecordRisksTailOffset,
                bytes.begin() + PatientRecordRisksTailOffset + PatientRecordRisksTailSize);
    return bytes;
}

// Patients whose family name and ID begin with the given texts (or equal them), in the sort order.
std::vector<tFlashAddress> tSimDatabase::Matches(const std::string& Name, const std::string& ID,
                                                 bool Exact) const {
    std::vector<tFlashAddress> found;
    std::vector<tPatientRecord> records;
    // Walks the name index from entry 1 up to the patient count, capped at FramIndexEntries,
    // reading each record from flash.
    for (int i = 1; i <= PatientCount() && i <= FramIndexEntries; ++i) {
        const tFlashAddress where = NameEntry(i).Address;
        const tPatientRecord p = PatientAt(where);
        const std::string name = FieldText(p.FamilyName, sizeof p.FamilyName);
        const std::string id = FieldText(p.IDNumber, sizeof p.IDNumber);
        // With prefixes, an empty name and ID match every patient. Exact requires both fields, cut
        // at their first zero, to be equal.
        const bool match = Exact
                               ? name == Name && id == ID
                               : name.compare(0, Name.size(), Name) == 0 && id.compare(0, ID.size(), ID) == 0;
        if (!match) continue;
        found.push_back(where);
        records.push_back(p);
    }
    // Sorting goes through indices so that each address stays paired with its record.
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // SortOrder 1 sorts by ID and 2 keeps name index order; any other value sorts by family name.
    // stable_sort keeps index order among equal keys.
    if (SortOrder != 2) {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (SortOrder == 1)
                return FieldText(records[a].IDNumber, sizeof(tIDNumber)) <
                       FieldText(records[b].IDNumber, sizeof(tIDNumber));
            return FieldText(records[a].FamilyName, sizeof(tNameString)) <
                   FieldText(records[b].FamilyName, sizeof(tNameString));
        });
    }
    std::vector<tFlashAddress> sorted;
    for (size_t i : order) sorted.push_back(found[i]);
    return sorted;
}

int tSimDatabase::RecordArgumentCount(uint8_t Command, const std::vector<uint8_t>& SoFar) const {
    const int patient = PatientLinkSize();
    switch (Command) {
        case CmdAddPatient:
            return patient;
        case CmdAddTestData: {
            // The block's length follows the two records; until it has come, ask for it.
            const size_t lengthAt = size_t(patient + TestDataRecordLinkSize);
            // Say the patient and test records total 100 bytes: the first call asks for 102. If
            // the length bytes are 0x10 0x01, the next call asks for 102 + 272 = 374.
            if (SoFar.size() < lengthAt + 2) return int(lengthAt + 2);
            return int(lengthAt + 2) + (SoFar[lengthAt] | SoFar[lengthAt + 1] << 8);
        }
        case CmdDoesPatientExist:
        case CmdGetPatient:
        case CmdFindFirstPatient:
        case CmdFindFirstTestData:
            // Each of these requests carries a search record of name and ID.
            return SearchRecordSize;
        case CmdGetTestData:
            return TestRequestRecordSize;
        case CmdSetSortOrder:
            return 1;
        case CmdCurrentPatient:
        case CmdCurrentTestData:
        case CmdFindNextPatient:
        case CmdFindPrevPatient:
        case CmdFindNextTestData:
        case CmdFindPrevTestData:
        case CmdDeleteAllPatients:
        case CmdMostRecentTestDate:
        case CmdTotalNumTests:
        case CmdFillPercentage:
        case CmdNukeDatabase:
        case CmdCheckFramIntegrity:
        case CmdCheckAndRestoreFram:
        case CmdReadWearLevels:
        case CmdPageFillLevels:
            return 0;
        default:
            // A -1 hands the command back to ArgumentCount's own list.
            return -1;
    }
}

bool tSimDatabase::ExecuteRecord(uint8_t Command, const std::vector<uint8_t>& Arguments,
                                 const tAnswer& Answer) {
    // Returns true for every record command, whether answered or refused, and false so that
    // Execute handles the rest. A refused command is added to Refused and gets no answer at all.
    const int patientSize = PatientLinkSize();
    // Sends the bytes with the acknowledge appended and no delay.
    auto ack = [&](std::vector<uint8_t> Bytes) {
        Bytes.push_back(AckByte);
        Answer(std::move(Bytes), 0);
    };
    auto testsOf = [&](const std::string& Key) -> const std::vector<tSimTest>* {
        const auto it = Tests.find(Key);
        return it == Tests.end() ? nullptr : &it->second;
    };
    // Builds a Tests key from a search record: the name, then the ID, each cut at its first zero.
    auto searchKey = [&](const uint8_t* Search) {
        return FieldText(Search, SearchNameSize) + "\n" + FieldText(Search + SearchNameSize, SearchIDSize);
    };
    // Reduces a stored patient to search-record form, family name and ID only.
    auto searchOf = [&](tFlashAddress Where) {
        const tPatientRecord p = PatientAt(Where);
        tPatientSearchRecord s;
        std::memcpy(s.FamilyName, p.FamilyName, sizeof s.FamilyName);
        std::memcpy(s.IDNumber, p.IDNumber, sizeof s.IDNumber);
        return BytesOf(s);
    };
    auto exact = [&](const uint8_t* Search) {
        return Matches(FieldText(Search, SearchNameSize), FieldText(Search + SearchNameSize, SearchIDSize),
                       true);
    };
    // An all-zero test record stands for "no test" in replies.
    const std::vector<uint8_t> noTest(TestDataRecordLinkSize, 0);

    switch (Command) {
        case CmdAddPatient:
            // The added patient becomes the current patient as it is stored.
            CurrentPatient = PatientFromLink(Arguments.data());
            (void)AddPatient(CurrentPatient);
            ack({});
            return true;
        case CmdAddTestData: {
            const tPatientRecord p = PatientFromLink(Arguments.data());
            const std::string key = PatientKey(p.FamilyName, p.IDNumber);
            // The arguments hold the patient, the test record, two length bytes and then the
            // block. The block's size is what is left, since RecordArgumentCount asked for exactly
            // that many bytes.
            const size_t recordAt = size_t(patientSize), blobAt = recordAt + TestDataRecordLinkSize + 2;
            const int blobSize = int(Arguments.size() - blobAt);
            if (Matches(FieldText(p.FamilyName, sizeof p.FamilyName),
                        FieldText(p.IDNumber, sizeof p.IDNumber), true)
                    .empty()) {
                Refused.push_back("AddTestData: no patient " + key);
                return true;
            }
            if (blobSize > MaxBlobSize) {
                Refused.push_back("AddTestData: data block of " + std::to_string(blobSize) + " bytes");
                return true;
            }
            tSimTest test;
            std::memcpy(&test.Record, Arguments.data() + recordAt, TestDataRecordLinkSize);
            test.Blob.assign(Arguments.begin() + long(blobAt), Arguments.end());
            CurrentTest = test.Record;
            // Each patient's tests keep the order in which they were added, and the FindFirst,
            // Next and Prev commands walk them in that order.
            Tests[key].push_back(std::move(test));
            ack({});
            return true;
        }
        case CmdDoesPatientExist: {
            const auto found = exact(Arguments.data());
            // The reply is one flag byte, then the patient in link form, all zeros when none is
            // found.
            std::vector<uint8_t> reply{uint8_t(found.empty() ? 0 : 1)};
            tPatientRecord p{};
            if (!found.empty()) p = PatientAt(found.front());
            Append(reply, PatientToLink(p));
            ack(reply);
            return true;
        }
        case CmdGetPatient: {
            const auto found = exact(Arguments.data());
            tPatientRecord p{};
            // Only a found patient replaces CurrentPatient; a miss answers with zeros and leaves
            // it unchanged.
            if (!found.empty()) CurrentPatient = p = PatientAt(found.front());
            ack(PatientToLink(p));
            return true;
        }
        case CmdCurrentPatient:
            ack(PatientToLink(CurrentPatient));
            return true;
        case CmdGetTestData: {
            // The test's file name follows the search record in the request.
            const std::string file = FieldText(Arguments.data() + SearchRecordSize, TestRecordFileNameSize);
            std::vector<uint8_t> reply = noTest;
            std::vector<uint8_t> blob;
            // The first of that patient's tests with the same file name wins. When none matches, a
            // zero record and a zero length go back.
            if (const auto* tests = testsOf(searchKey(Arguments.data())))
                for (const auto& t : *tests)
                    if (FieldText(t.Record.FileName, sizeof t.Record.FileName) == file) {
                        reply = BytesOf(t.Record);
                        blob = t.Blob;
                        CurrentTest = t.Record;
                        break;
                    }
            // The block length goes out as a little-endian word, followed by the block.
            Append(reply, Word(int(blob.size())));
            Append(reply, blob);
            ack(reply);
            return true;
        }
        case CmdCurrentTestData:
            ack(BytesOf(CurrentTest));
            return true;
        case CmdFindFirstPatient: {
            // A prefix search; its results and the cursor are kept for Next and Prev.
            FoundPatients = Matches(FieldText(Arguments.data(), SearchNameSize),
                                    FieldText(Arguments.data() + SearchNameSize, SearchIDSize), false);
            PatientCursor = 0;
            std::vector<uint8_t> reply = Word(int(FoundPatients.size()));
            Append(reply, FoundPatients.empty() ? std::vector<uint8_t>(SearchRecordSize, 0)
                                                : searchOf(FoundPatients[0]));
            ack(reply);
            return true;
        }
        case CmdFindNextPatient:
        case CmdFindPrevPatient: {
            if (!FoundPatients.empty()) {
                const int step = Command == CmdFindNextPatient ? 1 : -1;
                // The cursor stops at either end instead of wrapping: with three matches, Next
                // from position 2 stays at 2.
                PatientCursor = std::clamp(PatientCursor + step, 0, int(FoundPatients.size()) - 1);
            }
            // Next and Prev answer with the cursor's position rather than the match count.
            std::vector<uint8_t> reply = Word(PatientCursor);
            Append(reply, FoundPatients.empty() ? std::vector<uint8_t>(SearchRecordSize, 0)
                                                : searchOf(FoundPatients[size_t(PatientCursor)]));
            ack(reply);
            return true;
        }
        case CmdFindFirstTestData: {
            TestPatient = searchKey(Arguments.data());
            TestCursor = 0;
            const auto* tests = testsOf(TestPatient);
            const int count = tests ? int(tests->size()) : 0;
            // Newer firmware counts the tests; older only says whether there is one.
            std::vector<uint8_t> reply = patientSize == PatientRecordLinkSize
                                             ? Word(count)
                                             : std::vector<uint8_t>{uint8_t(count ? 1 : 0)};
            Append(reply, count ? BytesOf(tests->front().Record) : noTest);
            ack(reply);
            return true;
        }
        case CmdFindNextTestData:
        case CmdFindPrevTestData: {
            const auto* tests = testsOf(TestPatient);
            const int next = TestCursor + (Command == CmdFindNextTestData ? 1 : -1);
            std::vector<uint8_t> reply;
            // Past either end the reply is 0 with a zero record, and the cursor stays where it
            // was.
            if (tests && next >= 0 && next < int(tests->size())) {
                TestCursor = next;
                reply = {1};
                Append(reply, BytesOf((*tests)[size_t(next)].Record));
            } else {
                reply = {0};
                Append(reply, noTest);
            }
            ack(reply);
            return true;
        }
        case CmdDeleteAllPatients:
            // Format also clears every stored test.
            Format();
            ack({});
            return true;
        case CmdSetSortOrder:
            // Sort orders above 2 are refused and the old order is kept.
            if (Arguments[0] > 2) {
                Refused.push_back("SetSortOrder: " + std::to_string(Arguments[0]));
                return true;
            }
            SortOrder = Arguments[0];
            ack({});
            return true;
        case CmdMostRecentTestDate: {
            uint32_t latest = 0;
            // The latest date over all tests, or 0 when there are none.
            for (const auto& [key, tests] : Tests)
                for (const auto& t : tests) latest = std::max(latest, uint32_t{t.Record.DateAndTimeOfTest});
            ack(Stamp(latest));
            return true;
        }
        case CmdTotalNumTests:
            ack(Word(TestCount()));
            return true;
        case CmdFillPercentage:
            // Used pages as a whole percentage of FlashPageCount, rounded down: 3 pages out of 200
            // gives 1.
            ack({uint8_t(Flash.size() * 100 / FlashPageCount)});
            return true;
        case CmdNukeDatabase:
            Format();
            // Only the acknowledge goes back, NukeMs after the command.
            Answer({AckByte}, NukeMs * 1000);
            return true;
        case CmdCheckFramIntegrity:
            // The verdict comes in the acknowledge's place.
            Answer({uint8_t(FramIntact ? AckByte : 0x00)}, IntegrityMs * 1000);
            return true;
        case CmdCheckAndRestoreFram:
            // The check result comes after CrcCheckMs. When it equals CrcRestoring, the restore
            // result follows CrcRestoreMs later, and the acknowledge comes at that same later
            // time.
            Answer({CrcCheckAnswer}, CrcCheckMs * 1000);
            if (CrcCheckAnswer == CrcRestoring)
                Answer({CrcRestoreAnswer}, (CrcCheckMs + CrcRestoreMs) * 1000);
            Answer({AckByte}, (CrcCheckMs + (CrcCheckAnswer == CrcRestoring ? CrcRestoreMs : 0)) * 1000);
            return true;
        case CmdReadWearLevels:
        case CmdPageFillLevels: {
            const std::vector<uint8_t>& levels = Command == CmdReadWearLevels ? WearLevels : PageFillLevels;
            // Each table goes out in LevelBlock-byte answers, followed by the acknowledge.
            for (size_t at = 0; at < levels.size(); at += LevelBlock)
                Answer({levels.begin() + long(at), levels.begin() + long(at + LevelBlock)}, 0);
            Answer({AckByte}, 0);
            return true;
        }
        default:
            // Not a record command, so Execute's own switch takes it.
            return false;
    }
}
