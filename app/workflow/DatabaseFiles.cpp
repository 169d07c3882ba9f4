// The instrument's database as a set of image files in one folder and as one zip archive of that
// folder: moving a whole set between a folder and the instrument, archiving a folder without ever
// losing its only copy, and the "Download Files" button that saves the database for support.
#include <filesystem>
#include <ios>

#include "BrammUtils.h"
#include "BrammUtilsDesktop.h"
#include "DatabaseImageSet.h"
#include "DatabaseRecords.h"
#include "LogTime.h"
#include "VeltraCommsUtilityForm.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* EepromFile = DatabaseEepromFileName;
constexpr const char* FramFile = DatabaseFramFileName;
constexpr const char* FlashFile = DatabaseFlashFileName;

constexpr const char* DownloadQuestion =
    "Only continue if you have been instructed to do so by technical support. This process will take "
    "approximately "
    "10 minutes. Press OK to continue.";
constexpr const char* DownloadDoneText =
    "Database files have been downloaded successfully and saved to the chosen directory. Please Disconnect "
    "your "
    "Veltra.";
constexpr const char* DownloadFailedMessage =
    "Error in downloading files, please retry. If this error persists then contact Corvalen or your closest "
    "dealer "
    "for further advice.";

std::string NameDate() {
    return LocalTimeText(std::time(nullptr), "%d%m%Y_%H%M%S");
}

// Why an archive could not be written, as far as the disk tells.
std::string ArchiveWriteProblem(const std::string& Zip, const std::string& Folder, const std::string& Why) {
    std::error_code ec;
    uintmax_t needed = 0;
    for (fs::recursive_directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) needed += it->file_size(ec);
    const fs::space_info space = fs::space(fs::path(Zip).parent_path(), ec);
    if (!ec && space.available < needed)
        return "the archive " + Zip + " could not be written: the disk is full";
    return "the archive " + Zip + " could not be written" + (Why.empty() ? "" : ": " + Why);
}
}  // namespace

bool TVeltraCommsUtilityForm::DownloadDatabaseFiles(const std::string& FolderIn, bool AllFiles) {
    const std::string Folder = IncludeTrailingPathDelimiter(FolderIn);
    FDatabaseFileProblem.clear();
    if (!TRNComms) return false;
    TRNComms->SetOnTRNCommsProgressEvent(
        [this](void* Sender, int Value) { DatabaseProgressEvent(Sender, Value); });
    try {
        if (AllFiles) {
            if (UnplugEvent) return false;
            std::error_code ec;
            fs::copy_file(LogFileName(), Folder + "VeltraUtility_3_" + NameDate() + ".log",
                          fs::copy_options::overwrite_existing, ec);
            if (UnplugEvent || !TRNComms->DownloadDatabaseEeprom(Folder + EepromFile)) return false;
            Log("Database EEPROM downloaded");
            if (UnplugEvent || !TRNComms->DownloadDatabaseFRAM(Folder + FramFile)) return false;
            Log("Database FRAM downloaded");
            if (UnplugEvent || !TRNComms->DownloadDatabaseFlash(Folder + FlashFile)) return false;
            Log("Database FLASH downloaded");
            return true;
        }
        if (UnplugEvent || !TRNComms->DownloadDatabaseFRAM(Folder + FramFile)) return false;
        Log("Database FRAM downloaded");
        return true;
    } catch (const std::ios_base::failure& e) {
        // A full disk or a folder that cannot be written: the operator hears which folder and why.
        FDatabaseFileProblem = e.what();
        Log("Database files could not be written to " + Folder + ": " + FDatabaseFileProblem);
        MessageBox(tMessageKind::Error, "The database files could not be saved in the folder " + Folder +
                                            " (" + FDatabaseFileProblem + ").");
        return false;
    }
}

bool TVeltraCommsUtilityForm::UploadDatabaseFiles(const std::string& FolderIn) {
    const std::string Folder = IncludeTrailingPathDelimiter(FolderIn);
    FDatabaseFileProblem.clear();
    if (!TRNComms) return false;
    TRNComms->SetOnTRNCommsProgressEvent(
        [this](void* Sender, int Value) { DatabaseProgressEvent(Sender, Value); });
    try {
        if (FUploadingVelFiles) {
            // A set that is incomplete or of the wrong sizes would leave the instrument with a
            // database of mixed parts: refuse it before the first image goes out.
            if (const std::string problem = DatabaseImageSetProblem(Folder); !problem.empty()) {
                FDatabaseFileProblem = problem;
                Log("Database files to upload refused: " + problem);
                return false;
            }
            if (UnplugEvent || !TRNComms->UploadDatabaseEeprom(Folder + EepromFile)) return false;
            Log("Database EEPROM uploaded");
            if (UnplugEvent || !TRNComms->UploadDatabaseFRAM(Folder + FramFile)) return false;
            Log("Database FRAM uploaded");
            if (UnplugEvent || !TRNComms->UploadDatabaseFlash(Folder + FlashFile)) return false;
            Log("Database FLASH uploaded");
            return true;
        }
        if (UnplugEvent || !TRNComms->UploadDatabaseFRAM(Folder + FramFile)) return false;
        Log("Database FRAM uploaded");
        return true;
    } catch (const std::ios_base::failure& e) {
        FDatabaseFileProblem = e.what();
        Log("Database files could not be read from " + Folder + ": " + FDatabaseFileProblem);
        return false;
    }
}

