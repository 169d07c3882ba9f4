// The real program on the persistent simulated instrument, killed with SIGKILL at points across
// every stage of an update run and started again on the same folder. Whatever the point, the
// second start leaves the instrument as an uninterrupted run leaves it and the patient database as
// it was; the verdict comes from the simulated instrument's saved state, not from the log. The
// cases run side by side, as the program spends its run waiting on real time. The service history
// must show the killed run as interrupted and the recovery at the next start recorded against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServiceHistory.h"
#include "SimInstrumentStore.h"
#include "SimStartingStates.h"
#include "support/HistoryPrinting.h"
#include "support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Where the program is killed: so long after the first log line holding Marker. RecordKept: the
// kill falls between the update-status record's 0x55 and its clearing, so the folder must hold it.
struct tKillPoint {
    const char* Name;
    const char* Marker;  // empty: the run is not killed
    int DelayMs;
    bool RecordKept;
};

const tKillPoint KillPoints[] = {
    {"uninterrupted", "", 0, false},
    {"stage 1, high current", "Beginning high current check", 0, false},
    {"stage 2, keypad erase", "EraseMemory(KeypadPIC)", 150, true},
    {"stage 2, keypad programmed", "KeypadPic programmed OK", 0, false},
    {"stage 3, database check", "Beginning database check", 300, false},
    {"stage 4, main PIC programming", "Program device: ", 300, true},
    {"stage 4, main PIC restarting", "MainPic programmed OK", 3000, true},
    {"stage 5, database PIC", "Starting programming DatabasePic", 0, false},
    {"end of run", "database pic updated", 0, false},
};

constexpr auto FirstRunLimit = 150s;
constexpr auto SecondRunLimit = 150s;
constexpr auto PollEvery = 20ms;

// Files of the simulated instrument's folder: the patient database, and what the update changes.
const char* const DatabaseFiles[] = {"database_eeprom.bin", "database_fram.bin", "database_flash.bin"};
const char* const UpdatedFiles[] = {"eeprom.bin", "mainpic.bin", "keypadpic.bin", "databasepic.bin"};

// Byte 6 of the chip EEPROM's user area: 0x55 while an update of this utility is under way.
constexpr size_t RecordStatusOffset = 6;
constexpr uint8_t RecordUpdateUnderWay = 0x55;

class tProgram {
  public:
    tProgram(const fs::path& Executable, const std::vector<std::string>& Arguments, const fs::path& Output,
             const fs::path& RuntimeFolder, const fs::path& TemporaryFolder, const fs::path& DataFolder) {
        std::vector<std::string> args{Executable.string()};
        args.insert(args.end(), Arguments.begin(), Arguments.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
                v.rfind("TMPDIR=", 0) != 0 && v.rfind("XDG_DATA_HOME=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        // A runtime and a temporary folder of its own: the program allows one copy per user, and its
        // firmware and database files in the temporary folder have fixed names.
        env.push_back("XDG_RUNTIME_DIR=" + RuntimeFolder.string());
        env.push_back("TMPDIR=" + TemporaryFolder.string());
        // The service history of the case's own user.
        env.push_back("XDG_DATA_HOME=" + DataFolder.string());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~tProgram() {
        if (Running()) Kill();
    }
    bool Started() const { return Pid > 0; }
    // True while it runs; takes its exit status when it has ended.
    bool Running() {
        if (Pid <= 0 || Ended) return false;
        if (waitpid(Pid, &Status, WNOHANG) == Pid) Ended = true;
        return !Ended;
    }
    void Kill() {
        ::kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
        Ended = true;
    }
    bool ExitedCleanly() const { return Ended && WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }

  private:
    pid_t Pid = -1;
    int Status = 0;
    bool Ended = false;
};

std::string FileBytes(const fs::path& Path) {
    return ReadFileText(Path.string());
}

// The log of the program's start in Folder that is not among Known.
fs::path NewLog(const fs::path& Folder, const std::vector<fs::path>& Known) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("VeltraUtility_3_", 0) == 0 && e.path().extension() == ".log" &&
            std::find(Known.begin(), Known.end(), e.path()) == Known.end())
            return e.path();
    }
    return {};
}

