// Which firmware speaks which form of the database commands, decided from the instrument's
// top-level version ("major.minor.build.release"); the build number is never looked at.
#pragma once

#include <stdexcept>
#include <string>

#include "BrammUtils.h"
#include "VersionText.h"

// Field N (from 1) of a version text as a decimal number. A field that is not a number is a
// conversion error: a version we cannot read must not pick a command form by accident.
inline int VersionNumberField(const std::string& Version, int N) {
    if (const auto value = VersionField(Version, N)) return *value;
    throw std::invalid_argument("'" + ExtractField(Version, N, '.') + "' is not a valid integer value");
}

// True when the firmware of each family is at least (Minor, Release), the release counting only
// within that minor version. Families are major versions 1 to 3; any other major is older firmware.
struct tFirmwareThreshold {
    int Minor;
    int Release;
};
inline bool AtLeastForFamily(const std::string& Version, const tFirmwareThreshold (&ByMajor)[3]) {
    const int major = VersionNumberField(Version, 1);
    const int minor = VersionNumberField(Version, 2);
    const int release = VersionNumberField(Version, 4);
    if (major < 1 || major > 3) return false;
    const tFirmwareThreshold& t = ByMajor[major - 1];
    return minor > t.Minor || (minor == t.Minor && release >= t.Release);
}

// The database EEPROM moves as 1,024 bytes (else as 32): from 1.10.x.2, 2.4.x.4 and 3.12.x.2.
inline bool IsExtendedDatabaseEeprom(const std::string& Version) {
    static const tFirmwareThreshold from[3] = {{10, 2}, {4, 4}, {12, 2}};
    return AtLeastForFamily(Version, from);
}

// Initialising the database wants the two confirmation bytes: from 1.8.x.11, 2.3.x.2 and 3.12.x.1.
inline bool InitialiseWantsConfirmation(const std::string& Version) {
    static const tFirmwareThreshold from[3] = {{8, 11}, {3, 2}, {12, 1}};
    return AtLeastForFamily(Version, from);
}
