// The PIC update step: one embedded firmware image installed into one PIC, with the update-status
// record in the USB chip marking the update as under way before the PIC is touched and as
// completed only once the instrument is back and fully working.
#include <fstream>
#include <stdexcept>

#include "BrammUtils.h"
#include "EmbeddedFirmware.h"
#include "PrivateTemporaryFile.h"
#include "VeltraCommsUtilityForm.h"

namespace {
constexpr int MainPicRestartSeconds = 10;

// The device an image for the processor must name (its first ten characters).
const char* ExpectedDevice(tWhichCPU WhichPic) {
    switch (WhichPic) {
        case KeypadPic:
            return "PIC18F4321";
        case MainPic:
            return "PIC18F8722";
        default:
            return "PIC18F4620";
    }
}
}  // namespace

// The image for a processor; the database PIC's depends on the firmware it has now.
std::string PicFirmwareImageName(tWhichCPU WhichPic, const std::string& InstalledVersion) {
    switch (WhichPic) {
        case MainPic:
            return "MainPic";
        case KeypadPic:
            return "KeypadPic";
        case DatabasePic:
            if (InstalledVersion == "3.0.2.20") return "DatabasePic30320";
            if (InstalledVersion == "3.1.0.33" || InstalledVersion == "3.1.0.32") return "DatabasePic31034";
            return "";
        default:
            return "";
    }
}

bool TVeltraCommsUtilityForm::LoadEmbeddedFirmwareImage(tWhichCPU WhichPic, const std::string& Name) {
    const auto image = EmbeddedFirmwareImage(Name);
    if (!image || !TRNComms) return false;
    tTRNComms& c = *TRNComms;
    const tPrivateTemporaryFile file(Name + ".HEX");
    if (!file.Made()) {
        Log(Name + ".HEX not written: " + file.Problem());
        return false;
    }
    std::ofstream out(file.Path, std::ios::binary | std::ios::trunc);
    out.write(image->data(), std::streamsize(image->size()));
    // A full disk shows only when the buffered bytes go out; a half-written image is no image.
    out.close();
    if (!out) {
        Log(Name + ".HEX could not be written to " + file.Path);
        return false;
    }
    switch (WhichPic) {
        case MainPic:
            c.FMainPicHexFilePath = file.Path;
            break;
        case DatabasePic:
            c.FDatabasePicHexFilePath = file.Path;
            break;
        default:
            c.FKeypadPicHexFilePath = file.Path;
            break;
    }
    c.SetWhichCPU(WhichPic);
    (void)c.LoadHexFile();  // what matters is what the image says about itself, which callers check
    return true;
}

std::optional<std::string> TVeltraCommsUtilityForm::EmbeddedFirmwareImage(const std::string& Name) {
    if (FirmwareImageSource) return FirmwareImageSource(Name);
    const auto image = FindEmbeddedFirmware(Name);
    if (!image) return std::nullopt;
    return std::string(*image);
}

tCustomUserData_Readable TVeltraCommsUtilityForm::UpdateStatusNow(uint8_t Status, uint8_t Pic,
                                                                  uint8_t Software) {
    tCustomUserData_Readable record;
    record.PCBID_Str = TRNComms->GetPCBID().substr(0, 12);
    record.UpdateStatus = Status;
    record.TopLevelVersion_Str = TRNComms->GetTopLevelVersion().substr(0, 255);
    record.PicThatFailed = Pic;
    record.SoftwareType = Software;
    return record;
}

bool TVeltraCommsUtilityForm::UpdatePicFirmware(tWhichCPU WhichPic, const std::string& InstalledVersion) {
    const std::string name = PicFirmwareImageName(WhichPic, InstalledVersion);
    if (name.empty() || !TRNComms) return false;
    tTRNComms& c = *TRNComms;
    c.SetOnTRNCommsProgressEvent([this](void* Sender, int Value) { PicProgressEvent(Sender, Value); });
    c.SetOnTRNCommsStatusEvent(
        [this](void* Sender, const std::string& Text) { CommsStatusEvent(Sender, Text); });

    if (!EmbeddedFirmwareImage(name)) throw std::runtime_error("Resource " + name + " not found");
    if (!LoadEmbeddedFirmwareImage(WhichPic, name)) return false;  // its image file could not be written

    if (!c.IsLVPenabled()) {
        Log(name + " compiled with LVP disabled");
        return false;
    }
    if (!c.IsCodeWriteEnabled()) {
        Log(name + " compiled with write protection enabled");
        return false;
    }
    if (c.FHexFileDevice.substr(0, 10) != ExpectedDevice(WhichPic)) {
        Log(name + " is not for the correct CPU type");
        return false;
    }
    if (FPicUpdateUnfinished) {
        Log(name + " not programmed: the update of another PIC is unfinished");
        return false;
    }
    Log("Starting programming " + name);

    // An instrument that no longer works fully is being recovered: its record already says so.
    if (VeltraStatus == osFullyWorking &&
        !c.WriteUSBEepromUserArea(UpdateStatusNow(UpdateInProgress, uint8_t(WhichPic), WrittenByThisUtility),
                                  false)) {
        Log("Error writing USB eeprom");
        return false;
    }

    FPicUpdateUnfinished = true;
    // Channel A programs the SPI PICs: channel B must be closed first.
    c.CloseUSBConnection();
    VeltraStatus = osNotFound;
    // Every channel from here on is opened on the instrument this connection was made for, never on
    // whatever now stands at its place in a list.
    const std::string served = c.FDeviceName;
    const uint32_t servedLocation = c.FDeviceLocation;
    if (!FollowOpenedInstrument()) EndAsUnplugged();
    if (!c.ProgramDevice(false, false)) return false;
    Log(name + " programmed OK");
    c.CloseUSBConnection();

    std::exception_ptr resetError;
    try {
        // Gone, it has nothing to reset: the reconnection below ends the operation.
        if (!UnplugEvent && FollowOpenedInstrument()) {
            c.ResetAllPics();
            if (WhichPic == MainPic) WaitWithElapsedTime(MainPicRestartSeconds, "Processor restart...");
            Log("Pics reset");
        }
    } catch (...) {
        // The PICs may be running all the same: the reconnection below finds out.
        resetError = std::current_exception();
    }

    // An unplug during programming or the restart wait stands even when an instrument is back at
    // that place: it may be another one, whose update-status record must not be touched.
    if (UnplugEvent || !FollowOpenedInstrument()) EndAsUnplugged();
    OpenDeviceConnection(int32_t(c.FDevicePortAIndex), int32_t(c.FDevicePortBIndex), served, servedLocation,
                         true);
    bool result = false;
    if (VeltraStatus == osFullyWorking) {
        result = TRNComms->WriteUSBEepromUserArea(UpdateStatusNow(UpdateCompleted, 0, 0), false);
        if (result)
            FPicUpdateUnfinished = false;
        else
            Log("Error writing USB eeprom");
    } else {
        Log("Device not in fully working status");
    }
    if (resetError) std::rethrow_exception(resetError);
    return result;
}

bool TVeltraCommsUtilityForm::FollowOpenedInstrument() {
    if (!TRNComms) return false;
    int32_t portA = -1, portB = -1;
    if (!FindInstrumentChannels(TRNComms->FDeviceName, TRNComms->FDeviceLocation, portA, portB)) return false;
    TRNComms->FDevicePortAIndex = uint32_t(portA);
    TRNComms->FDevicePortBIndex = uint32_t(portB);
    return true;
}

void TVeltraCommsUtilityForm::EndAsUnplugged() {
    Log("Veltra being updated is no longer connected");
    UnplugEvent = true;
    throw EEndRun{};
}
