// Stored DP tests packed into the DPG record: identification, fixed settings, the frequency grids
// of the newer measurement record, growth records, the condensed buffer and the low-level
// adjustment, against offsets and values worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestFilePacking.h"
#include "support/RecordBytes.h"

namespace {

// Offsets in the DPG record.
constexpr int NumericalAt = 407;
// Bases of the three fixed records inside the DPG record: the system record at 151, the parameter
// record at 279 and the numerical record at 407. Tests add field offsets to these bases.
constexpr int ParameterAt = 279;
constexpr int SystemAt = 151;
// The condensed buffer opens with three SmallInts: the point count, 101 and the used length in
// bytes. The first point record therefore begins 6 bytes in.
constexpr int BufferAt = 1230;
// Each point record is 207 bytes, so point 3 begins at 1230 + 6 + 2 * 207 = 1650. In a six-point
// test, point 7 is the first byte past the last record.
int PointAt(int Point) {  // from 1
    return BufferAt + 6 + 207 * (Point - 1);
}

// Keeps the listed bytes as they are, so a six-byte real field can be compared byte for byte with
// values worked out by hand.
std::vector<int> Real(std::initializer_list<int> Bytes) {
    return std::vector<int>(Bytes);
}

// Fills the whole record with 0xEE before packing. A test can then tell the bytes the packer wrote
// from those it left, and can check that a refused pack changes none of them.
struct tDpgRecordHolder {
    std::unique_ptr<tDPGrecord> Record = std::make_unique<tDPGrecord>();
    std::string Problem;
    tDpgRecordHolder() { std::memset(Record.get(), 0xEE, sizeof(tDPGrecord)); }
    const uint8_t* Bytes() const { return RecordBytes(*Record); }
    // Reads a signed little-endian SmallInt, so bytes the packer left alone read back as
    // int16_t(0xEEEE).
    int SmallAt(int Offset) const { return SmallIntAt(Bytes(), Offset); }
};

// An older-form DP test with six points whose values tell them apart.
struct tDpFixture : tDpgRecordHolder {
    tPatientRecord Patient{};
    tTestDataRecord Test{};
    tScratchPadDataRecordDP Data{};

    // Only the fields the packer reads are set, at offsets into the older-form measurement. The
    // first F1 and F2 list entries are 1000 and 1220, and later entries step by 100 Hz.
    tDpFixture() {
        PutText(Patient.FamilyName, "SMITH");
        PutText(Patient.ForeName, "ANN");
        PutText(Patient.IDNumber, "ID0123456789");
        PutText(Patient.Notes, "NOTES");
        PutText(Test.UserID, "USR");
        Test.TestDuration = 30;
        uint8_t* d = RecordBytes(Data);
        d[1228] = 65;                                                              // target L1, dB
        d[1229] = 55;                                                              // L2, dB
        d[1335] = 0;                                                               // noise threshold
        for (int i = 0; i < 7; ++i) PutSmallInt(d, 1356 + 2 * i, 1000 + 100 * i);  // F1 list
        for (int i = 0; i < 7; ++i) PutSmallInt(d, 1370 + 2 * i, 1220 + 100 * i);  // F2 list
        d[1384] = 70;                                                              // level1list[0]
        d[1390] = 60;                                                              // level2list[0]
        // Each per-point array adds the point index, so a value landing in the wrong point record
        // shows up. Point 1 has r 100, s 50, n -50 and L1 650; point 2 has r 101, s 51, and so on.
        for (int i = 0; i < 6; ++i) {
            PutSmallInt(d, 1277 + 2 * i, 100 + i);  // r
            PutSmallInt(d, 1298 + 2 * i, 50 + i);   // s
            PutSmallInt(d, 1310 + 2 * i, -50 - i);  // n
            PutSmallInt(d, 1397 + 2 * i, 650 + i);  // L1
            PutSmallInt(d, 1409 + 2 * i, 550 + i);  // L2
            PutSmallInt(d, 1428 + 2 * i, 10 + i);   // accepted
            PutSmallInt(d, 1440 + 2 * i, 20 + i);   // total
        }
    }
    // Returns the packer's result; on false the packer leaves its reason in Problem.
    bool Pack() { return PackDataInDPGFormat(Patient, Test, Data, *Record, Problem); }
};

// Builds a newer-form measurement from test type T, point count N, point mask M and start and end
// codes S and E. The tests below use T 1 for octave tables picked by S, T 2 for a sweep from S to
// E, and T 3 for growth.
struct tAdvanceFixture : tDpgRecordHolder {
    tPatientRecord Patient{};
    tTestDataRecord Test{};
    tScratchPadDataRecordAdvanceDP Data{};
    // Starts at 0xEE so a test can see that a refused pack leaves the point count unwritten.
    uint8_t Points = 0xEE;

