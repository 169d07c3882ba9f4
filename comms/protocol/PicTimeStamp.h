// The instrument's 4-byte time stamp (clock, database date, test dates) and the PC date-time it
// stands for. A PC date-time counts days since 30 December 1899 with the time of day as the
// fraction; the time stamp counts whole days since 1 January 2000 in bits 17 to 31 and seconds
// since midnight in bits 0 to 16.
#pragma once

#include <cstdint>
#include <string>

using tPCDateTime = double;

// The PC date of 1 January 2000.
constexpr int PicBaseDay = 36526;
constexpr int PicSecondsBits = 17;
constexpr uint32_t PicSecondsMask = 0x1FFFF;

// Whole days since 1 January 2000 in bits 17 to 31, the second of the day (rounded, halves to
// even) in bits 0 to 16. A date before 2000, after the last day 15 bits hold, or no number at all
// gives 0, the instrument's mark of no date: a day count that wrapped would be a wrong date.
uint32_t PicTimeStampFromPCDateTime(tPCDateTime When);
// 0 (no date) when the stamp's second and third bytes are both zero: the instrument leaves a
// stamp it never set that way.
tPCDateTime PCDateTimeFromPicTimeStamp(uint32_t Stamp);
// A PC date-time from its calendar fields.
tPCDateTime PCDateTimeFromCalendar(int Year, int Month, int Day, int Hour = 0, int Minute = 0,
                                   int Second = 0);
// "DD/MM/YYYY HH:MM:SS"; empty when the value is no date-time at all (before year 1, not finite).
std::string PCDateTimeText(tPCDateTime When);
// A received stamp as a log line shows it: its date and time, or empty when the stamp cannot be
// read (a seconds field past the end of a day).
std::string PicTimeStampText(uint32_t Stamp);
