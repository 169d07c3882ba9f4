/*
 * Scans the built-in firmware table for a name equal to the requested one, ignoring case; the
 * first matching entry wins.
 */
#include "EmbeddedFirmware.h"

#include <algorithm>
#include <cctype>

#include "EmbeddedFirmwareTable.h"

namespace {
bool SameIgnoringCase(std::string_view A, std::string_view B) {
    // Names of different lengths never match, and each byte is passed as unsigned char so toupper
    // never gets a negative value.
    return std::ranges::equal(
        A, B, [](unsigned char a, unsigned char b) { return std::toupper(a) == std::toupper(b); });
}
}  // namespace

std::optional<std::string_view> FindEmbeddedFirmware(std::string_view Name) {
    for (const auto& image : EmbeddedFirmwareImages)
        if (SameIgnoringCase(image.Name, Name)) return image.Text;
    return std::nullopt;
}