    tAdvanceFixture(int T, int N, int M, int S, int E = 0) {
        PutText(Patient.FamilyName, "SMITH");
        Test.TestDuration = 30;
        uint8_t* d = RecordBytes(Data);
        d[0] = 65;
        d[1] = 55;
        d[28] = uint8_t(T);
        d[46] = uint8_t(N);
        PutSmallInt(d, 65, M);
        d[290] = uint8_t(S);
        d[291] = uint8_t(E);
        for (int i = 0; i < 16; ++i) {
            PutSmallInt(d, 100 + 2 * i, 100 + i);                  // r
            PutSmallInt(d, 138 + 2 * i, 50 + i);                   // s
            PutSmallInt(d, 170 + 2 * i, -50 - i);                  // n
            PutSmallInt(d, 223 + 2 * i, 0x8000 | (650 + 10 * i));  // L1, with the flag bit above the level
            PutSmallInt(d, 255 + 2 * i, 545 + 10 * i);             // L2
            // Every point has 10 accepted of 20 total, so two picked points sum to 20 accepted in
            // the numerical record.
            PutSmallInt(d, 295 + 2 * i, 10);
            PutSmallInt(d, 327 + 2 * i, 20);
        }
        // Ninety-six entries for each of the two probe arrays, which the packer spreads over 128
        // slots at 510 and 766.
        for (int i = 0; i < 96; ++i) {
            PutSmallInt(d, 856 + 2 * i, 1000 + i);
            PutSmallInt(d, 1048 + 2 * i, -1000 - i);
        }
    }
    bool Pack() { return PackDataInDPGFormatAdvance(Patient, Test, Data, *Record, Points, Problem); }
    // Reads F1 at byte 17 of each point record, for as many points as the buffer header counts.
    // PointF2 does the same for F2 at byte 19.
    std::vector<int> PointF1() const {
        std::vector<int> v;
        for (int i = 1; i <= SmallAt(BufferAt); ++i) v.push_back(SmallAt(PointAt(i) + 17));
        return v;
    }
    std::vector<int> PointF2() const {
        std::vector<int> v;
        for (int i = 1; i <= SmallAt(BufferAt); ++i) v.push_back(SmallAt(PointAt(i) + 19));
        return v;
    }
};

}  // namespace

// The name field at byte 4 is a length-prefixed string: the forename, a space and the family name,
// with no space when the forename is empty, cut to 40 characters. Two full 20-character names
// therefore lose the family name's last letter.
TEST(DpgPacking, PatientNameJoinsForenameAndFamilyName) {
    struct Row {
        std::string Fore, Family, Expected;
    };
    const Row Rows[] = {
        {"ANN", "SMITH", "ANN SMITH"},
        {"", "SMITH", "SMITH"},
        {"ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST abcdefghijklmnopqrs"},
    };
    for (const Row& R : Rows) {
        tDpFixture f;
        // Zeroing both 20-byte fields makes each name end exactly where the row's text ends.
        std::memset(f.Patient.ForeName, 0, 20);
        std::memset(f.Patient.FamilyName, 0, 20);
        PutText(f.Patient.ForeName, R.Fore);
        PutText(f.Patient.FamilyName, R.Family);
        ASSERT_TRUE(f.Pack()) << f.Problem;
        EXPECT_EQ(ShortStringAt(f.Bytes(), 4), R.Expected);
        // The characters behind the text keep what the record held.
        if (R.Expected.size() < 40) {
            // Byte 4 holds the length, so 4 + 1 + size is the first byte past the text.
            EXPECT_EQ(f.Bytes()[4 + 1 + R.Expected.size()], 0xEE);
        }
    }
}

