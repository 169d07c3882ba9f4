// The database check and repair over FRAM image files and a flash held in memory: text cleaning,
// valid characters, change-list addresses, the EEPROM header's page number, and the repair's
// passes, patches, repeated-patient search and count checks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DatabaseRepair.h"
#include "support/TempDir.h"

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> Values) {
    std::vector<uint8_t> v;
    for (int b : Values) v.push_back(uint8_t(b));
    return v;
}

// A flash of 16,384 pages in memory, blank (0xFF) unless written, with every request recorded.
// Requests for pages past the flash answer a blank page, as nothing is stored there.
class tMemoryFlash : public tDatabaseRepairDevice {
  public:
    std::map<int, tflashpagebuf> Pages;
    std::vector<int> Reads, Writes;
    int Patients = 0;
    bool FailReads = false;

    tflashpagebuf& Page(int N) {
        auto [it, added] = Pages.try_emplace(N);
        if (added) std::memset(it->second.Bytes, 0xFF, sizeof it->second.Bytes);
        return it->second;
    }
    bool DownloadDatabaseFlashPage(tflashpagebuf& Buffer, int PageNum) override {
        Reads.push_back(PageNum);
        if (FailReads) return false;
        Buffer = Page(PageNum);
        return true;
    }
    bool UploadDatabaseFlashPage(const tflashpagebuf& Buffer, int PageNum) override {
        Writes.push_back(PageNum);
        Page(PageNum) = Buffer;
        return true;
    }
    int GetTotalNumberOfPatients() override { return Patients; }
};

// Writes text bytes (with any stray bytes the test wants) into a field of Length bytes.
void PutField(uint8_t* Field, int Length, const std::vector<uint8_t>& Content) {
    std::memset(Field, 0, size_t(Length));
    if (!Content.empty()) std::memcpy(Field, Content.data(), std::min(Content.size(), size_t(Length)));
}
std::vector<uint8_t> Text(const std::string& S) {
    return std::vector<uint8_t>(S.begin(), S.end());
}

class tRepairTest : public ::testing::Test {
  protected:
    tTempDir Dir;
    std::vector<uint8_t> Fram = std::vector<uint8_t>(65536, 0);
    tMemoryFlash Flash;
    std::vector<std::string> Log;
    int IDChanges = -1, NameChanges = -1;

    // Index entry i of both tables, naming the record at Page:Offset.
    void IndexEntry(int i, const std::vector<uint8_t>& ID, const std::vector<uint8_t>& Name, int Page,
                    int Offset) {
        uint8_t* id = &Fram[size_t(0x4000 + (i - 1) * 16)];
        PutField(id, 12, ID);
        id[12] = uint8_t(Page), id[13] = uint8_t(Page >> 8), id[14] = uint8_t(Offset),
        id[15] = uint8_t(Offset >> 8);
        uint8_t* name = &Fram[size_t(0x8000 + (i - 1) * 24)];
        PutField(name, 20, Name);
        name[20] = uint8_t(Page), name[21] = uint8_t(Page >> 8), name[22] = uint8_t(Offset),
        name[23] = uint8_t(Offset >> 8);
    }
    // A patient record in the flash: FamilyName at Offset, IDNumber at Offset + 60, the rest patterned.
    void Record(int Page, int Offset, const std::vector<uint8_t>& ID, const std::vector<uint8_t>& Name) {
        tflashpagebuf& p = Flash.Page(Page);
        for (int k = 0; k < 139 && Offset + k < 528; ++k) p.Bytes[Offset + k] = uint8_t(0x30 + k % 40);
        PutField(p.Bytes + Offset, 20, Name);
        PutField(p.Bytes + Offset + 60, 12, ID);
    }
    void PageKind(int Page, uint8_t Kind, int Second = 0, int Third = 0, int Fourth = 0) {
        uint8_t* b = Flash.Page(Page).Bytes;
        b[0] = Kind;
        const int next[3] = {Second, Third, Fourth};
        for (int k = 0; k < 3; ++k) b[8 + 2 * k] = uint8_t(next[k]), b[9 + 2 * k] = uint8_t(next[k] >> 8);
    }
    bool Run() {
        std::ofstream(Dir / "Cache_PIC.DAT", std::ios::binary)
            .write(reinterpret_cast<const char*>(Fram.data()), std::streamsize(Fram.size()));
        return RepairDatabase(
            Flash, [this](const std::string& L) { Log.push_back(L); }, IDChanges, NameChanges,
            Dir.Path.string());
    }
    std::vector<uint8_t> FramAfter() {
        const std::string s = ReadFileText(Dir / "Cache_PIC.DAT");
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    bool Logged(const std::string& Line) const {
        return std::find(Log.begin(), Log.end(), Line) != Log.end();
    }
};

}  // namespace

