// The instrument's database as a set of image files in one folder and as one zip archive of that
// folder: moving a whole set between a folder and the instrument, archiving a folder without ever
// losing its only copy, and the "Download Files" button that saves the database for support.
#include <filesystem>
#include <ios>

#include "BrammUtils.h"
#include "BrammUtilsDesktop.h"
#include "DatabaseArchive.h"
#include "DatabaseImageSet.h"
#include "DatabaseRecords.h"
#include "LogTime.h"
#include "VeltraCommsUtilityForm.h"

namespace fs = std::filesystem;

namespace {
// The database's three memories: each one's image file, the operations that fetch it from the
// instrument and write it back, and its name in the log. A whole set moves in this order.
struct tDatabaseImage {
    const char* FileName;
    bool (tTRNComms::*Download)(const std::string& filepath);
    bool (tTRNComms::*Upload)(const std::string& filepath);
    const char* LogName;
};
constexpr tDatabaseImage DatabaseImages[] = {
    {DatabaseEepromFileName, &tTRNComms::DownloadDatabaseEeprom, &tTRNComms::UploadDatabaseEeprom, "EEPROM"},
    {DatabaseFramFileName, &tTRNComms::DownloadDatabaseFRAM, &tTRNComms::UploadDatabaseFRAM, "FRAM"},
    {DatabaseFlashFileName, &tTRNComms::DownloadDatabaseFlash, &tTRNComms::UploadDatabaseFlash, "FLASH"},
};
// The patients' records: the one image moved on its own.
constexpr const tDatabaseImage& FramImage = DatabaseImages[1];

constexpr const char* DownloadQuestion =
    "Only continue if you have been instructed to do so by technical support. This process will take approximately 10 minutes. Press OK to continue.";
constexpr const char* DownloadDoneText =
    "Database files have been downloaded successfully and saved to the chosen directory. Please Disconnect your Veltra.";
constexpr const char* IncompleteArchiveMessage =
    "The download of the database files was cut off. The files that arrived are kept for support in the incomplete archive ";
constexpr const char* DownloadFailedMessage =
    "Error in downloading files, please retry. If this error persists then contact Corvalen or your closest dealer for further advice.";

std::string NameDate() {
    return LocalTimeText(std::time(nullptr), "%d%m%Y_%H%M%S");
}

}  // namespace

