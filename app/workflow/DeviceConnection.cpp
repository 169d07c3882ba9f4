// Opening the served instrument and judging whether it can be worked on; its status and progress
// events.
#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "VeltraCommsUtilityForm.h"

namespace {
// Pause in milliseconds given between the pipe flushes while a connection settles.
constexpr uint32_t SettleMs = 25;
// The main PIC program state that alone makes the instrument workable: states 1 to 10 ask the
// operator to turn it off and reconnect, and any other state reports the connection unavailable.
constexpr int FullyWorkingState = 11;
constexpr const char* TurnOffMessage =
    "Please unplug and turn off the Veltra then reconnect to start the utility.";
constexpr const char* UnavailableMessage =
    "Connection to the Veltra is unavailable. This may have caused by switching the Veltra on/off during connection with PC. Please unplug and reconnect.";

// Progress divisors of erase and programming jobs.
constexpr double EraseWordsDatabasePic = 32768, EraseWordsDosimeter = 8192, EraseStepsDsp = 511;
constexpr double EraseWordsKeypad = 4096, EraseWordsDefault = 65536, SubPicProgramWords = 8192;
// Used by DatabaseProgressEvent while the status text names FRAM; for example, a value of 512
// shows 50 percent.
constexpr double FramBlocks = 1024, InitialisingSteps = 210000;
}  // namespace

// Creates the comms object on first use, hands it this form's event handlers and the device's port
// and location, then advances VeltraStatus from osNotFound through osPowerOff and
// osConnectionRefused as each step passes, so an early return leaves the last stage reached.
void TVeltraCommsUtilityForm::OpenDeviceConnection(int32_t PortAIndex, int32_t PortBIndex,
                                                   const std::string& Name, uint32_t Location,
                                                   bool SkipRecoveryCheck) {
    VeltraStatus = osNotFound;
    if (!TRNComms) TRNComms = std::make_unique<tTRNComms>();
    tTRNComms& c = *TRNComms;
    c.SetOnTRNCommsProgressEvent([this](void* Sender, int Value) { PicProgressEvent(Sender, Value); });
    c.SetOnTRNCommsStatusEvent(
        [this](void* Sender, const std::string& Text) { CommsStatusEvent(Sender, Text); });
    c.SetOnProcessMessages([this] { View.ProcessMessages(); });
    c.FUseOpenDeviceMethod = OpenByIndex;
    c.FDeviceLocation = Location;
    c.FDeviceName = Name;
    c.FDevicePortAIndex = uint32_t(PortAIndex);
    c.FDevicePortBIndex = uint32_t(PortBIndex);
    c.SetDebugLogToFile(true);
    c.SetDebugLogFilename(LogFileName());
    c.SetDebugLogToWindow(false);
    c.FIndicateCommsNotOK = false;

    // A port that will not open leaves osNotFound.
    if (!c.OpenUSBDataPort()) return;
    c.LogChannelBSettings();
    c.FlushUSBPipes();
    // A failed ping gets one close, reopen and second ping; the second result is not checked, and
    // the sign-on below decides.
    if (!c.PingMilliSeconds(1)) {
        c.FlushUSBPipes();
        c.CloseUSBConnection();
        (void)c.OpenUSBDataPort();
        Clock().SleepMs(SettleMs);
        c.FlushUSBPipes();
        (void)c.PingMilliSeconds(1);
    }
    Clock().SleepMs(SettleMs);
    c.FlushUSBPipes();
    Clock().SleepMs(SettleMs);
    c.FlushUSBPipes();

    VeltraStatus = osPowerOff;
    if (!c.GetSignonMessage()) {
        c.CloseUSBConnection();
        // A reattempt that reprogrammed the silent PIC leaves the status its reconnection found; one
        // that failed after that reconnection must not leave the instrument looking workable.
        if (!SkipRecoveryCheck && !RecoveryLeavesItWorkable(true)) VeltraStatus = osPowerOff;
        return;
    }
    // Master mode 1 is set before the program state is asked; CloseDeviceConnection sets it back
    // to 0.
    c.SetMainPicPCMasterMode(1);
    const int state = c.GetMainPicProgramState();
    Log("MainPic program status = " + std::to_string(state));
    VeltraStatus = osConnectionRefused;
    if (state >= 1 && state <= FullyWorkingState) {
        // A recovery check that asked for the close refuses the connection, even for the fully
        // working state.
        if (!SkipRecoveryCheck && !RecoveryLeavesItWorkable(false)) {
            VeltraStatus = osConnectionRefused;
            return;
        }
        if (state == FullyWorkingState)
            VeltraStatus = osFullyWorking;
        else
            MessageBox(tMessageKind::Error, TurnOffMessage);
    } else {
        MessageBox(tMessageKind::Error, UnavailableMessage);
    }
}

