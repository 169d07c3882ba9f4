#include "PrivateTemporaryFile.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "BrammUtils.h"

tPrivateTemporaryFolder::tPrivateTemporaryFolder() {
    std::string pattern = GetTempFolder() + "VeltraUpdateUtility3-XXXXXX";
    // mkdtemp makes the folder readable by this user alone, under a name nobody could have planted.
    if (::mkdtemp(pattern.data()))
        Path = IncludeTrailingPathDelimiter(pattern);
    else
        Problem = "no folder of its own could be made in " + GetTempFolder() + ": " + std::strerror(errno);
}

tPrivateTemporaryFolder::~tPrivateTemporaryFolder() {
    std::error_code ec;
    if (Made()) std::filesystem::remove_all(Path, ec);
}

tPrivateTemporaryFile::tPrivateTemporaryFile(const std::string& FileName) {
    if (Folder.Made()) Path = Folder.Path + FileName;
}
