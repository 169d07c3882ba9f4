// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class tTempDir {
  public:
    tTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltra-test-XXXXXX").string();
        // mkdtemp creates the folder and replaces the trailing XXXXXX in place, which is why the
        // pattern is a writable string.
        Path = ::mkdtemp(pattern.data());
    }
    ~tTempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(Path, ec);
    }
    // Copies are refused so that exactly one object removes the folder.
    tTempDir(const tTempDir&) = delete;
    tTempDir& operator=(const tTempDir&) = delete;

    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }

    std::string Write(const std::string& Name, const std::string& Content) const {
        std::filesystem::path file = Path / Name;
        // Name may include subfolders, such as "a/b.txt", which are created first; binary mode
        // writes Content unchanged.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << Content;
        return file.string();
    }

    std::filesystem::path Path;
};

inline std::string ReadFileText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    // A file that does not open reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
