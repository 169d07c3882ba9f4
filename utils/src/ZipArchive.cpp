// Zip archives of database folders, on libzip. The archive is written to a temporary file and
// renamed into place when complete (libzip's own commit), then read back and checked.
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "BrammUtils.h"

namespace fs = std::filesystem;

namespace {

// What a missing archive starts as: an empty archive's end record and two further zero bytes.
constexpr unsigned char EmptyArchive[24] = {0x50, 0x4B, 0x05, 0x06};

bool WriteEmptyArchive(const std::string& ZipFile) {
    std::ofstream out(ZipFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(EmptyArchive), sizeof EmptyArchive);
    // A full disk shows only when the buffered bytes go out.
    out.close();
    return !out.fail();
}

// Names of every file below Folder, relative to it, with '/' separators; folders end with '/'.
bool CollectItems(const fs::path& Folder, std::vector<std::string>& Files, std::vector<std::string>& Dirs) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Folder, ec), end; it != end; it.increment(ec)) {
        if (ec) return false;
        std::string name = fs::relative(it->path(), Folder, ec).generic_string();
        if (ec) return false;
        if (it->is_directory(ec))
            Dirs.push_back(name + "/");
        else if (it->is_regular_file(ec))
            Files.push_back(name);
    }
    return !ec;
}

bool ArchiveHoldsAll(const std::string& ZipFile, const std::vector<std::string>& Files) {
    int error = 0;
    zip_t* archive = zip_open(ZipFile.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!archive) return false;
    bool all = true;
    for (const auto& name : Files) {
        zip_stat_t st;
        if (zip_stat(archive, name.c_str(), 0, &st) != 0) {
            all = false;
            break;
        }
    }
    zip_discard(archive);
    return all;
}

// An entry may only name a place inside the target folder.
bool IsSafeEntryName(const std::string& Name) {
    if (Name.empty() || Name.front() == '/' || Name.front() == '\\') return false;
    if (Name.size() >= 2 && Name[1] == ':') return false;  // a drive letter
    size_t start = 0;
    while (start <= Name.size()) {
        size_t end = Name.find_first_of("/\\", start);
        if (end == std::string::npos) end = Name.size();
        if (Name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// CRC-32 of zip archives (IEEE 802.3, reflected, initial and final value all ones).
uint32_t Crc32Update(uint32_t Crc, const uint8_t* Data, size_t Count) {
    static const auto Table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    Crc = ~Crc;
    for (size_t i = 0; i < Count; ++i) Crc = Table[(Crc ^ Data[i]) & 0xFF] ^ (Crc >> 8);
    return ~Crc;
}

bool FileCrc32(const std::string& Path, uint32_t& Crc, uint64_t& Size) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(64 * 1024);
    Crc = 0;
    Size = 0;
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const std::streamsize n = in.gcount();
        Crc = Crc32Update(Crc, reinterpret_cast<const uint8_t*>(buffer.data()), size_t(n));
        Size += uint64_t(n);
    }
    return in.eof() && !in.bad();
}

}  // namespace

bool ZipFolder(const std::string& ZipFile, const std::string& Folder) {
    std::string problem;
    return ZipFolder(ZipFile, Folder, problem);
}

bool ZipFolder(const std::string& ZipFile, const std::string& Folder, std::string& Problem) {
    std::error_code ec;
    Problem.clear();
    if (!fs::is_directory(Folder, ec)) {
        Problem = "the folder " + Folder + " is gone";
        return false;
    }

    bool createdHere = false;
    if (!fs::exists(ZipFile, ec)) {
        errno = 0;
        if (!WriteEmptyArchive(ZipFile)) {
            Problem = errno ? std::strerror(errno) : "it cannot be created";
            fs::remove(ZipFile, ec);
            return false;
        }
        createdHere = true;
    }
    auto fail = [&](const std::string& Why) {
        Problem = Why;
        if (createdHere) fs::remove(ZipFile, ec);
        return false;
    };
    // libzip's own account of what went wrong, taken before the archive is let go.
    auto failWith = [&](zip_t* Archive) {
        const std::string why = zip_error_strerror(zip_get_error(Archive));
        zip_discard(Archive);
        return fail(why);
    };

    std::vector<std::string> files, dirs;
    if (!CollectItems(Folder, files, dirs)) return fail("the folder " + Folder + " cannot be read");

    int error = 0;
    zip_t* archive = zip_open(ZipFile.c_str(), 0, &error);
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        const std::string text = zip_error_strerror(&why);
        zip_error_fini(&why);
        return fail(text);
    }
    for (const auto& dir : dirs) {
        if (zip_name_locate(archive, dir.c_str(), 0) < 0 &&
            zip_dir_add(archive, dir.c_str(), ZIP_FL_ENC_UTF_8) < 0)
            return failWith(archive);
    }
    for (const auto& name : files) {
        std::string path = (fs::path(Folder) / name).string();
        zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            return failWith(archive);
        }
    }
    if (zip_close(archive) != 0) return failWith(archive);
    if (files.empty() && dirs.empty()) return true;  // libzip leaves the empty archive untouched
    if (!ArchiveHoldsAll(ZipFile, files)) return fail("it does not read back with every file");
    return true;
}

