// The table of firmware images that the build generates from resources/ (stand-ins, or the maker's
// images where they were supplied).
#pragma once

#include <span>
#include <string_view>

struct tEmbeddedFirmwareImage {
    std::string_view Name;  // resource name, upper case
    std::string_view Text;  // the image's bytes, unchanged
};

extern const std::span<const tEmbeddedFirmwareImage> EmbeddedFirmwareImages;
