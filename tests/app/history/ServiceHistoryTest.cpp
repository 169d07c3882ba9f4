// The service history: its SQLite file (schema, migration, the link from a recovery to the
// operation it finishes), the rows the update workflow writes, and the promise that a history
// that is locked, damaged or on a full disk never stops or changes an update.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "HistoryRecorder.h"
#include "ServiceHistory.h"
#include "SimStartingStates.h"
#include "support/HistoryPrinting.h"
#include "support/WorkflowFixture.h"

namespace {

int64_t UserVersion(const std::string& Path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
    const int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return v;
}

// sqlite3_open opens read-write and creates a missing file. A failed ASSERT here returns only from
// this helper, and the calling test goes on.
void Sql(const std::string& Path, const char* Statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, Statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The operation is built as a run looks before its first stage: two parts with an empty After, and
// two stages not reached.
tHistoryOperation Update(const std::string& PcbId, const std::string& Gsn) {
    tHistoryOperation op;
    op.Kind = "update";
    op.FrontEnd = "window";
    op.PcbId = PcbId;
    op.Gsn = Gsn;
    op.UsbSerial = "VELTRA-P";
    op.Versions = {{"project", "2.5.0.0", ""}, {"keypad_pic", "5.0.0.10", ""}};
    op.Stages = {{1, tStageOutcome::NotReached, ""}, {2, tStageOutcome::NotReached, ""}};
    return op;
}

// A fresh tServiceHistory on each call reads what is on disk, not what a writer holds in memory.
// An empty Instrument lists every row. EXPECT is used, not ASSERT, so a failure is reported and
// whatever was read is still returned.
std::vector<tHistoryOperation> Listed(const std::string& Path, const std::string& Instrument = "") {
    tServiceHistory h(Path);
    std::string problem;
    std::vector<tHistoryOperation> ops;
    EXPECT_TRUE(h.Open(false, problem)) << problem;
    EXPECT_TRUE(h.List(Instrument, ops, problem)) << problem;
    return ops;
}

}  // namespace

TEST(ServiceHistoryFile, ANewFileGetsTheSchemaAndKeepsAnOperationFromStartToEnd) {
    tTempDir dir;
    // The parent folders do not exist yet; Open(true, ...) has to make them.
    const std::string path = dir / "sub/folder/history.sqlite";
    tServiceHistory h(path);
    std::string problem;
    ASSERT_TRUE(h.Open(true, problem)) << problem;
    EXPECT_EQ(UserVersion(path), tServiceHistory::SchemaVersion);

    tHistoryOperation op = Update("BA9876543210", "V7K");
    // The first Keep inserts the row, sets Id to 1 and Started, and leaves Ended empty.
    ASSERT_TRUE(h.Keep(op, problem)) << problem;
    EXPECT_EQ(op.Id, 1);
    EXPECT_FALSE(op.Started.empty());
    EXPECT_TRUE(op.Ended.empty());
    // Before it ends, the row stands as interrupted: a kill from here on leaves it so.
    EXPECT_EQ(Listed(path).at(0).Outcome, tOperationOutcome::Interrupted);

    op.Stages[0] = {1, tStageOutcome::Done, "channel B set to high current"};
    op.Stages[1] = {2, tStageOutcome::Failed, "Keypad pic failed"};
    op.Versions[1].After = "5.0.0.11";
    op.Archive = "/tmp/a.zip";
    op.Outcome = tOperationOutcome::Failed;
    // Keeping the same op again updates its row in place; the single listed row proves no second
    // row was added.
    ASSERT_TRUE(h.Keep(op, problem)) << problem;
    const auto ops = Listed(path);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Outcome, tOperationOutcome::Failed);
    EXPECT_FALSE(ops[0].Ended.empty());
    EXPECT_EQ(ops[0].Archive, "/tmp/a.zip");
    ASSERT_EQ(ops[0].Stages.size(), 2u);
    EXPECT_EQ(ops[0].Stages[1].Outcome, tStageOutcome::Failed);
    EXPECT_EQ(ops[0].Stages[0].Detail, "channel B set to high current");
    ASSERT_EQ(ops[0].Versions.size(), 2u);
    EXPECT_EQ(ops[0].Versions[1].Part, "keypad_pic");
    EXPECT_EQ(ops[0].Versions[1].Before, "5.0.0.10");
    EXPECT_EQ(ops[0].Versions[1].After, "5.0.0.11");
}