TEST(DpgPacking, EarIdentityNotesAndUser) {
    // Bit 0 of flags alone picks Right or Left; flags 2 and 3 show that bit 1 changes nothing. The
    // ID at 51 keeps its first 10 characters.
    for (const uint8_t flags : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(3)}) {
        tDpFixture f;
        f.Test.flags = flags;
        ASSERT_TRUE(f.Pack());
        const std::string ear = (flags & 1) ? "Right" : "Left";
        EXPECT_EQ(f.Bytes()[45], ear.size());
        EXPECT_EQ(ShortStringAt(f.Bytes(), 45), ear);
        EXPECT_EQ(ShortStringAt(f.Bytes(), 51), "ID01234567");
        EXPECT_EQ(ShortStringAt(f.Bytes(), 62), "NOTES");
        EXPECT_EQ(ShortStringAt(f.Bytes(), 143), "USR");
        EXPECT_EQ(f.SmallAt(147), 1);
        EXPECT_EQ(f.SmallAt(149), 0);
    }
}

TEST(DpgPacking, OlderFormHeaderParametersAndNumericalRecord) {
    tDpFixture f;
    ASSERT_TRUE(f.Pack()) << f.Problem;
    const uint8_t* b = f.Bytes();
    // A non-growth record starts with 101, while the growth test below expects 104.
    EXPECT_EQ(f.SmallAt(0), 101);
    EXPECT_EQ(f.SmallAt(2), 514);
    // Parameter record.
    EXPECT_EQ(f.SmallAt(ParameterAt + 0), 2000);
    EXPECT_EQ(f.SmallAt(ParameterAt + 2), 2200);
    EXPECT_EQ(BytesAt(b, ParameterAt + 4, 6), (std::vector<int>{4, 0, 3, 0, 2, 0}));
    EXPECT_EQ(BytesAt(b, ParameterAt + 10, 6), Real({0x81, 0x8F, 0xC2, 0xF5, 0x28, 0x1C}));  // 1220 / 1000
    EXPECT_EQ(BytesAt(b, ParameterAt + 16, 6), Real({0x84, 0, 0, 0, 0, 0x20}));              // 65 - 55
    EXPECT_EQ(BytesAt(b, ParameterAt + 22, 6), Real({0x8B, 0, 0, 0, 0, 0x16}));     // F1 list [2], 1200
    EXPECT_EQ(BytesAt(b, ParameterAt + 28, 6), Real({0x8B, 0, 0, 0, 0x80, 0x31}));  // F2 list [2], 1420
    EXPECT_EQ(BytesAt(b, ParameterAt + 34, 6), Real({0x87, 0, 0, 0, 0, 0x02}));     // 65
    EXPECT_EQ(BytesAt(b, ParameterAt + 40, 6), Real({0x86, 0, 0, 0, 0, 0x5C}));     // 55
    EXPECT_EQ(BytesAt(b, ParameterAt + 46, 24), std::vector<int>(24, 0));
    EXPECT_EQ(BytesAt(b, ParameterAt + 70, 3), (std::vector<int>{4, 1, 1}));
    EXPECT_EQ(f.SmallAt(ParameterAt + 73), 2000);
    EXPECT_EQ(BytesAt(b, ParameterAt + 75, 3), (std::vector<int>{0, 16, 3}));
    EXPECT_EQ(BytesAt(b, ParameterAt + 78, 50), std::vector<int>(50, 0));
    // Numerical record.
    EXPECT_EQ(BytesAt(b, NumericalAt + 0, 6), Real({0x87, 0, 0, 0, 0, 0x0C}));  // level1list[0] 70
    EXPECT_EQ(BytesAt(b, NumericalAt + 6, 6), Real({0x86, 0, 0, 0, 0, 0x70}));  // level2list[0] 60
    EXPECT_EQ(f.SmallAt(NumericalAt + 12), 1);
    EXPECT_EQ(f.SmallAt(NumericalAt + 14), 1);
    EXPECT_EQ(f.SmallAt(NumericalAt + 16), 1000);  // always list entry 0
    EXPECT_EQ(f.SmallAt(NumericalAt + 18), 1220);
    // These two fields sum, over all six points, the accepted counts (10 to 15, giving 75) and the
    // total counts (20 to 25, giving 135).
    EXPECT_EQ(f.SmallAt(NumericalAt + 20), 10 + 11 + 12 + 13 + 14 + 15);
    EXPECT_EQ(f.SmallAt(NumericalAt + 22), 20 + 21 + 22 + 23 + 24 + 25);
    EXPECT_EQ(BytesAt(b, NumericalAt + 24, 6), Real({0x81, 0, 0, 0, 0, 0}));     // cavity 1.0
    EXPECT_EQ(BytesAt(b, NumericalAt + 30, 6), Real({0x85, 0, 0, 0, 0, 0x70}));  // 30 s
    EXPECT_EQ(f.SmallAt(NumericalAt + 36), 2);
    // A 2, twenty-three 1s and a closing 2. The same run sits one byte later, at 37 to 86, in
    // every point record.
    for (int i = 1; i < 24; ++i) EXPECT_EQ(f.SmallAt(NumericalAt + 36 + 2 * i), 1);
    EXPECT_EQ(f.SmallAt(NumericalAt + 84), 2);
    // System record: the set bytes, everything else 0.
    std::vector<int> system(128, 0);
    for (int at : {3, 7, 8, 9, 16, 25}) system[at] = 1;
    // NoiseLevel at 10 stays 0: a threshold of 0 dB gives 1.0 * 0.02.
    const std::pair<int, int> words[] = {{12, 400}, {14, 1}, {18, 40}, {20, 2048}, {23, 1}};
    // Each word is stored low byte first.
    for (auto [at, v] : words) system[at] = v & 0xFF, system[at + 1] = v >> 8;
    EXPECT_EQ(BytesAt(b, SystemAt, 128), system);
    EXPECT_EQ(BytesAt(b, 493, 17), std::vector<int>(17, 0));  // speed variables
    // Byte 1168 holds 7 here and in the octave advance test, and 8 in the growth test.
    EXPECT_EQ(f.SmallAt(1166), 1);
    EXPECT_EQ(f.SmallAt(1168), 7);
    EXPECT_EQ(BytesAt(b, 1170, 60), std::vector<int>(60, 0));
    // The older form leaves the probe and growth arrays as they were.
    EXPECT_EQ(BytesAt(b, 510, 1166 - 510), std::vector<int>(1166 - 510, 0xEE));
}

