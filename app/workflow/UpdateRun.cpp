// The update run: its start, the identity and versions it reads, stage 1 (the USB chip's
// high-current setting), stages 2 to 5, and the end-of-run steps that follow however it ends.
#include "Clock.h"
#include "CurrentErrorText.h"
#include "D2XXUnit.h"
#include "FirmwareVersionRules.h"
#include "VeltraCommsUtilityForm.h"

namespace {
constexpr uint32_t CommunicatingMs = 1500, StageTextMs = 1500, BeforeEepromWriteMs = 2000;
constexpr uint32_t StageCompleteMs = 3000, ClosingMs = 3000;
constexpr const char* ReadSettingsFailedMessage =
    "There appears to be a problem reading the settings from the connected VeltRa. Please check connection and restart application.";
constexpr const char* WriteSettingsFailedMessage =
    "There appears to be a problem upgrading the settings on the connected VeltRa. Please check connection and restart application.";

// The stages by number, as the lines at the end of a run name them.
constexpr const char* StageNames[] = {"USB chip", "keypad pic", "database", "main pic", "database pic"};
constexpr const char* NotReached = "not reached, the run ended before it";
}  // namespace

void TVeltraCommsUtilityForm::AdvGlowButton2Click() {
    try {
        RunUpdateProcess();
    } catch (...) {
        // A stage that failed asked for the close before this error: it still happens, once the
        // error has been reported and the window is back in its message loop.
        CloseIfRequested();
        throw;
    }
    CloseIfRequested();
}

void TVeltraCommsUtilityForm::RunUpdateProcess() {
    // A second instrument's arrival clears ProcessBusy during a run; the run's own flag keeps a
    // second run from starting on top of this one.
    if (ProcessBusy || OperationInProgress()) return;
    ProcessBusy = true;
    FRunInProgress = true;
    // The opening below finds a record left pending on this instrument and finishes it first.
    FPicUpdateUnfinished = false;
    DisableButtons();
    View.SetProgress(0);
    ShowDoNotDisconnect(true);
    View.SetLabel3("");
    View.SetBusyCursor(true);

    tUpdateRunValues values;
    // The stages' outcomes are the run's history row: a run that ends before it knows the
    // instrument has none, and every stage is not reached.
    FOperation = {};
    FRecovery = {};
    FStageRunning = 0;
    FRunEndedByError = false;
    FRunRefused = false;
    try {
        RunMainBlock(values);
    } catch (const EEndRun&) {
    } catch (...) {
        FRunEndedByError = true;
        try {
            EndOfRun();
        } catch (...) {
            // The first error is the one the operator must hear of; the second goes to the log.
            Log("End of run failed after an error: " + CurrentErrorText());
        }
        FRunInProgress = false;
        throw;
    }
    try {
        EndOfRun();
    } catch (...) {
        FRunInProgress = false;
        throw;
    }
    FRunInProgress = false;
}

void TVeltraCommsUtilityForm::RunMainBlock(tUpdateRunValues& V) {
    LocationOfCurrentConnection = CurrentConnectionList.GetLocation(ThisDeviceIndex);
    Show("Comminicating with Veltra...", CommunicatingMs);
    OpenDeviceConnection(CurrentConnectionList.GetPortAIndex(ThisDeviceIndex),
                         CurrentConnectionList.GetPortBIndex(ThisDeviceIndex),
                         CurrentConnectionList.GetName(ThisDeviceIndex),
                         CurrentConnectionList.GetLocation(ThisDeviceIndex), false);
    NoteRunOpening();
    if (VeltraStatus != osFullyWorking || UnplugEvent) throw EEndRun{};

    V.Gsn = TRNComms->GetGSN();
    if (V.Gsn.empty()) V.Gsn = "GSN";
    Log("GSN = " + V.Gsn);
    V.PcbId = TRNComms->GetPCBID();
    if (V.PcbId.empty()) V.PcbId = "00000000";
    Log("PCB ID = " + V.PcbId);
    TRNComms->GetAllVersions(V.Project, V.MainPic, V.GraphicsPic, V.GraphicsFram, V.DatabasePic, V.DosePic,
                             V.Dsp, V.KeypadPic);
    Log("Project Version = " + V.Project);
    Log("MainPic Version = " + V.MainPic);
    Log("Keypad Version = " + V.KeypadPic);
    Log("Database Version = " + V.DatabasePic);
    RecordRunStart(V);

    // The stages decide from fields of these two versions; one they cannot read ends the run before
    // anything is changed, rather than skipping a stage and going on with the others.
    if (const char* unreadable = UnreadableStageVersion(V.KeypadPic, V.Project, V.DatabasePic))
        EndRunOnUnreadableVersion(unreadable, unreadable == std::string("project") ? V.Project : V.KeypadPic);

    FStageRunning = 1;
    RunStage1();
    int number = 2;
    for (auto* stage : {&Stage2, &Stage3, &Stage4, &Stage5}) {
        FStageRunning = number;
        if (*stage) {
            BeginStageRecord();
            (*stage)(V);
            EndStageRecord();
        } else {
            StageDone(tStageOutcome::NothingToDo, "not run");
        }
        ++number;
    }
    FStageRunning = 0;
}