TEST(ServiceHistoryFile, NewestFirstAndFoundByPcbIdGsnOrUsbSerial) {
    tTempDir dir;
    const std::string path = dir / "history.sqlite";
    tServiceHistory h(path);
    std::string problem;
    ASSERT_TRUE(h.Open(true, problem)) << problem;
    // Three rows are written, and the first and third belong to the same instrument.
    for (auto [pcb, gsn] :
         {std::pair{"BA9876543210", "V7K"}, {"0123456789AB", "Q2Z"}, {"BA9876543210", "V7K"}}) {
        tHistoryOperation op = Update(pcb, gsn);
        ASSERT_TRUE(h.Keep(op, problem)) << problem;
    }
    const auto all = Listed(path);
    ASSERT_EQ(all.size(), 3u);
    // The list is newest first, so ids run 3, 2, 1.
    EXPECT_EQ(all[0].Id, 3);
    EXPECT_EQ(all[2].Id, 1);
    // Matching ignores case ("v7k" finds V7K) and takes the whole value: "V7" finds nothing, and
    // the USB serial shared by all three finds three.
    EXPECT_EQ(Listed(path, "v7k").size(), 2u);
    EXPECT_EQ(Listed(path, "0123456789ab").size(), 1u);
    EXPECT_EQ(Listed(path, "VELTRA-P").size(), 3u);
    EXPECT_TRUE(Listed(path, "V7").empty());
}

TEST(ServiceHistoryFile, ARecoveryIsRecordedAgainstTheInterruptedOperation) {
    tTempDir dir;
    const std::string path = dir / "history.sqlite";
    tServiceHistory h(path);
    std::string problem;
    ASSERT_TRUE(h.Open(true, problem)) << problem;
    tHistoryOperation finished = Update("BA9876543210", "V7K"), cut = Update("BA9876543210", "V7K"),
                      other = Update("0123456789AB", "Q2Z");
    finished.Outcome = tOperationOutcome::Completed;
    // The rows are kept in order: finished gets id 1 (completed), cut id 2 (left interrupted),
    // other id 3 (another PCB).
    for (auto* op : {&finished, &cut, &other}) ASSERT_TRUE(h.Keep(*op, problem)) << problem;

    // A silent instrument tells only the PCB id its update-status record keeps.
    tHistoryOperation recovery;
    recovery.Kind = "recovery";
    recovery.FrontEnd = "tool";
    recovery.PcbId = "BA9876543210";
    // Keep links the recovery to the interrupted operation of the same PCB, which is cut, and
    // copies that operation's GSN. It passes over finished, which completed, and other, whose PCB
    // differs.
    ASSERT_TRUE(h.Keep(recovery, problem)) << problem;
    EXPECT_EQ(recovery.Recovers, cut.Id);
    EXPECT_EQ(recovery.Gsn, "V7K");

    // Newest first: the recovery (4), other (3), cut (2), finished (1).
    const auto ops = Listed(path);
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].Recovers, cut.Id);
    EXPECT_EQ(ops[2].Id, cut.Id);
    EXPECT_EQ(ops[2].RecoveredBy, recovery.Id);
    EXPECT_EQ(ops[2].Outcome, tOperationOutcome::Interrupted);  // it stays what it was
    EXPECT_EQ(ops[3].RecoveredBy, 0);
}

TEST(ServiceHistoryFile, AFileOfANewerProgramIsLeftAsItIs) {
    tTempDir dir;
    const std::string path = dir / "history.sqlite";
    // A user_version this program does not know must make Open refuse instead of migrating, and
    // the version stays 7.
    Sql(path,
        "CREATE TABLE operations (id INTEGER PRIMARY KEY, later_column TEXT); PRAGMA user_version = 7;");
    tServiceHistory h(path);
    std::string problem;
    EXPECT_FALSE(h.Open(true, problem));
    EXPECT_NE(problem.find("newer program"), std::string::npos) << problem;
    EXPECT_EQ(UserVersion(path), 7);
}

TEST(ServiceHistoryFile, AFileThatIsNoDatabaseIsReportedNotReplaced) {
    tTempDir dir;
    // 8192 bytes of 'x' are not a database. Even with creation allowed, Open fails, names the path
    // and leaves the bytes as they were.
    const std::string garbage(8192, 'x');
    const std::string path = dir.Write("history.sqlite", garbage);
    tServiceHistory h(path);
    std::string problem;
    EXPECT_FALSE(h.Open(true, problem));
    EXPECT_NE(problem.find(path), std::string::npos) << problem;
    EXPECT_EQ(ReadFileText(path), garbage);
}

