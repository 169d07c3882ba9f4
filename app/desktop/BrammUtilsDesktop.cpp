#include "BrammUtilsDesktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// The user's home trash as freedesktop desktops keep it: $XDG_DATA_HOME/Trash, or
// $HOME/.local/share/Trash when XDG_DATA_HOME is not an absolute path. Empty when neither is set.
std::string HomeTrash() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/Trash";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/Trash";
    return "";
}

// Creates each missing level of Path, the new ones readable by the user alone as the trash must be.
bool MakeUserFolder(const fs::path& Path) {
    std::error_code ec;
    if (fs::is_directory(Path, ec)) return true;
    if (Path.has_parent_path() && Path.parent_path() != Path && !MakeUserFolder(Path.parent_path()))
        return false;
    return ::mkdir(Path.c_str(), 0700) == 0 || (errno == EEXIST && fs::is_directory(Path, ec));
}

// The path as the Path key of a .trashinfo file: bytes outside the unreserved set percent-encoded.
std::string TrashInfoPath(const std::string& Path) {
    std::string out;
    for (unsigned char c : Path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("/-_.~").find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool WriteAll(int Fd, const std::string& Text) {
    size_t done = 0;
    while (done < Text.size()) {
        const ssize_t n = ::write(Fd, Text.data() + done, Text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::string GetDesktopFolder() {
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return desktop.toStdString();
    QString home = QDir::homePath();
    if (!home.isEmpty() && QFileInfo(home).isDir()) return home.toStdString();
    return "/";
}

// The folder is renamed into the home trash, never copied: a folder on another file system, or a
// trash that cannot be made, gives false with the folder left where it was, so that nobody is told
// that data went to the trash when it did not.
bool DeleteFolder(const std::string& Folder) {
    try {
        if (Folder.empty()) return false;
        fs::path source = fs::absolute(Folder).lexically_normal();
        if (!source.has_filename()) source = source.parent_path();
        struct stat folderStat;
        if (::lstat(source.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) return false;

        const std::string trash = HomeTrash();
        if (trash.empty()) return false;
        const fs::path files = fs::path(trash) / "files", info = fs::path(trash) / "info";
        if (!MakeUserFolder(files) || !MakeUserFolder(info)) return false;
        struct stat trashStat;
        if (::stat(files.c_str(), &trashStat) != 0 || trashStat.st_dev != folderStat.st_dev) return false;

        const std::string base = source.filename().string();
        const std::string infoText = "[Trash Info]\nPath=" + TrashInfoPath(source.string()) +
                                     "\nDeletionDate=" + DeletionDate() + "\n";
        for (int n = 1; n < 10000; ++n) {
            const std::string name = n == 1 ? base : base + "." + std::to_string(n);
            const fs::path infoFile = info / (name + ".trashinfo"), target = files / name;
            // The .trashinfo is made exclusively first: it reserves the name against other programs.
            const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            struct stat existing;
            const bool written = WriteAll(fd, infoText);
            const bool closed = ::close(fd) == 0;
            if (::lstat(target.c_str(), &existing) == 0) {
                ::unlink(infoFile.c_str());
                continue;
            }
            if (!written || !closed || ::rename(source.c_str(), target.c_str()) != 0) {
                ::unlink(infoFile.c_str());
                return false;
            }
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}
