// The instrument's date encodings.
#include "PicDateConversions.h"

#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono;

constexpr sys_days PCDayZero = sys_days{year{1899} / December / 30};

}  // namespace

tTimeStamp ConvertPCDateTimeToPicBaseDateTime(tPCDateTime DateTime) {
    return PicTimeStampFromPCDateTime(DateTime);
}

tPCDateTime ConvertPicBaseDateTimeToPCDateTime(tTimeStamp Stamp) {
    return PCDateTimeFromPicTimeStamp(Stamp);
}

tDateStamp ConvertPCDateToPicBaseDate(tPCDateTime Date) {
    // Dates beyond the years 1 to 9999 lie outside this bound; it also keeps the cast below safe.
    if (!std::isfinite(Date) || std::fabs(Date) > 3e6) return tDateStamp{};
    const year_month_day ymd{PCDayZero + days{int64_t(std::trunc(Date))}};
    const int y = int(ymd.year());
    if (y < 1 || y > 9999) return tDateStamp{};
    return tDateStamp{uint8_t(unsigned(ymd.day())), uint8_t(unsigned(ymd.month())), uint8_t(y / 100),
                      uint8_t(y % 100)};
}

tPCDateTime ConvertPicBaseDateToPCDate(const tDateStamp& Stamp) {
    if (Stamp.Day == 0 || Stamp.Day > 31) return 0;
    if (Stamp.Year > 99) return 0;  // not a year within the century: no encoding of a real date
    const int y = Stamp.Century * 100 + Stamp.Year;
    const year_month_day ymd{year{y}, month{Stamp.Month}, day{Stamp.Day}};
    if (y < 1 || !ymd.ok()) return 0;
    return PCDateTimeFromCalendar(y, Stamp.Month, Stamp.Day);
}