TEST(CleanDatabaseText, StrayBytesBehindTheTerminatorAreFoundAndRemoved) {
    struct Case {
        std::vector<uint8_t> In;
        bool Stray;
        std::vector<uint8_t> Out;
    } cases[] = {
        {Bytes({'A', 'B', 0, 'C', 'D'}), true, Bytes({'A', 'B'})},
        {Bytes({'A', 'B'}), false, Bytes({'A', 'B'})},
        // The last byte is never looked at: it is not taken as text, and a stray byte there goes
        // unnoticed, but the field is rewritten all the same.
        {Text("ABCDEFGHIJKL"), false, Text("ABCDEFGHIJK")},
        {Bytes({'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'Z'}), false, Bytes({'A'})},
        {Bytes({' ', 'A', 'B', ' ', 0, 0}), false, Bytes({'A', 'B'})},
        {Bytes({0, 'X'}), true, Bytes({})},
    };
    for (const Case& c : cases) {
        uint8_t field[12];
        PutField(field, 12, c.In);
        EXPECT_EQ(CleanDatabaseText(field, 12), c.Stray) << std::string(c.In.begin(), c.In.end());
        uint8_t expected[12];
        PutField(expected, 12, c.Out);
        EXPECT_EQ(std::memcmp(field, expected, 12), 0) << std::string(c.In.begin(), c.In.end());
    }
}

TEST(CheckDatabaseChars, TheInstrumentsCharacterSet) {
    int valid = 0;
    for (int c = 0; c < 256; ++c) valid += IsValidDatabaseChar(uint8_t(c));
    EXPECT_EQ(valid, 124);
    for (int c : {0x08, 0x20, 0x26, 0x27, 0x2C, 0x3A, 0x3D, 0x3F, 0x41, 0x5C,
                  0x5F, 0x7A, 0x7E, 0xC0, 0xD1, 0xE6, 0xE8, 0xF6, 0xF8, 0xFF})
        EXPECT_TRUE(IsValidDatabaseChar(uint8_t(c))) << c;
    for (int c : {0x00, 0x40, 0x28, 0x29, 0x3B, 0x3E, 0x60, 0x7F, 0xD2, 0xDF, 0xE7, 0xF7})
        EXPECT_FALSE(IsValidDatabaseChar(uint8_t(c))) << c;
}

TEST(CheckDatabaseChars, AnInvalidByteBehindTheTerminatorIsLogged) {
    std::vector<std::string> log;
    auto sink = [&](const std::string& L) { log.push_back(L); };
    const auto good = Bytes({'A', 'B', 0, 'C', 0, 0});
    EXPECT_TRUE(CheckDatabaseChars(good.data(), 6, sink));
    const auto bad = Bytes({'A', 'B', 0, '@', 0, 0});
    EXPECT_FALSE(CheckDatabaseChars(bad.data(), 6, sink));
    EXPECT_FALSE(CheckDatabaseChars(good.data(), 0, sink));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Database char invalid = @");
}

TEST(ParseFlashAddress, ChangeListLines) {
    struct Case {
        const char* Line;
        int Page, Offset;
    } cases[] = {
        {"7: SMITH(1523:155)", 1523, 155},
        {"1: A:B(10:16)", 10, 16},
        {"3: X(12)", 0, 0},
        {"3: X(12:)", 12, 0},
        {"3: X(zz:16)", 0, 0},
        {"3: X(65535:512)", 65535, 512},
        {"3: X(8:16", 8, 0},
    };
    for (const Case& c : cases) {
        int page = -1, offset = -1;
        ParseFlashAddress(c.Line, page, offset);
        EXPECT_EQ(page, c.Page) << c.Line;
        EXPECT_EQ(offset, c.Offset) << c.Line;
    }
}

TEST(EepromHeaderPageNumber, TheThirdWordCountsOnlyWhenTheSecondIsNotGreater) {
    struct Case {
        int W15, W17, W19, Page;
    } cases[] = {
        {10, 5, 20, 20}, {10, 12, 20, 12}, {0x3FFF, 0, 0, 16383}, {0xFFFF, 0, 0, 65535}, {1, 2, 3, 2}};
    for (const Case& c : cases) {
        uint8_t header[32] = {};
        header[15] = uint8_t(c.W15), header[16] = uint8_t(c.W15 >> 8);
        header[17] = uint8_t(c.W17), header[18] = uint8_t(c.W17 >> 8);
        header[19] = uint8_t(c.W19), header[20] = uint8_t(c.W19 >> 8);
        EXPECT_EQ(EepromHeaderPageNumber(header), c.Page) << c.W15 << " " << c.W17 << " " << c.W19;
    }
}

TEST_F(tRepairTest, AHealthyDatabaseIsConsistentWithoutTouchingTheFlash) {
    for (int i = 1; i <= 5; ++i) {
        IndexEntry(i, Text("ID" + std::to_string(i)), Text("NAME" + std::to_string(i)), 100 + i, 16);
        Record(100 + i, 16, Text("ID" + std::to_string(i)), Text("NAME" + std::to_string(i)));
    }
    // A full-length ID without a terminator is left as it is.
    IndexEntry(5, Text("ABCDEFGHIJKL"), Text("NAME5"), 105, 16);
    Flash.Patients = 5;
    const auto before = Fram;
    EXPECT_TRUE(Run());
    EXPECT_EQ(IDChanges, 0);
    EXPECT_EQ(NameChanges, 0);
    EXPECT_TRUE(Flash.Reads.empty());
    EXPECT_TRUE(Flash.Writes.empty());
    EXPECT_EQ(FramAfter(), before);
    EXPECT_EQ(Log, (std::vector<std::string>{"No. of FRAM ID changes = 0", "No. of FRAM Name changes = 0"}));
}

TEST_F(tRepairTest, CountMismatches) {
    for (int i = 1; i <= 5; ++i)
        IndexEntry(i, Text("ID" + std::to_string(i)), Text("N" + std::to_string(i)), i, 16);
    IndexEntry(6, Text("ID6"), {}, 6, 16);
    Flash.Patients = 6;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Error in FRAM count of patients!"));
    EXPECT_FALSE(Logged("Number of patients in FRAM does not match eeprom!"));

    Log.clear();
    IndexEntry(6, {}, {}, 0, 0);
    Flash.Patients = 4;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Number of patients in FRAM does not match eeprom!"));
    EXPECT_FALSE(Logged("Error in FRAM count of patients!"));
}

TEST_F(tRepairTest, AnInvalidCharacterStopsBeforeAnyFlashPageIsTouched) {
    IndexEntry(1, Text("ID1"), Text("NAME1"), 1, 16);
    IndexEntry(2, Bytes({'I', 'D', 0, '@'}), Text("NAME2"), 2, 16);
    IndexEntry(3, Bytes({'I', 'D', '3', 0, 'X'}), Text("NAME3"), 3, 16);
    Flash.Patients = 3;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Database char invalid = @"));
    EXPECT_TRUE(Flash.Reads.empty());
    EXPECT_TRUE(Flash.Writes.empty());
}

TEST_F(tRepairTest, StrayBytesAreCleanedInTheFramImageAndInTheFlashRecords) {
    Record(40, 16, Bytes({'I', 'D', '1', 0, 'Q'}), Bytes({'S', 'M', 'I', 'T', 'H', 0, 'x', 'y'}));
    Record(40, 155, Text("ID2"), Bytes({'J', 'O', 'N', 'E', 'S', 0, 'z'}));
    PageKind(40, 1, 155);
    PageKind(41, 0);
    IndexEntry(1, Bytes({'I', 'D', '1', 0, 'Q'}), Bytes({'S', 'M', 'I', 'T', 'H', 0, 'x', 'y'}), 40, 16);
    IndexEntry(2, Text("ID2"), Bytes({'J', 'o', 'n', 'e', 's', 0, 'z'}), 40, 155);
    Flash.Patients = 2;
    const tflashpagebuf before = Flash.Page(40);

    EXPECT_TRUE(Run());
    EXPECT_EQ(IDChanges, 1);
    EXPECT_EQ(NameChanges, 2);
    EXPECT_EQ(Log, (std::vector<std::string>{"No. of FRAM ID changes = 1", "No. of FRAM Name changes = 2",
                                             "Flash Name entries updated", "Flash ID entries updated"}));

    // The FRAM image: texts cleaned, addresses and everything else unchanged.
    std::vector<uint8_t> expected = Fram;
    PutField(&expected[0x4000], 12, Text("ID1"));
    PutField(&expected[0x8000], 20, Text("SMITH"));
    PutField(&expected[0x8000 + 24], 20, Text("Jones"));
    EXPECT_EQ(FramAfter(), expected);

    // The flash page: the same, with the flash's own spelling kept.
    tflashpagebuf want = before;
    PutField(want.Bytes + 16, 20, Text("SMITH"));
    PutField(want.Bytes + 16 + 60, 12, Text("ID1"));
    PutField(want.Bytes + 155, 20, Text("JONES"));
    EXPECT_EQ(std::memcmp(Flash.Page(40).Bytes, want.Bytes, 528), 0);
    EXPECT_EQ(Flash.Writes, (std::vector<int>{40, 40, 40}));
}

TEST_F(tRepairTest, AFlashRecordThatDiffersFromItsIndexEntryIsInconsistent) {
    Record(7, 16, Text("ID1"), Bytes({'B', 'R', 'O', 'W', 'N', 0, 'x'}));
    IndexEntry(1, Text("ID1"), Bytes({'G', 'R', 'E', 'E', 'N', 0, 'x'}), 7, 16);
    Flash.Patients = 1;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Flash.Writes.empty());
    EXPECT_EQ(Log.back(), "No. of FRAM Name changes = 1");
}

TEST_F(tRepairTest, ARepeatedPatientInTheSamePageIsFound) {
    Record(20, 16, Bytes({'A', '1', 0, 'x'}), Text("ONE"));
    Record(20, 200, Text("a1"), Text("ONE"));
    PageKind(20, 1, 200);
    IndexEntry(1, Bytes({'A', '1', 0, 'x'}), Text("ONE"), 20, 16);
    IndexEntry(2, Text("A1"), Text("ONE"), 20, 200);
    Flash.Patients = 2;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Log.back(), "Repeated patient in flash found! Page = 20, Offset = 200");
}

TEST_F(tRepairTest, TheSearchForwardSkipsPagesWithoutARecordStart) {
    // The third record of page 30 is the last in it; the next starts in page 33.
    Record(30, 300, Bytes({'P', '9', 0, 'x'}), Text("NINE"));
    PageKind(30, 1, 100, 300, 0);
    PageKind(31, 2);
    PageKind(32, 7);
    Record(33, 16, Text("P9"), Text("NINE"));
    PageKind(33, 1);
    IndexEntry(1, Bytes({'P', '9', 0, 'x'}), Text("NINE"), 30, 300);
    IndexEntry(2, Text("P9"), Text("NINE"), 33, 16);
    Flash.Patients = 2;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Flash.Reads, (std::vector<int>{30, 31, 32, 33}));
    EXPECT_EQ(Log.back(), "Repeated patient in flash found! Page = 33, Offset = 16");
}

