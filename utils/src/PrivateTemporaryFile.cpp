#include "PrivateTemporaryFile.h"

#include <stdlib.h>

#include <filesystem>

#include "BrammUtils.h"

tPrivateTemporaryFile::tPrivateTemporaryFile(const std::string& FileName) {
    std::string pattern = GetTempFolder() + "VeltraUpdateUtility3-XXXXXX";
    if (::mkdtemp(pattern.data())) Folder = pattern;
    Path = IncludeTrailingPathDelimiter(Folder.empty() ? GetTempFolder() : Folder) + FileName;
}

tPrivateTemporaryFile::~tPrivateTemporaryFile() {
    std::error_code ec;
    if (Folder.empty())
        std::filesystem::remove(Path, ec);
    else
        std::filesystem::remove_all(Folder, ec);
}