void TVeltraCommsUtilityForm::EndRunOnUnreadableVersion(const char* What, const std::string& Version) {
    Log("Unreadable " + std::string(What) + " version '" + Version + "': the run ends before any change");
    FRunRefused = true;
    FOperation.Detail =
        "the " + std::string(What) + " version '" + Version + "' could not be read; nothing was changed";
    MessageBox(tMessageKind::Error,
               "The " + std::string(What) + " version reported by the Veltra (\"" + Version +
                   "\") could not be read, so this Veltra cannot be updated by this utility. "
                   "Nothing has been changed. Please contact Corvalen or your nearest dealer for advice.");
    RequestClose();
    throw EEndRun{};
}

void TVeltraCommsUtilityForm::BeginStageRecord() {
    FStageCloseRequests = FCloseRequests;
}

void TVeltraCommsUtilityForm::EndStageRecord() {
    // A stage failure asks for the close: whatever the stage showed after it, it failed.
    if (FCloseRequests != FStageCloseRequests) return StageDone(tStageOutcome::Failed, "failed");
    // A stage that returned without telling of a change found nothing to do.
    if (const tHistoryStage* s = CurrentStageRecord(); s && s->Outcome == tStageOutcome::NotReached)
        StageDone(tStageOutcome::NothingToDo, "nothing needed");
}

void TVeltraCommsUtilityForm::LogStageSummary() {
    // The running stage's end was recorded with the run's (RecordRunEnd); a stage with no record
    // was not reached.
    for (size_t k = 0; k < std::size(StageNames); ++k) {
        std::string done = k < FOperation.Stages.size() ? FOperation.Stages[k].Detail : "";
        if (done.empty()) done = NotReached;
        Log("Stage " + std::to_string(k + 1) + " (" + StageNames[k] + "): " + done);
    }
}

void TVeltraCommsUtilityForm::RunStage1() {
    if (Read_USB_Chip_EEPROM() != FT_OK) {
        StageDone(tStageOutcome::Failed, "failed, the USB chip settings could not be read");
        MessageBox(tMessageKind::Error, ReadSettingsFailedMessage);
        throw EEndRun{};
    }
    Log("Beginning high current check");
    Show("stage 1 of 5...", StageTextMs);
    if (USBProgramData.Data.BIsHighCurrent != 0) {
        StageDone(tStageOutcome::NothingToDo, "nothing needed, channel B already drives high current");
        return;
    }

    View.SetProgress(0);
    View.ProcessMessages();
    Clock().SleepMs(BeforeEepromWriteMs);
    Log("High current requires update");
    USBProgramData.Data.AIsHighCurrent = 0;
    USBProgramData.Data.BIsHighCurrent = 1;
    if (UnplugEvent) throw EEndRun{};
    if (Program_USB_Chip_EEPROM() == FT_OK) {
        View.SetProgress(100);
        Log("High current updated");
        StageDone(tStageOutcome::Done, "updated, channel B set to high current");
        Show("Stage 1 complete \xE2\x80\x93 USB chip updated.", StageCompleteMs);
    } else {
        Log("High current failed!");
        StageDone(tStageOutcome::Failed, "failed, the USB chip settings were not written");
        MessageBox(tMessageKind::Error, WriteSettingsFailedMessage);
        RequestClose();
    }
}

void TVeltraCommsUtilityForm::EndOfRun() {
    RecordRunEnd();
    if (!UnplugEvent && VeltraStatus == osFullyWorking) {
        View.SetLabel1("All stages complete. \r\nClosing communications...");
        View.SetProgress(100);
        View.ProcessMessages();
        Clock().SleepMs(ClosingMs);
    }
    CloseDeviceConnection();
    LogStageSummary();
    Log("Process update finished");
    View.SetLabel3("");
    ShowDoNotDisconnect(false);
    View.ProcessMessages();
    View.SetLabel1(UnplugEvent ? "Veltra disconnected." : "Please disconnect your Veltra.");
    View.SetBusyCursor(false);
    View.ProcessMessages();
    ProcessBusy = false;
}