// One kill point: its own copy of the program (whose folder takes its logs and archives), its own
// simulated instrument and runtime folder.
struct tCase {
    const tKillPoint& Point;
    fs::path Root, ProgramFolder, StateFolder, RuntimeFolder, TemporaryFolder, DataFolder;
    std::map<std::string, std::string> DatabaseBefore;
    std::unique_ptr<tProgram> Program;
    fs::path Log;  // the first start's
    std::optional<std::chrono::steady_clock::time_point> KillAt;
    bool Killed = false;
    std::string Failure;
    std::string RecordAfterKill = "not read";

    tCase(const tKillPoint& P, const fs::path& Under, int Index) : Point(P) {
        Root = Under / ("case" + std::to_string(Index));
        ProgramFolder = Root / "program";
        StateFolder = Root / "veltra";
        RuntimeFolder = Root / "runtime";
        TemporaryFolder = Root / "tmp";
        DataFolder = Root / "data";
        fs::create_directories(ProgramFolder);
        fs::create_directories(TemporaryFolder);
        fs::create_directories(RuntimeFolder);
        fs::permissions(RuntimeFolder, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(VELTRA_PROGRAM, ProgramFolder / "veltra-update");
        // An instrument with patients: the database stage downloads and checks them on the way.
        tSimulatedInstrument instrument;
        FindSimStartingState("healthy")->Apply(instrument);
        if (!SaveInstrument(instrument, StateFolder.string())) Failure = "the starting state was not saved";
        for (const char* f : DatabaseFiles) DatabaseBefore[f] = FileBytes(StateFolder / f);
    }

    void Start(bool First) {
        std::vector<std::string> args{"--simulate=" + StateFolder.string(), "--start-update"};
        if (First) args.push_back("--simulate-state=needs-every-update");
        Program = std::make_unique<tProgram>(ProgramFolder / "veltra-update", args, Root / "output.txt",
                                             RuntimeFolder, TemporaryFolder, DataFolder);
        if (!Program->Started()) Failure = "the program did not start";
    }

    // Kills the first run once its log has reached the kill point; false while it is still to come.
    bool WatchFirstRun() {
        if (!Failure.empty() || Killed) return true;
        if (!Program->Running()) {
            if (!*Point.Marker) return true;  // the uninterrupted run has ended
            Failure = std::string("the program ended before \"") + Point.Marker + "\"";
            return true;
        }
        if (!*Point.Marker) return false;
        if (!KillAt) {
            if (Log.empty()) Log = NewLog(ProgramFolder, {});
            if (Log.empty() || FileBytes(Log).find(Point.Marker) == std::string::npos) return false;
            KillAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(Point.DelayMs);
        }
        if (std::chrono::steady_clock::now() < *KillAt) return false;
        Program->Kill();
        Killed = true;
        RecordAfterKill = RecordStatusText();
        return true;
    }

    // The status byte of the update-status record as the folder holds it.
    std::string RecordStatusText() const {
        tSimulatedInstrument instrument;
        if (!LoadInstrument(instrument, StateFolder.string())) return "no instrument saved";
        const std::vector<uint8_t> area = instrument.Eeprom.UserArea();
        if (area.size() <= RecordStatusOffset) return "no user area";
        return std::to_string(area[RecordStatusOffset]);
    }
};

// The history of the two starts, oldest first: the first run (interrupted when it was killed), the
// recovery its update-status record called for at the second start, and the second start's run.
void CheckHistory(const tCase& C) {
    tServiceHistory history((C.DataFolder / "VeltraUpdateUtility3/service-history.sqlite").string());
    std::string problem;
    std::vector<tHistoryOperation> ops;
    ASSERT_TRUE(history.Open(false, problem)) << problem;
    ASSERT_TRUE(history.List("", ops, problem)) << problem;
    std::reverse(ops.begin(), ops.end());
    const bool recovered = C.RecordAfterKill == std::to_string(RecordUpdateUnderWay);
    ASSERT_EQ(ops.size(), recovered ? 3u : 2u);
    const tHistoryOperation &first = ops.front(), &last = ops.back();
    EXPECT_EQ(first.Kind, "update");
    EXPECT_EQ(first.FrontEnd, "window");
    EXPECT_EQ(first.PcbId, "BA9876543210");
    EXPECT_EQ(first.Outcome, C.Killed ? tOperationOutcome::Interrupted : tOperationOutcome::Completed);
    EXPECT_TRUE(first.Ended.empty() == C.Killed);
    EXPECT_EQ(last.Kind, "update");
    EXPECT_EQ(last.Outcome, tOperationOutcome::Completed);
    if (recovered) {
        const tHistoryOperation& recovery = ops[1];
        EXPECT_EQ(recovery.Kind, "recovery");
        EXPECT_EQ(recovery.Outcome, tOperationOutcome::Completed);
        EXPECT_EQ(recovery.Recovers, first.Id);
        EXPECT_EQ(first.RecoveredBy, recovery.Id);
        EXPECT_EQ(recovery.Gsn, "V7K");
    } else {
        EXPECT_EQ(first.RecoveredBy, 0);
    }
}

}  // namespace

