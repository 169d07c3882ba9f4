// Which PICs the update run reprograms, from the versions the instrument reports. Nullopt when the
// version needed for the decision is not made of decimal fields.
#pragma once

#include <optional>
#include <string>

// Keypad firmware older than 5.0.0.11.
std::optional<bool> KeypadPicNeedsUpdate(const std::string& KeypadPicVersion);
// Exactly the project version "2.5.0.0".
bool MainPicNeedsUpdate(const std::string& Project);
// The three database PIC versions that the embedded images replace, each for its project.
std::optional<bool> DatabasePicNeedsUpdate(const std::string& Project, const std::string& DatabasePicVersion);
