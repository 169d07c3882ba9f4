// What the update run decides from the versions the instrument reports: which PICs it reprograms,
// and whether the FRAM CRC reset is announced. Nullopt when a field the decision needs is not a
// decimal number.
#pragma once

#include <optional>
#include <string>

// Keypad firmware older than 5.0.0.11.
std::optional<bool> KeypadPicNeedsUpdate(const std::string& KeypadPicVersion);
// Exactly the project version "2.5.0.0".
bool MainPicNeedsUpdate(const std::string& Project);
// The three database PIC versions that the embedded images replace, each for its project.
std::optional<bool> DatabasePicNeedsUpdate(const std::string& Project, const std::string& DatabasePicVersion);
// Decimal fields joined by single dots, such as "2.5.0.0"; firmware too old to report a version
// answers an empty text, which is none.
bool IsDottedDecimal(const std::string& Version);
// Firmware that checks the FRAM's CRC: top-level versions from 1.12, 2.4 and 3.15 on in their line.
std::optional<bool> TopLevelChecksFramCrc(const std::string& TopLevelVersion);
// Which of the versions the stages decide from cannot be read, "keypad pic" or "project" (the first
// one); nullptr when the stages can read every field they need of both.
const char* UnreadableStageVersion(const std::string& KeypadPicVersion, const std::string& Project,
                                   const std::string& DatabasePicVersion);
