// The instrument's two date encodings against the PC's date-time: days since 30 December 1899 with
// the time of day as the fraction. A value that cannot be converted gives the no-date value: 0 on
// the PC side, 0 for a time stamp, all zero bytes for a date stamp (which converts back to 0).
#pragma once

#include "DatabaseRecords.h"
#include "PicTimeStamp.h"

// The time stamp conversions are the instrument's clock's (PicTimeStamp.h), under the names the
// record packings use: a date before 2000 or after the last day 15 bits hold gives 0; bits 8 to 23
// all zero read as no date, which also takes in the first 256 seconds of 1 January 2000.
tTimeStamp ConvertPCDateTimeToPicBaseDateTime(tPCDateTime DateTime);
tPCDateTime ConvertPicBaseDateTimeToPCDateTime(tTimeStamp Stamp);

// Day, month, century and year in the century of the day the date-time falls on; all zero bytes
// outside the years 1 to 9999.
tDateStamp ConvertPCDateToPicBaseDate(tPCDateTime Date);

// 0 for a day byte of 0 or above 31 and for any day, month and year that is no real date.
tPCDateTime ConvertPicBaseDateToPCDate(const tDateStamp& Stamp);