TEST_F(tRepairTest, TheSearchForwardAsksForPage16384ThenWrapsToPage1) {
    Record(16382, 16, Bytes({'W', 0, 'x'}), Text("WRAP"));
    PageKind(16382, 1);
    PageKind(16383, 2);
    PageKind(16384, 2);
    Record(1, 16, Text("W"), Text("WRAP"));
    PageKind(1, 1);
    IndexEntry(1, Bytes({'W', 0, 'x'}), Text("WRAP"), 16382, 16);
    IndexEntry(2, Text("W"), Text("WRAP"), 1, 16);
    Flash.Patients = 2;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Flash.Reads, (std::vector<int>{16382, 16383, 16384, 1}));
    EXPECT_EQ(Log.back(), "Repeated patient in flash found! Page = 1, Offset = 16");
}

TEST_F(tRepairTest, AnEndPageStopsTheSearchAndADifferentNextPatientIsFine) {
    Record(5, 16, Bytes({'K', '1', 0, 'x'}), Text("KAY"));
    PageKind(5, 1);
    PageKind(6, 0);
    IndexEntry(1, Bytes({'K', '1', 0, 'x'}), Text("KAY"), 5, 16);
    Flash.Patients = 1;
    EXPECT_TRUE(Run());
    EXPECT_EQ(Flash.Reads, (std::vector<int>{5, 6}));

    // A next record with another ID is no repeat.
    Log.clear();
    Flash.Reads.clear();
    PageKind(6, 1);
    Record(6, 16, Text("K2"), Text("KAY"));
    IndexEntry(1, Bytes({'K', '1', 0, 'x'}), Text("KAY"), 5, 16);
    EXPECT_TRUE(Run());
    EXPECT_EQ(Log.back(), "Flash ID entries updated");
}

