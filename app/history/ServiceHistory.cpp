// The service history's SQLite file: opening and migrating it, writing an operation's row and its
// versions and stages, and reading them back.
#include "ServiceHistory.h"

#include <sqlite3.h>

#include <filesystem>
#include <iterator>

#include "BrammUtils.h"

namespace {
// A writer that finds the file locked waits this long for the other program, then gives up: the
// operation it records must not wait on the history.
constexpr int BusyTimeoutMs = 1000;

// The schema, one step per version: step N brings a file from user_version N to N + 1. A step is
// never changed once released; a new version adds a step.
constexpr const char* Migrations[] = {
    // Version 1: operations, with the versions before and after and the stages of each.
    "CREATE TABLE operations ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  kind TEXT NOT NULL,"
    "  front_end TEXT NOT NULL,"
    "  started TEXT NOT NULL,"
    "  ended TEXT NOT NULL DEFAULT '',"
    "  outcome TEXT NOT NULL,"
    "  usb_serial TEXT NOT NULL DEFAULT '',"
    "  gsn TEXT NOT NULL DEFAULT '',"
    "  pcb_id TEXT NOT NULL DEFAULT '',"
    "  location TEXT NOT NULL DEFAULT '',"
    "  archive TEXT NOT NULL DEFAULT '',"
    "  log_file TEXT NOT NULL DEFAULT '',"
    "  program_version TEXT NOT NULL DEFAULT '',"
    "  detail TEXT NOT NULL DEFAULT '',"
    "  recovers INTEGER REFERENCES operations(id),"
    "  recovered_by INTEGER REFERENCES operations(id));"
    "CREATE INDEX operations_pcb_id ON operations(pcb_id);"
    "CREATE INDEX operations_gsn ON operations(gsn);"
    "CREATE TABLE operation_versions ("
    "  operation_id INTEGER NOT NULL REFERENCES operations(id) ON DELETE CASCADE,"
    "  part TEXT NOT NULL,"
    "  version_before TEXT NOT NULL DEFAULT '',"
    "  version_after TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX operation_versions_operation ON operation_versions(operation_id);"
    "CREATE TABLE operation_stages ("
    "  operation_id INTEGER NOT NULL REFERENCES operations(id) ON DELETE CASCADE,"
    "  stage INTEGER NOT NULL,"
    "  outcome TEXT NOT NULL,"
    "  detail TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX operation_stages_operation ON operation_stages(operation_id);",
};
// Migrations holds exactly one step per schema version, so raising SchemaVersion without adding a
// step, or adding a step without raising it, stops the build.
static_assert(std::size(Migrations) == tServiceHistory::SchemaVersion);

// These are the outcomes FromName can read back from their stored names. The first entry of each
// list is what an unknown name becomes.
constexpr tStageOutcome StageOutcomes[] = {tStageOutcome::NotReached, tStageOutcome::NothingToDo,
                                           tStageOutcome::Done, tStageOutcome::Failed,
                                           tStageOutcome::Stopped};
constexpr tOperationOutcome OperationOutcomes[] = {tOperationOutcome::Interrupted,
                                                   tOperationOutcome::Completed, tOperationOutcome::Failed,
                                                   tOperationOutcome::Stopped};

// One prepared statement, finalised however the scope is left.
class tStatement {
  public:
    // Ok records whether every call so far succeeded. After a failed prepare S stays null, and
    // each later Bind, Run or Next does nothing and reports failure, so a chain of binds needs one
    // check at its end.
    tStatement(sqlite3* Db, const char* Sql) {
        Ok = sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr) == SQLITE_OK;
    }
    // sqlite3_finalize accepts a null statement, so a statement whose prepare failed is finalised
    // without harm.
    ~tStatement() { sqlite3_finalize(S); }
    tStatement(const tStatement&) = delete;
    tStatement& operator=(const tStatement&) = delete;