// With all accepted and total counts at zero and a duration of 0, the numerical record holds 64
// accepted, 1 total and 18.0 seconds, in place of the sums and the test's duration.
TEST(DpgPacking, EmptyCountsAndDurationTakeTheirStandIns) {
    tDpFixture f;
    uint8_t* d = RecordBytes(f.Data);
    // Clears the six accepted and six total counts, 24 bytes starting at 1428.
    std::memset(d + 1428, 0, 24);
    f.Test.TestDuration = 0;
    ASSERT_TRUE(f.Pack());
    EXPECT_EQ(BytesAt(f.Bytes(), NumericalAt + 30, 6), Real({0x85, 0, 0, 0, 0, 0x10}));  // 18.0
    EXPECT_EQ(f.SmallAt(NumericalAt + 20), 64);
    EXPECT_EQ(f.SmallAt(NumericalAt + 22), 1);
}

TEST(DpgPacking, SumsWrapInSixteenBits) {
    tDpFixture f;
    uint8_t* d = RecordBytes(f.Data);
    // Six counts of 30000 sum to 180000. Keeping the low 16 bits gives 180000 - 131072 = 48928,
    // which reads back signed as -16608.
    for (int i = 0; i < 6; ++i) PutSmallInt(d, 1428 + 2 * i, 30000);
    ASSERT_TRUE(f.Pack());
    EXPECT_EQ(f.SmallAt(NumericalAt + 20), int16_t(uint16_t(180000 & 0xFFFF)));
}

