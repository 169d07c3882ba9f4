// Stages 2, 4 and 5 of the update run: the keypad, main and database PICs, each reprogrammed with
// its embedded image when the version the run read at its start calls for it.
#include "BrammUtils.h"
#include "Clock.h"
#include "FirmwareVersionRules.h"
#include "VeltraCommsUtilityForm.h"

namespace {
constexpr uint32_t StageTextMs = 1500, StageCompleteMs = 3000;
constexpr const char* FailedEnding = " failed! ";
constexpr const char* ConnectionAdvice = "Please check connection and restart application.";

// Field N of a dotted version as a decimal number; false when it is not one.
bool VersionNumber(const std::string& Version, int N, int& Value) {
    const std::string field = ExtractField(Version, N, '.');
    if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos) return false;
    Value = std::stoi(field);
    return true;
}
}  // namespace

std::optional<bool> KeypadPicNeedsUpdate(const std::string& Version) {
    // Fields are read only as far as the decision needs them.
    int a = 0, b = 0, c = 0, d = 0;
    if (!VersionNumber(Version, 1, a)) return std::nullopt;
    if (a < 5) return true;
    if (a != 5) return false;
    if (!VersionNumber(Version, 2, b)) return std::nullopt;
    if (b != 0) return false;
    if (!VersionNumber(Version, 3, c)) return std::nullopt;
    if (c != 0) return false;
    if (!VersionNumber(Version, 4, d)) return std::nullopt;
    return d < 11;
}

bool MainPicNeedsUpdate(const std::string& Project) { return Project == "2.5.0.0"; }

std::optional<bool> DatabasePicNeedsUpdate(const std::string& Project, const std::string& DatabasePicVersion) {
    int p1 = 0;
    if (!VersionNumber(Project, 1, p1)) return std::nullopt;
    return (p1 == 2 && (DatabasePicVersion == "3.1.0.33" || DatabasePicVersion == "3.1.0.32")) ||
           (p1 == 1 && DatabasePicVersion == "3.0.2.20");
}

void TVeltraCommsUtilityForm::BeginFirmwareStage(const char* LogLine, int Stage) {
    Log(LogLine);
    View.SetLabel1("stage " + std::to_string(Stage) + " of 5...");
    View.SetLabel3("");
    View.SetProgress(0);
    View.ProcessMessages();
    Clock().SleepMs(StageTextMs);
}

void TVeltraCommsUtilityForm::RunFirmwareUpdate(int Stage, tWhichCPU Pic, const std::string& InstalledVersion,
                                                const char* LogName, const char* CompleteText) {
    Log(std::string(LogName) + " requires update");
    if (UnplugEvent) throw EEndRun{};
    if (UpdatePicFirmware(Pic, InstalledVersion)) {
        Log(std::string(LogName) + " updated");
        RecordStage(tStageOutcome::Done, std::string(LogName) + " updated");
        Show(CompleteText, StageCompleteMs);
    } else {
        Log(std::string(LogName) + " failed");
        RecordStage(tStageOutcome::Failed, std::string(LogName) + " failed");
        MessageBox(tMessageKind::Error,
                   "Veltra communications stage " + std::to_string(Stage) + " of 5" + FailedEnding + ConnectionAdvice);
        RequestClose();
    }
}

void TVeltraCommsUtilityForm::RunStage2(tUpdateRunValues& V) {
    BeginFirmwareStage("Beginning keypad pic check", 2);
    const auto needed = KeypadPicNeedsUpdate(V.KeypadPic);
    // An instrument that could not tell its keypad version is left alone rather than guessed at.
    if (!needed) Log("Keypad pic version not readable: '" + V.KeypadPic + "'");
    if (needed.value_or(false)) RunFirmwareUpdate(2, KeypadPic, "", "Keypad pic", "Stage 2 complete \xE2\x80\x93 Keypad pic updated.");
}

void TVeltraCommsUtilityForm::RunStage4(tUpdateRunValues& V) {
    BeginFirmwareStage("Beginning mainpic check", 4);
    if (MainPicNeedsUpdate(V.Project))
        RunFirmwareUpdate(4, MainPic, "", "main pic", "Stage 4 complete \xE2\x80\x93 Main pic updated.");
}

void TVeltraCommsUtilityForm::RunStage5(tUpdateRunValues& V) {
    BeginFirmwareStage("Beginning database check", 5);
    const auto needed = DatabasePicNeedsUpdate(V.Project, V.DatabasePic);
    if (!needed) Log("Project version not readable: '" + V.Project + "'");
    if (needed.value_or(false))
        RunFirmwareUpdate(5, DatabasePic, V.DatabasePic, "database pic",
                          "Stage 5 complete \xE2\x80\x93 Database pic updated.");
}
