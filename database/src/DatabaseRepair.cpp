// The consistency check and repair of the patient database.
#include "DatabaseRepair.h"
#include "CurrentErrorText.h"

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "BrammUtils.h"
#include "TRNCommsUnit.h"

bool tTRNCommsRepairDevice::DownloadDatabaseFlashPage(tflashpagebuf& pagebuf, int PageNum) {
    return FComms.DownloadDatabaseFlashPage(pagebuf, PageNum);
}
bool tTRNCommsRepairDevice::UploadDatabaseFlashPage(const tflashpagebuf& pagebuf, int PageNum) {
    return FComms.UploadDatabaseFlashPage(pagebuf, PageNum);
}
int tTRNCommsRepairDevice::GetTotalNumberOfPatients() {
    return FComms.GetTotalNumberOfPatients();
}

namespace {

constexpr const char* FramFileName = "Cache_PIC.DAT";
constexpr int IDTextOffsetInRecord = int(offsetof(tPatientRecord, IDNumber));
constexpr int NameLength = int(sizeof(tNameString));
constexpr int IDLength = int(sizeof(tIDNumber));

// The byte values the instrument allows in its texts, as ranges.
constexpr std::pair<uint8_t, uint8_t> ValidDatabaseChars[] = {
    {0x08, 0x08}, {0x20, 0x20}, {0x26, 0x27}, {0x2C, 0x3A}, {0x3D, 0x3D},
    {0x3F, 0x3F}, {0x41, 0x5A}, {0x5C, 0x5C}, {0x5F, 0x5F}, {0x61, 0x7A},
    {0x7E, 0x7E}, {0xC0, 0xD1}, {0xE0, 0xE6}, {0xE8, 0xF6}, {0xF8, 0xFF},
};

// Letters compared without regard to case, the accented letters of the instrument's code page too.
uint8_t FoldCase(uint8_t C) {
    if (C >= 'a' && C <= 'z') return uint8_t(C - 0x20);
    if (C >= 0xE0 && C <= 0xFE && C != 0xF7) return uint8_t(C - 0x20);
    return C;
}

bool SameTextIgnoringCase(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (FoldCase(uint8_t(A[i])) != FoldCase(uint8_t(B[i]))) return false;
    return true;
}

std::string FieldText(const uint8_t* Field, int Length) {
    return AnsiBufferToString(Field, Length);
}

// A strict decimal conversion: optional sign, then digits only.
bool ToInteger(const std::string& Text, int& Value) {
    if (Text.empty()) return false;
    size_t i = (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
    if (i == Text.size()) return false;
    long long v = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9') return false;
        v = v * 10 + (Text[i] - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    Value = int(Text[0] == '-' ? -v : v);
    return true;
}

uint16_t WordAt(const uint8_t* Bytes, int Offset) {
    return uint16_t(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

// The FRAM image file, read and rewritten one index entry at a time.
class tFramImageFile {
  public:
    explicit tFramImageFile(const std::string& Path)
        : FFile(Path, std::ios::in | std::ios::out | std::ios::binary) {
        if (!FFile) throw std::runtime_error("cannot open " + Path);
    }
    void Read(int Position, uint8_t* Entry, int Size) {
        FFile.seekg(Position);
        FFile.read(reinterpret_cast<char*>(Entry), Size);
        if (!FFile || FFile.gcount() != Size) throw std::runtime_error("FRAM image too short");
    }
    void Write(int Position, const uint8_t* Entry, int Size) {
        FFile.seekp(Position);
        FFile.write(reinterpret_cast<const char*>(Entry), Size);
        FFile.flush();
        if (!FFile) throw std::runtime_error("FRAM image not written");
    }

  private:
    std::fstream FFile;
};

// One pass over an index table: checks and cleans every entry's text, rewrites the entries that
// carried stray bytes, and lists them. False at the first invalid character.
bool CleanIndexTable(tFramImageFile& File, int TableStart, int EntrySize, int TextLength,
                     const tDatabaseLog& Log, int& Used, int& Changes, std::vector<std::string>& ChangeList) {
    std::vector<uint8_t> entry(static_cast<size_t>(EntrySize));
    for (int i = 1; i <= FramIndexEntries; ++i) {
        const int position = TableStart + (i - 1) * EntrySize;
        File.Read(position, entry.data(), EntrySize);
        if (!CheckDatabaseChars(entry.data(), TextLength, Log)) return false;
        const bool stray = CleanDatabaseText(entry.data(), TextLength);
        const std::string text = FieldText(entry.data(), TextLength);
        if (!text.empty()) ++Used;
        if (stray) {
            File.Write(position, entry.data(), EntrySize);
            const int page = WordAt(entry.data(), TextLength), offset = WordAt(entry.data(), TextLength + 2);
            ChangeList.push_back(std::to_string(i) + ": " + text + "(" + std::to_string(page) + ":" +
                                 std::to_string(offset) + ")");
            ++Changes;
        }
    }
    return true;
}

// The FRAM text of a change-list line: after its first ':' and before its first '(', trimmed.
std::string ChangeListText(const std::string& Line) {
    const size_t colon = Line.find(':');
    const size_t start = colon == std::string::npos ? 0 : colon + 1;
    const size_t bracket = Line.find('(');
    return TrimText(
        Line.substr(start, bracket == std::string::npos || bracket < start ? 0 : bracket - start));
}

// A text field of TextLength bytes at Offset fits inside one flash page.
bool FitsInPage(int Offset, int TextLength) {
    return Offset >= 0 && Offset + TextLength <= FlashPageSize;
}

enum class tPatch { Done, Inconsistent };

// Steps shared by the name and the ID patch: reads the record's page, checks and cleans its text at
// TextOffset, compares it with the FRAM text and writes the page back with the cleaned text.
tPatch PatchFlashText(tDatabaseRepairDevice& Device, const tDatabaseLog& Log, const std::string& Line,
                      int TextOffsetInRecord, int TextLength, tflashpagebuf& Page, int& PageNum, int& Offset,
                      std::string& Cleaned) {
    const std::string framText = ChangeListText(Line);
    PageNum = 0;
    Offset = 0;
    ParseFlashAddress(Line, PageNum, Offset);
    // An index entry can name any offset; one whose text would run past the page cannot be a record.
    if (!FitsInPage(Offset + TextOffsetInRecord, TextLength)) return tPatch::Inconsistent;
    // A page that did not arrive must not be patched and written back.
    if (!Device.DownloadDatabaseFlashPage(Page, PageNum)) return tPatch::Inconsistent;
    uint8_t* field = Page.Bytes + Offset + TextOffsetInRecord;
    if (!CheckDatabaseChars(field, TextLength, Log)) return tPatch::Inconsistent;
    std::vector<uint8_t> copy(field, field + TextLength);
    CleanDatabaseText(copy.data(), TextLength);
    Cleaned = FieldText(copy.data(), TextLength);
    if (!SameTextIgnoringCase(framText, Cleaned)) return tPatch::Inconsistent;
    std::memcpy(field, copy.data(), size_t(TextLength));
    if (!Device.UploadDatabaseFlashPage(Page, PageNum)) return tPatch::Inconsistent;
    return tPatch::Done;
}

// Where the record after the one at Offset starts within the same page; 0 when none does.
int NextOffsetInPage(const tflashpagebuf& Page, int Offset) {
    const uint8_t* b = Page.Bytes;
    if (Offset == FlashFirstRecordOffset) return WordAt(b, FlashNextRecordOffsets[0]);
    if (WordAt(b, FlashNextRecordOffsets[0]) == Offset) return WordAt(b, FlashNextRecordOffsets[1]);
    if (WordAt(b, FlashNextRecordOffsets[1]) == Offset) return WordAt(b, FlashNextRecordOffsets[2]);
    return 0;
}

// Looks forward from the record's page for the next page in which a record starts. The request
// after page 16,383 is for page 16,384 and the one after it for page 1, as the instrument's own
// search goes. At most one round of the flash is read, so a page number past the flash cannot keep
// the search going forever. False when a page did not arrive.
bool SearchForward(tDatabaseRepairDevice& Device, int StartPage, tflashpagebuf& Page, bool& Found,
                   int& FoundPage) {
    Found = false;
    int p = StartPage;
    for (int requests = 0; requests <= FlashPageCount; ++requests) {
        ++p;
        if (!Device.DownloadDatabaseFlashPage(Page, p)) return false;
        const uint8_t kind = Page.Bytes[FlashPageKindOffset];
        if (kind == FlashPageKindRecordStart) {
            Found = true;
            FoundPage = p;
        }
        if (p >= FlashPageCount) p = 0;
        if (Found || kind == FlashPageKindEnd || p == StartPage) break;
    }
    return true;
}

}  // namespace

bool IsValidDatabaseChar(uint8_t C) {
    for (const auto& [low, high] : ValidDatabaseChars)
        if (C >= low && C <= high) return true;
    return false;
}

bool CleanDatabaseText(uint8_t* field, int length) {
    bool stray = false;
    std::string text;
    for (int i = 0; i <= length - 2; ++i) {
        if (field[i] == 0) {
            stray = field[i + 1] != 0;
            break;
        }
        text += char(field[i]);
    }
    text = TrimText(text);
    if (length > 0) std::memset(field, 0, size_t(length));
    std::memcpy(field, text.data(), text.size());
    return stray;
}

bool CheckDatabaseChars(const uint8_t* field, int count, const tDatabaseLog& Log) {
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) {
        if (field[i] != 0 && !IsValidDatabaseChar(field[i])) {
            if (Log) Log(std::string("Database char invalid = ") + char(field[i]));
            return false;
        }
    }
    return true;
}

void ParseFlashAddress(std::string entry, int& page, int& offset) {
    page = 0;
    offset = 0;
    if (const size_t bracket = entry.find('('); bracket != std::string::npos) entry.erase(0, bracket + 1);
    const size_t colon = entry.find(':');
    if (!ToInteger(entry.substr(0, colon == std::string::npos ? 0 : colon), page)) return;
    if (colon == std::string::npos) return;
    entry.erase(0, colon + 1);
    const size_t close = entry.find(')');
    (void)ToInteger(entry.substr(0, close == std::string::npos ? 0 : close), offset);
}

int EepromHeaderPageNumber(const uint8_t* Header) {
    int page = WordAt(Header, EepromHeaderPageOffsets[0]);
    const int second = WordAt(Header, EepromHeaderPageOffsets[1]);
    const int third = WordAt(Header, EepromHeaderPageOffsets[2]);
    if (second > page)
        page = second;
    else if (third > page)
        page = third;
    return page;
}

bool RepairDatabase(tDatabaseRepairDevice& Device, const tDatabaseLog& Log, int& IDChanges, int& NameChanges,
                    std::string Folder) {
    IDChanges = 0;
    NameChanges = 0;
    bool result = false;
    Folder = IncludeTrailingPathDelimiter(Folder);
    std::vector<std::string> idList, nameList;
    auto log = [&](const std::string& Line) {
        if (Log) Log(Line);
    };

    try {
        int usedIDs = 0, usedNames = 0;
        {
            tFramImageFile fram(Folder + FramFileName);
            if (!CleanIndexTable(fram, FramIDIndexStart, int(sizeof(tIDIndexEntry)), IDLength, Log, usedIDs,
                                 IDChanges, idList))
                return false;
            log("No. of FRAM ID changes = " + std::to_string(IDChanges));
            if (!CleanIndexTable(fram, FramNameIndexStart, int(sizeof(tNameIndexEntry)), NameLength, Log,
                                 usedNames, NameChanges, nameList))
                return false;
            log("No. of FRAM Name changes = " + std::to_string(NameChanges));
        }

        tflashpagebuf page{};
        if (!nameList.empty()) {
            for (const std::string& line : nameList) {
                if (line.find("0:0") != std::string::npos) break;
                if (line.find('(') == std::string::npos) continue;
                int pageNum = 0, offset = 0;
                std::string cleaned;
                if (PatchFlashText(Device, Log, line, 0, NameLength, page, pageNum, offset, cleaned) !=
                    tPatch::Done)
                    return false;
            }
            log("Flash Name entries updated");
        }

        if (!idList.empty()) {
            for (const std::string& line : idList) {
                if (line.find("0:0") != std::string::npos) break;
                if (line.find('(') == std::string::npos) continue;
                int pageNum = 0, offset = 0;
                std::string cleaned;
                if (PatchFlashText(Device, Log, line, IDTextOffsetInRecord, IDLength, page, pageNum, offset,
                                   cleaned) != tPatch::Done)
                    return false;

                bool found = false;
                int foundPage = pageNum, foundOffset = NextOffsetInPage(page, offset);
                if (foundOffset != 0) {
                    found = true;
                } else {
                    if (!SearchForward(Device, pageNum, page, found, foundPage)) return false;
                    foundOffset = FlashFirstRecordOffset;
                }
                // A next record whose ID would run past its page is no patient to compare with.
                if (!found || !FitsInPage(foundOffset + IDTextOffsetInRecord, IDLength)) continue;
                uint8_t* nextID = page.Bytes + foundOffset + IDTextOffsetInRecord;
                if (!CheckDatabaseChars(nextID, IDLength, Log)) continue;
                std::array<uint8_t, IDLength> next;
                std::memcpy(next.data(), nextID, next.size());
                CleanDatabaseText(next.data(), IDLength);
                if (SameTextIgnoringCase(FieldText(next.data(), IDLength), cleaned)) {
                    log("Repeated patient in flash found! Page = " + std::to_string(foundPage) +
                        ", Offset = " + std::to_string(foundOffset));
                    return false;
                }
            }
            log("Flash ID entries updated");
        }

        if (usedIDs == usedNames) {
            if (Device.GetTotalNumberOfPatients() == usedIDs)
                result = true;
            else
                log("Number of patients in FRAM does not match eeprom!");
        } else {
            log("Error in FRAM count of patients!");
        }
    } catch (...) {
        log("Repair ended by an error: " + CurrentErrorText());
        return false;
    }
    return result;
}