TEST(DpgPacking, OlderFormPointRecordsWholeBytes) {
    tDpFixture f;
    ASSERT_TRUE(f.Pack());
    EXPECT_EQ(f.SmallAt(BufferAt + 0), 6);
    EXPECT_EQ(f.SmallAt(BufferAt + 2), 101);
    // The used length counts the 6 header bytes plus 207 per point: 6 + 1242 = 1248.
    EXPECT_EQ(f.SmallAt(BufferAt + 4), 6 + 207 * 6);

    // Point 1: n = -50, s = 50, r = 100, L1 = 650, L2 = 550, F1 1000, F2 1220.
    std::vector<int> want(207, 0);
    auto put = [&](int at, int v) { want[at] = v & 0xFF, want[at + 1] = (v >> 8) & 0xFF; };
    // Bytes 1 and 7 take the target levels from bytes 1228 and 1229 of the measurement and are the
    // same in every point. The point's own 650 and 550 go into SmallInt slots 11 and 12 below.
    const std::vector<int> l1 = {0x87, 0, 0, 0, 0, 0x02}, l2 = {0x86, 0, 0, 0, 0, 0x5C};  // 65.0 and 55.0
    std::copy(l1.begin(), l1.end(), want.begin() + 1);
    std::copy(l2.begin(), l2.end(), want.begin() + 7);
    put(17, 1000);
    put(19, 1220);
    put(37, 2);
    for (int i = 1; i < 24; ++i) put(37 + 2 * i, 1);
    put(85, 2);
    // Bytes 87 to 134 hold 24 SmallInts. s sits in slots 5 and 18, at bytes 97 and 123, and the
    // low-level test below rewrites only the first of them.
    const int n = -50, m = -51, s = 50;
    const int values[24] = {n, m, n, n, n, s, n, m, n, n, n, 650, 550, n, m, n, n, n, s, n, m, n, n, n};
    for (int i = 0; i < 24; ++i) put(87 + 2 * i, values[i]);
    // The tail holds s again at 159, a 1 at 161 and r at 163.
    put(159, 50);
    put(161, 1);
    put(163, 100);
    EXPECT_EQ(BytesAt(f.Bytes(), PointAt(1), 207), want);
    // Behind the last point the buffer is zero.
    EXPECT_EQ(BytesAt(f.Bytes(), PointAt(7), 64), std::vector<int>(64, 0));
    // The buffer ends at BufferAt + 16383 = 17613, so the 17614 record bytes checked by the
    // refusal tests run up to this byte.
    EXPECT_EQ(f.Bytes()[BufferAt + 16383], 0);
}

TEST(DpgPacking, OlderFormFrequencyRangeShiftsThePointFrequencies) {
    // Byte 1233 picks the frequency range. Only range 1 starts the point frequencies at list entry
    // 1; in every range the numerical record keeps entry 0 and the parameter record keeps entry 2.
    for (const int range : {0, 1, 2}) {
        tDpFixture f;
        RecordBytes(f.Data)[1233] = uint8_t(range);
        ASSERT_TRUE(f.Pack());
        const int first = range == 1 ? 1 : 0;
        for (int i = 1; i <= 6; ++i) {
            EXPECT_EQ(f.SmallAt(PointAt(i) + 17), 1000 + 100 * (first + i - 1)) << range;
            EXPECT_EQ(f.SmallAt(PointAt(i) + 19), 1220 + 100 * (first + i - 1)) << range;
        }
        EXPECT_EQ(f.SmallAt(NumericalAt + 16), 1000);
        EXPECT_EQ(f.SmallAt(NumericalAt + 18), 1220);
        EXPECT_EQ(BytesAt(f.Bytes(), ParameterAt + 22, 6), Real({0x8B, 0, 0, 0, 0, 0x16}));  // 1200
    }
}

// When s is below -100 and r is 0 or more, the packer writes -300 for s at 159 and 97 and moves r
// by the same amount. For example, s -120 and r 30 give r = 30 - (-120 + 300) = -150.
TEST(DpgPacking, LowLevelAdjustmentAtMinusTenDecibels) {
    struct Row {
        int s, r;
        bool Adjusted;
        int NewR;
    };
    // Row 4 traces s -101, r 0 to 0 - 199 = -199. Row 5 gives 299 + 32468 = 32767; the last case
    // in this file, with r 300, makes the pack fail.
    const Row Rows[] = {
        {-120, 30, true, -150},     {-100, 30, false, 30},  // exactly -10 dB
        {-120, -5, false, -5},      {-101, 0, true, -199},
        {-32768, 299, true, 32767},  // the highest value that still fits
    };
    for (const Row& R : Rows) {
        tDpFixture f;
        uint8_t* d = RecordBytes(f.Data);
        PutSmallInt(d, 1298, R.s);  // point 1
        PutSmallInt(d, 1277, R.r);
        ASSERT_TRUE(f.Pack()) << f.Problem;
        const int p = PointAt(1);
        EXPECT_EQ(f.SmallAt(p + 159), R.Adjusted ? -300 : R.s) << R.s << "," << R.r;
        EXPECT_EQ(f.SmallAt(p + 97), R.Adjusted ? -300 : R.s);
        EXPECT_EQ(f.SmallAt(p + 123), R.s);  // the second copy of s stays
        EXPECT_EQ(f.SmallAt(p + 163), R.NewR);
        EXPECT_EQ(f.SmallAt(PointAt(2) + 159), 51);  // other points untouched
    }
}

