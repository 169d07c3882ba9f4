// Whether a folder named on the command line takes new files, found by making one.
#include "FolderCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string FolderWriteProblem(const std::string& Folder) {
    struct stat info {};
    if (::stat(Folder.c_str(), &info) != 0)
        return errno == ENOENT ? "it does not exist" : std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    // Permission bits do not tell: the superuser passes them, and a read-only or virtual file
    // system refuses files whatever they say. Only making a file shows it.
    const std::string probe = Folder + "/.veltra-service-XXXXXX";
    std::string name = probe;
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        // A folder that exists but has no room for a new name is a system folder such as /proc.
        if (errno == ENOENT) return "it does not take new files";
        return std::strerror(errno);
    }
    ::close(fd);
    ::unlink(name.c_str());
    return "";
}
