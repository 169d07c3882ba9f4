// The PIC firmware images built into the program (Intel HEX text, the device line after the end
// record), in place of the resources of the maker's Windows build.
#pragma once

#include <optional>
#include <string_view>

// The firmware image carried in the program under Name (matched without regard to case);
// nullopt when there is none.
std::optional<std::string_view> FindEmbeddedFirmware(std::string_view Name);