    tStatement& Bind(int Index, const std::string& Text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the std::string
        // built from an outcome name may be gone before the statement runs.
        Ok = Ok && sqlite3_bind_text(S, Index, Text.c_str(), int(Text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    tStatement& Bind(int Index, int64_t Value) {
        Ok = Ok && sqlite3_bind_int64(S, Index, Value) == SQLITE_OK;
        return *this;
    }
    // Row ids start at 1, so 0 stands for no link and is stored as NULL, which the foreign key
    // accepts. Binding 0 would name a row that does not exist.
    tStatement& BindIdOrNull(int Index, int64_t Value) {
        if (Value > 0) return Bind(Index, Value);
        Ok = Ok && sqlite3_bind_null(S, Index) == SQLITE_OK;
        return *this;
    }
    // Runs a statement that returns no rows.
    bool Run() { return Ok && sqlite3_step(S) == SQLITE_DONE; }
    // The next row; false at the end or on an error (then Failed() tells).
    bool Next() {
        if (!Ok) return false;
        const int rc = sqlite3_step(S);
        if (rc == SQLITE_ROW) return true;
        // SQLITE_DONE ends the rows without an error. Any other code, such as SQLITE_BUSY after
        // the busy timeout, marks the statement failed, so callers can tell the end of the rows
        // from an error.
        Ok = rc == SQLITE_DONE;
        return false;
    }
    bool Failed() const { return !Ok; }
    std::string Text(int Column) const {
        const auto* text = sqlite3_column_text(S, Column);
        // sqlite3_column_text gives null for a NULL column, and that is read as an empty text.
        return text ? reinterpret_cast<const char*>(text) : "";
    }
    int64_t Integer(int Column) const { return sqlite3_column_int64(S, Column); }

  private:
    sqlite3_stmt* S = nullptr;
    bool Ok = false;
};

// Maps a stored name back to its value by comparing it with each value's printed name. A name that
// matches none becomes Values[0], which is Interrupted or NotReached, rather than failing the
// read.
template <typename T, size_t N>
T FromName(const std::string& Name, const T (&Values)[N], const char* (*NameOf)(T)) {
    for (T v : Values)
        if (Name == NameOf(v)) return v;
    return Values[0];
}
}  // namespace

tServiceHistory::tServiceHistory(std::string Path) : FPath(std::move(Path)) {}

tServiceHistory::~tServiceHistory() {
    Close();
}

void tServiceHistory::Close() {
    // Db is set to null afterwards, so Close may be called again, Open can reopen the file, and
    // Failure leaves out SQLite's message.
    if (Db) sqlite3_close(Db);
    Db = nullptr;
}

std::string tServiceHistory::Failure(const std::string& What) const {
    // SQLite's last error message is added only while a connection exists. For example, "<path>:
    // cannot be written: " is followed by that message.
    return FPath + ": " + What + (Db ? std::string(": ") + sqlite3_errmsg(Db) : "");
}

bool tServiceHistory::Exec(const char* Sql, std::string& Problem) {
    char* message = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    // When SQLite gave a message, it becomes the Problem and is then freed with sqlite3_free, as
    // sqlite3_exec requires.
    Problem = FPath + ": " + (message ? message : "the statement failed");
    sqlite3_free(message);
    return false;
}

bool tServiceHistory::Open(bool Create, std::string& Problem) {
    // An open file is reused without looking at Create. The recorder calls Open before every
    // write, so this call costs nothing once the file is open.
    if (Db) return true;
    std::error_code ec;
    // The error code is dropped on purpose: a folder that cannot be made shows up as the open
    // failure below.
    if (Create) std::filesystem::create_directories(std::filesystem::path(FPath).parent_path(), ec);
    const int flags = SQLITE_OPEN_READWRITE | (Create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(FPath.c_str(), &Db, flags, nullptr) != SQLITE_OK) {
        Problem = Failure("cannot be opened");
        // sqlite3_open_v2 can hand back a connection even when it fails, and Close releases it.
        Close();
        return false;
    }
    // BusyTimeoutMs applies to every later statement on this connection, including the BEGIN
    // IMMEDIATE in Keep.
    sqlite3_busy_timeout(Db, BusyTimeoutMs);
    // Reading the version is the first look into the file: a file that is no database fails here.
    if (!Exec("PRAGMA foreign_keys = ON", Problem) || !Migrate(Problem)) {
        Close();
        return false;
    }
    return true;
}

bool tServiceHistory::Migrate(std::string& Problem) {
    int64_t version = 0;
    {
        tStatement read(Db, "PRAGMA user_version");
        if (!read.Next()) {
            Problem = Failure("cannot be read");
            return false;
        }
        version = read.Integer(0);
    }
    if (version > SchemaVersion) {
        // A newer program's file: its rows are not ours to rewrite, and what we would write could
        // break its schema.
        Problem = FPath + ": made by a newer program (schema " + std::to_string(version) +
                  ", this program knows " + std::to_string(SchemaVersion) + ")";
        return false;
    }
    // For example, a new empty file at user_version 0 with SchemaVersion 1 runs Migrations[0] and
    // sets user_version to 1. A file already at 1 runs no step.
    for (; version < SchemaVersion; ++version) {
        // Each step and its version number in one transaction: a step cut off leaves the file as it was.
        const std::string step = std::string("BEGIN IMMEDIATE;") + Migrations[version] +
                                 "PRAGMA user_version = " + std::to_string(version + 1) + ";COMMIT;";
        if (!Exec(step.c_str(), Problem)) {
            (void)sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

bool tServiceHistory::Keep(tHistoryOperation& Op, std::string& Problem) {
    if (!Db) {
        Problem = FPath + ": not open";
        return false;
    }
    // Started is set at the first write only. Ended is set once the outcome leaves Interrupted and
    // is never overwritten, so later Keeps of a finished operation keep its first end time.
    if (Op.Started.empty()) Op.Started = IsoUtcText(std::time(nullptr));
    if (Op.Outcome != tOperationOutcome::Interrupted && Op.Ended.empty())
        Op.Ended = IsoUtcText(std::time(nullptr));
    // BEGIN IMMEDIATE takes the write lock at once. A locked file therefore fails here after the
    // busy timeout, before any row is touched.
    if (!Exec("BEGIN IMMEDIATE", Problem)) return false;
    const int64_t idBefore = Op.Id;
    const bool ok = (Op.Id == 0 ? Insert(Op, Problem) : Update(Op, Problem)) && WriteParts(Op, Problem) &&
                    Exec("COMMIT", Problem);
    if (!ok) {
        (void)sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
        // Without this, a rolled-back insert would leave Id naming a row that no longer exists,
        // and the next Keep would Update it instead of inserting.
        Op.Id = idBefore;
    }
    return ok;
}

bool tServiceHistory::Insert(tHistoryOperation& Op, std::string& Problem) {
    // Only a recovery that has no link yet and has a PCB id searches. The newest interrupted
    // update or recovery wins, so after two cut-off runs on one board the link goes to the second.
    if (Op.Kind == "recovery" && Op.Recovers == 0 && !Op.PcbId.empty()) {
        // The record in the instrument keeps only the first 12 characters of the PCB id.
        tStatement find(Db,
                        "SELECT id, gsn, usb_serial FROM operations WHERE outcome = 'interrupted' "
                        "AND kind IN ('update', 'recovery') AND substr(pcb_id, 1, 12) = substr(?1, 1, 12) "
                        "ORDER BY id DESC LIMIT 1");
        find.Bind(1, Op.PcbId);
        if (find.Next()) {
            Op.Recovers = find.Integer(0);
            // A silent instrument tells only its PCB id: the rest comes from the operation it finishes.
            if (Op.Gsn.empty()) Op.Gsn = find.Text(1);
            if (Op.UsbSerial.empty()) Op.UsbSerial = find.Text(2);
        } else if (find.Failed()) {
            Problem = Failure("cannot be searched");
            return false;
        }
    }
    // The row starts as interrupted, with only the required columns set. Update below then writes
    // every field, so the first write and later writes share one path.
    tStatement insert(
        Db, "INSERT INTO operations (kind, front_end, started, outcome) VALUES (?1, ?2, ?3, 'interrupted')");
    insert.Bind(1, Op.Kind).Bind(2, Op.FrontEnd).Bind(3, Op.Started);
    if (!insert.Run()) {
        Problem = Failure("cannot be written");
        return false;
    }
    Op.Id = sqlite3_last_insert_rowid(Db);
    // The earlier operation's recovered_by is pointed at this new row within the same transaction,
    // so both links are written together or neither is.
    if (Op.Recovers > 0) {
        tStatement link(Db, "UPDATE operations SET recovered_by = ?1 WHERE id = ?2");
        link.Bind(1, Op.Id).Bind(2, Op.Recovers);
        if (!link.Run()) {
            Problem = Failure("cannot be written");
            return false;
        }
    }
    return Update(Op, Problem);
}

bool tServiceHistory::Update(const tHistoryOperation& Op, std::string& Problem) {
    tStatement update(
        Db,
        "UPDATE operations SET kind = ?1, front_end = ?2, started = ?3, ended = ?4, outcome = ?5, "
        "usb_serial = ?6, gsn = ?7, pcb_id = ?8, location = ?9, archive = ?10, log_file = ?11, "
        "program_version = ?12, detail = ?13, recovers = ?14 WHERE id = ?15");
    update.Bind(1, Op.Kind).Bind(2, Op.FrontEnd).Bind(3, Op.Started).Bind(4, Op.Ended);
    update.Bind(5, std::string(OperationOutcomeName(Op.Outcome))).Bind(6, Op.UsbSerial).Bind(7, Op.Gsn);
    update.Bind(8, Op.PcbId).Bind(9, Op.Location).Bind(10, Op.Archive).Bind(11, Op.LogFile);
    update.Bind(12, Op.ProgramVersion).Bind(13, Op.Detail).BindIdOrNull(14, Op.Recovers).Bind(15, Op.Id);
    // Exactly one row must change. An Id with no row behind it updates nothing, and that counts as
    // a failure rather than a silent success.
    if (update.Run() && sqlite3_changes(Db) == 1) return true;
    Problem = Failure("cannot be written");
    return false;
}

bool tServiceHistory::WriteParts(const tHistoryOperation& Op, std::string& Problem) {
    tStatement clearVersions(Db, "DELETE FROM operation_versions WHERE operation_id = ?1");
    tStatement clearStages(Db, "DELETE FROM operation_stages WHERE operation_id = ?1");
    // The lists are replaced, not merged: both are cleared and then the current lists are
    // inserted. Each Keep therefore stores exactly what Op holds, and an entry removed from Op
    // disappears from the file.
    bool ok = clearVersions.Bind(1, Op.Id).Run() && clearStages.Bind(1, Op.Id).Run();
    for (const auto& v : Op.Versions) {
        // The loop stops at the first failure, and Keep then rolls back the whole transaction.
        if (!ok) break;
        tStatement add(Db,
                       "INSERT INTO operation_versions (operation_id, part, version_before, version_after) "
                       "VALUES (?1, ?2, ?3, ?4)");
        ok = add.Bind(1, Op.Id).Bind(2, v.Part).Bind(3, v.Before).Bind(4, v.After).Run();
    }
    for (const auto& s : Op.Stages) {
        if (!ok) break;
        tStatement add(
            Db,
            "INSERT INTO operation_stages (operation_id, stage, outcome, detail) VALUES (?1, ?2, ?3, ?4)");
        ok = add.Bind(1, Op.Id)
                 .Bind(2, int64_t(s.Stage))
                 .Bind(3, std::string(StageOutcomeName(s.Outcome)))
                 .Bind(4, s.Detail)
                 .Run();
    }
    if (!ok) Problem = Failure("cannot be written");
    return ok;
}

bool tServiceHistory::List(const std::string& Instrument, std::vector<tHistoryOperation>& Operations,
                           std::string& Problem) {
    Operations.clear();
    if (!Db) {
        Problem = FPath + ": not open";
        return false;
    }
    tStatement rows(
        Db,
        "SELECT id, kind, front_end, started, ended, outcome, usb_serial, gsn, pcb_id, location, archive, "
        "log_file, program_version, detail, ifnull(recovers, 0), ifnull(recovered_by, 0) FROM operations "
        "WHERE ?1 = '' OR upper(pcb_id) = upper(?1) OR upper(gsn) = upper(?1) "
        "OR upper(usb_serial) = upper(?1) ORDER BY id DESC");
    rows.Bind(1, Instrument);
    while (rows.Next()) {
        tHistoryOperation op;
        op.Id = rows.Integer(0);
        op.Kind = rows.Text(1);
        op.FrontEnd = rows.Text(2);
        op.Started = rows.Text(3);
        op.Ended = rows.Text(4);
        op.Outcome = FromName(rows.Text(5), OperationOutcomes, OperationOutcomeName);
        op.UsbSerial = rows.Text(6);
        op.Gsn = rows.Text(7);
        op.PcbId = rows.Text(8);
        op.Location = rows.Text(9);
        op.Archive = rows.Text(10);
        op.LogFile = rows.Text(11);
        op.ProgramVersion = rows.Text(12);
        op.Detail = rows.Text(13);
        op.Recovers = rows.Integer(14);
        op.RecoveredBy = rows.Integer(15);
        Operations.push_back(std::move(op));
    }
    // This is checked after the loop because Next returns false both at the end of the rows and on
    // an error.
    bool ok = !rows.Failed();
    for (auto& op : Operations) {
        if (!ok) break;
        // Each operation needs two more queries. Versions come back in the order they were written
        // (rowid), and stages come back by stage number.
        tStatement versions(Db,
                            "SELECT part, version_before, version_after FROM operation_versions WHERE "
                            "operation_id = ?1 ORDER BY rowid");
        versions.Bind(1, op.Id);
        while (versions.Next()) op.Versions.push_back({versions.Text(0), versions.Text(1), versions.Text(2)});
        tStatement stages(
            Db, "SELECT stage, outcome, detail FROM operation_stages WHERE operation_id = ?1 ORDER BY stage");
        stages.Bind(1, op.Id);
        while (stages.Next())
            op.Stages.push_back({int(stages.Integer(0)),
                                 FromName(stages.Text(1), StageOutcomes, StageOutcomeName), stages.Text(2)});
        ok = !versions.Failed() && !stages.Failed();
    }
    // On any failure the list is emptied, so a caller never sees a partial history.
    if (!ok) {
        Problem = Failure("cannot be read");
        Operations.clear();
    }
    return ok;
}

std::string DefaultServiceHistoryFile() {
    return GetUserDataFolder() + "/service-history.sqlite";
}