TEST(KillAndRestart, EveryKillPointIsRecoveredAndNoDatabaseIsLost) {
    tTempDir dir;
    std::vector<std::unique_ptr<tCase>> cases;
    for (const tKillPoint& point : KillPoints)
        cases.push_back(std::make_unique<tCase>(point, dir.Path, int(cases.size())));

    for (auto& c : cases)
        if (c->Failure.empty()) c->Start(true);
    const auto firstDeadline = std::chrono::steady_clock::now() + FirstRunLimit;
    for (bool all = false; !all && std::chrono::steady_clock::now() < firstDeadline;) {
        all = true;
        for (auto& c : cases) all = c->WatchFirstRun() && all;
        std::this_thread::sleep_for(PollEvery);
    }

    // The second start on the same folder: the uninterrupted case starts again too, and must find
    // nothing to do.
    for (auto& c : cases) {
        if (!c->Failure.empty()) continue;
        if (c->Program->Running()) {
            c->Program->Kill();
            c->Failure = "the first run did not reach its kill point in time";
            continue;
        }
        c->Start(false);
    }
    const auto secondDeadline = std::chrono::steady_clock::now() + SecondRunLimit;
    for (bool any = true; any && std::chrono::steady_clock::now() < secondDeadline;) {
        any = false;
        for (auto& c : cases) any = (c->Failure.empty() && c->Program->Running()) || any;
        std::this_thread::sleep_for(PollEvery * 10);
    }

    const tCase& reference = *cases.front();
    for (auto& c : cases) {
        SCOPED_TRACE(c->Point.Name);
        std::printf("%-32s update-status byte after the kill: %s\n", c->Point.Name,
                    c->RecordAfterKill.c_str());
        if (!c->Failure.empty()) {
            ADD_FAILURE() << c->Failure;
            continue;
        }
        if (c->Program->Running()) {
            ADD_FAILURE() << "the second start did not finish its run in time";
            continue;
        }
        EXPECT_TRUE(c->Program->ExitedCleanly()) << FileBytes(c->Root / "output.txt");
        if (c->Point.RecordKept) {
            EXPECT_EQ(c->RecordAfterKill, std::to_string(RecordUpdateUnderWay))
                << "the kill must find the update marked as under way in the instrument";
        }

        tSimulatedInstrument after;
        if (!LoadInstrument(after, c->StateFolder.string())) {
            ADD_FAILURE() << "no instrument saved";
            continue;
        }
        for (const tSimPicMemory* m :
             {&after.MainPicMemory, &after.KeypadPicMemory, &after.DatabasePicMemory})
            EXPECT_TRUE(m->ProgramComplete) << m->Part.Name << " left cut off";
        EXPECT_NE(after.Eeprom.UserArea().at(RecordStatusOffset), RecordUpdateUnderWay);
        // As an uninterrupted update leaves it: the same programs and the same chip EEPROM.
        for (const char* f : UpdatedFiles)
            EXPECT_TRUE(FileBytes(c->StateFolder / f) == FileBytes(reference.StateFolder / f)) << f;
        for (const char* f : DatabaseFiles)
            EXPECT_TRUE(FileBytes(c->StateFolder / f) == c->DatabaseBefore.at(f)) << f << " changed";
        CheckHistory(*c);
    }
    // The versions of the finished instrument, from its saved memories.
    tSimulatedInstrument finished;
    ASSERT_TRUE(LoadInstrument(finished, reference.StateFolder.string()));
    const auto& v = finished.MainPic.State.Versions;
    EXPECT_EQ(v.KeypadPic, (std::array<uint8_t, 4>{5, 0, 0, 11}));
    EXPECT_EQ(v.DatabasePic, (std::array<uint8_t, 4>{3, 1, 0, 34}));
    EXPECT_NE(v.Project, (std::array<uint8_t, 4>{2, 5, 0, 0}));
}
