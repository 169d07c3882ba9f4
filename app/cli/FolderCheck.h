// Whether the tool can use a folder the command line named, asked before the instrument is
// touched: a folder the archive cannot go into is the operator's to fix, and must not be reported
// as a missing instrument after minutes of downloading.
#pragma once

#include <string>

// Empty when files can be created in Folder (a file is made there and removed again); otherwise why
// not, in words: "it does not exist", "it is not a folder", "Permission denied", "Read-only file
// system", "it does not take new files" ...
std::string FolderWriteProblem(const std::string& Folder);
