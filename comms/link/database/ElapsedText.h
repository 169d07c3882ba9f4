// Elapsed time as the long time format shows it (HH:MM:SS), for the status texts of the database
// operations that take minutes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string ElapsedText(uint64_t Ms) {
    const uint64_t s = Ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60),
                  unsigned(s % 60));
    return text;
}
