// A fixed-database archive as the operator may place beside the program: unpacked into its folder
// and its image set checked before anything would go to the instrument, as the database stage
// does. Whatever the archive holds, nothing lands outside the folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BrammUtils.h"
#include "DatabaseImageSet.h"
#include "FuzzInput.h"
#include "FuzzWorkFolder.h"

namespace fs = std::filesystem;

namespace {
const fs::path& WorkFolder() {
    return FuzzWorkFolder("veltra-zip-fuzz");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const fs::path& work = WorkFolder();
    const fs::path zip = work / "VELDBFiles_BA9876543210_V7K_VELFIXED.zip";
    const fs::path folder = work / "VELDBFiles_BA9876543210_V7K_VELFIXED";
    std::ofstream(zip, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Data), std::streamsize(Size));

    if (UnzipArchive(zip.string(), folder.string())) {
        (void)DatabaseImageSetProblem(IncludeTrailingPathDelimiter(folder.string()));
        std::string problem;
        (void)ArchiveMatchesFolder(zip.string(), folder.string(), problem);
    }

    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work, ec))
        FUZZ_REQUIRE(entry.path() == zip || entry.path() == folder);
    fs::remove_all(folder, ec);
    return 0;
}
