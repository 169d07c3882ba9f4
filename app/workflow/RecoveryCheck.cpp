// Finishing an update that an earlier run of this utility left half done: the update-status record
// in the USB chip names the PIC whose programming was cut off, and that PIC is programmed again
// before anything else is done with the instrument.
#include "VeltraCommsUtilityForm.h"
#include "VersionText.h"

namespace {
constexpr const char* OtherUtilityMessage =
    "This Veltra appears to have previously failed an update in another utility. Please contact Corvalen or your nearest dealer for advice.";
constexpr const char* ReattemptFailedMessage =
    "Veltra reattempt failed! Please check connection and restart application. Contact Corvalen or your nearest dealer if this error persists.";

struct tRecoveryTarget {
    uint8_t PicThatFailed;
    const char* Name;
    tWhichCPU Pic;
};
constexpr tRecoveryTarget RecoveryTargets[] = {
    {MainPic, "Main pic", MainPic},
    {DatabasePic, "Database pic", DatabasePic},
    {KeypadPic, "Keypad pic", KeypadPic},
};

// The database PIC version that makes the update step choose the image the cut-off update used:
// instruments of project 2 carry the 3.1 database firmware, the others the 3.0 one. The record's
// version is rebuilt from its bytes, so its first field is always a number.
std::string DatabasePicVersionFor(const std::string& TopLevelVersion) {
    return VersionField(TopLevelVersion, 1) == 2 ? "3.1.0.33" : "3.0.2.20";
}
}  // namespace

void TVeltraCommsUtilityForm::RunRecoveryCheck(bool NoSignOn) {
    tCustomUserData_Readable record;
    (void)TRNComms->ReadUSBEepromUserArea(record);  // a failed read leaves the record cleared

    if (record.UpdateStatus != UpdateInProgress) {
        if (NoSignOn) {
            MessageBox(tMessageKind::Error, ConnectionProblemMessage);
            RequestClose();
        }
        return;
    }
    if (record.SoftwareType != WrittenByThisUtility) {
        MessageBox(tMessageKind::Error, OtherUtilityMessage);
        RequestClose();
        return;
    }
    const tRecoveryTarget* target = nullptr;
    for (const auto& t : RecoveryTargets)
        if (t.PicThatFailed == record.PicThatFailed) target = &t;
    if (!target) return;
    const std::string version =
        target->Pic == DatabasePic ? DatabasePicVersionFor(record.TopLevelVersion_Str) : "";

    // Inside a run "DO NOT DISCONNECT" was shown before and stays shown: the run goes on to program
    // and restart PICs after this.
    struct tRestoreLabel2 {
        TVeltraCommsUtilityForm& Form;
        bool WasShown;
        ~tRestoreLabel2() { Form.ShowDoNotDisconnect(WasShown); }
    } restoreLabel2{*this, FDoNotDisconnectShown};
    View.SetLabel1("Correcting previous update errors...");
    ShowDoNotDisconnect(true);
    View.ProcessMessages();
    Log("Correcting previous firmware update errors, Version = " + record.TopLevelVersion_Str);

    RecordRecoveryStart(record.PCBID_Str, record.TopLevelVersion_Str, target->Name);
    bool updated = false;
    try {
        updated = UpdatePicFirmware(target->Pic, version);
    } catch (...) {
        // The instrument left or the link broke: the history's row must not stay "interrupted"
        // as if this program had been killed.
        RecordRecoveryEnd(false);
        throw;
    }
    if (updated) {
        Log(std::string(target->Name) + " updated");
        RecordRecoveryEnd(true);
    } else {
        Log(std::string(target->Name) + " failed");
        RecordRecoveryEnd(false);
        MessageBox(tMessageKind::Error, ReattemptFailedMessage);
        RequestClose();
    }
}
