// Temporary files in a folder of the program's own: the folder only this user can read, no
// fallback to the shared temporary folder when it cannot be made, and the PIC update step's image
// file whose write is checked, a failed write logged as such and nothing programmed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "PrivateTemporaryFile.h"
#include "UpdateStatusRecord.h"
#include "support/FileSizeLimit.h"
#include "support/ScopedEnv.h"
#include "support/WorkflowFixture.h"

namespace fs = std::filesystem;

TEST(PrivateTemporaryFolder, IsAFolderOfItsOwnThatOnlyThisUserCanReadAndGoesWithTheObject) {
    tTempDir dir;
    tScopedEnv env;
    env.Set("TMPDIR", dir.Path.string());
    std::string folder;
    {
        const tPrivateTemporaryFile file("Cache_PIC.DAT");
        ASSERT_TRUE(file.Made());
        folder = fs::path(file.Path).parent_path().string();
        EXPECT_EQ(fs::path(folder).parent_path(), dir.Path);
        EXPECT_EQ(fs::path(file.Path).filename(), "Cache_PIC.DAT");
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        std::ofstream(file.Path) << "names";
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(dir.Path));
}

// Without a folder of its own there is no path at all: never one in the shared folder.
TEST(PrivateTemporaryFolder, WhenNoneCanBeMadeThereIsNoPathAndTheReasonIsGiven) {
    tTempDir dir;
    tScopedEnv env;
    env.Set("TMPDIR", dir / "no-such-folder");
    const tPrivateTemporaryFile file("KeypadPic.HEX");
    EXPECT_FALSE(file.Made());
    EXPECT_EQ(file.Path, "");
    EXPECT_EQ(file.Problem(), "no folder of its own could be made in " + dir / "no-such-folder/" +
                                  ": No such file or directory");
    const tPrivateTemporaryFolder folder;
    EXPECT_FALSE(folder.Made());
    EXPECT_EQ(folder.Path, "");
}

class PicImageFile : public tWorkflowTest {
  protected:
    tScopedEnv Env;
    void SetUp() override {
        tWorkflowTest::SetUp();
        fs::create_directories(Dir / "tmp");
        Env.Set("TMPDIR", Dir / "tmp");
        PlugInAndPoll();
        Form->OpenDeviceConnection(0, 1, Veltra->SerialStem + "B", Veltra->LocationBase + 1, true);
        ASSERT_EQ(Form->VeltraStatus, osFullyWorking);
    }
};

// The image could not be written: the log says so, not that the image is unfit, and neither the
// update-status record nor the PIC is touched.
TEST_F(PicImageFile, AnImageThatCannotBeWrittenIsLoggedAsSuchAndNothingIsProgrammed) {
    const auto keypad = Veltra->KeypadPicMemory.Flash;
    const auto eeprom = Veltra->Eeprom.Bytes;
    bool result = true;
    {
        const tFileSizeLimit full(4096);  // the keypad image is larger
        result = Form->UpdatePicFirmware(KeypadPic, "");
    }
    EXPECT_FALSE(result);
    bool logged = false;
    for (const auto& l : LogLines())
        logged |= l.rfind("KeypadPic.HEX could not be written to " + Dir / "tmp/", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(Logged("KeypadPic compiled with LVP disabled"));
    EXPECT_FALSE(Logged("Starting programming KeypadPic"));
    EXPECT_EQ(Veltra->KeypadPicMemory.Flash, keypad);
    EXPECT_EQ(Veltra->Eeprom.Bytes, eeprom);
    EXPECT_EQ(Form->VeltraStatus, osFullyWorking);
    EXPECT_TRUE(fs::is_empty(Dir / "tmp"));
}

TEST_F(PicImageFile, WithoutAFolderOfItsOwnTheImageIsNotWrittenAnywhere) {
    const auto keypad = Veltra->KeypadPicMemory.Flash;
    Env.Set("TMPDIR", Dir / "no-such-folder");
    EXPECT_FALSE(Form->UpdatePicFirmware(KeypadPic, ""));
    EXPECT_TRUE(Logged("KeypadPic.HEX not written: no folder of its own could be made in " +
                       Dir / "no-such-folder/" + ": No such file or directory"));
    EXPECT_FALSE(Logged("KeypadPic compiled with LVP disabled"));
    EXPECT_EQ(Veltra->KeypadPicMemory.Flash, keypad);
}
