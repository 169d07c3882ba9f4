// A stored transient test packed into the DTA record: every byte of one record against a table
// written from the file layout, and the fields that follow the patient, test and measurement.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestFilePacking.h"
#include "support/RecordBytes.h"

namespace {

// The day count sits above bit 17 and seconds below it, so 36000 seconds puts the test at 10:00.
constexpr tTimeStamp April19th2011At10 = (4126u << 17) + 36000;

// The record starts zeroed, so the whole-record test need list only the bytes that are not 0.
struct tDtaFixture {
    tPatientRecord Patient{};
    tTestDataRecord Test{};
    tScratchPadDataRecord Data{};
    tDTArecord Record{};
    std::string Problem;

    // Waveform A at 0, waveform B at 512 and the 102 stimulus samples at 1024 each have distinct
    // values, so a copy to the wrong place shows up.
    tDtaFixture() {
        PutText(Patient.FamilyName, "SMITH");
        PutText(Patient.IDNumber, "1234567890AB");
        Test.flags = 0;
        Test.Results = 0x03;
        Test.DateAndTimeOfTest = April19th2011At10;
        Test.StopReason = 2;
        Test.TestDuration = 125;
        uint8_t* d = RecordBytes(Data);
        for (int i = 0; i < 256; ++i) PutSmallInt(d, 2 * i, 1000 + i);         // waveform A
        for (int i = 0; i < 256; ++i) PutSmallInt(d, 512 + 2 * i, -1000 - i);  // waveform B
        for (int i = 0; i < 102; ++i) PutSmallInt(d, 1024 + 2 * i, 7 * i);     // stimulus
        d[1327] = 97;                                                          // stability
        PutSmallInt(d, 1330, 300);                                             // accepted
        PutSmallInt(d, 1332, 1000);                                            // total
        d[1335] = 20;                                                          // noise threshold, dB
    }
    bool Pack() { return PackDataInDtaFormat(Patient, Test, Data, Record, Problem); }
    const uint8_t* Bytes() const { return RecordBytes(Record); }
};

// Appends the bytes of a little-endian SmallInt.
std::vector<int> Small(int V) {
    return {V & 0xFF, (V >> 8) & 0xFF};
}
// Returns the characters without a length byte; callers add one with Join, as in Join({{5},
// Text("RAPID")}).
std::vector<int> Text(const std::string& S) {
    std::vector<int> v;
    for (char c : S) v.push_back(uint8_t(c));
    return v;
}
// Concatenates the parts in order.
std::vector<int> Join(std::initializer_list<std::vector<int>> Parts) {
    std::vector<int> v;
    for (const auto& p : Parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

}  // namespace

TEST(DtaPacking, WholeRecordOfOneTest) {
    tDtaFixture f;
    ASSERT_TRUE(f.Pack()) << f.Problem;

    // Every byte that is not 0, by offset.
    std::map<int, std::vector<int>> expected = {
        {0, Join({{20}, Text("SMITH            TRN")})},
        {21, Join({{5}, Text("L  AB")})},  // ID characters 11 and 12 in ear text places 4 and 5
        {27, Join({{6}, Text("B10419")})},
        {2850, Small(300)},
        {2852, Small(700)},
        {2854, Small(13)},  // 10^(20/20) * 0.02 * 65.104 = 13.02
        {2876, Small(9700)},
        {2884, Small(0x5503)},
        {2886, {12}},
        {2887, Small(21)},
        {2889, {5}},
        {2890, Small(2)},
        {2892, Small(5)},
        {2894, Join({{5}, Text("RAPID")})},
        {2900, {0xFF, 0xFF}},
        {2902, Join({Small(3000), Small(12400), Small(2000)})},
        {2908, Join({Small(34), Small(63), Small(34), Small(63), Small(0), Small(0), Small(63), Small(63),
                     Small(63), Small(63)})},
        {2956, {0xFD, 0x50, 0x82, 0x02}},
        {2960, Small(110)},
        {2964, std::vector<int>(38, 0x5A)},
        {3026, {0x24, 0x24}},
        {3030, Join({Small(50), Small(7), Small(256)})},
        {3038, {0x61}},
        {3042, {9}},
        {3043, Join({{3}, Text("USR")})},
        {3052, Join({{6}, Text("000000")})},
        {3059, Text("90")},
        {3061, Join({{8}, Text("12345678")})},
        {3070, {0x27, 0x45}},
    };
    // 700 at 2852 is 1000 total minus 300 accepted. 9700 at 2876 is the stability of 97 times 100.
    // 2 and 5 at 2890 are the 125-second duration in minutes and seconds.
    std::vector<int> want(3072, 0);
    for (const auto& [offset, bytes] : expected)
        for (size_t i = 0; i < bytes.size(); ++i) want[offset + i] = bytes[i];
    // Waveform A goes to 34 and waveform B to 1058, 512 bytes each.
    for (int i = 0; i < 256; ++i) {
        const auto a = Small(1000 + i), b = Small(-1000 - i);
        want[34 + 2 * i] = a[0], want[35 + 2 * i] = a[1];
        want[1058 + 2 * i] = b[0], want[1059 + 2 * i] = b[1];
    }
    // The stimulus area at 2082 has 128 slots for the 102 samples.
    for (int i = 0; i < 128; ++i) {
        const auto s = Small(7 * (i < 102 ? i : 101));  // the last sample fills the slots behind it
        want[2082 + 2 * i] = s[0], want[2083 + 2 * i] = s[1];
    }
    const std::vector<int> got = BytesAt(f.Bytes(), 0, 3072);
    // Comparing byte by byte reports every offset that differs.
    for (int i = 0; i < 3072; ++i) EXPECT_EQ(got[i], want[i]) << "offset " << i;
}

// The family name is cut or space-padded to 17 characters and TRN is appended, giving a
// 20-character field at byte 0.
TEST(DtaPacking, PatientNameIsCutPaddedAndMarked) {
    struct Row {
        std::string FamilyName, Expected;
    };
    const Row Rows[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQTRN"},  // a name filling the field, as a longer one is cut
        {"", "                 TRN"},
        {"SMITH", "SMITH            TRN"},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQTRN"},
    };
    for (const Row& R : Rows) {
        tDtaFixture f;
        std::memset(f.Patient.FamilyName, 0, sizeof f.Patient.FamilyName);
        PutText(f.Patient.FamilyName, R.FamilyName);
        ASSERT_TRUE(f.Pack());
        EXPECT_EQ(ShortStringAt(f.Bytes(), 0), R.Expected) << R.FamilyName;
    }
}

// Bit 0 of flags writes R or L, followed by two spaces and ID characters 11 and 12, with a space
// for each one missing. The case note at 3061 takes the first 8 ID characters. Characters 9 and 10
// go as raw bytes to 3059 and 3060, or 0 when missing.
TEST(DtaPacking, EarTextAndCaseNoteFollowTheIDLength) {
    struct Row {
        uint8_t Flags;
        std::string ID, Ear, CaseNote;
        int Extension1, Extension2;
    };
    const Row Rows[] = {
        {0, "ABC", "L    ", "ABC", 0, 0},
        {1, "12345678", "R    ", "12345678", 0, 0},
        {1, "123456789", "R    ", "12345678", '9', 0},
        {0, "1234567890", "L    ", "12345678", '9', '0'},
        {0, "1234567890A", "L  A ", "12345678", '9', '0'},
        {3, "1234567890AB", "R  AB", "12345678", '9', '0'},
        {2, "", "L    ", "", 0, 0},  // only bit 0 names the ear
    };
    for (const Row& R : Rows) {
        tDtaFixture f;
        f.Test.flags = R.Flags;
        std::memset(f.Patient.IDNumber, 0, sizeof f.Patient.IDNumber);
        PutText(f.Patient.IDNumber, R.ID);
        ASSERT_TRUE(f.Pack());
        EXPECT_EQ(ShortStringAt(f.Bytes(), 21), R.Ear) << R.ID;
        EXPECT_EQ(ShortStringAt(f.Bytes(), 3061), R.CaseNote) << R.ID;
        EXPECT_EQ(f.Bytes()[3059], R.Extension1) << R.ID;
        EXPECT_EQ(f.Bytes()[3060], R.Extension2) << R.ID;
    }
}

// The date text is a decade letter, the year's last digit, the month and the day, so 19 April 2011
// gives B10419. In the rows here, the 2000s give A through to the 2030s giving D.
TEST(DtaPacking, DateTextLettersTheDecade) {
    struct Row {
        tTimeStamp Stamp;
        std::string Expected;
    };
    const Row Rows[] = {
        {April19th2011At10, "B10419"},
        {(11327u << 17) + 100, "D10105"},  // 5 January 2031
        {(1863u << 17) + 100, "A50206"},   // 6 February 2005
        {(7305u << 17) + 100, "C00101"},   // 1 January 2020
        {(3653u << 17), "B00101"},         // 1 January 2010, midnight
        {0, "991230"},                     // no date: the PC's day 0 in 1899 keeps both year digits
    };
    for (const Row& R : Rows) {
        tDtaFixture f;
        f.Test.DateAndTimeOfTest = R.Stamp;
        ASSERT_TRUE(f.Pack());
        EXPECT_EQ(ShortStringAt(f.Bytes(), 27), R.Expected) << R.Stamp;
    }
}

TEST(DtaPacking, CountsDurationStopReasonAndThreshold) {
    struct Row {
        int Accepted, Total, Duration, StopReason, Threshold;
        int Lo, Hi, Min, Sec, StopKey, Thresh;
    };
    // Hi is total minus accepted in 16 bits, so 3 - 5 gives -2. The duration splits with
    // truncation toward zero, so -61 gives -1 and -1. The stop key flips the top bit of the
    // reason, so 0x90 gives 0x10.
    const Row Rows[] = {
        {300, 1000, 125, 2, 20, 300, 700, 2, 5, 0x82, 13},
        {5, 3, 0, 0x90, 0, 5, -2, 0, 0, 0x10, 1},  // more accepted than total wraps in 16 bits
        {0, 0, 59, 0, 40, 0, 0, 0, 59, 0x80, 130},
        {0, 0, -61, 0, -20, 0, 0, -1, -1, 0x80, 0},
        {0, 0, 60, 0, 60, 0, 0, 1, 0, 0x80, 1302},
        {0, 0, 0, 0, 88, 0, 0, 0, 0, 0x80, 32707},  // the highest threshold whose value fits
    };
    for (const Row& R : Rows) {
        tDtaFixture f;
        uint8_t* d = RecordBytes(f.Data);
        PutSmallInt(d, 1330, R.Accepted);
        PutSmallInt(d, 1332, R.Total);
        // The threshold byte is read as signed. The -20 row stores 236 and gets 10^(-1) * 1.30208
        // = 0.13, which rounds to 0.
        d[1335] = uint8_t(R.Threshold);
        f.Test.TestDuration = int16_t(R.Duration);
        f.Test.StopReason = uint8_t(R.StopReason);
        ASSERT_TRUE(f.Pack()) << f.Problem;
        EXPECT_EQ(SmallIntAt(f.Bytes(), 2850), R.Lo);
        EXPECT_EQ(SmallIntAt(f.Bytes(), 2852), R.Hi);
        EXPECT_EQ(SmallIntAt(f.Bytes(), 2890), R.Min);
        EXPECT_EQ(SmallIntAt(f.Bytes(), 2892), R.Sec);
        EXPECT_EQ(f.Bytes()[2958], R.StopKey);
        EXPECT_EQ(f.Bytes()[2959], R.StopReason);
        EXPECT_EQ(SmallIntAt(f.Bytes(), 2854), R.Thresh) << R.Threshold;
    }
}

TEST(DtaPacking, ThresholdBeyondASmallIntIsRefusedAndTheRecordKept) {
    tDtaFixture f;
    RecordBytes(f.Data)[1335] = 89;  // 10^(89/20) * 1.30208 = 36,698
    // Fills the record first, so the check below shows that the refused pack left every byte as it
    // was.
    std::memset(&f.Record, 0xEE, sizeof f.Record);
    EXPECT_FALSE(f.Pack());
    // The reason names the threshold that failed.
    EXPECT_NE(f.Problem.find("89"), std::string::npos) << f.Problem;
    EXPECT_EQ(BytesAt(f.Bytes(), 0, 3072), std::vector<int>(3072, 0xEE));
}

TEST(DtaPacking, AdvanceRecordTakesWaveformsWhereTheFirmwareStoresThem) {
    struct Row {
        std::string Firmware;
        int WaveformA, WaveformB;
    };
    const Row Rows[] = {
        {"1.10.0.2", 972, 1484}, {"1.10.7.9", 972, 1484}, {"1.11.0.0", 972, 1484}, {"1.25.3.0", 972, 1484},
        {"1.10.0.1", 844, 1356}, {"1.9.0.9", 844, 1356},  {"2.12.0.5", 844, 1356}, {"0.11.0.0", 844, 1356},
    };
    for (const Row& R : Rows) {
        tPatientRecord patient{};
        tTestDataRecord test{};
        tScratchPadDataRecordAdvance data{};
        uint8_t* d = RecordBytes(data);
        // A varying byte pattern lets each copied range be matched to its source offset.
        for (int i = 0; i < 1996; ++i) d[i] = uint8_t(i * 7 + (i >> 8));
        // Byte 215 is the threshold here; 0 dB gives 1.30208, which rounds to the 1 checked at
        // 2854.
        d[215] = 0;  // a threshold that fits
        tDTArecord record{};
        std::string problem;
        ASSERT_TRUE(PackDataInDtaFormatAdvance(patient, test, data, record, R.Firmware, problem)) << problem;
        const uint8_t* r = RecordBytes(record);
        EXPECT_EQ(BytesAt(r, 34, 512), BytesAt(d, R.WaveformA, 512)) << R.Firmware;
        EXPECT_EQ(BytesAt(r, 1058, 512), BytesAt(d, R.WaveformB, 512)) << R.Firmware;
        // In every version the stimulus comes from 448 (204 bytes) and the counts come from 295
        // and 327.
        EXPECT_EQ(BytesAt(r, 2082, 204), BytesAt(d, 448, 204));
        EXPECT_EQ(SmallIntAt(r, 2850), SmallIntAt(d, 295));
        EXPECT_EQ(SmallIntAt(r, 2852), int16_t(SmallIntAt(d, 327) - SmallIntAt(d, 295)));
        // Byte 211 times 100 lands where the older record keeps stability.
        EXPECT_EQ(SmallIntAt(r, 2876), d[211] * 100);
        EXPECT_EQ(SmallIntAt(r, 2854), 1);
    }
}

TEST(DtaPacking, AdvanceRecordRefusesAFirmwareVersionItCannotRead) {
    // Versions that are not four dot-separated integers, including one with a negative part, fail
    // with the integer-parse message and leave the record's first byte as filled.
    for (const std::string firmware : {"1.x.0.2", "1.10", "", "2..0.0", "1.10.0.-2"}) {
        tPatientRecord patient{};
        tTestDataRecord test{};
        tScratchPadDataRecordAdvance data{};
        tDTArecord record{};
        std::memset(&record, 0xEE, sizeof record);
        std::string problem;
        EXPECT_FALSE(PackDataInDtaFormatAdvance(patient, test, data, record, firmware, problem)) << firmware;
        EXPECT_NE(problem.find("not a valid integer value"), std::string::npos) << problem;
        EXPECT_EQ(RecordBytes(record)[0], 0xEE);
    }
}
