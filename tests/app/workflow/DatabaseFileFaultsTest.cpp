// The file system failing under the database's downloads and archives: a full disk while the images
// are written (a full disk under the archive itself is a case of the archive tests), a folder that cannot be
// written, a folder that vanishes between download and archive. Whichever, the operator hears which folder
// and why, nothing half written passes for an archive, and the instrument's database is not initialised.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DatabaseRecords.h"
#include "SimStartingStates.h"
#include "support/FileSizeLimit.h"
#include "support/WorkflowFixture.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* Names = "VELDBFiles_BA9876543210_V7K_";
constexpr const char* StageDownloadFailure =
    "Error: Veltra communications stage 3 of 5 failed during DOWNLOAD of database files! Please contact Corvalen or your dealer for further advice.";
}  // namespace

class DatabaseFileFaults : public tWorkflowTest {
  protected:
    std::string Chosen = Dir / "chosen";

    void SetUp() override {
        tWorkflowTest::SetUp();
        fs::remove_all(Chosen);
        fs::create_directories(Chosen);
        fs::create_directories(Dir / "tmp");
        setenv("TMPDIR", (Dir / "tmp").c_str(), 1);
        setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
        setenv("HOME", (Dir / "home").c_str(), 1);
        FindSimStartingState("invalid-character")->Apply(*Veltra);
        PlugInAndPoll();
        View.Trace.clear();
    }
    void TearDown() override {
        tWorkflowTest::TearDown();
        for (const char* name : {"TMPDIR", "XDG_DATA_HOME", "HOME"}) unsetenv(name);
    }
    // The database stage alone, on a database that must be archived and initialised.
    void RunStage3() {
        Form->Stage2 = Form->Stage4 = Form->Stage5 = nullptr;
        Form->RunUpdateProcess();
    }
    void Run(bool DownloadButton) {
        if (DownloadButton)
            Form->AdvGlowButton1Click();
        else
            RunStage3();
    }
    std::string DatabaseFolder() const {
        for (const auto& e : fs::directory_iterator(Chosen))
            if (e.is_directory() && e.path().filename().string().rfind(Names, 0) == 0)
                return e.path().string();
        return "";
    }
    std::vector<std::string> Files(const std::string& Folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
        return names;
    }
    // Whether an error box began with Start and went on to hold Detail.
    bool Told(const std::string& Start, const std::string& Detail) const {
        for (const auto& t : View.Trace)
            if (t.rfind("Error: " + Start, 0) == 0 && t.find(Detail) != std::string::npos) return true;
        return false;
    }
    void WhenPumping(std::function<bool()> Condition, std::function<void()> Action) {
        View.WhenPumping(std::move(Condition), std::move(Action));
    }
    void ExpectNotInitialised() {
        EXPECT_FALSE(Logged("Database initialisation complete"));
        EXPECT_EQ(Veltra->Database.PatientCount(), 12);
    }
};

TEST_F(DatabaseFileFaults, AFullDiskWhileTheImagesAreWrittenIsToldWithTheFolderAndWhy) {
    for (bool button : {false, true}) {
        SCOPED_TRACE(button ? "Download Files" : "database stage");
        if (button) {
            TearDown();
            SetUp();
        }
        View.Folders.push_back(Chosen);
        {
            const tFileSizeLimit full(1 << 20);  // the 8 MB flash image does not fit
            Run(button);
        }
        EXPECT_TRUE(Told("The database files could not be saved in the folder " + Chosen + "/" + Names,
                         "Flash_PIC.DAT: File too large"));
        EXPECT_TRUE(button ? Logged("Database files download failed") : View.Saw(StageDownloadFailure));
        ExpectNotInitialised();
    }
}

TEST_F(DatabaseFileFaults, AFolderThatCannotBeWrittenIsToldWithTheFolderAndWhy) {
    // Under a regular file no folder can be made, whoever the process runs as.
    const std::string blocked = Dir.Write("a-file", "x") + "/archives";
    for (bool button : {false, true}) {
        SCOPED_TRACE(button ? "Download Files" : "database stage");
        if (button) {
            TearDown();
            SetUp();
        }
        View.Folders.push_back(blocked);
        Run(button);
        EXPECT_TRUE(Told("The database files cannot be saved in the folder " + blocked + "/" + Names,
                         "(Not a directory)."));
        if (!button) {
            EXPECT_TRUE(View.Saw(StageDownloadFailure));
        }
        ExpectNotInitialised();
    }
}

TEST_F(DatabaseFileFaults, AFolderThatVanishesBeforeItsArchiveIsToldAndNothingIsInitialised) {
    for (bool button : {false, true}) {
        SCOPED_TRACE(button ? "Download Files" : "database stage");
        if (button) {
            TearDown();
            SetUp();
        }
        View.Folders.push_back(Chosen);
        std::string gone;
        // The last progress step of the flash image: the download finishes into a folder no longer there.
        WhenPumping(
            [&] {
                return View.Progress >= 100 && !DatabaseFolder().empty() &&
                       fs::exists(DatabaseFolder() + "/Flash_PIC.DAT");
            },
            [&] {
                gone = DatabaseFolder();
                fs::remove_all(gone);
            });
        Run(button);
        ASSERT_FALSE(gone.empty());
        EXPECT_TRUE(
            View.Saw("Error: The database files could not be archived: the folder " + gone + " is gone."));
        EXPECT_TRUE(fs::is_empty(Chosen));  // no archive of nothing
        EXPECT_TRUE(button ? Logged("Database files download failed") : View.Saw(StageDownloadFailure));
        ExpectNotInitialised();
    }
}
