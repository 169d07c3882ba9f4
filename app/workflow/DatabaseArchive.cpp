#include "DatabaseArchive.h"

#include <filesystem>

#include "BrammUtilsDesktop.h"

namespace fs = std::filesystem;

namespace {
// Why an archive could not be written, as far as the disk tells.
std::string ArchiveWriteProblem(const std::string& Zip, const std::string& Folder, const std::string& Why) {
    std::error_code ec;
    uintmax_t needed = 0;
    for (fs::recursive_directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) needed += it->file_size(ec);
    const fs::space_info space = fs::space(fs::path(Zip).parent_path(), ec);
    if (!ec && space.available < needed)
        return "the archive " + Zip + " could not be written: the disk is full";
    return "the archive " + Zip + " could not be written" + (Why.empty() ? "" : ": " + Why);
}
}  // namespace

tDatabaseArchiveResult ArchiveCheckedDatabaseFolder(const std::string& Zip, const std::string& Folder,
                                                    const std::vector<tArchiveEntry>& Written) {
    tDatabaseArchiveResult result;
    std::error_code ec;
    if (!fs::is_directory(Folder, ec)) {
        result.FolderGone = true;
        result.Problem = "the folder " + Folder + " is gone";
        return result;
    }
    const bool existedBefore = fs::exists(fs::symlink_status(Zip, ec));
    std::string why;
    if (!ZipFolder(Zip, Folder, why))
        result.Problem = ArchiveWriteProblem(Zip, Folder, why);
    else if (!ArchiveMatchesFolder(Zip, Folder, result.Problem) ||
             !ArchiveHoldsEntries(Zip, Written, result.Problem))
        result.Problem =
            result.Problem.empty() ? "the archive " + Zip + " does not match its folder" : result.Problem;
    if (result.Problem.empty()) {
        result.Archived = true;
        result.FolderTrashed = DeleteFolder(Folder);
        return result;
    }
    // An archive that does not hold every file must not pass for a finished one; the folder is the
    // copy. An archive that was there before is someone else's and stays.
    if (!existedBefore) fs::remove(Zip, ec);
    return result;
}