TEST(ServiceHistoryFile, AFullDiskFailsTheWriteAndTheRecorderSaysItOnce) {
    tTempDir dir;
    const std::string path = dir / "history.sqlite";
    {
        // The schema is written and the file closed here, so its size is settled before the child
        // caps it.
        tServiceHistory h(path);
        std::string problem;
        ASSERT_TRUE(h.Open(true, problem)) << problem;
    }
    // Only the child takes the file-size limit and the ignored signal; the test process keeps its
    // own limits.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The disk is full from here on: no file may grow past what it holds now.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(std::filesystem::file_size(path)),
                           rlim_t(std::filesystem::file_size(path))};
        setrlimit(RLIMIT_FSIZE, &limit);
        int logged = 0;
        std::string line;
        tHistoryRecorder recorder(path, [&](const std::string& Line) {
            ++logged;
            line = Line;
        });
        tHistoryOperation op = Update("BA9876543210", "V7K");
        // A 200000-byte detail makes the insert grow the file past the limit.
        op.Detail = std::string(200000, 'd');
        recorder.Keep(op);
        op.Outcome = tOperationOutcome::Completed;
        // The second Keep fails as well, but the recorder has already logged once and must not log
        // again. op.Id stays 0 because no insert succeeded.
        recorder.Keep(op);
        // The verdict leaves the child as its exit code, since expectations recorded in a forked
        // child never reach the parent's report.
        const bool ok = logged == 1 && line.rfind("Service history not kept: " + path, 0) == 0 && op.Id == 0;
        // _exit skips the exit handlers and static destructors the child inherited from the test
        // process.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent finds a valid file with no rows.
    EXPECT_TRUE(Listed(path).empty());
}

// The update workflow with the recorder both front ends install, on the simulated instrument.
class HistoryOfTheUpdateRun : public tWorkflowTest {
  protected:
    // The history subfolder does not exist yet when the run starts.
    std::string HistoryFile = Dir / "history/service-history.sqlite";
    std::vector<std::string> Logged;
    std::unique_ptr<tHistoryRecorder> Recorder;

    void SetUp() override {
        tWorkflowTest::SetUp();
        // As in the front ends, each recorder line is also written to the form's log; Logged keeps
        // a copy for the tests.
        Recorder = std::make_unique<tHistoryRecorder>(HistoryFile, [this](const std::string& Line) {
            Logged.push_back(Line);
            Form->Log(Line);
        });
        // The form is given a plain pointer; the unique_ptr owns the recorder.
        Form->Recorder = Recorder.get();
    }
    // Start applies a named simulated state, plugs in and polls so the form sees the instrument,
    // then presses Start. The tests read the history right after, so the click returns only once
    // the run is over.
    void Start(const char* State) {
        FindSimStartingState(State)->Apply(*Veltra);
        PlugInAndPoll();
        Form->AdvGlowButton2Click();
    }
};