bool TVeltraCommsUtilityForm::CreateDatabaseFolder(const std::string& Folder) {
    std::error_code ec;
    fs::create_directory(Folder, ec);
    if (!ec && fs::is_directory(Folder)) return true;
    FDatabaseFileProblem = ec ? ec.message() : "it is not a folder";
    Log("Database folder could not be created: " + Folder + ": " + FDatabaseFileProblem);
    MessageBox(tMessageKind::Error, "The database files cannot be saved in the folder " + Folder + " (" +
                                        FDatabaseFileProblem + ").");
    return false;
}

bool TVeltraCommsUtilityForm::ArchiveDatabaseFolder(const std::string& Zip, const std::string& Folder) {
    std::string problem, why;
    if (!fs::is_directory(Folder)) {
        // Nothing is left to archive or to keep: the operator must hear that the copy is gone.
        Log("Database archive check failed: the folder " + Folder + " is gone");
        MessageBox(tMessageKind::Error, "The database files could not be archived: the folder " + Folder +
                                            " is gone.");
        return false;
    }
    if (!ZipFolder(Zip, Folder, why))
        problem = ArchiveWriteProblem(Zip, Folder, why);
    else if (!ArchiveMatchesFolder(Zip, Folder, problem))
        problem = problem.empty() ? "the archive " + Zip + " does not match its folder" : problem;
    if (problem.empty()) {
        if (!DeleteFolder(Folder)) Log("Database folder kept, it could not be moved to the trash: " + Folder);
        return true;
    }
    // An archive that does not hold every file must not pass for a finished one; the folder is the copy.
    std::error_code ec;
    fs::remove(Zip, ec);
    Log("Database archive check failed: " + problem);
    MessageBox(tMessageKind::Error, "The database files could not be archived safely (" + problem +
                                        "). They have been kept in the folder " + Folder + ".");
    return false;
}

void TVeltraCommsUtilityForm::DownloadFilesForSupport() {
    if (ProcessBusy || OperationInProgress()) return;
    ProcessBusy = true;
    FDownloadInProgress = true;
    bool folderChosen = false, succeeded = false;
    FLastDownloadArchive.clear();

    // Step 9 of the handler: runs however the download ends.
    auto finish = [&] {
        if (!UnplugEvent && (!folderChosen || !succeeded)) {
            View.SetLabel1("Veltra Connected. Please press the start button below.");
            EnableButtons();
            ProcessBusy = false;
            View.SetProgress(0);
        }
        View.SetLabel3("");
        View.SetLabel2Visible(false);
        View.SetBusyCursor(false);
        View.ProcessMessages();
        FDownloadInProgress = false;
    };

    try {
        View.SetLabel3("");
        View.SetProgress(0);
        LocationOfCurrentConnection = CurrentConnectionList.GetLocation(ThisDeviceIndex);
        Log("Manual download of database files started");
        View.SetLabel1("Downloading Database Files...");
        View.SetLabel2Visible(true);
        View.ProcessMessages();
        DisableButtons();

        if (MessageBox(tMessageKind::Confirm, DownloadQuestion, tMessageButtons::OkCancel) ==
            tMessageAnswer::Ok) {
            ChosenDir = GetDesktopFolder();
            const std::string chosen = View.ChooseFolder("Select a directory", ChosenDir);
            if (!chosen.empty()) {
                ChosenDir = chosen;
                folderChosen = true;
                View.SetBusyCursor(true);
                OpenDeviceConnection(CurrentConnectionList.GetPortAIndex(ThisDeviceIndex),
                                     CurrentConnectionList.GetPortBIndex(ThisDeviceIndex),
                                     CurrentConnectionList.GetName(ThisDeviceIndex),
                                     CurrentConnectionList.GetLocation(ThisDeviceIndex), false);
                try {
                    if (VeltraStatus == osFullyWorking) {
                        std::string gsn = TRNComms->GetGSN();
                        if (gsn.empty()) gsn = "GSN";
                        Log("Veltra GSN = " + gsn);
                        std::string pcbid = TRNComms->GetPCBID();
                        if (pcbid.empty()) pcbid = "00000000";
                        Log("Veltra PCB ID = " + pcbid);
                        RecordDownloadStart(gsn, pcbid);
                        ChosenDir = IncludeTrailingPathDelimiter(ChosenDir) + "VELDBFiles_" + pcbid + "_" +
                                    gsn + "_" + NameDate();
                        const std::string zip = ChosenDir + ".zip";
                        if (CreateDatabaseFolder(ChosenDir)) {
                            bool downloaded = false;
                            try {
                                downloaded = DownloadDatabaseFiles(ChosenDir, true);
                            } catch (...) {
                                (void)ArchiveDatabaseFolder(zip, ChosenDir);
                                throw;
                            }
                            const bool archived = ArchiveDatabaseFolder(zip, ChosenDir);
                            succeeded = downloaded && archived;
                            if (succeeded) FLastDownloadArchive = zip;
                        }
                    }
                } catch (...) {
                    CloseDeviceConnection();
                    throw;
                }
                CloseDeviceConnection();
                RecordDownloadEnd(succeeded, FLastDownloadArchive);
                if (succeeded) {
                    Log("Database files download complete");
                    View.SetLabel1(DownloadDoneText);
                    View.ProcessMessages();
                } else {
                    Log("Database files download failed");
                    MessageBox(tMessageKind::Error, DownloadFailedMessage);
                }
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}
