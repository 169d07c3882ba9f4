// The safety paths of stage 3 on the simulated instrument: each unplug checkpoint ends the run
// before the next step touches the instrument; the failures of the initialisation, the CRC reset
// and the repaired image's upload are stage failures with their texts; the CRC log line's version
// thresholds; the fixed-database archive where an installed program looks for it; and the FRAM
// copy in a temporary folder of the program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "SimFaults.h"
#include "SimulatedInstrument.h"
#include "support/DatabaseWorkflow.h"

namespace {
constexpr uint8_t CmdReadDatabaseEeprom = 0x74, CmdReadFlashPage = 0x51, CmdWriteCache = 0x55,
                  CmdReadCache = 0x52, CmdTopLevelVersion = 0x16, CmdIsInitialised = 0x5C;
constexpr const char* StageFailurePrefix = "Error: Veltra communications stage 3 of 5";
}  // namespace

class DatabaseStageSafety : public DatabaseWorkflow {
  protected:
    bool Stage4Reached = false;
    // Actions to run once, each when the host first sends its command byte on channel B.
    std::deque<std::pair<uint8_t, std::function<void()>>> OnCommands;

    void SetUp() override {
        DatabaseWorkflow::SetUp();
        OnCommands.clear();
        Stage4Reached = false;
        Bus.EditHostWrites = [this](int Channel, std::vector<uint8_t> Bytes) {
            if (Channel == tSimulatedInstrument::ChannelB && !Bytes.empty() && !OnCommands.empty() &&
                Bytes[0] == OnCommands.front().first) {
                const auto action = OnCommands.front().second;
                OnCommands.pop_front();
                action();
            }
            return Bytes;
        };
    }
    void TearDown() override {
        Bus.EditHostWrites = nullptr;
        DatabaseWorkflow::TearDown();
    }
    void OnCommand(uint8_t Code, std::function<void()> Action) {
        OnCommands.push_back({Code, std::move(Action)});
    }
    // Stage 3 inside a run, with stage 4 noting whether the run went on to it.
    void RunStage3() {
        Form->Stage2 = nullptr;
        Form->Stage4 = [this](tUpdateRunValues&) { Stage4Reached = true; };
        Form->Stage5 = nullptr;
        Form->RunUpdateProcess();
    }
    bool LoggedStarting(const std::string& Start) const {
        for (const auto& l : LogLines())
            if (l.rfind(Start, 0) == 0) return true;
        return false;
    }
    bool SawStageFailure() const {
        for (const auto& t : View.Trace)
            if (t.rfind(StageFailurePrefix, 0) == 0) return true;
        return false;
    }
    std::string FixedZip() const { return Dir / "VELDBFiles_BA9876543210_V7K_VELFIXED.zip"; }
    void MakeFixedArchive(const std::string& Zip) {
        auto source = Bus.AddInstrument();
        FindSimStartingState("healthy")->Apply(*source);
        const std::string folder = Dir / "fixed-source";
        Dir.Write("fixed-source/Settings_PIC.DAT",
                  Bytes(source->Database.EepromImage(Veltra->MainPic.State.Versions.Project)));
        Dir.Write("fixed-source/Cache_PIC.DAT", Bytes(source->Database.Fram));
        Dir.Write("fixed-source/Flash_PIC.DAT", Bytes(source->Database.FlashImage()));
        fs::create_directories(fs::path(Zip).parent_path());
        ASSERT_TRUE(ZipFolder(Zip, folder));
    }
};

