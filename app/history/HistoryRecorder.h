// How the workflow hands its operations to the service history, and the recorder both front ends
// install. The history is a record, never a condition: a file that is missing, locked, damaged or
// on a full disk costs one log line, and the operation goes on exactly as without it.
#pragma once

#include <functional>
#include <string>

#include "ServiceHistory.h"

class tServiceRecorder {
  public:
    virtual ~tServiceRecorder() = default;
    // Keeps the operation as it stands now: the first call for an operation adds its row (and
    // sets its Id), later calls complete it. Never throws.
    virtual void Keep(tHistoryOperation& Operation) = 0;
};

// Keeps operations in the history file. The file is opened at the first operation and again for
// a later one after a failure, so that a lock that has gone or a disk with room again is used.
class tHistoryRecorder : public tServiceRecorder {
  public:
    // Log: where the one line about a failing history goes.
    tHistoryRecorder(std::string Path, std::function<void(const std::string&)> Log);

    void Keep(tHistoryOperation& Operation) override;
    // Why the last write failed; empty when it did not.
    const std::string& Problem() const { return FProblem; }

  private:
    void Failed(const std::string& Problem, const tHistoryOperation& Operation);

    tServiceHistory History;
    std::function<void(const std::string&)> Log;
    std::string FProblem;
    bool FReported = false;
    bool FSkipUntilEnd = false;
};
