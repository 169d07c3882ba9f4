// A temporary file in a folder of its own inside the user's temporary folder, so that another
// user's file or link of the same name there can neither be read as ours nor be written through.
// File and folder go when the object does, however the scope is left.
#pragma once

#include <string>

class tPrivateTemporaryFile {
public:
    explicit tPrivateTemporaryFile(const std::string& FileName);
    ~tPrivateTemporaryFile();
    tPrivateTemporaryFile(const tPrivateTemporaryFile&) = delete;
    tPrivateTemporaryFile& operator=(const tPrivateTemporaryFile&) = delete;

    std::string Path;

private:
    std::string Folder;  // empty when no folder could be made: then the file sits in the temporary folder
};
