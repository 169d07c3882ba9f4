#include "PicTimeStamp.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {
constexpr int SecondsPerDay = 86'400;
constexpr uint32_t HighestDayNumber = (1u << (32 - PicSecondsBits)) - 1;
namespace chr = std::chrono;
constexpr chr::sys_days PCDayZero = chr::sys_days(chr::year(1899) / 12 / 30);
}  // namespace

uint32_t PicTimeStampFromPCDateTime(tPCDateTime When) {
    if (!std::isfinite(When)) return 0;
    const double whole = std::trunc(When);
    const double days = whole - PicBaseDay;
    if (days < 0 || days > HighestDayNumber) return 0;
    const uint32_t seconds = uint32_t(std::nearbyint((When - whole) * SecondsPerDay)) & PicSecondsMask;
    return (uint32_t(days) << PicSecondsBits) | seconds;
}

tPCDateTime PCDateTimeFromPicTimeStamp(uint32_t Stamp) {
    if ((Stamp & 0x00FFFF00u) == 0) return 0;
    return PicBaseDay + double(Stamp >> PicSecondsBits) + double(Stamp & PicSecondsMask) / SecondsPerDay;
}

tPCDateTime PCDateTimeFromCalendar(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    const chr::sys_days date = chr::year(Year) / unsigned(Month) / unsigned(Day);
    const auto days = (date - PCDayZero).count();
    return double(days) + double(Hour * 3600 + Minute * 60 + Second) / SecondsPerDay;
}

std::string PCDateTimeText(tPCDateTime When) {
    if (!std::isfinite(When) || When < -693'593 || When > 2'958'465) return "";
    const double whole = std::floor(When);
    int64_t seconds = std::llround((When - whole) * SecondsPerDay);
    int64_t days = int64_t(whole);
    if (seconds >= SecondsPerDay) {
        seconds -= SecondsPerDay;
        ++days;
    }
    const chr::year_month_day date{PCDayZero + chr::days(days)};
    char text[48];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d %02d:%02d:%02d", unsigned(date.day()),
                  unsigned(date.month()), int(date.year()), int(seconds / 3600), int(seconds / 60 % 60),
                  int(seconds % 60));
    return text;
}

std::string PicTimeStampText(uint32_t Stamp) {
    if ((Stamp & PicSecondsMask) >= uint32_t(SecondsPerDay)) return "";
    return PCDateTimeText(PCDateTimeFromPicTimeStamp(Stamp));
}
