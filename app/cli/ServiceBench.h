// veltra-service's bench commands: `update`, the window's update run without the window, and
// `history`, the service history of the instruments this user has worked on; and the recorder
// that keeps every operation of the tool in that history.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ConsoleView.h"
#include "HistoryRecorder.h"
#include "JsonText.h"
#include "ServiceExit.h"
#include "VeltraCommsUtilityForm.h"

struct tUpdateRequest {
    bool Yes = false;  // a corrupt database may be initialised once its archive is checked
    std::string ArchiveDir = ".";
    std::string Instrument;  // PCB id, GSN or USB location of the instrument to update; empty: the only one
};

// Installs the history recorder on the tool's form; keep it as long as the form. A history that
// cannot be written is said once, on standard error after the progress line, and in the log.
std::unique_ptr<tHistoryRecorder> AttachServiceHistory(TVeltraCommsUtilityForm& Form, tConsoleView& View,
                                                       const char* ProgramVersion);

// The update run on the chosen instrument: its fields go into Result and Lines, its progress to
// standard error through the view. Returns the exit code; for a failure, Problem says why and what
// to do, for the tool to report once.
int RunUpdateCommand(TVeltraCommsUtilityForm& Form, tConsoleView& View, const tUpdateRequest& Request,
                     tJsonObject& Result, std::vector<std::string>& Lines, std::string& Problem);

// The history, newest first, of every instrument or of the one whose PCB id, GSN or USB serial
// number is Instrument. Returns the exit code, with Problem for a failure.
int RunHistoryCommand(const std::string& Instrument, tJsonObject& Result, std::vector<std::string>& Lines,
                      std::string& Problem);

// The operation's fields as the update and history commands print them in JSON, added to Object.
tJsonObject& AddOperationFields(tJsonObject& Object, const tHistoryOperation& Operation);
