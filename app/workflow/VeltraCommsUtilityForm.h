// The main window's logic: start-up, device discovery, connecting to the instrument, its status
// and progress events, and the update run. It reaches the screen only through tVeltraView.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrammUtils.h"
#include "ConnectionListClassUnit.h"
#include "DebugControlsUnit.h"
#include "HistoryRecorder.h"
#include "TRNCommsUnit.h"
#include "VeltraView.h"

enum tVeltraStatus {
    osFullyWorking,
    osProgrammed,
    osUnProgrammed,
    osPowerOff,
    osNotFound,
    osConnectionRefused
};

// An update run or a database download is in progress.
extern bool ProcessBusy;

// Thrown by a step of the update run to end the run at once; the end-of-run steps follow.
struct EEndRun {};

// What the update run reads from the instrument at its start, for every stage.
struct tUpdateRunValues {
    std::string Gsn, PcbId;
    std::string Project, MainPic, GraphicsPic, GraphicsFram, DatabasePic, DosePic, Dsp, KeypadPic;
};

// The D2XX indices of the two channels of the instrument with this product text and chip location,
// as the driver lists them now; false when it is not wholly on the bus. Indices move as other
// devices come and go: the one thing that stays with an instrument is its product text and place.
bool FindInstrumentChannels(const std::string& Product, uint32_t Location, int32_t& PortAIndex,
                            int32_t& PortBIndex);

// The embedded image the update step installs into the PIC over the firmware it has now; empty
// when the update installs none.
std::string PicFirmwareImageName(tWhichCPU WhichPic, const std::string& InstalledVersion);

// What reading a PIC back against its embedded image found.
struct tPicVerifyResult {
    enum tOutcome { Match, Mismatch, NoImage, NotRead };
    tOutcome Outcome = NotRead;
    std::string InstalledVersion;  // as the instrument reports it
    std::string ImageName, ImageVersion;
    // The read-back's report, its lines ended by CR LF.
    std::string Report;
    // For a mismatch: where the first differing word lies ("program" or "configuration"), its
    // number counted from 1, and the words expected and read as the report shows them.
    std::string Region;
    int FirstMismatchWord = 0;
    std::string Expected, Read;
};

class TVeltraCommsUtilityForm {
  public:
    explicit TVeltraCommsUtilityForm(tVeltraView& View);
    ~TVeltraCommsUtilityForm();

    // Start-up: the poll timer, the log file in LogFolder (named from StartTime), the fields and
    // the first text. ApplicationDir is the program's folder. The fixed-database archive is looked
    // for in LogFolder: the program's folder where the program may write there, the user's own
    // data folder for an installed program, whose folder no operator can put an archive into.
    void FormCreate(const std::string& ApplicationDirectory, const std::string& LogFolder,
                    std::time_t StartTime);

    // Device discovery.
    void Timer1Timer();
    static constexpr int DBT_DEVNODESCHANGED = 7;
    void WMDeviceChange(int EventCode);
    void WMDeviceAdded();
    void WMDeviceRemoved();
    // No USB arrival and removal notices can be had: every poll then arms the next one.
    void DeviceNoticesUnavailable();

    // Connection.
    void OpenDeviceConnection(int32_t PortAIndex, int32_t PortBIndex, const std::string& Name,
                              uint32_t Location, bool SkipRecoveryCheck);
    void CloseDeviceConnection();
    void CommsStatusEvent(void* Sender, const std::string& Text);
    void PicProgressEvent(void* Sender, int32_t Value);
    void DatabaseProgressEvent(void* Sender, int32_t Value);

    // Buttons and the update run.
    void AdvGlowButton2Click();
    void AdvGlowButton1Click();
    void RunUpdateProcess();
    void DisableButtons();
    void EnableButtons();
    void WaitWithElapsedTime(int Seconds, const std::string& Prefix);

    // The steps of the update run and the recovery check; tests may put others in their place.
    std::function<void(bool NoSignOn)> CheckPreviousUpdateFailure;
    std::function<void(tUpdateRunValues&)> Stage2, Stage3, Stage4, Stage5;

    // Firmware: the stages of the keypad, main and database PICs, the PIC update step, and the
    // recovery of an update that an earlier run left half done.
    void RunStage2(tUpdateRunValues& Values);
    void RunStage4(tUpdateRunValues& Values);
    void RunStage5(tUpdateRunValues& Values);
    [[nodiscard]] bool UpdatePicFirmware(tWhichCPU WhichPic, const std::string& InstalledVersion);
    // Puts the named firmware image into the processor's image slot: written to a temporary .HEX
    // file, loaded, and the file removed. False when the program carries no such image, or when
    // its file could not be written (logged).
    [[nodiscard]] bool LoadEmbeddedFirmwareImage(tWhichCPU WhichPic, const std::string& Name);
    // Reads the PIC back and compares it with the embedded image it should hold, programming
    // nothing (PicVerify.cpp).
    [[nodiscard]] tPicVerifyResult VerifyPicFirmware(tWhichCPU WhichPic);
    void RunRecoveryCheck(bool NoSignOn);
    // Where the update step takes its images from; the embedded images when empty.
    std::function<std::optional<std::string>(const std::string& Name)> FirmwareImageSource;
    std::function<void()> DownloadFiles;

