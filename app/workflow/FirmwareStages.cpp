// Stages 2, 4 and 5 of the update run: the keypad, main and database PICs, each reprogrammed with
// its embedded image when the version the run read at its start calls for it.
#include "Clock.h"
#include "FirmwareVersionRules.h"
#include "VeltraCommsUtilityForm.h"
#include "VersionText.h"

namespace {
// StageTextMs is the pause after a stage heading is drawn, before its check starts;
// StageCompleteMs is how long a stage's completion text stays up.
constexpr uint32_t StageTextMs = 1500, StageCompleteMs = 3000;
constexpr const char* FailedEnding = " failed! ";
constexpr const char* ConnectionAdvice = "Please check connection and restart application.";

// Field N of a dotted version as a decimal number; false when it is not one.
bool VersionNumber(const std::string& Version, int N, int& Value) {
    // When the field is missing or not decimal, Value is left as it was, so callers keep their
    // zero defaults.
    const auto field = VersionField(Version, N);
    if (field) Value = *field;
    return field.has_value();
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

bool MainPicNeedsUpdate(const std::string& Project) {
    return Project == "2.5.0.0";
}

bool IsDottedDecimal(const std::string& Version) {
    if (Version.empty()) return false;
    // Each run of characters between dots must be non-empty digits. So "2..5", ".5" and "5." fail
    // at their empty field, and "2.5a" fails at its letter.
    for (size_t at = 0;;) {
        const size_t dot = Version.find('.', at);
        const std::string field = Version.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return false;
        if (dot == std::string::npos) return true;
        at = dot + 1;
    }
}

const char* UnreadableStageVersion(const std::string& KeypadPicVersion, const std::string& Project,
                                   const std::string& DatabasePicVersion) {
    // Applying ! to an optional is true only when it is empty, so a readable "no update" still
    // passes. IsDottedDecimal goes first because the rules stop reading early and would accept
    // "6.x".
    if (!IsDottedDecimal(KeypadPicVersion) || !KeypadPicNeedsUpdate(KeypadPicVersion)) return "keypad pic";
    if (!IsDottedDecimal(Project) || !DatabasePicNeedsUpdate(Project, DatabasePicVersion)) return "project";
    return nullptr;
}

std::optional<bool> TopLevelChecksFramCrc(const std::string& TopLevelVersion) {
    // The second field is read only in the lines that have a threshold.
    constexpr struct { int Line, From; } thresholds[] = {{1, 12}, {2, 4}, {3, 15}};
    int line = 0, minor = 0;
    // Example: "2.3" compares minor 3 against From 4 and gives false, and "1.12" gives true. "4.7"
    // matches no line and gives false without its second field being read.
    if (!VersionNumber(TopLevelVersion, 1, line)) return std::nullopt;
    for (const auto& t : thresholds) {
        if (t.Line != line) continue;
        if (!VersionNumber(TopLevelVersion, 2, minor)) return std::nullopt;
        return minor >= t.From;
    }
    return false;
}

std::optional<bool> DatabasePicNeedsUpdate(const std::string& Project,
                                           const std::string& DatabasePicVersion) {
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
    // The pause keeps the stage heading on screen before the check's work begins.
    Clock().SleepMs(StageTextMs);
}

void TVeltraCommsUtilityForm::RunFirmwareUpdate(int Stage, tWhichCPU Pic, const std::string& InstalledVersion,
                                                const char* LogName, const char* CompleteText,
                                                const std::string& FromVersion) {
    Log(std::string(LogName) + " requires update");
    // An unplug already seen ends the run by exception before any image is loaded or written.
    if (UnplugEvent) throw EEndRun{};
    if (UpdatePicFirmware(Pic, InstalledVersion)) {
        Log(std::string(LogName) + " updated");
        StageDone(tStageOutcome::Done,
                  "updated from " + FromVersion + " to " + (TRNComms ? TRNComms->HexFileVersion() : ""));
        Show(CompleteText, StageCompleteMs);
    } else {
        Log(std::string(LogName) + " failed");
        StageDone(tStageOutcome::Failed, "failed");
        // For stage 4 this reads "Veltra communications stage 4 of 5 failed! Please check
        // connection and restart application."
        MessageBox(tMessageKind::Error, "Veltra communications stage " + std::to_string(Stage) + " of 5" +
                                            FailedEnding + ConnectionAdvice);
        // This only sets the flag: later message boxes answer Cancel without showing, and the
        // window closes when CloseIfRequested runs.
        RequestClose();
    }
}

void TVeltraCommsUtilityForm::RunStage2(tUpdateRunValues& V) {
    BeginFirmwareStage("Beginning keypad pic check", 2);
    const auto needed = KeypadPicNeedsUpdate(V.KeypadPic);
    // The run ends before the stages on a version it cannot read; should one come here all the same,
    // it is left alone rather than guessed at.
    if (!needed) Log("Keypad pic version not readable: '" + V.KeypadPic + "'");
    if (!needed)
        return StageDone(tStageOutcome::Failed, "not done, the keypad pic version could not be read");
    // Keypad and main images do not depend on the installed version, so "" is passed. Stage 5
    // passes its database version because that version picks the image.
    if (*needed)
        RunFirmwareUpdate(2, KeypadPic, "", "Keypad pic", "Stage 2 complete \xE2\x80\x93 Keypad pic updated.",
                          V.KeypadPic);
    else
        StageDone(tStageOutcome::NothingToDo, "nothing needed, keypad pic " + V.KeypadPic);
}

void TVeltraCommsUtilityForm::RunStage4(tUpdateRunValues& V) {
    BeginFirmwareStage("Beginning mainpic check", 4);
    // MainPicNeedsUpdate cannot be unreadable, so this stage has no failed-read branch, unlike
    // stages 2 and 5.
    if (MainPicNeedsUpdate(V.Project))
        RunFirmwareUpdate(4, MainPic, "", "main pic", "Stage 4 complete \xE2\x80\x93 Main pic updated.",
                          V.MainPic);
    else
        StageDone(tStageOutcome::NothingToDo, "nothing needed, project " + V.Project);
}

void TVeltraCommsUtilityForm::RunStage5(tUpdateRunValues& V) {
    BeginFirmwareStage("Beginning database check", 5);
    const auto needed = DatabasePicNeedsUpdate(V.Project, V.DatabasePic);
    if (!needed) Log("Project version not readable: '" + V.Project + "'");
    if (!needed) return StageDone(tStageOutcome::Failed, "not done, the project version could not be read");
    if (*needed)
        RunFirmwareUpdate(5, DatabasePic, V.DatabasePic, "database pic",
                          "Stage 5 complete \xE2\x80\x93 Database pic updated.", V.DatabasePic);
    else
        StageDone(tStageOutcome::NothingToDo, "nothing needed, database pic " + V.DatabasePic);
}