TEST_F(HistoryOfTheUpdateRun, ACompletedRunIsOneRowWithTheVersionsBeforeAndAfter) {
    Start("needs-every-update");
    const auto ops = Listed(HistoryFile);
    ASSERT_EQ(ops.size(), 1u);
    const tHistoryOperation& op = ops[0];
    EXPECT_EQ(op.Kind, "update");
    EXPECT_EQ(op.FrontEnd, "window");
    EXPECT_EQ(op.Outcome, tOperationOutcome::Completed);
    EXPECT_EQ(op.Gsn, "V7K");
    EXPECT_EQ(op.PcbId, "BA9876543210");
    EXPECT_EQ(op.LogFile, Form->LogFileName());
    // This state leaves stage 3 with nothing to do; every other stage is done.
    const tStageOutcome expected[] = {tStageOutcome::Done, tStageOutcome::Done, tStageOutcome::NothingToDo,
                                      tStageOutcome::Done, tStageOutcome::Done};
    ASSERT_EQ(op.Stages.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(op.Stages[i].Outcome, expected[i]) << "stage " << i + 1;
    std::map<std::string, std::pair<std::string, std::string>> v;
    for (const auto& x : op.Versions) v[x.Part] = {x.Before, x.After};
    EXPECT_EQ(v["keypad_pic"], (std::pair<std::string, std::string>{"5.0.0.10", "5.0.0.11"}));
    EXPECT_EQ(v["database_pic"], (std::pair<std::string, std::string>{"3.1.0.33", "3.1.0.34"}));
    // Nothing reached the recorder's log, so each Keep succeeded.
    EXPECT_TRUE(Logged.empty());
}

TEST_F(HistoryOfTheUpdateRun, AStageFailureIsKeptAndTheLaterStagesStillRun) {
    // The chip refuses the high-current setting: stage 1 fails, stages 2 to 5 go on.
    Bus.DriverFaults.push_back({.Call = "FT_EE_Program", .Status = FT_EEPROM_WRITE_FAILED, .Times = 1});
    Start("needs-every-update");
    const auto ops = Listed(HistoryFile);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Outcome, tOperationOutcome::Failed);
    EXPECT_EQ(ops[0].Stages.at(0).Outcome, tStageOutcome::Failed);
    EXPECT_EQ(ops[0].Stages.at(0).Detail, "failed, the USB chip settings were not written");
    EXPECT_EQ(ops[0].Stages.at(1).Outcome, tStageOutcome::Done);
    EXPECT_EQ(ops[0].Stages.at(4).Outcome, tStageOutcome::Done);
}

TEST_F(HistoryOfTheUpdateRun, TheRowIsWrittenBeforeTheFirstChange) {
    // Stage 1's chip EEPROM write is the run's first change: the row must be on disk by then.
    std::vector<tHistoryOperation> seen;
    // The history is read from disk through its own connection the first time label 1 shows stage
    // 1. seen.empty() keeps only that first snapshot.
    View.OnLabel1 = [&](const std::string& Text) {
        if (Text == "stage 1 of 5..." && seen.empty()) seen = Listed(HistoryFile);
    };
    Start("needs-every-update");
    ASSERT_EQ(seen.size(), 1u);
    // The row is already there, still interrupted, with stage 1 not reached.
    EXPECT_EQ(seen[0].Outcome, tOperationOutcome::Interrupted);
    EXPECT_EQ(seen[0].Stages.at(0).Outcome, tStageOutcome::NotReached);
}

TEST_F(HistoryOfTheUpdateRun, ALockedHistoryCostsOneLogLineAndNothingElse) {
    {
        // The schema is made first, so the lock is the only thing in the recorder's way.
        tServiceHistory h(HistoryFile);
        std::string problem;
        ASSERT_TRUE(h.Open(true, problem)) << problem;
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(HistoryFile.c_str(), &other), SQLITE_OK);
    // An exclusive transaction from another connection keeps the recorder from reading or writing
    // for the whole run.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Start("needs-every-update");
    // The lock is released only after the run has ended.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_NE(Logged[0].find("locked"), std::string::npos) << Logged[0];
    size_t inLog = 0;
    for (const auto& line : LogLines())
        inLog += line.rfind("Service history not kept: " + HistoryFile, 0) == 0;
    EXPECT_EQ(inLog, 1u);
    // The update itself is the one an instrument gets without a history.
    EXPECT_EQ(Veltra->MainPic.State.Versions.KeypadPic, (std::array<uint8_t, 4>{5, 0, 0, 11}));
    EXPECT_EQ(Form->LastOperation().Outcome, tOperationOutcome::Completed);
}

