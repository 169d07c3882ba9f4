// Stage 3 of the update run: the patient database. A fixed image set placed beside the program is
// uploaded; otherwise the database is checked and left alone, repaired, or, when it is corrupt,
// archived for the maker and initialised.
#include <filesystem>

#include "BrammUtils.h"
#include "BrammUtilsDesktop.h"
#include "Clock.h"
#include "DatabaseRecords.h"
#include "FirmwareVersionRules.h"
#include "PrivateTemporaryFile.h"
#include "VeltraCommsUtilityForm.h"

namespace fs = std::filesystem;

namespace {
constexpr uint32_t StageTextMs = 1500, StageCompleteMs = 3000;

constexpr const char* StagePrefix = "Veltra communications stage 3 of 5";
constexpr const char* ContactAdvice = "Please contact Corvalen or your dealer for further advice.";
constexpr const char* ConnectionAdvice = "Please check connection and restart application.";

// The question asked before a corrupt database is archived and formatted. The two checks that find
// the corruption ask the same question and differ only in the mark after "CORRUPTION", which tells
// support which of them found it: none for the EEPROM page, "(2)" for the records the repair gave
// up on.
constexpr const char* CorruptPageMark = "";
constexpr const char* CorruptDatabaseMark = "(2)";
std::string CorruptionQuestion(const char* Mark) {
    return std::string("DATA CORRUPTION") + Mark +
           " ERROR DETECTED!\r\r\nBefore the database is formatted (which will ERASE all saved records on the device) you will be asked to select a file location to save the current corrupted database. Please send this downloaded zip file to Corvalen for data recovery.\r\r\nThe complete process will take between 10 and 15 minutes.";
}

}  // namespace

void TVeltraCommsUtilityForm::DatabaseStageFailure(const char* Ending, const char* Advice) {
    // " failed during UPLOAD! " says in the stage's line at the end of the run where it failed.
    std::string where = TrimText(Ending);
    if (!where.empty() && where.back() == '!') where.pop_back();
    StageDone(tStageOutcome::Failed, where);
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

    ChosenDir = FixedDatabaseDir + "VELDBFiles_" + V.PcbId + "_" + V.Gsn + "_VELFIXED";
    const std::string zip = ChosenDir + ".zip";
    std::error_code ec;
    if (fs::is_regular_file(zip, ec)) {
        RunFixedDatabaseUpload(zip);
        return;
    }
    // A folder (or anything else) of that name is no archive: the database is checked as usual.
    if (fs::exists(fs::symlink_status(zip, ec))) Log("Not a fixed-database archive, left alone: " + zip);
    RunDatabaseCheckAndRepair(V);
}

// Branch A: a fixed image set, made outside the program, written to the instrument.
void TVeltraCommsUtilityForm::RunFixedDatabaseUpload(const std::string& Zip) {
    const std::string folder = ChosenDir;
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        // Without the folder nothing can be unpacked; ending quietly would skip the database check.
        Log("Database files folder could not be created: " + folder + ": " +
            (ec ? ec.message() : std::string("it is not a folder")));
        Log("Database files failed to upload");
        DatabaseStageFailure(" failed during UPLOAD! ", ContactAdvice);
        return;
    }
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
    Log("Database files to upload found");
    FUploadingVelFiles = true;
    if (UnplugEvent) throw EEndRun{};
    if (!unpacked) Log("Database files archive refused: " + Zip);
    if (unpacked && UploadDatabaseFiles(folder)) {
        Log("Database files uploaded");
        StageDone(tStageOutcome::Done, "fixed database uploaded");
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

    if (page > HighestFlashPage && page != UnusedEepromPage) {
        // Branch C: nothing to save when the instrument holds no patients.
        Log("database page number corrupted");
        ArchiveAndInitialise(V, CorruptionQuestion(CorruptPageMark), patients > 0);
        return;
    }
    if (patients == 0) return;

    // Branch D: check and repair a copy of the FRAM. The copy holds patients' names and IDs, and it
    // is what goes back to the instrument: it lies in a temporary folder of this program's own,
    // never in the shared one, where another user could read it or plant a changed image. The
    // folder and the copy go however the branch is left; an archive folder kept after a failed
    // check keeps its own FRAM image.
    const tPrivateTemporaryFolder framFolder;
    if (!framFolder.Made()) {
        Log("Database FRAM copy not made: " + framFolder.Problem);
        Log("Download of FRAM failed");
        DatabaseStageFailure(" failed during DOWNLOAD of fram! ", ConnectionAdvice);
        return;
    }
    ChosenDir = framFolder.Path;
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
        ArchiveAndInitialise(V, CorruptionQuestion(CorruptDatabaseMark), true);
        return;
    }
    Log("Database check function completed");
    if (idChanges + nameChanges < 1) {
        Log("No database repair required");
        StageDone(tStageOutcome::NothingToDo, "nothing needed, no repair required");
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
    // The FRAM has been written: its CRC check is reset whatever this version says, which decides
    // only the log line.
    const auto checksCrc = TopLevelChecksFramCrc(top);
    if (!checksCrc) Log("Top level version not readable: '" + top + "'");
    if (checksCrc.value_or(false)) Log("Starting reset CRC");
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
    StageDone(tStageOutcome::Done, "repaired");
    Show("Stage 3 complete \xE2\x80\x93 Database repaired.", StageCompleteMs);
}

// Saves the database into a dated archive in a folder the operator chooses, then formats it. The
// instrument is erased only once the archive has been checked to hold every downloaded file whole.
void TVeltraCommsUtilityForm::ArchiveAndInitialise(const tUpdateRunValues& V, const std::string& Question,
                                                   bool Download) {
    if (Download) {
        if (MessageBox(tMessageKind::Error, Question, tMessageButtons::OkCancel) != tMessageAnswer::Ok)
            throw EEndRun{};
        ChosenDir = GetDesktopFolder();
        const std::string chosen = View.ChooseFolder("Select a directory", ChosenDir);
        if (chosen.empty()) throw EEndRun{};
        const tArchivedDownload saved =
            DownloadAndArchiveDatabase(chosen, V.PcbId, V.Gsn, "Database files downloaded ok");
        if (!saved.Downloaded) {
            Log("Download of database files failed");
            DatabaseStageFailure(" failed during DOWNLOAD of database files! ", ContactAdvice);
            return;
        }
        if (!saved.Archived) {
            Log("Database not initialised, its archive is not complete");
            DatabaseStageFailure(" failed during DOWNLOAD of database files! ", ContactAdvice);
            return;
        }
    }
    if (ConfirmDatabaseErase && !ConfirmDatabaseErase(FOperation.Archive)) {
        Log("Database not initialised: the erase was not confirmed");
        StageDone(tStageOutcome::Stopped, "corrupt, not initialised: the erase was not confirmed");
        throw EEndRun{};
    }

    TRNComms->SetOnTRNCommsProgressEvent(
        [this](void* Sender, int Value) { DatabaseProgressEvent(Sender, Value); });
    (void)TRNComms->IsInitialised();
    (void)TRNComms->IsInitialised();
    if (TRNComms->DoInitialise()) {
        Log("Database initialisation complete");
        // Nothing is archived of a database that holds no patients.
        StageDone(tStageOutcome::Done,
                  Download ? "archived and initialised" : "initialised, it held no patients to archive");
        Show("Stage 3 complete \xE2\x80\x93 Database cleaned.", StageCompleteMs);
    } else {
        Log("Database initialisation failed");
        DatabaseStageFailure(" failed during INITIALISE of database! ", ContactAdvice);
    }
}