TEST(DpgPacking, AdvanceOctavesPickedByMask) {
    // Bits 0 and 2 of M pick the first and third entries of the table for S 8, which are 1000 and
    // 2000 Hz.
    tAdvanceFixture f(1, 0, 0x0005, 8);
    ASSERT_TRUE(f.Pack()) << f.Problem;
    EXPECT_EQ(f.Points, 2);
    EXPECT_EQ(f.PointF1(), (std::vector<int>{825, 1638}));  // 1637.5 rounds to the even 1638
    EXPECT_EQ(f.PointF2(), (std::vector<int>{1000, 2000}));
    EXPECT_EQ(f.SmallAt(BufferAt + 0), 2);
    EXPECT_EQ(f.SmallAt(BufferAt + 2), 101);
    // 6 + 2 * 207 = 420.
    EXPECT_EQ(f.SmallAt(BufferAt + 4), 420);
    EXPECT_EQ(f.SmallAt(0), 101);
    EXPECT_EQ(f.SmallAt(NumericalAt + 16), 825);
    EXPECT_EQ(f.SmallAt(NumericalAt + 18), 1000);
    // 10 + 10 accepted across the two picked points.
    EXPECT_EQ(f.SmallAt(NumericalAt + 20), 20);
    EXPECT_EQ(f.SmallAt(ParameterAt + 73), 2000);
    EXPECT_EQ(BytesAt(f.Bytes(), ParameterAt + 10, 6),
              Real({0x81, 0x6D, 0xB2, 0xC9, 0x26, 0x1B}));  // 1000/825
    EXPECT_EQ(BytesAt(f.Bytes(), ParameterAt + 22, 6),
              Real({0x8A, 0, 0, 0, 0x80, 0x22}));  // L1[0] without bit 15, 650
    EXPECT_EQ(f.SmallAt(1168), 7);
}

// S picks the octave table: 1 gives exact half octaves and 9 gives rounded ones. The tables have
// nine entries, so a mask using only bits 9 and up picks nothing and the pack fails.
TEST(DpgPacking, AdvanceOctaveTablesByStartCode) {
    struct Row {
        int S, M;
        std::vector<int> F2;
    };
    const Row Rows[] = {
        {1, 0x01FF, {1000, 1412, 2000, 2825, 4000, 5662, 8000, 11312, 16000}},  // exact half octaves
        {9, 0x01FF, {1000, 1500, 2000, 3000, 4000, 6000, 8000, 12000, 16000}},  // rounded ones
        {9, 0xFE00, {}},                                                        // bits past the table
    };
    for (const Row& R : Rows) {
        tAdvanceFixture f(1, 0, R.M, R.S);
        if (R.F2.empty()) {
            EXPECT_FALSE(f.Pack());
            continue;
        }
        ASSERT_TRUE(f.Pack()) << f.Problem;
        EXPECT_EQ(f.PointF2(), R.F2) << R.S;
    }
}

TEST(DpgPacking, AdvanceQuarterOctaveSweep) {
    // Codes 28 to 36 with nine points span 500 to 2000 Hz, two octaves in eight quarter-octave
    // steps.
    tAdvanceFixture f(2, 9, 0x01FF, 28, 36);
    ASSERT_TRUE(f.Pack()) << f.Problem;
    EXPECT_EQ(f.Points, 9);
    EXPECT_EQ(f.PointF2(), (std::vector<int>{500, 600, 712, 838, 1000, 1188, 1412, 1688, 2000}));
    EXPECT_EQ(f.PointF1(), (std::vector<int>{412, 488, 575, 688, 825, 975, 1162, 1375, 1638}));
    // 6 + 9 * 207 = 1869.
    EXPECT_EQ(f.SmallAt(BufferAt + 4), 6 + 207 * 9);
}

