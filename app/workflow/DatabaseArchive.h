// A downloaded database folder packed into its zip archive and checked before the folder may go:
// the archive must hold every file of the folder whole and every image the download wrote, with
// the size it was written with. Only then does the folder go to the trash; the instrument's
// database may be erased only after that.
#pragma once

#include <string>
#include <vector>

#include "BrammUtils.h"

struct tDatabaseArchiveResult {
    bool Archived = false;       // the archive was written and checked
    bool FolderTrashed = false;  // the folder went to the trash after the check
    bool FolderGone = false;     // there was no folder to archive
    std::string Problem;         // why the archive is not a whole copy
};

// Packs Folder into Zip and checks it against the folder and against Written, the images the
// download wrote. A failed check removes the archive only when this call made it, never one that
// was there before, and leaves the folder where it is.
tDatabaseArchiveResult ArchiveCheckedDatabaseFolder(const std::string& Zip, const std::string& Folder,
                                                    const std::vector<tArchiveEntry>& Written);
