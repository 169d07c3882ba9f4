// The fields of a dotted version text such as "2.5.0.0" (major.minor.build.release), as the
// instrument's PICs and firmware report them, read one at a time as decimal numbers.
#pragma once

#include <optional>
#include <string>

// Field Index (from 1) of Version as a decimal number. Nullopt when the field is missing, empty,
// holds anything but the digits 0-9 (no sign, no blanks) or is longer than nine digits, so that it
// always fits an int. Each caller decides what an unreadable version means for it.
std::optional<int> VersionField(const std::string& Version, int Index);