TEST(DpgPacking, AdvanceQuarterOctaveMaskSkipsPoints) {
    tAdvanceFixture f(2, 9, 0x0102, 28, 36);  // points 2 and 9
    ASSERT_TRUE(f.Pack()) << f.Problem;
    // Bits 1 and 8 pick the second and ninth sweep frequencies, 600 and 2000 Hz.
    EXPECT_EQ(f.PointF2(), (std::vector<int>{600, 2000}));
    // Point records take the measurement's entries in packing order.
    EXPECT_EQ(f.SmallAt(PointAt(2) + 159), 51);
}

TEST(DpgPacking, AdvanceGrowth) {
    // Type 3 with code 67 puts all four points at F2 2000 and F1 1639. It writes N at both 1022
    // and 1094, ahead of the level lists at 1024 and 1096.
    tAdvanceFixture f(3, 4, 0, 67);
    ASSERT_TRUE(f.Pack()) << f.Problem;
    EXPECT_EQ(f.Points, 4);
    EXPECT_EQ(f.SmallAt(0), 104);
    EXPECT_EQ(f.SmallAt(ParameterAt + 73), 2000);
    EXPECT_EQ(f.SmallAt(NumericalAt + 16), 1639);
    EXPECT_EQ(f.SmallAt(NumericalAt + 18), 2000);
    EXPECT_EQ(f.PointF1(), (std::vector<int>(4, 1639)));
    EXPECT_EQ(f.PointF2(), (std::vector<int>(4, 2000)));
    EXPECT_EQ(f.SmallAt(1168), 8);
    EXPECT_EQ(f.SmallAt(1022), 4);
    EXPECT_EQ(f.SmallAt(1094), 4);
    // L1 650, 660, 670, 680 and L2 545, 555, 565, 575 in tenths; halves go to the even dB.
    const int l1[4] = {65, 66, 67, 68}, l2[4] = {54, 56, 56, 58};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(f.SmallAt(1024 + 2 * j), l1[j]);
        EXPECT_EQ(f.SmallAt(1096 + 2 * j), l2[j]);
    }
    EXPECT_EQ(f.SmallAt(1024 + 2 * 4), int16_t(0xEEEE));  // levels past N keep their bytes
}

TEST(DpgPacking, AdvanceGrowthWithoutPointsKeepsItsFrequencyPair) {
    // With no growth points the buffer holds only its 6-byte header. Code 65 still writes its 1000
    // and 820 Hz pair, and the accepted sum takes the 64 seen for empty counts.
    tAdvanceFixture f(3, 0, 0, 65);
    ASSERT_TRUE(f.Pack()) << f.Problem;
    EXPECT_EQ(f.Points, 0);
    EXPECT_EQ(f.SmallAt(BufferAt + 0), 0);
    EXPECT_EQ(f.SmallAt(BufferAt + 4), 6);
    EXPECT_EQ(f.SmallAt(NumericalAt + 18), 1000);
    EXPECT_EQ(f.SmallAt(NumericalAt + 16), 820);
    EXPECT_EQ(f.SmallAt(NumericalAt + 20), 64);
}

TEST(DpgPacking, AdvanceProbeArraysRepeatTheirLastEntry) {
    tAdvanceFixture f(1, 0, 1, 1);
    ASSERT_TRUE(f.Pack());
    // Slots 96 to 127 of both 128-slot arrays repeat entry 95.
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(f.SmallAt(510 + 2 * i), 1000 + (i < 96 ? i : 95));
        EXPECT_EQ(f.SmallAt(766 + 2 * i), -1000 - (i < 96 ? i : 95));
    }
    EXPECT_EQ(f.SmallAt(1022), int16_t(0xEEEE));  // growth records only for a growth test
}

