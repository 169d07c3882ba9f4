// The service history's names and times as people and the JSON output read them.
#include <cstdio>
#include <ctime>

#include "ServiceHistory.h"

namespace {
// The five stages of the update run, in their order.
constexpr const char* StageNames[] = {"USB chip", "keypad PIC", "database", "main PIC", "database PIC"};
}  // namespace

// Stage counts from 1, as in tHistoryStage: 1 gives "USB chip" and 5 gives "database PIC". Zero, a
// negative number or anything past the table gives an empty text rather than a read outside the
// array.
const char* StageName(int Stage) {
    return Stage >= 1 && Stage <= int(std::size(StageNames)) ? StageNames[Stage - 1] : "";
}

const char* StageOutcomeName(tStageOutcome Outcome) {
    switch (Outcome) {
        case tStageOutcome::NotReached:
            return "not reached";
        case tStageOutcome::NothingToDo:
            return "nothing to do";
        case tStageOutcome::Done:
            return "done";
        case tStageOutcome::Failed:
            return "failed";
        case tStageOutcome::Stopped:
            return "stopped";
    }
    // Reached only for a value that is none of the enum's named members, since the switch names
    // all five.
    return "";
}

const char* OperationOutcomeName(tOperationOutcome Outcome) {
    switch (Outcome) {
        case tOperationOutcome::Interrupted:
            return "interrupted";
        case tOperationOutcome::Completed:
            return "completed";
        case tOperationOutcome::Failed:
            return "failed";
        case tOperationOutcome::Stopped:
            return "stopped";
    }
    return "";
}

// gmtime_r breaks the time down in UTC, so the trailing Z holds whatever the local zone is. The 32
// bytes hold the 20 characters of "2024-03-02T10:15:00Z" and the terminator.
std::string IsoUtcText(std::time_t When) {
    std::tm utc{};
    gmtime_r(&When, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string LocalTimeOfIso(const std::string& Iso) {
    std::tm utc{};
    char zone = 0;
    // All seven fields must be read and the last one must be Z. A text with an offset such as
    // "+01:00", or one cut short, is returned unchanged.
    if (std::sscanf(Iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone) != 7 ||
        zone != 'Z')
        return Iso;
    // sscanf read the calendar year and a month from 1 to 12, but struct tm counts years from 1900
    // and months from 0. timegm then reads the fields as UTC.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t when = timegm(&utc);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
