// Stage 3 of the update run: the patient database. A fixed image set placed beside the program is
// uploaded; otherwise the database is checked and left alone, repaired, or, when it is corrupt,
// archived for the maker and initialised.
#include <filesystem>

#include "BrammUtils.h"
#include "BrammUtilsDesktop.h"
#include "Clock.h"
#include "LogTime.h"
#include "VeltraCommsUtilityForm.h"

namespace fs = std::filesystem;

namespace {
constexpr uint32_t StageTextMs = 1500, StageCompleteMs = 3000;
constexpr int HighestSoundPage = 16383, UnusedPage = 65535;

constexpr const char* StagePrefix = "Veltra communications stage 3 of 5";
constexpr const char* ContactAdvice = "Please contact Corvalen or your dealer for further advice.";
constexpr const char* ConnectionAdvice = "Please check connection and restart application.";

constexpr const char* CorruptPageQuestion =
    "DATA CORRUPTION ERROR DETECTED!\r\r\nBefore the database is formatted (which will ERASE all saved "
    "records on "
    "the device) you will be asked to select a file location to save the current corrupted database. Please "
    "send "
    "this downloaded zip file to Corvalen for data recovery.\r\r\nThe complete process will take between 10 "
    "and 15 "
    "minutes.";
constexpr const char* CorruptDatabaseQuestion =
    "DATA CORRUPTION(2) ERROR DETECTED!\r\r\nBefore the database is formatted (which will ERASE all saved "
    "records on "
    "the device) you will be asked to select a file location to save the current corrupted database. Please "
    "send "
    "this downloaded zip file to Corvalen for data recovery.\r\r\nThe complete process will take between 10 "
    "and 15 "
    "minutes.";

// A version field as a decimal number; anything else is a conversion error that ends the run.
int VersionField(const std::string& Version, int N) {
    const std::string field = ExtractField(Version, N, '.');
    if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("'" + field + "' is not a valid integer value");
    return std::stoi(field);
}

// Deletes a file however the scope is left.
struct tRemoveOnExit {
    std::string Path;
    ~tRemoveOnExit() {
        std::error_code ec;
        if (fs::exists(Path, ec)) fs::remove(Path, ec);
    }
};
}  // namespace

void TVeltraCommsUtilityForm::DatabaseStageFailure(const char* Ending, const char* Advice) {
    RecordStage(tStageOutcome::Failed, TrimText(Ending));
    MessageBox(tMessageKind::Error, std::string(StagePrefix) + Ending + Advice);
    RequestClose();
}

void TVeltraCommsUtilityForm::RunStage3(tUpdateRunValues& V) {
    Log("Beginning database check");
    Show("stage 3 of 5...", StageTextMs);
    FUploadingVelFiles = false;
    View.SetLabel3("");
    View.SetProgress(0);
    View.ProcessMessages();

    ChosenDir = ApplicationDir + "VELDBFiles_" + V.PcbId + "_" + V.Gsn + "_VELFIXED";
    const std::string zip = ChosenDir + ".zip";
    if (fs::exists(zip))
        RunFixedDatabaseUpload(zip);
    else
        RunDatabaseCheckAndRepair(V);
}

// Branch A: a fixed image set, made outside the program, written to the instrument.
void TVeltraCommsUtilityForm::RunFixedDatabaseUpload(const std::string& Zip) {
    const std::string folder = ChosenDir;
    std::error_code ec;
    fs::create_directory(folder, ec);
    struct tCleanUp {
        std::string Folder;
        ~tCleanUp() {
            std::error_code e;
            if (fs::is_directory(Folder, e)) (void)DeleteFolder(Folder);
        }
    } cleanUp{folder};

    // An archive with entries that would land outside the folder is refused whole, before anything
    // of it is written.
    const bool unpacked = UnzipArchive(Zip, folder);
    if (!fs::is_directory(folder, ec)) return;
    Log("Database files to upload found");
    FUploadingVelFiles = true;
    if (UnplugEvent) throw EEndRun{};
    if (!unpacked) Log("Database files archive refused: " + Zip);
    if (unpacked && UploadDatabaseFiles(folder)) {
        Log("Database files uploaded");
        RecordStage(tStageOutcome::Done, "fixed database uploaded");
        fs::remove(Zip, ec);
        Show("Database files upload complete.", StageCompleteMs);
    } else {
        Log("Database files failed to upload");
        DatabaseStageFailure(" failed during UPLOAD! ", ContactAdvice);
    }
}

