// Reading one field of a dotted version text as a number.
#include "VersionText.h"

#include "BrammUtils.h"

std::optional<int> VersionField(const std::string& Version, int Index) {
    const std::string field = ExtractField(Version, Index, '.');
    // Nine digits at most: the largest such number still fits an int, so the conversion cannot overflow.
    if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(field);
}
