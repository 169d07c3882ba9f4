// The recorder the window and the service tool install: operations into the history file, with
// every failure of the file kept away from the operation.
#include "HistoryRecorder.h"

#include <exception>

tHistoryRecorder::tHistoryRecorder(std::string Path, std::function<void(const std::string&)> LogLine)
    : History(std::move(Path)), Log(std::move(LogLine)) {}

void tHistoryRecorder::Keep(tHistoryOperation& Operation) {
    // After a failure the writes in between are left out, each of which could wait out a lock;
    // the operation's end is tried again, so that a row once written does not stay "interrupted".
    if (FSkipUntilEnd && Operation.Outcome == tOperationOutcome::Interrupted) return;
    FSkipUntilEnd = false;
    try {
        std::string problem;
        if (!History.Open(true, problem) || !History.Keep(Operation, problem)) {
            History.Close();
            Failed(problem, Operation);
            return;
        }
        FProblem.clear();
    } catch (const std::exception& e) {
        Failed(History.Path() + ": " + e.what(), Operation);
    }
}

void tHistoryRecorder::Failed(const std::string& Problem, const tHistoryOperation& Operation) {
    FProblem = Problem;
    FSkipUntilEnd = Operation.Outcome == tOperationOutcome::Interrupted;
    if (FReported) return;
    FReported = true;
    try {
        if (Log) Log("Service history not kept: " + Problem);
    } catch (...) {
        // the log's own failure is not the operation's either
    }
}