bool TVeltraCommsUtilityForm::DownloadDatabaseFiles(const std::string& FolderIn, bool AllFiles) {
    const std::string Folder = IncludeTrailingPathDelimiter(FolderIn);
    FDatabaseFileProblem.clear();
    FDownloadedImages.clear();
    // Each image as it was written, for the archive check: what lies in the folder later may differ.
    auto download = [&](const tDatabaseImage& Image) {
        if (UnplugEvent || !((*TRNComms).*Image.Download)(Folder + Image.FileName)) return false;
        FDownloadedImages.push_back({Image.FileName, FileSizeByName(Folder + Image.FileName)});
        Log(std::string("Database ") + Image.LogName + " downloaded");
        return true;
    };
    if (!TRNComms) return false;
    TRNComms->SetOnTRNCommsProgressEvent(
        [this](void* Sender, int Value) { DatabaseProgressEvent(Sender, Value); });
    try {
        if (AllFiles) {
            if (UnplugEvent) return false;
            std::error_code ec;
            fs::copy_file(LogFileName(), Folder + "VeltraUtility_3_" + NameDate() + ".log",
                          fs::copy_options::overwrite_existing, ec);
            for (const tDatabaseImage& image : DatabaseImages)
                if (!download(image)) return false;
            return true;
        }
        return download(FramImage);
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
    auto upload = [&](const tDatabaseImage& Image) {
        if (UnplugEvent || !((*TRNComms).*Image.Upload)(Folder + Image.FileName)) return false;
        Log(std::string("Database ") + Image.LogName + " uploaded");
        return true;
    };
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
            for (const tDatabaseImage& image : DatabaseImages)
                if (!upload(image)) return false;
            return true;
        }
        return upload(FramImage);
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

bool TVeltraCommsUtilityForm::ArchiveDatabaseFolder(const std::string& Zip, const std::string& Folder,
                                                    bool Whole) {
    const tDatabaseArchiveResult result = ArchiveCheckedDatabaseFolder(Zip, Folder, FDownloadedImages);
    if (result.Archived) {
        // Support will ask where it is: the full path goes into the log.
        Log((Whole ? "Database archive made: " : "Incomplete database archive made: ") + Zip);
        if (!result.FolderTrashed) Log("Database folder kept, it could not be moved to the trash: " + Folder);
        return true;
    }
    if (result.FolderGone) {
        // Nothing is left to archive or to keep: the operator must hear that the copy is gone.
        Log("Database archive check failed: the folder " + Folder + " is gone");
        MessageBox(tMessageKind::Error,
                   "The database files could not be archived: the folder " + Folder + " is gone.");
        return false;
    }
    Log("Database archive check failed: " + result.Problem);
    MessageBox(tMessageKind::Error, "The database files could not be archived safely (" + result.Problem +
                                        "). They have been kept in the folder " + Folder + ".");
    return false;
}

bool TVeltraCommsUtilityForm::ArchiveDownloadFolder(const std::string& Folder, bool Whole) {
    // What arrived of a download that was cut off is kept for support, under a name that can never
    // pass for a whole database.
    const std::string zip = Folder + (Whole ? ".zip" : "_INCOMPLETE.zip");
    if (!ArchiveDatabaseFolder(zip, Folder, Whole)) return false;
    RecordArchive(zip);
    if (!Whole) MessageBox(tMessageKind::Error, IncompleteArchiveMessage + zip + ".");
    return true;
}

TVeltraCommsUtilityForm::tArchivedDownload TVeltraCommsUtilityForm::DownloadAndArchiveDatabase(
    const std::string& Parent, const std::string& PcbId, const std::string& Gsn,
    const char* LogWhenDownloaded) {
    ChosenDir = IncludeTrailingPathDelimiter(Parent) + "VELDBFiles_" + PcbId + "_" + Gsn + "_" + NameDate();
    tArchivedDownload result;
    if (!CreateDatabaseFolder(ChosenDir)) return result;
    try {
        result.Downloaded = DownloadDatabaseFiles(ChosenDir, true);
    } catch (...) {
        // What arrived before the failure is all support may ever get of this database.
        (void)ArchiveDownloadFolder(ChosenDir, false);
        throw;
    }
    if (result.Downloaded && LogWhenDownloaded) Log(LogWhenDownloaded);
    result.Archived = ArchiveDownloadFolder(ChosenDir, result.Downloaded);
    return result;
}

void TVeltraCommsUtilityForm::DownloadFilesForSupport() {
    if (ProcessBusy || OperationInProgress()) return;
    ProcessBusy = true;
    FDownloadInProgress = true;
    bool folderChosen = false, succeeded = false;
    FLastDownloadArchive.clear();
    FOperation = {};

    // Step 9 of the handler: runs however the download ends.
    auto finish = [&] {
        if (!UnplugEvent && (!folderChosen || !succeeded)) {
            View.SetLabel1("Veltra Connected. Please press the start button below.");
            EnableButtons();
            ProcessBusy = false;
            View.SetProgress(0);
        }
        View.SetLabel3("");
        ShowDoNotDisconnect(false);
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
        ShowDoNotDisconnect(true);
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
                        const tArchivedDownload saved =
                            DownloadAndArchiveDatabase(ChosenDir, pcbid, gsn, nullptr);
                        succeeded = saved.Downloaded && saved.Archived;
                        if (succeeded) FLastDownloadArchive = ChosenDir + ".zip";
                    }
                } catch (...) {
                    CloseDeviceConnection();
                    RecordDownloadEnd(false);
                    throw;
                }
                CloseDeviceConnection();
                RecordDownloadEnd(succeeded);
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