TEST_F(tRepairTest, ASearchFromAPagePastTheFlashEnds) {
    // Without an end page anywhere, a start past the flash would never come round to itself.
    for (int p = 1; p <= 16384; ++p) PageKind(p, 2);
    Record(20000, 16, Bytes({'Z', 0, 'x'}), Text("ZED"));
    IndexEntry(1, Bytes({'Z', 0, 'x'}), Text("ZED"), 20000, 16);
    Flash.Patients = 1;
    EXPECT_TRUE(Run());
    EXPECT_LE(Flash.Reads.size(), 16386u);
}

TEST_F(tRepairTest, AChangeLineWithZeroColonZeroEndsItsPass) {
    // Page 10 at offset 0 gives the line "1: AB(10:0)".
    IndexEntry(1, Text("AB"), Bytes({'A', 'B', 0, 'x'}), 10, 0);
    Flash.Patients = 1;
    EXPECT_TRUE(Run());
    EXPECT_EQ(NameChanges, 1);
    EXPECT_TRUE(Flash.Reads.empty());
    EXPECT_TRUE(Logged("Flash Name entries updated"));
}

TEST_F(tRepairTest, AnAddressWhoseTextRunsPastThePageIsInconsistent) {
    IndexEntry(1, Bytes({'I', 0, 'x'}), Text("N"), 3, 500);
    Flash.Patients = 1;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Flash.Reads.empty());
    EXPECT_TRUE(Flash.Writes.empty());
}

