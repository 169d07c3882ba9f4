// Finding instruments among the FTDI channels, and turning the difference between two polls into
// "instrument added" and "instrument removed".
#include "BrammUtils.h"
#include "CurrentErrorText.h"
#include "D2XXUnit.h"
#include "VeltraCommsUtilityForm.h"

namespace {
constexpr int LaterPollMs = 100;
// Without USB notices the device list is polled on this interval instead.
constexpr int FallbackPollMs = 2000;
// The chip serial numbers of the two instruments; the channel letter follows as ninth character.
constexpr const char* ProductTexts[] = {"MIRA-ONE", "VELTRA-P"};
constexpr size_t ProductTextLength = 8;
constexpr uint32_t ChannelBits = 3;
constexpr const char* NoDriverMessage =
    "No USB driver for the Veltra could be loaded. Install libftdi1 (Debian package libftdi1-2) or FTDI's D2XX driver (libftd2xx.so), then restart the utility.";
constexpr const char* AccessDeniedMessage =
    "A Veltra seems to be plugged in, but this user is not allowed to open it. Install the utility's udev rule (install the veltra-update package, or copy packaging/70-veltra.rules to /etc/udev/rules.d/ and run 'udevadm control --reload-rules' as root), then unplug and replug the Veltra.";

bool IsProduct(const std::string& Prefix) {
    for (const char* text : ProductTexts)
        if (Prefix == text) return true;
    return false;
}

// One listed FTDI channel of an instrument.
struct tListedChannel {
    std::string Product;  // "VELTRA-P" or "MIRA-ONE"
    uint32_t Location;    // of the chip: both channels share it
    char Letter;          // 'A', 'B', or another character for a channel the utility does not use
};

// Device n of the driver's list as an instrument's channel; false when it is none or the driver
// could not tell.
bool ListedInstrumentChannel(DWORD n, tListedChannel& Channel) {
    if (GetFTDeviceSerialNo(n) != FT_OK) return false;
    const std::string name =
        AnsiBufferToString(reinterpret_cast<const uint8_t*>(USBNameBuffer), USBNameBufferSize);
    const std::string prefix = TrimText(name.substr(0, ProductTextLength));
    const std::string full = TrimText(name);
    if (!IsProduct(prefix)) return false;
    if (GetFTDeviceLocation(n) != FT_OK) return false;
    Channel.Product = prefix;
    Channel.Location = USBLocationValue & ~ChannelBits;
    Channel.Letter = full.size() > ProductTextLength ? full[ProductTextLength] : '\0';
    return true;
}
}  // namespace

bool FindInstrumentChannels(const std::string& Product, uint32_t Location, int32_t& PortAIndex,
                            int32_t& PortBIndex) {
    PortAIndex = PortBIndex = -1;
    if (Location == 0 || !USBDriverLoaded()) return false;
    ShowUSBErrors = false;
    if (GetFTDeviceCount(0, 0) != FT_OK) return false;
    for (DWORD n = 0; n < USBDeviceCount; ++n) {
        tListedChannel channel;
        if (!ListedInstrumentChannel(n, channel)) continue;
        if (channel.Location != (Location & ~ChannelBits) ||
            channel.Product != Product.substr(0, ProductTextLength))
            continue;
        if (channel.Letter == 'A') PortAIndex = int32_t(n);
        if (channel.Letter == 'B') PortBIndex = int32_t(n);
    }
    return PortAIndex >= 0 && PortBIndex >= 0;
}

void TVeltraCommsUtilityForm::Timer1Timer() {
    View.StopPollTimer();
    FPollIntervalMs = LaterPollMs;
    // Without notices nothing else would start the next poll.
    if (!FDeviceNoticesActive) View.StartPollTimer(FallbackPollMs);
    if (!USBDriverLoaded()) {
        ReportMissingDriverOnce();
        return;
    }
    try {
        CurrentConnectionList.Clear();
        ShowUSBErrors = false;
        if (GetFTDeviceCount(0, 0) != FT_OK) {
            MessageBox(tMessageKind::Error, ConnectionProblemMessage);
            return;
        }
        for (DWORD n = 0; n < USBDeviceCount; ++n) {
            tListedChannel channel;
            if (!ListedInstrumentChannel(n, channel)) continue;
            int entry = CurrentConnectionList.Find(channel.Location);
            if (entry == 0) {
                entry = CurrentConnectionList.Count() + 1;
                CurrentConnectionList.SetLocation(entry, channel.Location);
                CurrentConnectionList.SetName(entry, channel.Product);
            }
            if (channel.Letter == 'A') CurrentConnectionList.SetPortAIndex(entry, int32_t(n));
            if (channel.Letter == 'B') CurrentConnectionList.SetPortBIndex(entry, int32_t(n));
        }
        if (CurrentConnectionList.ValidCount() > PreviousConnectionList.ValidCount())
            View.PostDeviceAdded();
        else
            View.PostDeviceRemoved();
    } catch (...) {
        // A listing that fails part-way is taken again at the next poll or notice.
        Log("Instrument listing failed: " + CurrentErrorText());
    }
    ReportAccessProblemOnce();
}

