// The three image files of a whole database as they lie in one folder, before they go to an
// instrument: a set that is incomplete or of the wrong sizes would leave the instrument with a
// database of mixed parts.
#pragma once

#include <string>

constexpr const char* DatabaseEepromFileName = "Settings_PIC.DAT";
constexpr const char* DatabaseFramFileName = "Cache_PIC.DAT";
constexpr const char* DatabaseFlashFileName = "Flash_PIC.DAT";

// Why the image set in Folder (with its trailing separator) cannot be written to an instrument;
// empty when it can.
std::string DatabaseImageSetProblem(const std::string& Folder);