TEST_F(tRepairTest, APageThatDidNotArriveIsNotWrittenBack) {
    Record(9, 16, Text("ID"), Bytes({'N', 0, 'x'}));
    IndexEntry(1, Text("ID"), Bytes({'N', 0, 'x'}), 9, 16);
    Flash.Patients = 1;
    Flash.FailReads = true;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Flash.Writes.empty());
}

TEST_F(tRepairTest, AShortOrMissingFramImageIsInconsistent) {
    Fram.resize(0x4000 + 100);
    EXPECT_FALSE(Run());
    std::filesystem::remove(Dir / "Cache_PIC.DAT");
    EXPECT_FALSE(RepairDatabase(Flash, nullptr, IDChanges, NameChanges, Dir.Path.string()));
}

// The record after a cleaned one, as its page's header names it: after the record at 16 the one
// in bytes 8-9, after that one the one in bytes 10-11, after that the one in bytes 12-13; after the
// fourth, or after a record the header does not name, the search goes on in the following pages.
TEST_F(tRepairTest, TheNextRecordFollowsThePagesHeader) {
    constexpr int Second = 155, Third = 294, Fourth = 433, Unnamed = 200;
    const struct {
        int Offset, NextPage, NextOffset;
    } cases[] = {
        {16, 50, Second}, {Second, 50, Third}, {Third, 50, Fourth}, {Fourth, 51, 16}, {Unnamed, 51, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Offset);
        Flash = tMemoryFlash();
        Fram.assign(Fram.size(), 0);
        Log.clear();
        // Every record start holds an ID of its own; the cleaned record's twin is the expected next.
        PageKind(50, 1, Second, Third, Fourth);
        PageKind(51, 1);
        for (const auto& [page, offset] :
             std::vector<std::pair<int, int>>{{50, 16}, {50, Second}, {50, Third}, {50, Fourth}, {51, 16}})
            Record(page, offset, Text("R" + std::to_string(page) + "-" + std::to_string(offset)),
                   Text("OTHER"));
        Record(50, c.Offset, Bytes({'D', 'U', 'P', 0, 'x'}), Text("NAME"));
        Record(c.NextPage, c.NextOffset, Text("dup"), Text("NAME"));
        IndexEntry(1, Bytes({'D', 'U', 'P', 0, 'x'}), Text("NAME"), 50, c.Offset);
        Flash.Patients = 1;
        EXPECT_FALSE(Run());
        EXPECT_EQ(Log.back(), "Repeated patient in flash found! Page = " + std::to_string(c.NextPage) +
                                  ", Offset = " + std::to_string(c.NextOffset));
    }
}

