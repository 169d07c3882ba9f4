// The service history: one row per operation on an instrument (an update run, the recovery of an
// interrupted update, a support download, a verify, an export), kept in an SQLite file in the
// user's data folder, so that support can see what was done to an instrument long after its log
// files are gone.
//
// A row is written when the operation begins, before it changes anything, and completed when it
// ends: an operation cut off by a crash or a kill stays in the file as "interrupted", as the
// update-status record stays in the instrument. The schema's version is kept in PRAGMA
// user_version and brought up to date when the file is opened; a file from a newer program is
// left as it is. No Qt and no device code here: the window and the service tool both use it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct sqlite3;

// What one stage of an update run came to.
enum class tStageOutcome { NotReached, NothingToDo, Done, Failed, Stopped };
// What an operation came to. It stands as Interrupted from its first write until it ends.
enum class tOperationOutcome { Interrupted, Completed, Failed, Stopped };

struct tHistoryVersion {
    std::string Part;  // "project", "main_pic", ... as the service tool names them
    std::string Before, After;
};

struct tHistoryStage {
    int Stage = 0;  // 1 to 5
    tStageOutcome Outcome = tStageOutcome::NotReached;
    std::string Detail;
};

struct tHistoryOperation {
    int64_t Id = 0;              // the row, once written
    std::string Kind;            // "update", "recovery", "download", "verify", "export"
    std::string FrontEnd;        // "window" or "tool"
    std::string Started, Ended;  // ISO 8601 in UTC; Ended empty until the operation has ended
    tOperationOutcome Outcome = tOperationOutcome::Interrupted;
    // The instrument: its USB chip's serial number, GSN, PCB id and USB location.
    std::string UsbSerial, Gsn, PcbId, Location;
    std::vector<tHistoryVersion> Versions;
    std::vector<tHistoryStage> Stages;
    std::string Archive;  // the database archive the operation made, if any
    std::string LogFile, ProgramVersion;
    std::string Detail;  // why it failed or stopped, or what a recovery programmed
    // A recovery names the interrupted operation it finishes, and that one names it back.
    int64_t Recovers = 0, RecoveredBy = 0;
};

class tServiceHistory {
  public:
    static constexpr int SchemaVersion = 1;

    explicit tServiceHistory(std::string Path);
    ~tServiceHistory();
    tServiceHistory(const tServiceHistory&) = delete;
    tServiceHistory& operator=(const tServiceHistory&) = delete;

    // Opens the file and brings its schema up to date. Create: make the file (and its folder)
    // when it is missing. False with Problem when it cannot be opened, is no history file, or
    // was made by a newer program.
    [[nodiscard]] bool Open(bool Create, std::string& Problem);
    void Close();

    // Writes the operation as it stands: the first write adds its row and sets Id (a recovery is
    // then linked to the latest interrupted operation on the same PCB id), later writes replace
    // it. Started and, once the outcome is no longer Interrupted, Ended are set when empty.
    [[nodiscard]] bool Keep(tHistoryOperation& Operation, std::string& Problem);

    // The operations, newest first; with Instrument, those whose PCB id, GSN or USB serial number
    // is Instrument (letter case ignored).
    [[nodiscard]] bool List(const std::string& Instrument, std::vector<tHistoryOperation>& Operations,
                            std::string& Problem);

    const std::string& Path() const { return FPath; }

  private:
    bool Exec(const char* Sql, std::string& Problem);
    bool Migrate(std::string& Problem);
    bool Insert(tHistoryOperation& Operation, std::string& Problem);
    bool Update(const tHistoryOperation& Operation, std::string& Problem);
    bool WriteParts(const tHistoryOperation& Operation, std::string& Problem);
    std::string Failure(const std::string& What) const;

    std::string FPath;
    sqlite3* Db = nullptr;
};

// The history file of this user: $XDG_DATA_HOME (else ~/.local/share) +
// "/VeltraUpdateUtility3/service-history.sqlite", the folder the window keeps its files in.
std::string DefaultServiceHistoryFile();

// When, as ISO 8601 in UTC ("2024-03-02T10:15:00Z").
std::string IsoUtcText(std::time_t When);
// An ISO 8601 UTC text as local time for people ("2024-03-02 11:15:00"); the text itself when it
// is not one.
std::string LocalTimeOfIso(const std::string& Iso);

// Names as the history and the service tool show them.
const char* StageName(int Stage);                             // "USB chip", "keypad PIC", ...
const char* StageOutcomeName(tStageOutcome Outcome);          // "not reached", "nothing to do", ...
const char* OperationOutcomeName(tOperationOutcome Outcome);  // "interrupted", "completed", ...