// The lines that sum up a run in the log and the run's row say the same of every stage: both read
// one record, so a stage cannot be "updated" in one and "nothing to do" in the other.
TEST_F(HistoryOfTheUpdateRun, TheSummaryLinesAndTheRowTellTheSameStages) {
    struct {
        const char* Name;
        std::function<void()> Prepare;
    } cases[] = {
        {"needs-every-update", [] {}},
        {"up-to-date", [] {}},
        {"repairable", [] {}},
        {"needs-every-update",
         [this] {
             Bus.DriverFaults.push_back(
                 {.Call = "FT_EE_Program", .Status = FT_EEPROM_WRITE_FAILED, .Times = 1});
         }},
        // Its fields travel as one character each: the keypad version reads empty.
        {"needs-every-update",
         [this] { Veltra->MainPic.State.TopLevelVersion = std::string("1.0.1.") + char('0' + 17); }},
    };
    // The outcome each summary text stands for, by how the text begins.
    const std::pair<const char*, tStageOutcome> meaning[] = {
        {"updated", tStageOutcome::Done},
        {"repaired", tStageOutcome::Done},
        {"nothing needed", tStageOutcome::NothingToDo},
        {"failed", tStageOutcome::Failed},
        {"not reached", tStageOutcome::NotReached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file is removed so that each case's single row is its own.
        std::filesystem::remove(HistoryFile);
        FindSimStartingState(c.Name)->Apply(*Veltra);
        c.Prepare();
        // Only log lines written after this mark belong to this case.
        const size_t mark = LogLines().size();
        // Unplugging and plugging in again lets the form meet the instrument in its newly applied
        // state.
        Bus.Unplug(Veltra);
        PlugInAndPoll();
        View.Closed = false;
        Form->AdvGlowButton2Click();
        // Faults are cleared so none carries over into the next case.
        Bus.DriverFaults.clear();
        const auto lines = LogLines();
        const auto ops = Listed(HistoryFile);
        ASSERT_EQ(ops.size(), 1u);
        ASSERT_EQ(ops[0].Stages.size(), 5u);
        for (const auto& stage : ops[0].Stages) {
            const std::string head = "Stage " + std::to_string(stage.Stage) + " (";
            std::string said;
            for (size_t i = mark; i < lines.size(); ++i)
                if (lines[i].rfind(head, 0) == 0) said = lines[i].substr(lines[i].find("): ") + 3);
            ASSERT_FALSE(said.empty()) << head;
            // A stage kept with no detail is summed up as not reached.
            EXPECT_EQ(said, stage.Detail.empty() ? "not reached, the run ended before it" : stage.Detail);
            bool known = false;
            // The expected outcome comes from whichever prefix the text begins with; known stays
            // false if none matches.
            for (const auto& [begins, outcome] : meaning) {
                if (said.rfind(begins, 0) != 0) continue;
                known = true;
                EXPECT_EQ(stage.Outcome, outcome) << said;
            }
            EXPECT_TRUE(known) << said;
        }
    }
}

// A run that cannot be done ends before stage 1 with the operator told: its row says it failed and
// why, never "completed" with five stages not reached.
TEST_F(HistoryOfTheUpdateRun, AnUnreadableVersionIsAFailedRunThatChangedNothing) {
    FindSimStartingState("needs-every-update")->Apply(*Veltra);
    // This is the same version trick as the last case above: the run must fail before stage 1 and
    // record why.
    Veltra->MainPic.State.TopLevelVersion = std::string("1.0.1.") + char('0' + 17);
    PlugInAndPoll();
    Form->AdvGlowButton2Click();
    const auto ops = Listed(HistoryFile);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Outcome, tOperationOutcome::Failed);
    EXPECT_EQ(ops[0].Detail, "the keypad pic version '' could not be read; nothing was changed");
    // No stage was entered, so each stays not reached.
    for (const auto& s : ops[0].Stages) EXPECT_EQ(s.Outcome, tStageOutcome::NotReached) << s.Stage;
}

// The instrument leaves while the main PIC that an interrupted update left restarts after the
// opening of a run reprogrammed it: the update step ends the run (EEndRun), and the recovery's row
// is failed, not left "interrupted" as if the program had been killed; the run records nothing more.
TEST_F(HistoryOfTheUpdateRun, ARecoveryEndedByAnUnplugIsAFailedRow) {
    FindSimStartingState("interrupted-main-pic-update")->Apply(*Veltra);
    PlugInAndPoll();
    // When label 3 begins the processor restart, the instrument is unplugged in the middle of it.
    View.WhenPumping([this] { return View.Label3.rfind("Processor restart...", 0) == 0; },
                     [this] { Bus.Unplug(Veltra); });
    Form->AdvGlowButton2Click();
    EXPECT_TRUE(tWorkflowTest::Logged("Veltra being updated is no longer connected"));
    const auto ops = Listed(HistoryFile);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Kind, "recovery");
    EXPECT_EQ(ops[0].Outcome, tOperationOutcome::Failed);
    EXPECT_EQ(ops[0].Detail, "the interrupted update could not be finished: the instrument was disconnected");
    // Ended is set, which sets this row apart from one left interrupted by a killed program.
    EXPECT_FALSE(ops[0].Ended.empty());
}
