// Temporary files in a folder of their own (mode 0700) inside the user's temporary folder, so that
// another user can neither read them nor plant a file or link of the same name for us to read or
// write through. There is no fallback to the shared folder: when no folder of our own can be made,
// the caller is told why and must not go on with the file. Folder and files go when the object
// does, however the scope is left.
#pragma once

#include <string>

class tPrivateTemporaryFolder {
  public:
    tPrivateTemporaryFolder();
    ~tPrivateTemporaryFolder();
    tPrivateTemporaryFolder(const tPrivateTemporaryFolder&) = delete;
    tPrivateTemporaryFolder& operator=(const tPrivateTemporaryFolder&) = delete;

    bool Made() const { return !Path.empty(); }
    std::string Path;     // with its trailing separator; empty when no folder could be made
    std::string Problem;  // why it could not be made
};

class tPrivateTemporaryFile {
  public:
    explicit tPrivateTemporaryFile(const std::string& FileName);

    bool Made() const { return Folder.Made(); }
    const std::string& Problem() const { return Folder.Problem; }
    std::string Path;  // empty when no folder could be made

  private:
    tPrivateTemporaryFolder Folder;
};
