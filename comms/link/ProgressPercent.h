// The percentages of the progress values and status texts of the long transfers, computed from
// whole numbers so that a half is a half: a quotient such as 64 / 10.24 in floating point lands a
// hair to either side of 6.25 and would round by accident.
#pragma once

#include <cstdint>
#include <string>

// Nearest integer to Num / Den, halves to the even neighbour; Num, Den > 0.
inline int RoundHalfEven(int64_t Num, int64_t Den) {
    const int64_t whole = Num / Den, rest = Num % Den;
    if (2 * rest > Den || (2 * rest == Den && (whole & 1))) return int(whole + 1);
    return int(whole);
}

// Num / Den as a percent with one decimal ("12.5"); halves go up, as a pattern "0.0" shows them.
inline std::string OneDecimalPercent(int64_t Num, int64_t Den) {
    const int64_t tenths = (Num * 1000 * 2 + Den) / (Den * 2);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}
