// veltra-service update: the window's update run, headless. The same workflow runs it: recovery
// of an interrupted update at the opening, then the five stages with their decisions, log lines
// and log file. The window's questions are answered by the command line: the DATA CORRUPTION
// question with yes and the folder chooser with --archive-dir, and the database is initialised
// only when --yes allows it, once its archive has been checked.
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "FolderCheck.h"
#include "ServiceBench.h"

namespace {
constexpr const char* InterruptedByOtherSoftware = "previously failed an update in another utility";

// What one plugged-in instrument tells of itself before it is chosen.
struct tListedInstrument {
    int Entry = 0;
    std::string Location, Gsn, PcbId;
};

bool SameText(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(A[i])) != std::toupper(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

// Opens the instrument only to read its GSN and PCB id, changing nothing (no recovery). A main
// PIC that does not answer leaves the PCB id its update-status record names, if any.
tListedInstrument Identify(TVeltraCommsUtilityForm& Form, int Entry) {
    auto& list = Form.CurrentConnectionList;
    tListedInstrument found;
    found.Entry = Entry;
    found.Location = std::to_string(list.GetLocation(Entry));
    Form.ThisDeviceIndex = Entry;
    Form.OpenDeviceConnection(list.GetPortAIndex(Entry), list.GetPortBIndex(Entry), list.GetName(Entry),
                              list.GetLocation(Entry), true);
    if (Form.TRNComms && Form.VeltraStatus == osFullyWorking) {
        found.Gsn = Form.TRNComms->GetGSN();
        found.PcbId = Form.TRNComms->GetPCBID();
    } else if (Form.TRNComms) {
        tCustomUserData_Readable record;
        if (Form.TRNComms->ReadUSBEepromUserArea(record) && record.UpdateStatus == UpdateInProgress)
            found.PcbId = record.PCBID_Str;
    }
    Form.CloseDeviceConnection();
    return found;
}

std::string Described(const tListedInstrument& I) {
    return "location " + I.Location + ", GSN " + (I.Gsn.empty() ? "unknown" : I.Gsn) + ", PCB id " +
           (I.PcbId.empty() ? "unknown" : I.PcbId);
}

// The entry of the instrument to update, 0 when none fits; several plugged in and none named:
// they are listed, and the caller stops with a usage error.
int ChooseInstrument(TVeltraCommsUtilityForm& Form, const std::string& Wanted, tJsonObject& Result,
                     std::vector<std::string>& Lines, bool& Ambiguous) {
    const int count = Form.CurrentConnectionList.Count();
    Ambiguous = false;
    if (count == 1 && Wanted.empty()) return 1;
    std::vector<tListedInstrument> listed;
    for (int entry = 1; entry <= count; ++entry) listed.push_back(Identify(Form, entry));
    if (!Wanted.empty()) {
        for (const auto& i : listed)
            if (SameText(Wanted, i.PcbId) || SameText(Wanted, i.Gsn) || Wanted == i.Location) return i.Entry;
    }
    std::string json = "[";
    for (const auto& i : listed) {
        json += (json.size() > 1 ? ", " : "") +
                tJsonObject().Text("location", i.Location).Text("gsn", i.Gsn).Text("pcb_id", i.PcbId).Str();
        Lines.push_back(Described(i));
    }
    Result.Raw("instruments", json + "]");
    Ambiguous = Wanted.empty();
    return 0;
}

bool InstrumentGone(TVeltraCommsUtilityForm& Form, uint32_t Location) {
    Form.Timer1Timer();
    return Form.CurrentConnectionList.Find(Location) == 0;
}

bool AllNothingToDo(const tHistoryOperation& Op) {
    for (const auto& s : Op.Stages)
        if (s.Outcome != tStageOutcome::NothingToDo) return false;
    return !Op.Stages.empty();
}

void DescribeRun(const tHistoryOperation& Op, std::vector<std::string>& Lines) {
    Lines.push_back("Instrument " + Op.UsbSerial + ", GSN " + Op.Gsn + ", PCB id " + Op.PcbId);
    for (const auto& s : Op.Stages) {
        char head[48];
        std::snprintf(head, sizeof head, "Stage %d %-13s ", s.Stage,
                      (std::string(StageName(s.Stage)) + ":").c_str());
        Lines.push_back(head + std::string(StageOutcomeName(s.Outcome)) +
                        (s.Detail.empty() ? "" : " (" + s.Detail + ")"));
    }
    std::string changed;
    for (const auto& v : Op.Versions)
        if (!v.After.empty() && v.After != v.Before)
            changed += (changed.empty() ? "" : ", ") + v.Part + " " + v.Before + " -> " + v.After;
    Lines.push_back("Versions changed: " + (changed.empty() ? std::string("none") : changed));
    if (!Op.Archive.empty()) Lines.push_back("Database archive: " + Op.Archive);
}

// The heading of the question the workflow asked before the database would be erased, as the
// window shows it in capitals ("DATA CORRUPTION ERROR DETECTED"); empty when none was asked.
std::string EraseQuestion(const tConsoleView& View) {
    if (View.Questions.empty()) return "";
    std::string heading = View.Questions.back().substr(0, View.Questions.back().find_first_of("\r\n"));
    while (!heading.empty() && (heading.back() == '!' || heading.back() == ' ')) heading.pop_back();
    return heading;
}

// Why a run stopped before the corrupt database was erased, and which option continues it.
std::string StoppedBeforeErase(const tConsoleView& View, const std::string& Archive) {
    const std::string question = EraseQuestion(View);
    if (Archive.empty())
        return (question.empty() ? std::string("the database is corrupt") : question) +
               ": the database was not initialised (it holds no patients, so nothing was archived). Run update again with --yes to initialise it.";
    return (question.empty() ? std::string("the database is corrupt") : question) +
           ": the database was archived to " + Archive +
           " (checked) and not initialised, which erases every record on the instrument. Run update again with --yes to archive and initialise it.";
}

// Why the run did not start on the instrument, as the exit code and the message.
int NotStarted(TVeltraCommsUtilityForm& Form, tConsoleView& View, std::string& Why) {
    const tHistoryOperation& recovery = Form.LastRecovery();
    if (recovery.Kind == "recovery" && recovery.Outcome == tOperationOutcome::Failed) {
        Why = "the interrupted update could not be finished; check the connection and run update again";
        return ExitFailed;
    }
    for (const auto& e : View.Errors) {
        if (e.find(InterruptedByOtherSoftware) != std::string::npos) {
            Why =
                "the instrument holds the record of an update another program did not finish; contact Corvalen";
            return ExitFailed;
        }
    }
    if (Form.RunOpenedStatus() == osConnectionRefused) {
        Why = "the Veltra refused the connection; unplug it, switch it off and on, and run update again";
        return ExitFailed;
    }
    Why = "the Veltra does not answer; check that it is switched on and connected";
    return ExitNoInstrument;
}
}  // namespace

int RunUpdateCommand(TVeltraCommsUtilityForm& Form, tConsoleView& View, const tUpdateRequest& Request,
                     tJsonObject& Result, std::vector<std::string>& Lines, std::string& Problem) {
    auto fail = [&](int Code, const std::string& Why) {
        Problem = Why;
        return Code;
    };
    // A folder the archive cannot go into is found before any instrument is touched, not after a
    // corrupt database has been downloaded for minutes.
    if (const std::string why = FolderWriteProblem(Request.ArchiveDir); !why.empty())
        return fail(ExitFailed, "cannot write to the folder " + Request.ArchiveDir + ": " + why);
    std::error_code ec;
    View.Folder = std::filesystem::absolute(Request.ArchiveDir, ec).lexically_normal().string();

    bool ambiguous = false;
    const int entry = ChooseInstrument(Form, Request.Instrument, Result, Lines, ambiguous);
    if (ambiguous) return fail(ExitUsage, "several instruments are plugged in; choose one with --instrument");
    if (entry == 0) return fail(ExitNoInstrument, "no instrument " + Request.Instrument + " is plugged in");
    const uint32_t location = Form.CurrentConnectionList.GetLocation(entry);
    Form.ThisDeviceIndex = entry;
    Form.ConfirmDatabaseErase = [yes = Request.Yes](const std::string&) { return yes; };

    std::string error;
    bool linkBroke = false;
    try {
        Form.RunUpdateProcess();
    } catch (const EEndRun&) {
        // The run ends its own EEndRun (an instrument that left while a PIC was programmed, also in
        // the recovery at its opening); should one pass it all the same, the checks below find
        // the instrument gone.
    } catch (const EUSBCommsTimeoutException&) {
        linkBroke = true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    View.EndProgressLine();

    const tHistoryOperation& run = Form.LastOperation();
    const tHistoryOperation& recovery = Form.LastRecovery();
    if (recovery.Kind == "recovery") {
        tJsonObject fields;
        Result.Object("recovery", AddOperationFields(fields, recovery));
    }
    const bool started = run.Kind == "update";
    if (started) {
        AddOperationFields(Result, run);
        Result.Bool("nothing_to_do", run.Outcome == tOperationOutcome::Completed && AllNothingToDo(run));
        if (recovery.Kind == "recovery") Lines.push_back("Recovered: " + recovery.Detail);
        DescribeRun(run, Lines);
    } else {
        Result.Text("log_file", Form.LogFileName());
    }
    Lines.push_back("Log file: " + Form.LogFileName());

    if (linkBroke ||
        ((!started || run.Outcome != tOperationOutcome::Completed) && InstrumentGone(Form, location)))
        return fail(ExitLinkBroke, "the link to the instrument broke");
    if (!error.empty()) return fail(ExitFailed, error);
    if (!started) {
        std::string why;
        const int code = NotStarted(Form, View, why);
        return fail(code, why);
    }
    switch (run.Outcome) {
        case tOperationOutcome::Completed:
            Lines.push_back(AllNothingToDo(run) ? "Nothing to do: the instrument is up to date."
                                                : "Update completed.");
            return ExitDone;
        case tOperationOutcome::Stopped:
            for (const auto& s : run.Stages) {
                if (s.Outcome == tStageOutcome::Stopped && s.Stage == 3 && !Request.Yes) {
                    Result.Text("continue_with", "--yes");
                    return fail(ExitFailed, StoppedBeforeErase(View, run.Archive));
                }
            }
            return fail(ExitFailed, "the update stopped before its end");
        default: {
            std::string failed;
            for (const auto& s : run.Stages)
                if (s.Outcome == tStageOutcome::Failed)
                    failed += (failed.empty() ? "" : ", ") + std::string(StageName(s.Stage));
            return fail(ExitFailed, "the update failed" + (failed.empty() ? "" : " at " + failed) +
                                        (View.Errors.empty() ? "" : ": " + View.Errors.back()));
        }
    }
}
