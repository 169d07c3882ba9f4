// The desktop helpers: the user's desktop folder, and folders moved into the user's trash where
// they can be restored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "BrammUtils.h"
#include "BrammUtilsDesktop.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// GetDesktopFolder has to return a folder that exists, not just a path. This test runs outside the
// fixture below, so it sees whatever environment the process has.
TEST(Folders, DesktopExists) {
    EXPECT_TRUE(fs::is_directory(GetDesktopFolder()));
}

// Each test's trash lies in its own temporary folder, and so does its current folder, so that a
// trash that goes astray shows up and never lands in the source tree.
class DeleteFolderTest : public ::testing::Test {
  protected:
    // Each test's trash ("data"), home ("home") and current folder ("cwd") all lie under this one
    // temporary folder.
    tTempDir Dir;
    // This is taken when the fixture is built, before SetUp moves the current folder, so TearDown
    // can go back to it.
    fs::path OldCwd = fs::current_path();
    void SetUp() override {
        // With XDG_DATA_HOME set, the trash is Dir/data/Trash. HOME also points inside Dir for the
        // tests that unset XDG_DATA_HOME, whose trash then falls to HOME/.local/share/Trash. The
        // last argument 1 overwrites any value already set.
        setenv("XDG_DATA_HOME", (Dir.Path / "data").c_str(), 1);
        setenv("HOME", (Dir.Path / "home").c_str(), 1);
        fs::create_directories(Dir.Path / "cwd");
        // The current folder starts empty, so NothingInCurrentFolder shows anything DeleteFolder
        // writes relative to it.
        fs::current_path(Dir.Path / "cwd");
    }
    void TearDown() override { fs::current_path(OldCwd); }
    bool NothingInCurrentFolder() const { return fs::is_empty(Dir.Path / "cwd"); }
};

TEST_F(DeleteFolderTest, MovesTheFolderIntoTheUsersTrashWithItsTrashInfo) {
    // The name holds a blank and a percent sign so the trashinfo Path shows both escaped: "db
    // files%" becomes "db%20files%25".
    const std::string folder = Dir.Write("db files%/Flash_PIC.DAT", "flash");
    // The path is given with a trailing slash; the folder itself must still be moved under its own
    // name.
    EXPECT_TRUE(DeleteFolder(fs::path(folder).parent_path().string() + "/"));
    EXPECT_FALSE(fs::exists(Dir / "db files%"));
    EXPECT_EQ(ReadFileText((Dir.Path / "data/Trash/files/db files%/Flash_PIC.DAT").string()), "flash");
    const std::string info = ReadFileText((Dir.Path / "data/Trash/info/db files%.trashinfo").string());
    const std::string path = (Dir.Path / "db%20files%25").string();
    // rfind(..., 0) == 0 checks that the info begins with the header, the escaped Path line and
    // the DeletionDate key. The date varies, so only its key is checked.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + path + "\nDeletionDate=", 0), 0u) << info;
    // A trash made by DeleteFolder must be open to its owner only.
    EXPECT_EQ(fs::status(Dir.Path / "data/Trash").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(NothingInCurrentFolder());
}

TEST_F(DeleteFolderTest, ASecondFolderOfTheSameNameGetsItsOwnPlace) {
    Dir.Write("a/VELDBFiles_2/x", "1");
    Dir.Write("b/VELDBFiles_2/x", "2");
    EXPECT_TRUE(DeleteFolder(Dir / "a/VELDBFiles_2"));
    EXPECT_TRUE(DeleteFolder(Dir / "b/VELDBFiles_2"));
    EXPECT_EQ(ReadFileText((Dir.Path / "data/Trash/files/VELDBFiles_2/x").string()), "1");
    // The second folder goes in as VELDBFiles_2.2, with an info file of that name, and the first
    // is not overwritten.
    EXPECT_EQ(ReadFileText((Dir.Path / "data/Trash/files/VELDBFiles_2.2/x").string()), "2");
    EXPECT_TRUE(fs::exists(Dir.Path / "data/Trash/info/VELDBFiles_2.2.trashinfo"));
}

TEST_F(DeleteFolderTest, WithoutXdgDataHomeTheTrashIsUnderHome) {
    unsetenv("XDG_DATA_HOME");
    Dir.Write("VELDBFiles_3/Cache_PIC.DAT", "fram");
    EXPECT_TRUE(DeleteFolder(Dir / "VELDBFiles_3"));
    EXPECT_TRUE(fs::exists(Dir.Path / "home/.local/share/Trash/files/VELDBFiles_3/Cache_PIC.DAT"));
}

TEST_F(DeleteFolderTest, ATrashThatCannotBeMadeLeavesTheFolderWhereItIs) {
    // A plain file where the data folder belongs keeps data/Trash from being made.
    Dir.Write("data", "a file where the data folder should be");
    Dir.Write("VELDBFiles_2/Flash_PIC.DAT", "flash");
    EXPECT_FALSE(DeleteFolder(Dir / "VELDBFiles_2"));
    EXPECT_EQ(ReadFileText(Dir / "VELDBFiles_2/Flash_PIC.DAT"), "flash");
    EXPECT_TRUE(NothingInCurrentFolder());

    // With neither variable set there is no place for a trash. The call has to fail rather than
    // build one relative to the current folder.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_FALSE(DeleteFolder(Dir / "VELDBFiles_2"));
    EXPECT_TRUE(fs::exists(Dir / "VELDBFiles_2/Flash_PIC.DAT"));
    EXPECT_TRUE(NothingInCurrentFolder());
}

TEST_F(DeleteFolderTest, AFolderOnAnotherFileSystemIsNotMovedOrCopied) {
    struct stat shm, tmp;
    // The test needs /dev/shm to exist, to be writable and to lie on a different device (st_dev)
    // from the temporary folder; otherwise it is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(Dir.Path.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/dev/shm/veltra-test-XXXXXX";
    const fs::path other = ::mkdtemp(pattern);
    std::ofstream(other / "Flash_PIC.DAT") << "flash";
    // A rename cannot cross file systems. DeleteFolder must refuse rather than copy, which leaves
    // the file and no trashinfo.
    EXPECT_FALSE(DeleteFolder(other.string()));
    EXPECT_TRUE(fs::exists(other / "Flash_PIC.DAT"));
    EXPECT_FALSE(fs::exists(Dir.Path / "data/Trash/info/" / (other.filename().string() + ".trashinfo")));
    // The folder lies outside Dir, so it is removed by hand.
    fs::remove_all(other);
}

TEST_F(DeleteFolderTest, NothingToDelete) {
    // A missing path, an empty string and a plain file all return false, and the plain file stays.
    EXPECT_FALSE(DeleteFolder(Dir / "never-was"));
    EXPECT_FALSE(DeleteFolder(""));
    EXPECT_FALSE(DeleteFolder(Dir.Write("plain-file", "x")));
    EXPECT_TRUE(fs::exists(Dir / "plain-file"));
}