    // Message boxes of the program: once the window has been asked to close they return Cancel at once.
    tMessageAnswer MessageBox(tMessageKind Kind, const std::string& Text,
                              tMessageButtons Buttons = tMessageButtons::Ok);
    // Asks the main window to close: it does once the running operation has returned.
    void RequestClose();
    bool CloseRequested() const { return FCloseRequested; }
    void Log(const std::string& Text) { FDebugControls->Output(Text); }
    // Label1 := Text, pump, then sleep Ms without pumping.
    void Show(const std::string& Text, uint32_t Ms);

    const std::string& LogFileName() const { return FDebugControls->FDebugLogFilename; }
    // An update run or a database download is under way; nothing else may start, and the window
    // closes only once it has returned.
    bool OperationInProgress() const { return FRunInProgress || FDownloadInProgress; }

    // The patient database: its check and repair, its file sets and archives, and stage 3.
    [[nodiscard]] bool CheckDatabaseEepromPage(int& PageNumber);
    [[nodiscard]] bool RepairDatabase(int& IDChanges, int& NameChanges, const std::string& Folder);
    [[nodiscard]] bool DownloadDatabaseFiles(const std::string& Folder, bool AllFiles);
    [[nodiscard]] bool UploadDatabaseFiles(const std::string& Folder);
    void RunStage3(tUpdateRunValues& Values);
    // The "Download Files" button's work.
    void DownloadFilesForSupport();
    // The checked archive the last "Download Files" left; empty when it left none.
    const std::string& LastDownloadArchive() const { return FLastDownloadArchive; }

    // The service history (ServiceRecording.cpp): the recorder the front end installs (none: nothing
    // is written), and what the rows say of the program.
    tServiceRecorder* Recorder = nullptr;
    std::string FrontEnd = "window";
    std::string ProgramVersion;
    // The last update run or support download, and the last recovery, as the history keeps them.
    const tHistoryOperation& LastOperation() const { return FOperation; }
    const tHistoryOperation& LastRecovery() const { return FRecovery; }
    // The instrument's state right after the last update run opened it.
    tVeltraStatus RunOpenedStatus() const { return FRunOpenedStatus; }
    // Asked once a corrupt database's archive has been checked, before the database is initialised;
    // false ends the run there with nothing erased. None: go on (the window's operator agreed to
    // the erase at the question before the archive).
    std::function<bool(const std::string& Archive)> ConfirmDatabaseErase;
    // Points of the workflow the history hears of.
    void NoteRunOpening();
    void RecordRunStart(const tUpdateRunValues& Values);
    // The archive the running operation made, whole or incomplete.
    void RecordArchive(const std::string& Zip);
    void RecordRunEnd();
    void RecordRecoveryStart(const std::string& PcbId, const std::string& TopLevelVersion,
                             const std::string& PicName);
    // Also called while an error or an unplug leaves the recovery: it is then a failed one.
    void RecordRecoveryEnd(bool Updated);
    void RecordDownloadStart(const std::string& Gsn, const std::string& PcbId);
    void RecordDownloadEnd(bool Succeeded);
    // An operation of a front end's own on the open instrument (the service tool's verify and
    // export): its row before the instrument is read, completed with what it came to.
    void RecordOperationStart(const char* Kind);
    void RecordOperationEnd(bool Succeeded, const std::string& Detail);

    TConnectionList CurrentConnectionList;
    TConnectionList PreviousConnectionList;
    uint32_t LocationOfCurrentConnection = 0;
    std::unique_ptr<tTRNComms> TRNComms;
    int32_t ThisDeviceIndex = 0;
    std::string FStatusText;
    bool UnplugEvent = false;
    tVeltraStatus VeltraStatus = osNotFound;
    std::string ApplicationDir;
    std::string FixedDatabaseDir;  // where stage 3 looks for the fixed-database archive
    std::string ChosenDir;
    bool FUploadingVelFiles = false;
    std::unique_ptr<tDebugControls> FDebugControls;

