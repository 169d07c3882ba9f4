// What the workflow tells the service history: an update run from the moment it knows the
// instrument (before its first change) through each stage to its end, the recovery of an
// interrupted update, and the support download. The operations are kept here as the history
// keeps them, recorder or not, so a front end can report them; only a recorder writes them. The
// run's stages are kept nowhere else: the lines that sum up a run in the log read them too.
#include <exception>

#include "VeltraCommsUtilityForm.h"

namespace {
constexpr int StageCount = 5;
constexpr const char* EndedHereText = "not finished, the run ended";
constexpr const char* ErrorEndedHereText = "not finished, an error ended the run";
constexpr const char* UnpluggedText = "the instrument was disconnected";

// The firmware parts as the history and the service tool name them, with the run's value of each.
struct tVersionPart {
    const char* Name;
    std::string tUpdateRunValues::*Value;
};
constexpr tVersionPart VersionParts[] = {
    {"project", &tUpdateRunValues::Project},
    {"main_pic", &tUpdateRunValues::MainPic},
    {"graphics_pic", &tUpdateRunValues::GraphicsPic},
    {"graphics_fram", &tUpdateRunValues::GraphicsFram},
    {"database_pic", &tUpdateRunValues::DatabasePic},
    {"dose_pic", &tUpdateRunValues::DosePic},
    {"dsp", &tUpdateRunValues::Dsp},
    {"keypad_pic", &tUpdateRunValues::KeypadPic},
};

std::string ErrorText(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const EUSBCommsTimeoutException&) {
        return "the link to the instrument broke";
    } catch (const EEndRun&) {
        return UnpluggedText;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unexpected error";
    }
}
}  // namespace

bool TVeltraCommsUtilityForm::ReadForHistory(const std::function<void()>& Read) {
    // The run would not have sent this query without the history: a link that breaks under it is
    // the history's loss, not an error the run did not have. The next operation finds the link
    // as it is.
    try {
        Read();
        return true;
    } catch (const std::exception& e) {
        Log(std::string("Service history: the instrument could not be read: ") + e.what());
        return false;
    }
}

void TVeltraCommsUtilityForm::KeepOperation(tHistoryOperation& Operation) {
    if (Recorder) Recorder->Keep(Operation);
}

tHistoryOperation TVeltraCommsUtilityForm::NewOperation(const char* Kind) {
    tHistoryOperation op;
    op.Kind = Kind;
    op.FrontEnd = FrontEnd;
    op.ProgramVersion = ProgramVersion;
    op.LogFile = LogFileName();
    if (ThisDeviceIndex > 0) {
        op.UsbSerial = CurrentConnectionList.GetName(ThisDeviceIndex);
        op.Location = std::to_string(CurrentConnectionList.GetLocation(ThisDeviceIndex));
    }
    return op;
}

void TVeltraCommsUtilityForm::NoteRunOpening() {
    FRunOpenedStatus = VeltraStatus;
}

void TVeltraCommsUtilityForm::RecordRunStart(const tUpdateRunValues& V) {
    FOperation = NewOperation("update");
    FOperation.Gsn = V.Gsn;
    FOperation.PcbId = V.PcbId;
    for (const auto& part : VersionParts) FOperation.Versions.push_back({part.Name, V.*part.Value, ""});
    for (int stage = 1; stage <= StageCount; ++stage)
        FOperation.Stages.push_back({stage, tStageOutcome::NotReached, ""});
    // Written now, before stage 1 may touch the instrument: a run cut off from here on stays
    // visible as interrupted.
    KeepOperation(FOperation);
}

tHistoryStage* TVeltraCommsUtilityForm::CurrentStageRecord() {
    if (FOperation.Kind != "update") return nullptr;
    for (auto& s : FOperation.Stages)
        if (s.Stage == FStageRunning) return &s;
    return nullptr;
}

void TVeltraCommsUtilityForm::StageDone(tStageOutcome Outcome, const std::string& What) {
    tHistoryStage* s = CurrentStageRecord();
    if (!s || s->Outcome == tStageOutcome::Failed) return;
    s->Outcome = Outcome;
    s->Detail = What;
    KeepOperation(FOperation);
}

void TVeltraCommsUtilityForm::RecordArchive(const std::string& Zip) {
    if (FOperation.Kind.empty() || FOperation.Outcome != tOperationOutcome::Interrupted) return;
    FOperation.Archive = Zip;
    KeepOperation(FOperation);
}