// Branches B, C and D: the database on the instrument.
void TVeltraCommsUtilityForm::RunDatabaseCheckAndRepair(const tUpdateRunValues& V) {
    if (UnplugEvent) throw EEndRun{};
    const uint16_t patients = uint16_t(TRNComms->GetTotalNumberOfPatients());
    Log(std::to_string(patients) + " patients present on device");

    int page = 0;
    if (!CheckDatabaseEepromPage(page)) {
        Log("Error in reading db eeprom page");
        DatabaseStageFailure(" failed during READING OF EEPROM! ", ContactAdvice);
        return;
    }
    Log("database eeprom page number = " + std::to_string(page));

    if (page > HighestSoundPage && page != UnusedPage) {
        // Branch C: nothing to save when the instrument holds no patients.
        Log("database page number corrupted");
        ArchiveAndInitialise(V, CorruptPageQuestion, patients > 0);
        return;
    }
    if (patients == 0) return;

    // Branch D: check and repair a copy of the FRAM in the temporary folder.
    ChosenDir = IncludeTrailingPathDelimiter(GetTempFolder());
    // The copy downloaded here is the one to remove: an archive folder kept after a failed check
    // must keep its own FRAM image.
    const tRemoveOnExit framCopy{ChosenDir + "Cache_PIC.DAT"};
    if (UnplugEvent) throw EEndRun{};
    if (!DownloadDatabaseFiles(ChosenDir, false)) {
        Log("Download of FRAM failed");
        DatabaseStageFailure(" failed during DOWNLOAD of fram! ", ConnectionAdvice);
        return;
    }
    View.SetProgress(100);
    View.SetLabel3("Processing database...");
    View.ProcessMessages();
    Log("Starting database check function");

    int idChanges = 0, nameChanges = 0;
    if (!RepairDatabase(idChanges, nameChanges, ChosenDir)) {
        Log("Error occurred during database manipulation");
        ArchiveAndInitialise(V, CorruptDatabaseQuestion, true);
        return;
    }
    Log("Database check function completed");
    if (idChanges + nameChanges < 1) {
        Log("No database repair required");
        RecordStage(tStageOutcome::NothingToDo, "database checked, no repair required");
        Show("Stage 3 complete \xE2\x80\x93 No repair required.", StageCompleteMs);
        return;
    }

    if (UnplugEvent) throw EEndRun{};
    if (!UploadDatabaseFiles(ChosenDir)) {
        DatabaseStageFailure(" failed during UPLOAD! ", ContactAdvice);
        return;
    }

    if (UnplugEvent) throw EEndRun{};
    const std::string top = TRNComms->GetTopLevelVersion();
    Log("Top Level Version = " + top);
    const int f1 = VersionField(top, 1), f2 = VersionField(top, 2);
    if ((f1 == 1 && f2 >= 12) || (f1 == 2 && f2 >= 4) || (f1 == 3 && f2 >= 15)) Log("Starting reset CRC");
    try {
        if (TRNComms->ResetFramCrcCheck()) {
            Log("CRC reset ok");
        } else {
            Log("Reset CRC failed");
            DatabaseStageFailure(" failed during RESET! ", ContactAdvice);
        }
    } catch (...) {
        Log("Reset CRC failed on except");
    }
    RecordStage(tStageOutcome::Done, "database repaired");
    Show("Stage 3 complete \xE2\x80\x93 Database repaired.", StageCompleteMs);
}

// Saves the database into a dated archive in a folder the operator chooses, then formats it. The
// instrument is erased only once the archive has been checked to hold every downloaded file whole.
void TVeltraCommsUtilityForm::ArchiveAndInitialise(const tUpdateRunValues& V, const char* Question,
                                                   bool Download) {
    if (Download) {
        if (MessageBox(tMessageKind::Error, Question, tMessageButtons::OkCancel) != tMessageAnswer::Ok)
            throw EEndRun{};
        ChosenDir = GetDesktopFolder();
        const std::string chosen = View.ChooseFolder("Select a directory", ChosenDir);
        if (chosen.empty()) throw EEndRun{};
        ChosenDir = IncludeTrailingPathDelimiter(chosen) + "VELDBFiles_" + V.PcbId + "_" + V.Gsn + "_" +
                    LocalTimeText(std::time(nullptr), "%d%m%Y_%H%M%S");
        const std::string zip = ChosenDir + ".zip";

        bool downloaded = false, archived = false;
        if (CreateDatabaseFolder(ChosenDir)) {
            try {
                downloaded = DownloadDatabaseFiles(ChosenDir, true);
            } catch (...) {
                (void)ArchiveDatabaseFolder(zip, ChosenDir);
                throw;
            }
            if (downloaded) Log("Database files downloaded ok");
            archived = ArchiveDatabaseFolder(zip, ChosenDir);
        }
        if (!downloaded) {
            Log("Download of database files failed");
            DatabaseStageFailure(" failed during DOWNLOAD of database files! ", ContactAdvice);
            return;
        }
        if (!archived) {
            Log("Database not initialised, its archive is not complete");
            DatabaseStageFailure(" failed during DOWNLOAD of database files! ", ContactAdvice);
            return;
        }
        RecordArchive(zip);
    }
    if (ConfirmDatabaseErase && !ConfirmDatabaseErase(FOperation.Archive)) {
        Log("Database not initialised: the erase was not confirmed");
        RecordStage(tStageOutcome::Stopped, "database corrupt, not initialised: the erase was not confirmed");
        throw EEndRun{};
    }

    TRNComms->SetOnTRNCommsProgressEvent(
        [this](void* Sender, int Value) { DatabaseProgressEvent(Sender, Value); });
    (void)TRNComms->IsInitialised();
    (void)TRNComms->IsInitialised();
    if (TRNComms->DoInitialise()) {
        Log("Database initialisation complete");
        RecordStage(tStageOutcome::Done, Download ? "database archived and initialised" : "database initialised");
        Show("Stage 3 complete \xE2\x80\x93 Database cleaned.", StageCompleteMs);
    } else {
        Log("Database initialisation failed");
        DatabaseStageFailure(" failed during INITIALISE of database! ", ContactAdvice);
    }
}