// An unplug noticed at a checkpoint ends the run there: the next step never reaches the
// instrument, and the run does not go on to stage 4 as it would after a stage failure.
TEST_F(DatabaseStageSafety, AnUnplugAtEachCheckpointEndsTheRunBeforeTheNextStep) {
    struct Case {
        const char* Checkpoint;
        const char* State;
        bool FixedArchive;
        // When the unplug is noticed: at the stage's first text, or at a command on its way.
        int Command;                 // -1: at "stage 3 of 5..."
        const char* LastStepLogged;  // the start of the last line before the checkpoint
        const char* NextStep;
        bool FramUploaded;  // the repaired image went out before the checkpoint
    } cases[] = {
        {"branch A, before the upload", "empty", true, -1, "Database files to upload found",
         "Database files failed to upload", false},
        {"branch B, at its start", "healthy", false, -1, "Beginning database check",
         "12 patients present on device", false},
        {"branch D, at its start", "healthy", false, CmdReadDatabaseEeprom,
         "database eeprom page number = ", "Download of FRAM failed", false},
        {"branch D, before its upload", "repairable", false, CmdReadFlashPage,
         "Database check function completed", "Database FRAM uploaded", false},
        {"branch D, before the version read", "repairable", false, CmdWriteCache, "Database FRAM uploaded",
         "Top Level Version = 2.5.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Checkpoint);
        FreshCase();
        State(c.State);
        if (c.FixedArchive) MakeFixedArchive(FixedZip());
        const auto fram = Database().Fram;
        const int patients = Database().PatientCount();
        auto unplug = [this] { Form->UnplugEvent = true; };
        if (c.Command < 0)
            View.OnLabel1 = [unplug](const std::string& Text) {
                if (Text == "stage 3 of 5...") unplug();
            };
        else
            OnCommand(uint8_t(c.Command), unplug);
        RunStage3();
        View.OnLabel1 = nullptr;

        EXPECT_TRUE(LoggedStarting(c.LastStepLogged));
        EXPECT_FALSE(Logged(c.NextStep));
        EXPECT_FALSE(Stage4Reached);
        EXPECT_FALSE(SawStageFailure());
        EXPECT_EQ(Labels().back(), "Veltra disconnected.");
        EXPECT_EQ(Database().Fram == fram, !c.FramUploaded);
        EXPECT_EQ(Database().PatientCount(), patients);
        EXPECT_EQ(Database().FramCrcCheckResets, 0);
    }
}

TEST_F(DatabaseStageSafety, AFailedInitialisationIsAStageFailureAndTheRunGoesOn) {
    State("invalid-character");
    View.Folders.push_back(Chosen);
    // The link's health goes down during the second question about the database, without an
    // error raised: the initialisation then reports failure without a word to the instrument.
    OnCommand(CmdIsInitialised, [] {});
    OnCommand(CmdIsInitialised, [this] { Form->TRNComms->FIsVelCommsOK = false; });
    RunStage3();
    EXPECT_TRUE(Logged("Database files downloaded ok"));
    EXPECT_TRUE(Logged("Database initialisation failed"));
    EXPECT_FALSE(Logged("Database initialisation complete"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 3 of 5 failed during INITIALISE of database! Please contact Corvalen or your dealer for further advice."));
    EXPECT_FALSE(SawLabel("Stage 3 complete \xE2\x80\x93 Database cleaned."));
    EXPECT_EQ(Database().PatientCount(), 12);
    EXPECT_TRUE(Form->CloseRequested());
    EXPECT_TRUE(Stage4Reached);
}

TEST_F(DatabaseStageSafety, AFailedCrcResetIsAStageFailureAndTheRepairIsStillReported) {
    State("repairable");
    // The link's health goes down during the version read, without an error raised: the reset
    // then reports failure without a word to the instrument.
    OnCommand(CmdWriteCache,
              [this] { OnCommand(CmdTopLevelVersion, [this] { Form->TRNComms->FIsVelCommsOK = false; }); });
    RunStage3();
    EXPECT_TRUE(Logged("Database FRAM uploaded"));
    EXPECT_TRUE(Logged("Reset CRC failed"));
    EXPECT_FALSE(Logged("CRC reset ok"));
    EXPECT_FALSE(Logged("Reset CRC failed on except"));
    EXPECT_EQ(Database().FramCrcCheckResets, 0);
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 3 of 5 failed during RESET! Please contact Corvalen or your dealer for further advice."));
    EXPECT_TRUE(SawLabel("Stage 3 complete \xE2\x80\x93 Database repaired."));
    EXPECT_TRUE(Form->CloseRequested());
    EXPECT_TRUE(Stage4Reached);
}

TEST_F(DatabaseStageSafety, AFailedUploadOfTheRepairedImageIsAStageFailure) {
    State("repairable");
    Veltra->MainPic.Faults.push_back({.Command = CmdWriteCache, .Kind = tSimReplyFaultKind::WrongAck});
    RunStage3();
    EXPECT_TRUE(Logged("Database check function completed"));
    EXPECT_FALSE(Logged("Database FRAM uploaded"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 3 of 5 failed during UPLOAD! Please contact Corvalen or your dealer for further advice."));
    EXPECT_FALSE(Logged("Top Level Version = 2.5.0.1"));
    EXPECT_EQ(Database().FramCrcCheckResets, 0);
    EXPECT_FALSE(SawLabel("Stage 3 complete \xE2\x80\x93 Database repaired."));
    EXPECT_TRUE(Form->CloseRequested());
    EXPECT_TRUE(Stage4Reached);
}

// "Starting reset CRC" is logged from 1.12, 2.4 and 3.15 on within their first field; the reset
// itself is made whatever the version.
TEST_F(DatabaseStageSafety, TheCrcResetLineFollowsTheVersionThresholds) {
    const struct {
        tSimVersions::tVersion Top;
        bool Line;
    } cases[] = {
        {{1, 12, 0, 0}, true},  {{1, 11, 9, 9}, false}, {{1, 40, 0, 0}, true}, {{2, 4, 0, 0}, true},
        {{2, 3, 9, 9}, false},  {{2, 5, 0, 1}, true},   {{3, 15, 0, 0}, true}, {{3, 14, 9, 9}, false},
        {{1, 0, 1, 18}, false}, {{4, 20, 0, 0}, false},  // 1.0.1.18: the oldest that answers its version
    };
    for (const auto& c : cases) {
        const std::string top = std::to_string(c.Top[0]) + "." + std::to_string(c.Top[1]) + "." +
                                std::to_string(c.Top[2]) + "." + std::to_string(c.Top[3]);
        SCOPED_TRACE(top);
        FreshCase();
        State("repairable");
        Veltra->SeedMainPic(Veltra->MainPic.State.Versions.MainPic, c.Top);
        RunStage3();
        ASSERT_TRUE(Logged("Top Level Version = " + top));
        EXPECT_EQ(Logged("Starting reset CRC"), c.Line);
        EXPECT_TRUE(Logged("CRC reset ok"));
        EXPECT_EQ(Database().FramCrcCheckResets, 1);
    }
}

// Branch D's clean-up removes its own FRAM copy, never the FRAM image of an archive folder that a
// failed archive check left for the operator.
TEST_F(DatabaseStageSafety, AnArchiveFolderKeptAfterAFailedCheckKeepsItsFramImage) {
    State("invalid-character");
    const std::string fram = Bytes(Database().Fram);
    View.Folders.push_back(Chosen);
    WhenPumping(
        [this] { return !DatabaseFolder().empty() && fs::exists(DatabaseFolder() + "/Flash_PIC.DAT"); },
        [this] { fs::create_directories(DatabaseFolder() + ".zip/blocker"); });
    RunStage3();
    const std::string folder = DatabaseFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(Logged("Database initialisation complete"));
    EXPECT_EQ(ReadFileText(folder + "/Cache_PIC.DAT"), fram);
    EXPECT_TRUE(fs::is_empty(Temp));  // the copy and its folder are gone
    EXPECT_EQ(Database().PatientCount(), 12);
}

TEST_F(DatabaseStageSafety, TheFramCopyLiesInAFolderOfItsOwnThatOnlyThisUserCanRead) {
    State("repairable");
    // Another user's link under the copy's name in the shared temporary folder.
    const std::string victim = Dir.Write("victim.txt", "keep");
    fs::create_symlink(victim, fs::path(Temp) / "Cache_PIC.DAT");
    std::vector<fs::path> during;
    mode_t mode = 0;
    OnCommand(CmdReadCache, [&] {
        for (const auto& e : fs::directory_iterator(Temp)) during.push_back(e.path());
        for (const auto& p : during) {
            struct stat st;
            if (!fs::is_symlink(p) && ::stat(p.c_str(), &st) == 0) mode = st.st_mode & 07777;
        }
    });
    RunStage3();
    EXPECT_TRUE(SawLabel("Stage 3 complete \xE2\x80\x93 Database repaired."));
    ASSERT_EQ(during.size(), 2u);  // the link and the copy's own folder
    EXPECT_EQ(mode, 0700u);
    EXPECT_EQ(ReadFileText(victim), "keep");
    // Afterwards only the link is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(Temp), fs::directory_iterator()), 1);
}

TEST_F(DatabaseStageSafety, WithoutAPrivateFolderTheFramIsNotDownloadedAndTheStageFails) {
    State("repairable");
    const auto fram = Database().Fram;
    // The page check has its folder; by the time the FRAM is to be copied none can be made.
    OnCommand(CmdReadDatabaseEeprom, [this] { Env.Set("TMPDIR", Dir / "no-such-folder"); });
    RunStage3();
    bool logged = false;
    for (const auto& l : LogLines())
        logged |= l.rfind("Database FRAM copy not made: no folder of its own could be made in " +
                              Dir / "no-such-folder/",
                          0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(Logged("Download of FRAM failed"));
    EXPECT_FALSE(Logged("Database FRAM downloaded"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 3 of 5 failed during DOWNLOAD of fram! Please check connection and restart application."));
    EXPECT_TRUE(Database().Fram == fram);
    EXPECT_TRUE(Stage4Reached);
}

TEST_F(DatabaseStageSafety, WithoutAPrivateFolderThePageCheckFails) {
    State("healthy");
    Env.Set("TMPDIR", Dir / "no-such-folder");
    RunStage3();
    bool logged = false;
    for (const auto& l : LogLines())
        logged |= l.rfind("Database EEPROM image not read: no folder of its own could be made in ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(Logged("Error in reading db eeprom page"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 3 of 5 failed during READING OF EEPROM! Please contact Corvalen or your dealer for further advice."));
}

class InstalledProgram : public DatabaseStageSafety {
  protected:
    std::string ProgramFolder = Dir / "usr/bin";
    std::string UserFolder = Dir / "data/VeltraUpdateUtility3";

    void SetUp() override {
        DatabaseStageSafety::SetUp();
        fs::create_directories(ProgramFolder);
        fs::create_directories(UserFolder);
        // Started again as an installed program: its logs go to the user's own folder.
        Form->FormCreate(ProgramFolder, UserFolder, StartTime + 1);
        View.FirePollTimer();
        View.Trace.clear();
    }
};

TEST_F(InstalledProgram, TheFixedDatabaseArchiveIsTakenFromTheUsersOwnFolder) {
    State("empty");
    MakeFixedArchive(UserFolder + "/VELDBFiles_BA9876543210_V7K_VELFIXED.zip");
    RunStage3();
    EXPECT_TRUE(Logged("Database files uploaded"));
    EXPECT_EQ(Database().PatientCount(), 12);
    EXPECT_FALSE(fs::exists(UserFolder + "/VELDBFiles_BA9876543210_V7K_VELFIXED.zip"));
}

TEST_F(InstalledProgram, AnArchiveBesideTheProgramIsNotLookedFor) {
    State("healthy");
    MakeFixedArchive(ProgramFolder + "/VELDBFiles_BA9876543210_V7K_VELFIXED.zip");
    RunStage3();
    EXPECT_FALSE(Logged("Database files to upload found"));
    EXPECT_TRUE(Logged("No database repair required"));
}

TEST_F(DatabaseStageSafety, AFixedArchiveWhoseFolderCannotBeMadeFailsTheStageAloud) {
    State("empty");
    MakeFixedArchive(FixedZip());
    // A file where the archive's folder must go.
    const std::string folder = Dir / "VELDBFiles_BA9876543210_V7K_VELFIXED";
    Dir.Write("VELDBFiles_BA9876543210_V7K_VELFIXED", "in the way");
    RunStage3();
    bool told = false;
    for (const auto& l : LogLines())
        told |= l.rfind("Database files folder could not be created: " + folder + ": ", 0) == 0;
    EXPECT_TRUE(told);
    EXPECT_TRUE(Logged("Database files failed to upload"));
    EXPECT_TRUE(View.Saw(
        "Error: Veltra communications stage 3 of 5 failed during UPLOAD! Please contact Corvalen or your dealer for further advice."));
    EXPECT_EQ(Database().PatientCount(), 0);
    EXPECT_TRUE(fs::exists(FixedZip()));
    EXPECT_EQ(ReadFileText(folder), "in the way");
}

TEST_F(DatabaseStageSafety, AFolderNamedLikeTheFixedArchiveIsNoArchive) {
    State("healthy");
    fs::create_directories(FixedZip());
    RunStage3();
    EXPECT_TRUE(Logged("Not a fixed-database archive, left alone: " + FixedZip()));
    EXPECT_FALSE(Logged("Database files to upload found"));
    EXPECT_TRUE(Logged("12 patients present on device"));
    EXPECT_TRUE(Logged("No database repair required"));
    EXPECT_FALSE(SawStageFailure());
    EXPECT_TRUE(fs::is_directory(FixedZip()));
}