// A next record whose ID holds a byte the instrument never stores is no patient to compare with:
// the repair goes on with the next line of the list.
TEST_F(tRepairTest, AnInvalidNextRecordIdGoesOnWithTheNextLine) {
    Record(60, 16, Bytes({'A', '1', 0, 'x'}), Text("AAA"));
    Record(60, 155, Text("B@2"), Text("BBB"));
    PageKind(60, 1, 155);
    IndexEntry(1, Bytes({'A', '1', 0, 'x'}), Text("AAA"), 60, 16);
    Flash.Patients = 1;
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Logged("Database char invalid = @"));
    EXPECT_EQ(Log.back(), "Flash ID entries updated");

    // With a second line, that line is still checked and its repeated patient found.
    Log.clear();
    Record(61, 16, Bytes({'C', '3', 0, 'y'}), Text("CCC"));
    Record(61, 155, Text("c3"), Text("CCC"));
    PageKind(61, 1, 155);
    IndexEntry(1, Bytes({'A', '1', 0, 'x'}), Text("AAA"), 60, 16);
    IndexEntry(2, Bytes({'C', '3', 0, 'y'}), Text("CCC"), 61, 16);
    Flash.Patients = 2;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("Database char invalid = @"));
    EXPECT_EQ(Log.back(), "Repeated patient in flash found! Page = 61, Offset = 155");
}