bool ArchiveMatchesFolder(const std::string& ZipFile, const std::string& Folder, std::string& Problem) {
    std::error_code ec;
    std::vector<std::string> files, dirs;
    if (!fs::is_directory(Folder, ec) || !CollectItems(Folder, files, dirs)) {
        Problem = "the folder " + Folder + " cannot be read";
        return false;
    }
    int error = 0;
    zip_t* archive = zip_open(ZipFile.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        Problem = "the archive " + ZipFile + " cannot be opened as a zip archive (" +
                  zip_error_strerror(&why) + ")";
        zip_error_fini(&why);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (const auto& name : files) {
        const std::string path = (fs::path(Folder) / name).string();
        uint32_t fileCrc = 0;
        uint64_t fileSize = 0;
        if (!FileCrc32(path, fileCrc, fileSize)) {
            Problem = "the file " + path + " cannot be read";
            ok = false;
            break;
        }
        zip_stat_t st;
        if (zip_stat(archive, name.c_str(), 0, &st) != 0) {
            Problem = "the archive " + ZipFile + " lacks " + name;
            ok = false;
            break;
        }
        if (!(st.valid & ZIP_STAT_SIZE) || st.size != fileSize || !(st.valid & ZIP_STAT_CRC) ||
            st.crc != fileCrc) {
            Problem = "the archive " + ZipFile + " holds " + name + " with another size or content";
            ok = false;
            break;
        }
        // Reading the entry back proves that what is stored decompresses to the file.
        zip_file_t* entry = zip_fopen_index(archive, st.index, 0);
        uint32_t crc = 0;
        uint64_t size = 0;
        bool whole = entry != nullptr;
        while (whole) {
            const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
            if (n < 0) whole = false;
            if (n <= 0) break;
            crc = Crc32Update(crc, reinterpret_cast<const uint8_t*>(buffer.data()), size_t(n));
            size += uint64_t(n);
        }
        if (entry) zip_fclose(entry);
        if (!whole || size != fileSize || crc != fileCrc) {
            Problem = "the archive " + ZipFile + " does not read back " + name + " whole";
            ok = false;
            break;
        }
    }
    zip_discard(archive);
    return ok;
}

bool ArchiveHoldsEntries(const std::string& ZipFile, const std::vector<tArchiveEntry>& Entries,
                         std::string& Problem) {
    int error = 0;
    zip_t* archive = zip_open(ZipFile.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!archive) {
        Problem = "the archive " + ZipFile + " cannot be opened as a zip archive";
        return false;
    }
    bool ok = true;
    for (const tArchiveEntry& entry : Entries) {
        zip_stat_t st;
        if (zip_stat(archive, entry.Name.c_str(), 0, &st) != 0) {
            Problem = "the archive " + ZipFile + " lacks " + entry.Name;
            ok = false;
            break;
        }
        if (entry.Size < 0 || !(st.valid & ZIP_STAT_SIZE) || st.size != uint64_t(entry.Size)) {
            Problem =
                "the archive " + ZipFile + " holds " + entry.Name + " with " +
                ((st.valid & ZIP_STAT_SIZE) ? std::to_string(st.size) : std::string("an unknown number of")) +
                " bytes instead of " + std::to_string(entry.Size);
            ok = false;
            break;
        }
    }
    zip_discard(archive);
    return ok;
}

bool UnzipArchive(const std::string& ZipFile, const std::string& Folder) {
    int error = 0;
    zip_t* archive = zip_open(ZipFile.c_str(), ZIP_RDONLY, &error);
    if (!archive) return false;

    // Refuse the whole archive before anything is written when one entry points outside Folder.
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive, zip_uint64_t(i), 0);
        if (!name || !IsSafeEntryName(name)) {
            zip_discard(archive);
            return false;
        }
    }

    std::error_code ec;
    fs::create_directories(Folder, ec);
    bool ok = fs::is_directory(Folder, ec);
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t i = 0; ok && i < entries; ++i) {
        std::string name = zip_get_name(archive, zip_uint64_t(i), 0);
        fs::path target = fs::path(Folder) / name;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            ok = !ec;
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
        std::FILE* out = entry ? std::fopen(target.c_str(), "wb") : nullptr;
        if (!out) ok = false;
        while (ok) {
            zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (std::fwrite(buffer.data(), 1, size_t(n), out) != size_t(n)) ok = false;
        }
        if (out && std::fclose(out) != 0) ok = false;
        if (entry) zip_fclose(entry);
    }
    zip_discard(archive);
    return ok;
}
