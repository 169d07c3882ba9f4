// veltra-service history: the service history as a table a person reads at a glance, or as JSON;
// and the recorder that puts the tool's own operations into it.
#include <cstdio>
#include <filesystem>

#include "ServiceBench.h"

namespace {
// Column widths match TableRow's format: each heading is padded to its field width plus the two
// spaces between columns, so "  ID" sits over "%4lld" and "WHEN (LOCAL TIME)" fills the 20-wide
// time field.
constexpr const char* TableHead =
    "  ID  WHEN (LOCAL TIME)     BY      OPERATION  OUTCOME      GSN  PCB ID        WHAT";

// One member per part, named by the part, holding the before or the after version as After
// selects.
tJsonObject VersionsJson(const tHistoryOperation& Op, bool After) {
    tJsonObject versions;
    for (const auto& v : Op.Versions) versions.Text(v.Part, After ? v.After : v.Before);
    return versions;
}

// What the operation did, in a few words: the stages that did something, what failed or stopped,
// and how it is linked to a recovery.
std::string WhatItDid(const tHistoryOperation& Op) {
    // done lists the names of finished stages joined by ", "; other collects each failed or
    // stopped stage as "; NAME OUTCOME (DETAIL)", every entry with its own leading "; ".
    std::string done, other;
    for (const auto& s : Op.Stages) {
        if (s.Outcome == tStageOutcome::Done)
            done += (done.empty() ? "" : ", ") + std::string(StageName(s.Stage));
        if (s.Outcome == tStageOutcome::Failed || s.Outcome == tStageOutcome::Stopped)
            other += std::string("; ") + StageName(s.Stage) + " " + StageOutcomeName(s.Outcome) +
                     (s.Detail.empty() ? "" : " (" + s.Detail + ")");
    }
    std::string text;
    // An update with neither list filled did nothing; one with only failures gets an empty text
    // here, so the failures follow directly. Other kinds show their Detail as the text.
    if (Op.Kind == "update")
        text = done.empty() && other.empty() ? "nothing to do" : done.empty() ? "" : "updated " + done;
    else
        text = Op.Detail;
    // An update's Detail goes after its stage failures rather than in front.
    if (Op.Kind == "update" && !Op.Detail.empty()) other += "; " + Op.Detail;
    text += other;
    if (Op.Recovers) text += "; finishes #" + std::to_string(Op.Recovers);
    if (Op.RecoveredBy) text += "; finished by #" + std::to_string(Op.RecoveredBy);
    // Drops the leading "; " left when text began empty. For example, an update whose only stage
    // failed with detail "timeout" gives "; NAME OUTCOME (timeout)", shown without the "; ".
    if (!text.empty() && text[0] == ';') text = text.substr(2);
    return text;
}

std::string TableRow(const tHistoryOperation& Op) {
    // The fields are padded to minimum widths only: a longer value pushes the later columns right,
    // and snprintf cuts the fixed part at 159 characters.
    char row[160];
    std::snprintf(row, sizeof row, "%4lld  %-20s  %-6s  %-9s  %-11s  %-3s  %-12s  ",
                  static_cast<long long>(Op.Id), LocalTimeOfIso(Op.Started).c_str(), Op.FrontEnd.c_str(),
                  Op.Kind.c_str(), OperationOutcomeName(Op.Outcome), Op.Gsn.c_str(), Op.PcbId.c_str());
    // The description is appended after the buffer, so its length is not limited by the 160 bytes.
    return row + WhatItDid(Op);
}

// The second line of a row: the versions that changed and the archive made.
std::string DetailRow(const tHistoryOperation& Op) {
    // Only parts whose After is set and differs from Before are listed, as "PART BEFORE -> AFTER".
    std::string text;
    for (const auto& v : Op.Versions)
        if (!v.After.empty() && v.After != v.Before)
            text += (text.empty() ? "" : ", ") + v.Part + " " + v.Before + " -> " + v.After;
    if (!Op.Archive.empty()) text += (text.empty() ? "" : "; ") + std::string("archive ") + Op.Archive;
    // Six spaces put the detail under the time column; an empty result tells the caller to add no
    // second line.
    return text.empty() ? "" : "      " + text;
}
}  // namespace