// Each row must fail with a reason in Problem, leave Points at 0xEE and leave all 17614 record
// bytes as filled.
TEST(DpgPacking, AdvanceRefusesInputsOutsideTheTablesAndKeepsTheRecord) {
    struct Row {
        int T, N, M, S, E;
        const char* Why;
    };
    // Compare the passing limits below: codes 28 to 46 hold 19 entries, so N 20 fails while N 19
    // packs. Growth codes run from 65 to 73.
    const Row Rows[] = {
        {1, 0, 0x0000, 1, 0, "no point picked"},
        {0, 9, 0x01FF, 1, 0, "test type 0"},
        {4, 9, 0x01FF, 1, 0, "test type 4"},
        {2, 9, 0x01FF, 27, 36, "start code below the list"},
        {2, 9, 0x01FF, 28, 47, "end code past the list"},
        {2, 2, 0x0003, 30, 30, "zero octave span"},
        {2, 3, 0x0007, 36, 28, "end below start"},
        {2, 20, 0xFFFF, 28, 46, "more points than the list"},
        {2, 2, 0x0003, 28, 46, "4.5 octaves in one step round to 0 steps per octave"},
        {2, 9, 0x0000, 28, 36, "no point picked"},
        {2, 0, 0xFFFF, 28, 36, "no points"},
        {2, 7, 0x007F, 29, 46, "a last point above 32,767 Hz"},
        {3, 4, 0, 64, 0, "growth code below 1 kHz"},
        {3, 4, 0, 74, 0, "growth code above 16 kHz"},
        {3, 17, 0, 67, 0, "more growth points than the record holds"},
    };
    for (const Row& R : Rows) {
        tAdvanceFixture f(R.T, R.N, R.M, R.S, R.E);
        EXPECT_FALSE(f.Pack()) << R.Why;
        EXPECT_FALSE(f.Problem.empty()) << R.Why;
        EXPECT_EQ(f.Points, 0xEE) << R.Why;
        EXPECT_EQ(BytesAt(f.Bytes(), 0, 17614), std::vector<int>(17614, 0xEE)) << R.Why;
    }
}

TEST(DpgPacking, AdvanceLimitsThatStillPack) {
    // There are only 16 mask bits, so N 19 with 0xFFFF packs 16 points. A single point packs even
    // when the end code is below the start.
    struct Row {
        int T, N, M, S, E, Points;
    };
    const Row Rows[] = {
        {2, 19, 0xFFFF, 28, 46, 16},  // bits from 16 on count as clear
        {2, 1, 0x0001, 46, 28, 1},    // one point needs no span
        {3, 16, 0, 73, 0, 16},
        {3, 16, 0, 65, 0, 16},
    };
    for (const Row& R : Rows) {
        tAdvanceFixture f(R.T, R.N, R.M, R.S, R.E);
        ASSERT_TRUE(f.Pack()) << f.Problem;
        EXPECT_EQ(f.Points, R.Points);
        EXPECT_EQ(f.SmallAt(BufferAt), R.Points);
    }
}

// The level is 10^(t/20) * 0.02 rounded, so 40 dB gives 2 and 124 dB gives 31698. 125 dB gives
// about 35566, which is past a SmallInt, so the pack is refused.
TEST(DpgPacking, NoiseLevelFromTheThreshold) {
    struct Row {
        int Threshold;
        bool Packs;
        int NoiseLevel;
    };
    const Row Rows[] = {{0, true, 0}, {40, true, 2}, {100, true, 2000}, {124, true, 31698}, {125, false, 0}};
    for (const Row& R : Rows) {
        tDpFixture f;
        RecordBytes(f.Data)[1335] = uint8_t(R.Threshold);
        ASSERT_EQ(f.Pack(), R.Packs) << R.Threshold;
        if (R.Packs) {
            EXPECT_EQ(f.SmallAt(SystemAt + 10), R.NoiseLevel) << R.Threshold;
        }
    }
}

// A first F1 of 0 leaves no F2/F1 ratio, and an F2 above 32767 cannot be stored. Either one
// refuses the pack and keeps every record byte.
TEST(DpgPacking, OlderFormRefusesWhatHasNoFrequencyRatioOrDoesNotFit) {
    struct Row {
        int Offset, Value;
        const char* Why;
    };
    const Row Rows[] = {
        {1356, 0, "first F1 of 0"},
        {1370, 40000, "first F2 above a SmallInt"},
        {1370 + 10, 40000, "point 6's F2 above a SmallInt"},
    };
    for (const Row& R : Rows) {
        tDpFixture f;
        PutSmallInt(RecordBytes(f.Data), R.Offset, R.Value);
        EXPECT_FALSE(f.Pack()) << R.Why;
        EXPECT_EQ(BytesAt(f.Bytes(), 0, 17614), std::vector<int>(17614, 0xEE)) << R.Why;
    }
    tDpFixture f;  // a low point whose adjusted value would not fit
    PutSmallInt(RecordBytes(f.Data), 1298, -32768);
    // s -32768 and r 300 give 300 - (-32768 + 300) = 32768, one past the largest SmallInt.
    PutSmallInt(RecordBytes(f.Data), 1277, 300);
    EXPECT_FALSE(f.Pack());
}
