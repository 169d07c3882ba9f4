// Start-up of the main window, its buttons, message boxes and waits.
#include <cstdio>

#include "BrammUtils.h"
#include "Clock.h"
#include "LogTime.h"
#include "VeltraCommsUtilityForm.h"

// This flag is shared across the workflow files. It is cleared here at start and again when an
// arrival re-enables the buttons.
bool ProcessBusy = false;

const char* const ConnectionProblemMessage =
    "There appears to be a problem connecting to the VeltRa. Please check connection and restart application.";

namespace {
constexpr int FirstPollMs = 1000;

}  // namespace

TVeltraCommsUtilityForm::TVeltraCommsUtilityForm(tVeltraView& V) : View(V) {
    // Each slot captures this and calls this form's own member, so none may be called once the
    // form is gone.
    Stage2 = [this](tUpdateRunValues& Values) { RunStage2(Values); };
    Stage3 = [this](tUpdateRunValues& Values) { RunStage3(Values); };
    Stage4 = [this](tUpdateRunValues& Values) { RunStage4(Values); };
    Stage5 = [this](tUpdateRunValues& Values) { RunStage5(Values); };
    DownloadFiles = [this] { DownloadFilesForSupport(); };
    CheckPreviousUpdateFailure = [this](bool NoSignOn) { RunRecoveryCheck(NoSignOn); };
}

TVeltraCommsUtilityForm::~TVeltraCommsUtilityForm() {
    // The callbacks installed by UpdatePicFirmware capture this. Clearing them keeps the comms
    // object, which lives until the members are destroyed, from calling into a form that is going
    // away.
    if (TRNComms) {
        TRNComms->SetOnTRNCommsProgressEvent(nullptr);
        TRNComms->SetOnTRNCommsStatusEvent(nullptr);
    }
}

void TVeltraCommsUtilityForm::FormCreate(const std::string& ApplicationDirectory,
                                         const std::string& LogFolder, std::time_t StartTime) {
    FDebugControls = std::make_unique<tDebugControls>();
    // The first poll waits this long, and device notices before it restart the timer with the same
    // delay. Timer1Timer lowers the delay to 100 ms once it has run.
    FPollIntervalMs = FirstPollMs;
    View.StartPollTimer(FirstPollMs);
    ApplicationDir = IncludeTrailingPathDelimiter(ApplicationDirectory);
    FixedDatabaseDir = IncludeTrailingPathDelimiter(LogFolder);
    FDebugControls->FDebuglogtofile = true;
    // There is one log file per start, named from the start time as day, month, year, then hour,
    // minute, second.
    FDebugControls->FDebugLogFilename = IncludeTrailingPathDelimiter(LogFolder) + "VeltraUtility_3_" +
                                        LocalTimeText(StartTime, "%d%m%Y_%H%M%S") + ".log";
    FDebugControls->FDebuglogtowindow = false;
    Log(LocalTimeText(StartTime, "%d%m%Y %H%M%S"));
    Log("Veltra Utility 3 opened");

    // Both lists start empty, so the first poll reports every instrument already plugged in as an
    // arrival.
    CurrentConnectionList.Clear();
    PreviousConnectionList.Clear();
    LocationOfCurrentConnection = 0;
    VeltraStatus = osNotFound;
    TRNComms.reset();
    ProcessBusy = false;
    DisableButtons();
    FStatusText.clear();
    ThisDeviceIndex = 0;
    UnplugEvent = false;
    FUploadingVelFiles = false;

    View.SetLabel1("");
    View.SetLabel3("");
    ShowDoNotDisconnect(false);
    View.SetProgress(0);
    View.SetLabel1("Please connect your Veltra to the PC.");
    View.ProcessMessages();
}

void TVeltraCommsUtilityForm::DisableButtons() {
    View.SetButtonsEnabled(false);
}

void TVeltraCommsUtilityForm::EnableButtons() {
    View.SetButtonsEnabled(true);
}

void TVeltraCommsUtilityForm::WaitWithElapsedTime(int Seconds, const std::string& Prefix) {
    const uint64_t start = Clock().NowMs();
    // The elapsed time shown in the long time format, as a clock from zero.
    while (Clock().NowMs() - start <= uint64_t(Seconds) * 1000) {
        const uint64_t elapsed = (Clock().NowMs() - start) / 1000;
        // Eight characters plus the terminator fit, and snprintf truncates rather than overflows
        // if the hours grow.
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(elapsed / 3600),
                      unsigned(elapsed / 60 % 60), unsigned(elapsed % 60));
        View.SetLabel3(Prefix + text + "sec");
        View.ProcessMessages();
        // On virtual time nothing else moves the clock; on real time this only eases the loop.
        Clock().SleepMs(1);
    }
    View.SetLabel3("");
    View.ProcessMessages();
}

tMessageAnswer TVeltraCommsUtilityForm::MessageBox(tMessageKind Kind, const std::string& Text,
                                                   tMessageButtons Buttons) {
    // After a close request, no box is shown and Cancel is returned.
    if (FCloseRequested) return tMessageAnswer::Cancel;
    return View.MessageBox(Kind, Text, Buttons);
}

void TVeltraCommsUtilityForm::RequestClose() {
    FCloseRequested = true;
    ++FCloseRequests;
}

void TVeltraCommsUtilityForm::ShowDoNotDisconnect(bool Visible) {
    FDoNotDisconnectShown = Visible;
    View.SetLabel2Visible(Visible);
}

void TVeltraCommsUtilityForm::CloseIfRequested() {
    if (FCloseRequested) View.CloseWindow();
}

void TVeltraCommsUtilityForm::Show(const std::string& Text, uint32_t Ms) {
    View.SetLabel1(Text);
    View.ProcessMessages();
    // This blocks for Ms after drawing, so the text stays up that long.
    Clock().SleepMs(Ms);
}

void TVeltraCommsUtilityForm::AdvGlowButton1Click() {
    try {
        if (DownloadFiles) DownloadFiles();
    } catch (const EEndRun&) {
        // The instrument left while its opening finished an interrupted update: the download has
        // closed its connection and ends as after an unplug.
    } catch (...) {
        // Any other exception still closes a window whose close was requested before the exception
        // propagates.
        CloseIfRequested();
        throw;
    }
    CloseIfRequested();
}
