// A folder of the fuzzer's own for the files its target reads and writes: made once, under the
// temporary folder, and removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path& FuzzWorkFolderPath() {
    static std::filesystem::path folder;
    return folder;
}

inline const std::filesystem::path& FuzzWorkFolder(const char* Stem) {
    static const bool made = [Stem] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(Stem) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) std::abort();
        FuzzWorkFolderPath() = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzWorkFolderPath(), ec);
        });
        return true;
    }();
    (void)made;
    return FuzzWorkFolderPath();
}
