// The 6-byte real of the PC records and the instrument's two date encodings, against bytes and
// day numbers worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "PCRecordFields.h"
#include "PicDateConversions.h"

namespace {

std::vector<int> BytesOf(const tSixByteReal& R) {
    return std::vector<int>(R.Bytes, R.Bytes + 6);
}

}  // namespace

TEST(SixByteReal, EncodesToTheBytesOfThePCProgram) {
    struct Row {
        double Value;
        std::vector<int> Bytes;
    };
    const Row Rows[] = {
        {0.0, {0x00, 0, 0, 0, 0, 0}},
        {1.0, {0x81, 0, 0, 0, 0, 0}},
        {18.0, {0x85, 0, 0, 0, 0, 0x10}},
        {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
        {1.5, {0x81, 0, 0, 0, 0, 0x40}},
        {0.5, {0x80, 0, 0, 0, 0, 0}},
        {65.0, {0x87, 0, 0, 0, 0, 0x02}},
        {1420.0, {0x8B, 0, 0, 0, 0x80, 0x31}},
        {55.0, {0x86, 0, 0, 0, 0, 0x5C}},
        {0.1, {0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}},  // 0.6 * 2^39 rounds up in its last bit
        {std::ldexp(1.0, 126), {0xFF, 0, 0, 0, 0, 0}},
        {std::ldexp(1.0, -130), {0, 0, 0, 0, 0, 0}},  // below the smallest exponent
    };
    for (const Row& R : Rows) {
        const auto real = ToSixByteReal(R.Value);
        ASSERT_TRUE(real.has_value()) << R.Value;
        EXPECT_EQ(BytesOf(*real), R.Bytes) << R.Value;
    }
}

TEST(SixByteReal, ReadsBackWhatItWrote) {
    for (double v : {1.0, 18.0, -1.0, 0.1, 1.2195121951219512, -300.25, 16000.0, 1e-30, 1e30}) {
        const double back = SixByteRealValue(ToSixByteReal(v).value());
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-11) << v;
    }
}

TEST(SixByteReal, RefusesWhatItCannotHold) {
    EXPECT_FALSE(ToSixByteReal(std::nan("")).has_value());
    EXPECT_FALSE(ToSixByteReal(HUGE_VAL).has_value());
    EXPECT_FALSE(ToSixByteReal(-HUGE_VAL).has_value());
    EXPECT_FALSE(ToSixByteReal(std::ldexp(1.0, 127)).has_value());
    // Rounding the fraction up may carry into the exponent, past its last value.
    EXPECT_FALSE(ToSixByteReal(std::nextafter(std::ldexp(1.0, 127), 0.0)).has_value());
}

TEST(PicDates, TimeStampWithZeroMiddleBytesIsNoDate) {
    struct Row {
        tTimeStamp Stamp;
        double PC;
    };
    const Row Rows[] = {
        {0x00000000, 0},
        {0xFF0000FF, 0},  // lowest and highest byte do not count
        {0x00000001, 0},  // 1 January 2000, 00:00:01
        {0x000000FF, 0},  // the 255th second of that day
        {0x00000100, 36526 + 256.0 / 86400},
        {(1u << 17) + 43200, 36527.5},                     // 2 January 2000 at noon
        {(4126u << 17) + 36000, 40652 + 36000.0 / 86400},  // 19 April 2011, 10:00
    };
    for (const Row& R : Rows) EXPECT_DOUBLE_EQ(ConvertPicBaseDateTimeToPCDateTime(R.Stamp), R.PC) << R.Stamp;
}

TEST(PicDates, PCDateTimeToTimeStamp) {
    struct Row {
        double PC;
        tTimeStamp Stamp;
    };
    const Row Rows[] = {
        {36526 + 1.0 / 86400, 1},
        {36527.5, (1u << 17) + 43200},
        {40652 + 36000.0 / 86400, (4126u << 17) + 36000},
        {36526 + 32767 + 0.5, (32767u << 17) + 43200},  // the last day 15 bits hold
        {36525.5, 0},                                   // 31 December 1999: before the first day
        {36526 + 32768, 0},                             // past the last day
        {std::nan(""), 0},
    };
    for (const Row& R : Rows) EXPECT_EQ(ConvertPCDateTimeToPicBaseDateTime(R.PC), R.Stamp) << R.PC;
}

TEST(PicDates, DateStampToPC) {
    struct Row {
        tDateStamp Stamp;
        double PC;
    };
    const Row Rows[] = {
        {{1, 1, 20, 0}, 36526}, {{19, 4, 20, 11}, 40652}, {{29, 2, 20, 0}, 36585},  // 2000 is a leap year
        {{30, 12, 18, 99}, 0},                                                      // the PC's day 0 itself
        {{31, 2, 20, 11}, 0},                                                       // no such day
        {{29, 2, 19, 0}, 0},                                                        // 1900 is no leap year
        {{0, 4, 20, 11}, 0},    {{32, 4, 20, 11}, 0},     {{5, 0, 20, 11}, 0},
        {{5, 13, 20, 11}, 0},   {{5, 4, 20, 100}, 0},  // not a year of a century
        {{1, 1, 0, 0}, 0},                             // there was no year 0
    };
    for (const Row& R : Rows)
        EXPECT_DOUBLE_EQ(ConvertPicBaseDateToPCDate(R.Stamp), R.PC)
            << int(R.Stamp.Day) << "." << int(R.Stamp.Month) << "." << int(R.Stamp.Century)
            << int(R.Stamp.Year);
}

TEST(PicDates, PCDateToDateStamp) {
    struct Row {
        double PC;
        int Day, Month, Century, Year;
    };
    const Row Rows[] = {
        {36526.75, 1, 1, 20, 0},    {40652, 19, 4, 20, 11},
        {0, 30, 12, 18, 99},        {-1.5, 29, 12, 18, 99},  // the day is the whole part, as on the PC
        {2958465, 31, 12, 99, 99},  {2958466, 0, 0, 0, 0},   // year 10000
        {std::nan(""), 0, 0, 0, 0},
    };
    for (const Row& R : Rows) {
        const tDateStamp s = ConvertPCDateToPicBaseDate(R.PC);
        EXPECT_EQ(int(s.Day), R.Day) << R.PC;
        EXPECT_EQ(int(s.Month), R.Month) << R.PC;
        EXPECT_EQ(int(s.Century), R.Century) << R.PC;
        EXPECT_EQ(int(s.Year), R.Year) << R.PC;
    }
}