void TVeltraCommsUtilityForm::WMDeviceChange(int EventCode) {
    View.StopPollTimer();
    // Until the first poll has run, a notice only puts off that poll by its first delay.
    if (EventCode == DBT_DEVNODESCHANGED) View.StartPollTimer(FPollIntervalMs);
}

void TVeltraCommsUtilityForm::DeviceNoticesUnavailable() {
    FDeviceNoticesActive = false;
    Log("USB device notices are not available; polling the device list every 2 s");
}

void TVeltraCommsUtilityForm::CopyCurrentToPreviousList() {
    PreviousConnectionList.Clear();
    const int count = CurrentConnectionList.Count();
    for (int i = 1; i <= count; ++i) {
        PreviousConnectionList.SetLocation(i, CurrentConnectionList.GetLocation(i));
        PreviousConnectionList.SetName(i, CurrentConnectionList.GetName(i));
        PreviousConnectionList.SetPortAIndex(i, CurrentConnectionList.GetPortAIndex(i));
        PreviousConnectionList.SetPortBIndex(i, CurrentConnectionList.GetPortBIndex(i));
    }
}

void TVeltraCommsUtilityForm::DismissAll(std::initializer_list<const char*> Titles) {
    for (const char* title : Titles) View.DismissMessageBoxes(title);
}

void TVeltraCommsUtilityForm::WMDeviceAdded() {
    // While an operation works on an instrument, an arrival only updates the lists: the operation
    // stays with its instrument, and an unplug of that instrument stands until the operation ends,
    // even when it comes back or another takes its place.
    if (OperationInProgress()) {
        const bool added = CurrentConnectionList.ValidCount() > PreviousConnectionList.ValidCount();
        CopyCurrentToPreviousList();
        FollowServedInstrument();
        if (!added) return;
        Log("Veltra connected while another is being worked on; it is left alone");
        ProcessBusy = false;
        EnableButtons();
        return;
    }
    ThisDeviceIndex = 0;
    if (CurrentConnectionList.ValidCount() > PreviousConnectionList.ValidCount()) {
        const int valid = CurrentConnectionList.ValidCount();
        for (int i = 1; i <= valid; ++i) {
            LocationOfCurrentConnection = CurrentConnectionList.GetLocation(i);
            if (PreviousConnectionList.Find(LocationOfCurrentConnection) == 0) ThisDeviceIndex = i;
        }
        // The served instrument is the new one, wherever the listing put it.
        if (ThisDeviceIndex > 0)
            LocationOfCurrentConnection = CurrentConnectionList.GetLocation(ThisDeviceIndex);
    }
    CopyCurrentToPreviousList();
    if (ThisDeviceIndex == 0) return;

    UnplugEvent = false;
    DismissAll({"Confirm", "Error", "Information"});
    Log("Veltra connected");
    View.SetLabel1("Veltra Connected. Please press the Start button below.");
    View.SetProgress(0);
    View.SetLabel3("");
    View.ProcessMessages();
    ProcessBusy = false;
    EnableButtons();
}

// The driver numbers its devices afresh at every change, so the served instrument's channels may
// now have other indices. The open connection takes them over: the next time an operation opens a
// channel by index, it reaches the same chip and never one that moved into the old numbers. After
// an unplug the connection keeps the old indices; the operation ends at its next check.
void TVeltraCommsUtilityForm::FollowServedInstrument() {
    ThisDeviceIndex = CurrentConnectionList.Find(LocationOfCurrentConnection);
    if (!TRNComms || ThisDeviceIndex == 0 || UnplugEvent) return;
    if ((TRNComms->FDeviceLocation & ~ChannelBits) != LocationOfCurrentConnection) return;
    TRNComms->FDevicePortAIndex = uint32_t(CurrentConnectionList.GetPortAIndex(ThisDeviceIndex));
    TRNComms->FDevicePortBIndex = uint32_t(CurrentConnectionList.GetPortBIndex(ThisDeviceIndex));
}

void TVeltraCommsUtilityForm::WMDeviceRemoved() {
    if (CurrentConnectionList.ValidCount() >= PreviousConnectionList.ValidCount()) return;
    CopyCurrentToPreviousList();
    if (LocationOfCurrentConnection == 0) return;
    // An instrument listed before the served one may have gone: its entry moves up with the list.
    if (CurrentConnectionList.Find(LocationOfCurrentConnection) > 0) {
        FollowServedInstrument();
        return;
    }

    UnplugEvent = true;
    DismissAll({"Confirm", "Information"});
    Log("Veltra disconnected");
    View.SetLabel1("Veltra Disconnected.");
    View.SetProgress(0);
    View.SetLabel3("");
    View.ProcessMessages();
    DisableButtons();
}

void TVeltraCommsUtilityForm::ReportMissingDriverOnce() {
    if (FDriverProblemReported) return;
    FDriverProblemReported = true;
    Log("No USB driver could be loaded");
    MessageBox(tMessageKind::Error, NoDriverMessage);
}

void TVeltraCommsUtilityForm::ReportAccessProblemOnce() {
    if (FAccessProblemReported || !USBAccessDenied()) return;
    FAccessProblemReported = true;
    Log("USB device found but access was denied");
    MessageBox(tMessageKind::Error, AccessDeniedMessage);
}