// Judges the check only by whether it raised FCloseRequests: any increase returns false.
bool TVeltraCommsUtilityForm::RecoveryLeavesItWorkable(bool NoSignOn) {
    // Every refusal of the check is reported and asks for the close, also when an earlier failure
    // asked for it already.
    const int closeRequests = FCloseRequests;
    CheckPreviousUpdateFailure(NoSignOn);
    return FCloseRequests == closeRequests;
}

void TVeltraCommsUtilityForm::CloseDeviceConnection() {
    // Master mode is released only while the instrument is still plugged in and fully working; the
    // handlers are detached before the comms object is freed.
    if (!UnplugEvent && TRNComms && VeltraStatus == osFullyWorking) TRNComms->SetMainPicPCMasterMode(0);
    if (TRNComms) {
        TRNComms->SetOnTRNCommsProgressEvent(nullptr);
        TRNComms->SetOnTRNCommsStatusEvent(nullptr);
        TRNComms->SetOnProcessMessages(nullptr);
        TRNComms->CloseUSBConnection();
        TRNComms.reset();
        Log("Usb communications closed");
    }
    // The status returns to osNotFound even when there was no comms object.
    VeltraStatus = osNotFound;
}

void TVeltraCommsUtilityForm::CommsStatusEvent(void*, const std::string& Text) {
    // Kept because both progress handlers choose their divisor from the last status text.
    FStatusText = Text;
    View.SetLabel3(Text);
    View.ProcessMessages();
}

void TVeltraCommsUtilityForm::SetProgressFraction(double Value, double Divisor) {
    // A job of unknown size shows no progress rather than failing on the division.
    if (Divisor <= 0) {
        View.SetProgress(0);
        return;
    }
    // For example, 4096 of 8192 gives 50; a value above the divisor clamps to 100 and a negative
    // one to 0.
    const double percent = std::nearbyint(Value / Divisor * 100);  // halves to the even neighbour
    View.SetProgress(int(std::clamp(percent, 0.0, 100.0)));
}

void TVeltraCommsUtilityForm::PicProgressEvent(void*, int32_t Value) {
    // An "Eras" in the status picks the current CPU's erase divisor; otherwise the sub PICs use a
    // fixed word count and the rest use the current hex file's size, which is 0 without a comms
    // object and so shows 0 percent.
    const bool erasing = FStatusText.find("Eras") != std::string::npos;
    const tWhichCPU cpu = TRNComms ? TRNComms->WhichCPU() : NoPic;
    double divisor;
    if (erasing) {
        divisor = cpu == DatabasePic    ? EraseWordsDatabasePic
                  : cpu == DosimeterPic ? EraseWordsDosimeter
                  : cpu == Dsp          ? EraseStepsDsp
                  : cpu == KeypadPic    ? EraseWordsKeypad
                                        : EraseWordsDefault;
    } else if (cpu == DosimeterPic || cpu == KeypadPic) {
        divisor = SubPicProgramWords;
    } else {
        divisor = TRNComms ? TRNComms->SizeOfCurrentHexFile() : 0;
    }
    SetProgressFraction(Value, divisor);
    View.ProcessMessages();
}

void TVeltraCommsUtilityForm::DatabaseProgressEvent(void*, int32_t Value) {
    // With neither FRAM nor initialising in the status text, Value is taken as a percentage
    // already and only clamped.
    if (FStatusText.find("FRAM") != std::string::npos)
        SetProgressFraction(Value, FramBlocks);
    else if (FStatusText.find("initialising") != std::string::npos)
        SetProgressFraction(Value, InitialisingSteps);
    else
        View.SetProgress(std::clamp(Value, 0, 100));
    View.ProcessMessages();
}