  private:
    void CopyCurrentToPreviousList();
    void FollowServedInstrument();
    void DismissAll(std::initializer_list<const char*> Titles);
    void BeginFirmwareStage(const char* LogLine, int Stage);
    void RunFirmwareUpdate(int Stage, tWhichCPU Pic, const std::string& InstalledVersion, const char* LogName,
                           const char* CompleteText, const std::string& FromVersion);
    std::optional<std::string> EmbeddedFirmwareImage(const std::string& Name);
    // Points the link's channel indices at the instrument the open connection was made for, as the
    // driver lists it now; false when it is no longer on the bus.
    bool FollowOpenedInstrument();
    // The instrument worked on has gone: the operation ends as an unplug ends it.
    [[noreturn]] void EndAsUnplugged();
    // The recovery check, run while opening; false when it refused the instrument (a failed
    // reattempt, another program's record): nothing more may be done with it.
    bool RecoveryLeavesItWorkable(bool NoSignOn);
    // "DO NOT DISCONNECT", remembered so that a step that shows it for a while can put it back.
    void ShowDoNotDisconnect(bool Visible);
    // The record as the instrument stands now, for the update-status record.
    tCustomUserData_Readable UpdateStatusNow(uint8_t Status, uint8_t Pic, uint8_t Software);
    void RunMainBlock(tUpdateRunValues& Values);
    // Ends the run with the operator told, before anything is changed: a version the stages decide
    // from cannot be read.
    [[noreturn]] void EndRunOnUnreadableVersion(const char* What, const std::string& Version);
    void RunStage1();
    void EndOfRun();
    // What the running stage came to, in the words of its line at the end of the run. The run's
    // history row keeps it (ServiceRecording.cpp): the lines and the row have one source. A
    // failure stays the stage's outcome, whatever the stage tells after it.
    void StageDone(tStageOutcome Outcome, const std::string& What);
    void BeginStageRecord();
    void EndStageRecord();
    void LogStageSummary();
    // Closes the window when an operation that asked for it has returned to the message loop.
    void CloseIfRequested();
    void SetProgressFraction(double Value, double Divisor);
    void ReportAccessProblemOnce();
    void ReportMissingDriverOnce();

    // Packs Folder into Zip and checks the archive against the folder and the images the last
    // download wrote; the folder goes to the trash only when the archive holds them all whole, and
    // the log names the archive. False, with the operator told where the files are, otherwise.
    bool ArchiveDatabaseFolder(const std::string& Zip, const std::string& Folder, bool Whole);
    // The archive of a download folder: Folder + ".zip" for a whole download, Folder +
    // "_INCOMPLETE.zip", with the operator told so, for one that was cut off.
    bool ArchiveDownloadFolder(const std::string& Folder, bool Whole);
    // Creates a database folder; false, with the operator told which folder and why, when it cannot.
    bool CreateDatabaseFolder(const std::string& Folder);
    // What saving the whole database came to: every image arrived, and an archive of what arrived
    // was made and checked.
    struct tArchivedDownload {
        bool Downloaded = false, Archived = false;
    };
    // Saves the whole database for support: a new folder "VELDBFiles_<PcbId>_<Gsn>_<date_time>"
    // inside Parent (ChosenDir names it), every image downloaded into it, then the folder archived
    // as ArchiveDownloadFolder does, also when the download throws. LogWhenDownloaded, when given,
    // is logged between a whole download and its archive.
    tArchivedDownload DownloadAndArchiveDatabase(const std::string& Parent, const std::string& PcbId,
                                                 const std::string& Gsn, const char* LogWhenDownloaded);
    void RunFixedDatabaseUpload(const std::string& Zip);
    void RunDatabaseCheckAndRepair(const tUpdateRunValues& Values);
    void ArchiveAndInitialise(const tUpdateRunValues& Values, const std::string& Question, bool Download);
    void DatabaseStageFailure(const char* Ending, const char* Advice);

    void KeepOperation(tHistoryOperation& Operation);
    // Runs a query made only for the history; false, logged, when it raised.
    bool ReadForHistory(const std::function<void()>& Read);
    tHistoryOperation NewOperation(const char* Kind);
    tHistoryStage* CurrentStageRecord();
    tHistoryOperation FOperation, FRecovery;
    tVeltraStatus FRunOpenedStatus = osNotFound;

    tVeltraView& View;
    bool FDownloadInProgress = false;
    std::string FDatabaseFileProblem;
    std::vector<tArchiveEntry> FDownloadedImages;  // the images the last download wrote, as written
    std::string FLastDownloadArchive;
    bool FCloseRequested = false;
    int FCloseRequests = 0;
    bool FDoNotDisconnectShown = false;
    bool FRunInProgress = false;
    // The stage under way (its outcome is in FOperation's stages), whether an error ended the run
    // or it was ended before any stage because it cannot be done, and the close requests before
    // the stage began.
    int FStageRunning = 0;
    bool FRunEndedByError = false;
    bool FRunRefused = false;
    int FStageCloseRequests = 0;
    // A PIC of the open instrument was touched and its update-status record is not yet back at
    // 0xAA: no other PIC may be programmed in this run, or its completion would clear the record
    // that brings the first one back at the next start.
    bool FPicUpdateUnfinished = false;
    bool FAccessProblemReported = false;
    bool FDriverProblemReported = false;
    int FPollIntervalMs = 1000;  // the first poll's delay until it has run
    bool FDeviceNoticesActive = true;
};

// Message texts the operator sees; several Parts of the program share them.
extern const char* const ConnectionProblemMessage;
