// The archive of a downloaded database folder: checked against the images the download wrote before
// the folder may go to the trash (and before the instrument's database may be erased), a failed
// check that never takes a zip that was there before, the full path of every archive in the log,
// and a download cut off archived under a name that says it is incomplete.
#include <gtest/gtest.h>

#include "DatabaseArchive.h"
#include "SimFaults.h"
#include "support/DatabaseWorkflow.h"
#include "support/ScopedEnv.h"

namespace {
constexpr const char* StageDownloadFailure =
    "Error: Veltra communications stage 3 of 5 failed during DOWNLOAD of database files! Please contact Corvalen or your dealer for further advice.";
constexpr const char* IncompleteMessageStart =
    "Error: The download of the database files was cut off. The files that arrived are kept for support in the incomplete archive ";
}  // namespace

class DatabaseArchiveCheck : public ::testing::Test {
  protected:
    tTempDir Dir;
    tScopedEnv Env;
    std::string Folder = Dir / "VELDBFiles_BA9876543210_V7K_01012026_120000";
    std::string Zip = Folder + ".zip";
    std::string Trash = Dir / "data/Trash/files/VELDBFiles_BA9876543210_V7K_01012026_120000";
    // The three images as the download wrote them.
    std::vector<tArchiveEntry> Written = {
        {"Settings_PIC.DAT", 1024}, {"Cache_PIC.DAT", 4096}, {"Flash_PIC.DAT", 8192}};

    void SetUp() override {
        Env.Set("XDG_DATA_HOME", Dir / "data");
        Env.Set("HOME", Dir / "home");
        for (const auto& image : Written)
            Dir.Write(fs::path(Folder).filename() / image.Name, std::string(size_t(image.Size), 'x'));
        Dir.Write(fs::path(Folder).filename() / "VeltraUtility_3_01012026_120000.log", "log\r\n");
    }
};

TEST_F(DatabaseArchiveCheck, AWholeArchiveLetsTheFolderGoToTheTrash) {
    const tDatabaseArchiveResult result = ArchiveCheckedDatabaseFolder(Zip, Folder, Written);
    EXPECT_TRUE(result.Archived);
    EXPECT_TRUE(result.FolderTrashed);
    EXPECT_EQ(result.Problem, "");
    EXPECT_FALSE(fs::exists(Folder));
    EXPECT_EQ(fs::file_size(Trash + "/Flash_PIC.DAT"), 8192u);
    const auto entries = ZipEntries(Zip);
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at("Cache_PIC.DAT"), std::string(4096, 'x'));
}

