#include "DatabaseImageSet.h"

#include "BrammUtils.h"
#include "DatabaseRecords.h"

namespace {
struct tImageFile {
    const char* Name;
    int32_t Size, OtherSize;  // the EEPROM image of older firmware is shorter
};
constexpr tImageFile ImageFiles[] = {
    {DatabaseEepromFileName, EepromImageSizeExtended, EepromImageSizeOlder},
    {DatabaseFramFileName, FramImageSize, FramImageSize},
    {DatabaseFlashFileName, FlashImageSize, FlashImageSize},
};
}  // namespace

std::string DatabaseImageSetProblem(const std::string& Folder) {
    for (const tImageFile& image : ImageFiles) {
        const int32_t size = FileSizeByName(Folder + image.Name);
        if (size < 0) return std::string(image.Name) + " is missing";
        if (size != image.Size && size != image.OtherSize)
            return std::string(image.Name) + " has " + std::to_string(size) + " bytes";
    }
    return "";
}