// Members are written in a fixed order and Object is returned for chaining; recovers and
// recovered_by appear only when non-zero.
tJsonObject& AddOperationFields(tJsonObject& Object, const tHistoryOperation& Op) {
    Object.Number("history_id", double(Op.Id))
        .Text("kind", Op.Kind)
        .Text("front_end", Op.FrontEnd)
        .Text("started", Op.Started)
        .Text("ended", Op.Ended)
        .Text("outcome", OperationOutcomeName(Op.Outcome))
        .Object("instrument", tJsonObject()
                                  .Text("usb_serial", Op.UsbSerial)
                                  .Text("gsn", Op.Gsn)
                                  .Text("pcb_id", Op.PcbId)
                                  .Text("location", Op.Location))
        .Object("versions_before", VersionsJson(Op, false))
        .Object("versions_after", VersionsJson(Op, true));
    // The stages array is assembled by hand from per-stage objects; a size above 1 means an
    // element already follows "[", so a separator is needed.
    std::string stages = "[";
    for (const auto& s : Op.Stages)
        stages += (stages.size() > 1 ? ", " : "") + tJsonObject()
                                                        .Number("stage", s.Stage)
                                                        .Text("name", StageName(s.Stage))
                                                        .Text("outcome", StageOutcomeName(s.Outcome))
                                                        .Text("detail", s.Detail)
                                                        .Str();
    Object.Raw("stages", stages + "]")
        .Text("archive", Op.Archive)
        .Text("log_file", Op.LogFile)
        .Text("program_version", Op.ProgramVersion)
        .Text("detail", Op.Detail);
    if (Op.Recovers) Object.Number("recovers", double(Op.Recovers));
    if (Op.RecoveredBy) Object.Number("recovered_by", double(Op.RecoveredBy));
    return Object;
}

// Each recorder line goes to the form's log and to standard error with the tool's prefix. Form
// keeps only the raw pointer, so the caller must keep the returned recorder alive while the form
// can record.
std::unique_ptr<tHistoryRecorder> AttachServiceHistory(TVeltraCommsUtilityForm& Form, tConsoleView& View,
                                                       const char* ProgramVersion) {
    auto recorder = std::make_unique<tHistoryRecorder>(DefaultServiceHistoryFile(),
                                                       [&Form, &View](const std::string& Line) {
                                                           Form.Log(Line);
                                                           View.Say("veltra-service: " + Line);
                                                       });
    Form.Recorder = recorder.get();
    Form.FrontEnd = "tool";
    Form.ProgramVersion = ProgramVersion;
    return recorder;
}

int RunHistoryCommand(const std::string& Instrument, tJsonObject& Result, std::vector<std::string>& Lines,
                      std::string& Problem) {
    const std::string path = DefaultServiceHistoryFile();
    Result.Text("history_file", path);
    std::vector<tHistoryOperation> operations;
    std::error_code ec;
    // A history file that does not exist is not an error: operations stays empty and the command
    // reports that nothing is recorded yet.
    if (std::filesystem::exists(path, ec)) {
        tServiceHistory history(path);
        std::string problem;
        if (!history.Open(false, problem) || !history.List(Instrument, operations, problem)) {
            Problem = "the service history cannot be read: " + problem;
            return ExitFailed;
        }
    }
    std::string json = "[";
    for (const auto& op : operations) {
        tJsonObject fields;
        json += (json.size() > 1 ? ", " : "") + AddOperationFields(fields, op).Str();
    }
    Result.Raw("operations", json + "]");
    // Without an instrument the message names the history file, so the reader knows which file was
    // empty.
    if (operations.empty()) {
        const std::string none = Instrument.empty() ? "no operations recorded yet in " + path
                                                    : "no operations recorded for " + Instrument;
        // An instrument that was asked for and never served is an answer the caller must not
        // take for an empty success.
        if (!Instrument.empty()) {
            Problem = none;
            return ExitFailed;
        }
        Lines.push_back(none);
        return ExitDone;
    }
    Lines.push_back(TableHead);
    // Each operation gives one table row, followed by a detail line only when versions changed or
    // an archive was made.
    for (const auto& op : operations) {
        Lines.push_back(TableRow(op));
        if (const std::string detail = DetailRow(op); !detail.empty()) Lines.push_back(detail);
    }
    return ExitDone;
}