void TVeltraCommsUtilityForm::RecordRunEnd() {
    if (FOperation.Kind != "update" || FOperation.Outcome != tOperationOutcome::Interrupted) return;
    // Called on the way out of the run, also while an error leaves it.
    const std::exception_ptr error = std::current_exception();
    const bool byError = error || FRunEndedByError;
    if (tHistoryStage* s = CurrentStageRecord(); s && s->Outcome == tStageOutcome::NotReached) {
        // An instrument that left mid-stage may be half programmed: that stage failed. Ended
        // otherwise (a question answered no, a step that ends the run), it stopped there.
        s->Outcome = byError || UnplugEvent ? tStageOutcome::Failed : tStageOutcome::Stopped;
        s->Detail = byError ? ErrorEndedHereText : EndedHereText;
    }
    FStageRunning = 0;
    FOperation.Outcome = tOperationOutcome::Completed;
    for (const auto& s : FOperation.Stages) {
        if (s.Outcome == tStageOutcome::Failed) FOperation.Outcome = tOperationOutcome::Failed;
        // A stage left not reached is a run that did not do all it set out to.
        if ((s.Outcome == tStageOutcome::Stopped || s.Outcome == tStageOutcome::NotReached) &&
            FOperation.Outcome == tOperationOutcome::Completed)
            FOperation.Outcome = tOperationOutcome::Stopped;
    }
    if (FRunRefused) FOperation.Outcome = tOperationOutcome::Failed;
    if (error) {
        FOperation.Outcome = tOperationOutcome::Failed;
        FOperation.Detail = ErrorText(error);
    } else if (UnplugEvent && FOperation.Outcome != tOperationOutcome::Completed &&
               FOperation.Detail.empty()) {
        FOperation.Detail = UnpluggedText;
    }
    // The versions the instrument reports now; read only for a recorder, so that a run without
    // one sends the instrument exactly what it always did.
    if (Recorder && !error && !UnplugEvent && TRNComms && VeltraStatus == osFullyWorking) {
        tUpdateRunValues after;
        const bool read = ReadForHistory([&] {
            TRNComms->GetAllVersions(after.Project, after.MainPic, after.GraphicsPic, after.GraphicsFram,
                                     after.DatabasePic, after.DosePic, after.Dsp, after.KeypadPic);
        });
        for (size_t i = 0; read && i < FOperation.Versions.size() && i < std::size(VersionParts); ++i)
            FOperation.Versions[i].After = after.*VersionParts[i].Value;
    }
    KeepOperation(FOperation);
}

void TVeltraCommsUtilityForm::RecordRecoveryStart(const std::string& PcbId,
                                                  const std::string& TopLevelVersion,
                                                  const std::string& PicName) {
    FRecovery = NewOperation("recovery");
    FRecovery.PcbId = PcbId;
    FRecovery.Versions.push_back({"project", TopLevelVersion, ""});
    FRecovery.Detail = PicName + " reprogrammed after an interrupted update";
    KeepOperation(FRecovery);
}

void TVeltraCommsUtilityForm::RecordRecoveryEnd(bool Updated) {
    if (FRecovery.Kind != "recovery" || FRecovery.Outcome != tOperationOutcome::Interrupted) return;
    const std::exception_ptr error = std::current_exception();
    if (error) Updated = false;
    FRecovery.Outcome = Updated ? tOperationOutcome::Completed : tOperationOutcome::Failed;
    if (!Updated)
        FRecovery.Detail = "the interrupted update could not be finished" +
                           (error         ? ": " + ErrorText(error)
                            : UnplugEvent ? std::string(": ") + UnpluggedText
                                          : "");
    // A main PIC that was silent answers again: the row can name the instrument by its GSN too.
    if (Recorder && Updated && FRecovery.Gsn.empty() && TRNComms && VeltraStatus == osFullyWorking)
        (void)ReadForHistory([&] { FRecovery.Gsn = TRNComms->GetGSN(); });
    KeepOperation(FRecovery);
}

void TVeltraCommsUtilityForm::RecordDownloadStart(const std::string& Gsn, const std::string& PcbId) {
    FOperation = NewOperation("download");
    FOperation.Gsn = Gsn;
    FOperation.PcbId = PcbId;
    KeepOperation(FOperation);
}

void TVeltraCommsUtilityForm::RecordDownloadEnd(bool Succeeded) {
    if (FOperation.Kind != "download" || FOperation.Outcome != tOperationOutcome::Interrupted) return;
    // The archive is the one ArchiveDownloadFolder recorded: whole, or named _INCOMPLETE for what
    // arrived of a download that was cut off.
    FOperation.Outcome = Succeeded ? tOperationOutcome::Completed : tOperationOutcome::Failed;
    if (!Succeeded) {
        const std::exception_ptr error = std::current_exception();
        FOperation.Detail = "the database could not be downloaded and archived" +
                            (error ? ": " + ErrorText(error) : std::string());
    }
    KeepOperation(FOperation);
}

void TVeltraCommsUtilityForm::RecordOperationStart(const char* Kind) {
    FOperation = NewOperation(Kind);
    // Which instrument it was, read only for a recorder: without one the command sends the
    // instrument exactly what it always did. A main PIC that does not sign on leaves the PCB id
    // its update-status record keeps.
    if (Recorder && TRNComms) {
        if (VeltraStatus == osFullyWorking) {
            (void)ReadForHistory([&] {
                FOperation.Gsn = TRNComms->GetGSN();
                FOperation.PcbId = TRNComms->GetPCBID();
            });
        } else {
            (void)ReadForHistory([&] {
                tCustomUserData_Readable record;
                if (TRNComms->ReadUSBEepromUserArea(record) && record.UpdateStatus == UpdateInProgress)
                    FOperation.PcbId = record.PCBID_Str;
            });
        }
    }
    KeepOperation(FOperation);
}

void TVeltraCommsUtilityForm::RecordOperationEnd(bool Succeeded, const std::string& Detail) {
    if (FOperation.Kind.empty() || FOperation.Outcome != tOperationOutcome::Interrupted) return;
    // Called also while an error leaves the command: it failed with that error.
    const std::exception_ptr error = std::current_exception();
    FOperation.Outcome = Succeeded && !error ? tOperationOutcome::Completed : tOperationOutcome::Failed;
    FOperation.Detail = error ? ErrorText(error) : Detail;
    KeepOperation(FOperation);
}