// The archive holds the folder as it is now, but not what the download wrote: the folder stays.
TEST_F(DatabaseArchiveCheck, AnArchiveThatDoesNotHoldTheWrittenImagesKeepsTheFolder) {
    struct Case {
        const char* Why;
        std::function<void(const std::string& Folder)> Change;
        std::string Problem;
    } cases[] = {
        {"an image gone from the folder", [](const std::string& F) { fs::remove(F + "/Flash_PIC.DAT"); },
         "the archive " + Zip + " lacks Flash_PIC.DAT"},
        {"an image cut short", [](const std::string& F) { fs::resize_file(F + "/Cache_PIC.DAT", 100); },
         "the archive " + Zip + " holds Cache_PIC.DAT with 100 bytes instead of 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        c.Change(Folder);
        const tDatabaseArchiveResult result = ArchiveCheckedDatabaseFolder(Zip, Folder, Written);
        EXPECT_FALSE(result.Archived);
        EXPECT_FALSE(result.FolderTrashed);
        EXPECT_EQ(result.Problem, c.Problem);
        EXPECT_TRUE(fs::is_directory(Folder));
        EXPECT_FALSE(fs::exists(Trash));
        EXPECT_FALSE(fs::exists(Zip));  // made here and not whole: removed
        TearDown();
        fs::remove_all(Folder);
        SetUp();
    }
}

TEST_F(DatabaseArchiveCheck, AFailedCheckNeverRemovesAnArchiveThatWasThereBefore) {
    const std::string earlier = Dir / "earlier";
    Dir.Write("earlier/notes.txt", "an earlier archive's own file");
    ASSERT_TRUE(ZipFolder(Zip, earlier));
    fs::remove(Folder + "/Settings_PIC.DAT");
    const tDatabaseArchiveResult result = ArchiveCheckedDatabaseFolder(Zip, Folder, Written);
    EXPECT_FALSE(result.Archived);
    EXPECT_TRUE(fs::is_directory(Folder));
    ASSERT_TRUE(fs::exists(Zip));
    EXPECT_EQ(ZipEntries(Zip).at("notes.txt"), "an earlier archive's own file");
}

TEST_F(DatabaseArchiveCheck, AFolderThatIsGoneIsSaidSo) {
    fs::remove_all(Folder);
    const tDatabaseArchiveResult result = ArchiveCheckedDatabaseFolder(Zip, Folder, Written);
    EXPECT_FALSE(result.Archived);
    EXPECT_TRUE(result.FolderGone);
    EXPECT_FALSE(fs::exists(Zip));
}

class DownloadArchives : public DatabaseWorkflow {
  protected:
    void Run(bool Button) {
        if (Button)
            Form->AdvGlowButton1Click();
        else
            RunStage3Only();
    }
};

// Whichever operation made it, the log gives the archive's full path.
TEST_F(DownloadArchives, TheLogNamesEveryArchiveWithItsFullPath) {
    for (bool button : {false, true}) {
        SCOPED_TRACE(button ? "Download Files" : "database stage");
        if (button) FreshCase();
        State("invalid-character");
        View.Folders.push_back(Chosen);
        Run(button);
        const auto zips = Named(Chosen, Names);
        ASSERT_EQ(zips.size(), 1u);
        const std::string zip = zips.back().string();
        EXPECT_EQ(zip.rfind(Chosen + "/" + Names, 0), 0u);
        EXPECT_TRUE(Logged("Database archive made: " + zip));
    }
}

// An image that went from the folder after the download wrote it: the archive of what is left
// would match the folder, but it is not the database, so nothing is erased and the folder stays.
TEST_F(DownloadArchives, AnImageGoneFromTheFolderBeforeTheArchiveStopsTheErase) {
    State("invalid-character");
    View.Folders.push_back(Chosen);
    WhenPumping(
        [this] {
            return View.Progress >= 100 && !DatabaseFolder().empty() &&
                   fs::exists(DatabaseFolder() + "/Flash_PIC.DAT");
        },
        [this] { fs::remove(DatabaseFolder() + "/Cache_PIC.DAT"); });
    RunStage3Only();
    const std::string folder = DatabaseFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(Logged("Database archive check failed: the archive " + folder + ".zip lacks Cache_PIC.DAT"));
    EXPECT_FALSE(fs::exists(folder + ".zip"));
    EXPECT_TRUE(fs::exists(folder + "/Flash_PIC.DAT"));
    EXPECT_TRUE(View.Saw(StageDownloadFailure));
    EXPECT_FALSE(Logged("Database initialisation complete"));
    EXPECT_EQ(Database().PatientCount(), 12);
}

// A download cut off is archived for support under a name that says so, and the operator and the
// log are told it is incomplete; the database is not erased.
TEST_F(DownloadArchives, ADownloadCutOffIsArchivedUnderANameThatSaysItIsIncomplete) {
    for (bool button : {false, true}) {
        SCOPED_TRACE(button ? "Download Files" : "database stage");
        if (button) FreshCase();
        State("invalid-character");
        View.Folders.push_back(Chosen);
        WhenPumping(
            [this] { return !DatabaseFolder().empty() && fs::exists(DatabaseFolder() + "/Flash_PIC.DAT"); },
            [this] { Bus.Unplug(Veltra); });
        Run(button);
        const auto archives = Named(Chosen, Names);
        ASSERT_EQ(archives.size(), 1u);
        const std::string zip = archives[0].string();
        EXPECT_TRUE(zip.ends_with("_INCOMPLETE.zip")) << zip;
        const auto entries = ZipEntries(zip);
        EXPECT_EQ(entries.at("Cache_PIC.DAT").size(), 65536u);
        EXPECT_LT(entries.at("Flash_PIC.DAT").size(), 8650752u);
        EXPECT_TRUE(Logged("Incomplete database archive made: " + zip));
        EXPECT_FALSE(Logged("Database archive made: " + zip));
        EXPECT_TRUE(View.Saw(IncompleteMessageStart + zip + "."));
        if (button)
            EXPECT_TRUE(Logged("Database files download failed"));
        else
            EXPECT_TRUE(View.Saw(StageDownloadFailure));
        EXPECT_EQ(Database().PatientCount(), 12);
    }
}

// A link that breaks with an error on its way out still leaves the incomplete archive, named so.
TEST_F(DownloadArchives, ALinkThatBreaksLeavesTheIncompleteArchiveToo) {
    State("invalid-character");
    View.Folders.push_back(Chosen);
    Veltra->MainPic.Faults.push_back(
        {.Command = 0x51, .Kind = tSimReplyFaultKind::WrongAck, .SkipAnswers = 50});
    EXPECT_ANY_THROW(Form->AdvGlowButton1Click());
    const auto archives = Named(Chosen, Names);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_TRUE(archives[0].string().ends_with("_INCOMPLETE.zip"));
    EXPECT_TRUE(Logged("Incomplete database archive made: " + archives[0].string()));
    EXPECT_TRUE(View.Saw(IncompleteMessageStart + archives[0].string() + "."));
}
