// The device communications object: one per opened instrument. It holds the link settings,
// opens and closes the data channel to the main PIC (channel B of the instrument's FT2232), moves
// bytes over it, keeps the link's health, writes debug lines into the program's log file, and
// carries the state the programming and database operations need.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceRecordTypes.h"
#include "HexFileClass.h"
#include "PicTimeStamp.h"
#include "SerialPort.h"
#include "USBSPI.h"
#include "UpdateStatusRecord.h"

enum tWhichCPU : uint8_t {
    NoPic = 0,
    MainPic = 1,
    GraphicsPic = 2,
    DatabasePic = 3,
    DosimeterPic = 4,
    Dsp = 5,
    KeypadPic = 6
};

enum TUseOpenDeviceMethod : uint8_t { OpenByName, OpenByLocation, OpenByIndex };

using TOnTRNCommsProgressEvent = std::function<void(void* Sender, int NumWords)>;
using TOnTRNCommsStatusEvent = std::function<void(void* Sender, const std::string& Status)>;

// The link to the instrument is broken; the program must end.
class EUSBCommsTimeoutException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Link kinds; the numbers are the ones the settings have always stored.
enum tCommsType : uint8_t {
    CommsTypeVeltraUSB = 1,      // channel B of the instrument's FT2232
    CommsTypeSerialARM = 3,      // a serial port to an ARM-based instrument
    CommsTypeFtdiSerialARM = 4,  // an FTDI channel carrying a serial line
};

struct tSubPicProtocol;
// One flash page of the instrument's database, 528 bytes; its layout lives with the database records.
struct tflashpagebuf;

// Sizes of the database memories as they cross the link.
constexpr int DatabaseFlashPageSize = 528;
constexpr int DatabaseFlashPageCount = 16384;
constexpr int DatabaseFramSize = 65536;
constexpr int DatabaseEepromSize = 1024;   // extended firmware
constexpr int DatabaseEepromSizeOld = 32;  // older firmware

class tTRNComms {
  public:
    tTRNComms();
    virtual ~tTRNComms();
    tTRNComms(const tTRNComms&) = delete;
    tTRNComms& operator=(const tTRNComms&) = delete;

    void DebugOutput(const std::string& txt, bool alwayslog);

    // The data channel.
    [[nodiscard]] bool OpenUSBDataPort();
    void CloseUSBConnection();
    [[nodiscard]] bool ResetUSBConnection();
    void FlushUSBPipes();
    // Logs how the chip's EEPROM configures channel B (UART or FIFO) and the latency timer it was
    // opened with: the two settings that decide the link's speed on a real instrument.
    void LogChannelBSettings();
    void SetupFTDISerialProperties(uint32_t BaudRate1, uint8_t DataBits1, uint8_t StopBits1,
                                   uint8_t ParityBits1);
    [[nodiscard]] bool OpenARMDataPort();
    void CloseARMDataPort();
    void SetupComPortProperties(uint32_t BaudRate1, tFlowControl FlowControl1, uint8_t DataBits1,
                                uint8_t StopBits1, uint8_t ParityBits1);

    // Identity and status of the main PIC.
    [[nodiscard]] bool GetSignonMessage();
    std::string GetPCBID();
    std::string GetGSN();
    std::string GetTopLevelVersion();
    void GetAllVersions(std::string& Project, std::string& MainPic, std::string& GraphicsPic,
                        std::string& GraphicsFram, std::string& DatabasePic, std::string& DosePic,
                        std::string& Dsp, std::string& KeypadPic);
    int GetMainPicProgramState();
    void SetMainPicPCMasterMode(int YesNo);
    [[nodiscard]] bool PingMilliSeconds(uint8_t TimeOutSecs);
    void ResetAllPics();

    // The update-status record in the USB chip's EEPROM user area. A driver error while reading
    // raises EUSBCommsTimeoutException; a write is read back and counts only when it compares equal.
    [[nodiscard]] bool ReadUSBEepromUserArea(tCustomUserData_Readable& cusUserData);
    [[nodiscard]] bool WriteUSBEepromUserArea(const tCustomUserData_Readable& cusUserData,
                                              bool ShowTheExcept);

    // The ARM-based model: CBUS boot mode, boot loader upload, text commands, SD-card files.
    static std::string ReadTopVersionFromBinFile(const std::string& filepath);
    void FlipToARM();
    [[nodiscard]] bool ChangeToArmServiceMode();
    [[nodiscard]] bool LoadARMBootLoaderCode(const std::string& filepath);
    [[nodiscard]] bool ARMSendCommand(const std::string& CmdTxt, std::string& rspExpected, bool CheckRsp);
    [[nodiscard]] bool ARMSendFile(const std::string& filepath, std::string& response,
                                   const std::string& DirName, bool IncludeDirName);

    // Programming a processor.
    void SetWhichCPU(tWhichCPU Value);
    [[nodiscard]] bool LoadHexFile();
    [[nodiscard]] bool ProgramDevice(bool SkipVerify, bool IgnoreFlush);
    void BlankDevice();
    // Reads a DSP text image into Data[0..LastIndex]; raises std::runtime_error past LastIndex.
    static void ConvertDSPHexToBin(const std::string& Path, std::vector<uint8_t>& Data, std::string& Version,
                                   int& Size, int LastIndex);
    // True when the first Count words agree; otherwise FirstMismatch is the 1-based first difference.
    static bool CompareWords(const uint16_t* Expected, const uint16_t* Actual, int& FirstMismatch, int Count);

    // Read-back without programming.
    [[nodiscard]] bool VerifyDevice(std::string& ErrorTxt);
    std::string ReadDeviceVersionString();
    std::string ReadDeviceType();
    uint16_t GetWordFromHexFile(uint16_t addr) const;
    uint8_t GetByteFromHexFile(uint16_t addr) const;

    // Database images moved whole between the instrument and files, or one flash page at a time.
    [[nodiscard]] bool UploadDatabaseEeprom(const std::string& filepath);
    [[nodiscard]] bool UploadDatabaseFRAM(const std::string& filepath);
    [[nodiscard]] bool UploadDatabaseFlash(const std::string& filepath);
    [[nodiscard]] bool UploadDatabaseFlashPage(const tflashpagebuf& pagebuf, int PageNum);
    [[nodiscard]] bool DownloadDatabaseEeprom(const std::string& filepath);
    [[nodiscard]] bool DownloadDatabaseFRAM(const std::string& filepath);
    [[nodiscard]] bool DownloadDatabaseFlash(const std::string& filepath);
    [[nodiscard]] bool DownloadDatabaseFlashPage(tflashpagebuf& pagebuf, int PageNum);

    // State of the instrument's database.
    int GetTotalNumberOfPatients();
    bool IsInitialised();
    [[nodiscard]] bool DoInitialise();
    [[nodiscard]] bool ResetFramCrcCheck();

    // Further identity, clock, battery, board and probe queries of the main PIC.
    std::string GetProbeID();
    std::string GetMainPicVersion();
    void RunSelfTest();
    void GetProbeData(uint8_t* data, uint16_t address, uint8_t count);
    void StoreProbeData(const uint8_t* data, uint16_t address, uint8_t count);
    void GetPCBData(uint8_t* data, uint16_t address, uint8_t count);
    [[nodiscard]] bool StorePCBData(const uint8_t* data, uint16_t address, uint8_t count);
    [[nodiscard]] bool SetGSN(const std::string& NewGSN);
    tPCDateTime GetDate();
    void SetDate(tPCDateTime NewDateTime);
    int GetDatabaseStatus();
    int GetChargePercentage();
    double GetBatteryVolts();
    std::string GetDatabaseVersion();
    std::string GetGraphicsVersion();
    std::string GetScreenerID();
    int GetODSversion();
    std::string GetKeypadVersion();
    std::string GetDosePicVersion();
    void GetAllPCBIDs(tAllPCBRecord& AllPCBRecord);
    [[nodiscard]] bool GetCurrentDataRecord(uint8_t (&data)[DataRecordSize]);
    uint32_t GetDataBaseDate();
    void SetDataBaseDate(uint32_t NewDateTime);
    std::string DoRFIDcommand(const std::string& command);
    [[nodiscard]] bool IsDatabaseAlive();
    std::string GetFacilityID() const { return "FAC"; }
    bool IsGraphicsAlive() const { return true; }
    // The main PIC's EEPROMs. A read stops at the first failed block and leaves the rest of data as it was.
    void ReadMainPicEEPROM(uint8_t (&data)[MainPicEepromSize]);
    [[nodiscard]] bool WriteMainPicEEPROM(const uint8_t (&data)[MainPicEepromSize]);
    // Writes the first 64 bytes of data (zeros behind a shorter one) to the battery board's EEPROM.
    [[nodiscard]] bool WriteBatteryPCBEeprom(const std::vector<uint8_t>& data);
    void ReadMainPicInternalEEPROM(uint8_t (&data)[MainPicInternalEepromSize]);
    void WriteMainPicInternalEEPROM(const uint8_t (&data)[MainPicInternalEepromSize]);
    void ResetKeypadPic();
    void GetBasicIODataRecord(uint8_t (&data)[DataRecordSize], uint8_t RecNum);
    // Ping variants and holding every PIC in reset.
    double GetPingMilliSeconds();
    int PingFullBufMilliSeconds();
    void HoldPicsInReset();

    // Patients and tests, record by record.
    void AddPatient(const tPatientRecord& NewPatient);
    // False, nothing sent, when SizeOfBlob is negative, above MaxTestDataBlobSize or longer than the
    // link's transmit buffer (logged).
    [[nodiscard]] bool AddTestData(const tPatientRecord& Patient, const tTestDataRecord& NewTestData,
                                   const uint8_t* Blob, int SizeOfBlob);
    [[nodiscard]] bool DoesPatientExist(const uint8_t (&ThisPatient)[SearchRecordSize]);
    void GetPatient(const std::string& FullName, const std::string& FullID, tPatientRecord& ThisPatient);
    void GetCurrentPatient(tPatientRecord& ThisPatient);
    // Blob receives the test's data block; false when the block the instrument announces is longer
    // than BlobCapacity (the link is then marked broken and nothing is read into Blob).
    [[nodiscard]] bool GetTestData(const std::string& FullName, const std::string& FullID,
                                   const std::string& FileName, tTestDataRecord& ThisTestData, uint8_t* Blob,
                                   int BlobCapacity, int& SizeOfBlob);
    void GetCurrentTestData(tTestDataRecord& ThisTestData);
    int SearchStartPatients(const std::string& PartialName, const std::string& PartialID,
                            uint8_t (&Patient)[SearchRecordSize]);
    int SearchNextPatients(uint8_t (&Patient)[SearchRecordSize]);
    int SearchPrevPatients(uint8_t (&Patient)[SearchRecordSize]);
    int SearchStartTestData(const std::string& FullName, const std::string& FullID,
                            tTestDataRecord& ThisTestData);
    uint8_t SearchNextTestData(tTestDataRecord& ThisTestData);
    uint8_t SearchPrevTestData(tTestDataRecord& ThisTestData);
    [[nodiscard]] bool DeleteAllPatients();
    void SetSortOrder(int NewSortOrder);
    tPCDateTime GetMostRecentTestDate();
    // "family name,ID" per matching patient.
    void GetListOfMatchingPatients(const std::string& PartialName, const std::string& PartialID,
                                   std::vector<std::string>& SL);
    // The test file name of each of the patient's tests.
    void GetListOfMatchingTestData(const std::string& FullName, const std::string& FullID,
                                   std::vector<std::string>& SL);

    // Counts, fill and wear levels, checks and erasing of the instrument's database.
    int GetTotalNumberOfTests();
    int GetFillPercentage();
    [[nodiscard]] bool ResetDatabaseEeprom();
    [[nodiscard]] bool UploadDatabaseEeprom1024(const std::string& filepath);
    [[nodiscard]] bool DownloadDatabaseEeprom1024(const std::string& filepath);
    tDB_CRCStatus CheckAndRestoreDatabaseFRAM();
    void NukeDB();
    [[nodiscard]] bool CheckFRAMDataIntegrity();
    void ReadWearLevels(uint8_t (&data)[WearLevelImageSize]);
    void GetPageFillLevels(uint8_t (&data)[PageFillImageSize]);
    // The page-fill byte of one flash page as the percentage of the page in use.
    static uint8_t PageFillPercent(uint8_t Level);
    void ReadWriteDBCopy_GraphicsFRAM(const std::string& filepath, bool WriteFRAM);
    [[nodiscard]] bool LoadGraphicsFRAM(const std::string& filepath);
    [[nodiscard]] bool UploadDspFirmware(const std::string& filepath, bool SaveBackupAsciiFile);

    // Properties.
    const TOnTRNCommsProgressEvent& OnTRNCommsProgressEvent() const { return FOnTRNCommsProgressEvent; }
    void SetOnTRNCommsProgressEvent(TOnTRNCommsProgressEvent E) { FOnTRNCommsProgressEvent = std::move(E); }
    const TOnTRNCommsStatusEvent& OnTRNCommsStatusEvent() const { return FOnTRNCommsStatusEvent; }
    void SetOnTRNCommsStatusEvent(TOnTRNCommsStatusEvent E) { FOnTRNCommsStatusEvent = std::move(E); }
    // Lets the window handle its pending messages during the long wait of DoInitialise.
    void SetOnProcessMessages(std::function<void()> Pump) { FOnProcessMessages = std::move(Pump); }
    tWhichCPU WhichCPU() const { return FWhichCPU; }
    int SizeOfCurrentHexFile() const { return FSizeOfCurrentHexFile; }
    const std::string& HexFileVersion() const { return FHexFileVersion; }
    bool IsCodeWriteEnabled() const { return FIsCodeWriteEnabled; }
    bool IsLVPenabled() const { return FIsLVPenabled; }
    uint8_t ActualNumberOfPoints() const { return FActualNumberOfPoints; }
    tUSBSPIcomms& USBSPI() { return *USBSPIcomms; }

    const std::string& ApplicationDirectory() const { return FApplicationDirectory; }
    void SetApplicationDirectory(const std::string& V);
    bool DebugLogToFile() const { return FDebugLogToFile; }
    void SetDebugLogToFile(bool V);
    const std::string& DebugLogFilename() const { return FDebugLogFilename; }
    void SetDebugLogFilename(const std::string& V);
    bool DebugLogToWindow() const { return FDebugLogToWindow; }
    void SetDebugLogToWindow(bool V) { FDebugLogToWindow = V; }
    [[nodiscard]] bool IsVelCommsOK() { return GetIsVelCommsOK(); }

  private:
    TOnTRNCommsProgressEvent FOnTRNCommsProgressEvent;
    TOnTRNCommsStatusEvent FOnTRNCommsStatusEvent;
    std::unique_ptr<tUSBSPIcomms> USBSPIcomms;
    tWhichCPU FWhichCPU = NoPic;
    int FSizeOfCurrentHexFile = 0;

  public:
    std::string FMainPicHexFilePath, FGraphicsPicHexFilePath, FDatabasePicHexFilePath,
        FDosimeterPicHexFilePath, FKeypadPicHexFilePath, FDspHexFilePath;
    std::string FGraphicsFRAMPath;

  private:
    std::string FHexFileVersion;
    std::string FApplicationDirectory;

  public:
    bool PortBIsOpen = false;

  private:
    bool FIsLVPenabled = false;

  public:
    bool FIsCodeWriteEnabled = false;
    std::string FDeviceName = "MIRA-ONE";
    uint32_t FDeviceLocation = 0;
    uint32_t FDevicePortAIndex = 0, FDevicePortBIndex = 0;
    std::string FDeviceComPortName = "COM1";
    tCommsType FDeviceCommsType = CommsTypeVeltraUSB;
    TUseOpenDeviceMethod FUseOpenDeviceMethod = OpenByIndex;
    std::string FHexFileDevice;

  private:
    bool FDebugLogToFile = false;
    bool FDebugLogToWindow = false;
    std::string FDebugLogFilename;

  public:
    int FODSversion = 0;
    uint32_t FDatabaseVersion = 0;

  private:
    uint8_t FActualNumberOfPoints = 0;

  public:
    bool FIsVelCommsOK = true;
    bool FIndicateCommsNotOK = true;

  private:
    std::unique_ptr<tSerialPort> FComPort;

  public:
    std::string FARM_TopLevelVersion;
    std::unique_ptr<tHexFile> HexFile;

  private:
    // The data channel.
    bool OpenDataPortByName();
    bool OpenDataPortByLocation();
    bool OpenDataPortByIndex();
    bool OpenUSBPortBySerial(const std::string& Name);
    bool OpenUSBPortByLocation(uint32_t Location);
    bool OpenUSBPortByIndex(uint32_t Index);
    void SetUpOpenedChannel();
    void CloseUSBPort();
    bool GetIsVelCommsOK();

    bool WriteAndCompareUserArea(const tCustomUserData_Readable& Given, bool ShowTheExcept);

    // The database PIC's version decides the form of several record replies: read it once.
    void ReadDatabaseVersionIfUnknown();
    // One byte within TimeoutMs, polled every millisecond.
    bool WaitForOneByte(int TimeoutMs, uint8_t& Byte);
    // Received text up to and including a line feed within TimeoutSecs; empty when none came.
    std::string CollectArmReply(int TimeoutSecs);

    // Byte primitives.
    DWORD SendByte(uint8_t Value);
    uint8_t ReadByte();
    DWORD SendBytes(const uint8_t* Buffer, DWORD Count);
    DWORD ReadBytes(uint8_t* Buffer, DWORD Count);
    bool BytesAvailable(DWORD N);
    bool BytesAvailableOrFail(DWORD N);

  protected:
    // The command exchange.
    bool WaitForAckByte(const std::string& CommandName, bool RaiseOnFail, int TimeoutSecs);
    bool WaitForBytes(DWORD Count, int TimeoutSecs, const std::string& CommandName, bool RaiseOnFail);
    // Polls for Count queued bytes, up to TimeoutSecs; false when they did not come.
    bool PollForBytes(DWORD Count, int TimeoutSecs);
    // Frame steps 4 to 6 for one exchange: the code, its arguments, a reply of ReplyLength bytes
    // into Reply (waited for ReplySecs under Name), then the acknowledge (1 s, same name). True
    // only when the reply and the acknowledge came.
    bool Exchange(uint8_t Code, const std::vector<uint8_t>& Arguments, uint8_t* Reply, DWORD ReplyLength,
                  int ReplySecs, const std::string& Name, bool RaiseOnFail = true);
    // The timed first-byte poll of the long database checks: status and progress as it goes, and
    // a raise when the instrument stays silent past LimitSecs.
    void PollLongCheck(int LimitSecs, const std::string& TimeoutName,
                       const std::function<void(uint64_t ElapsedMs)>& Report);

  private:
    // Health test, channel B opened when closed and closed again on every way out (ChannelBFrame.h).
    class tChannelBFrame;
    std::function<void()> FOnProcessMessages;
    void HandleSPIProgress(void* Sender, int32_t NumWords);
    void HandleSPIStatus(void* Sender, const std::string& Status);
    void Progress(int NumWords);
    void Status(const std::string& Text);
    bool IsSPIProcessor() const {
        return FWhichCPU == MainPic || FWhichCPU == GraphicsPic || FWhichCPU == DatabasePic;
    }
    const char* ProcessorName() const;
    std::array<uint16_t, 16> ConfigurationBlock() const;
    void LogVerifyFailure(int Mismatch, const uint16_t* Expected, const uint16_t* Actual,
                          std::string* Report = nullptr);
    bool ProgramSPIDevice(bool SkipVerify);
    bool ProgramSubPic(const tSubPicProtocol& P, bool SkipVerify, bool IgnoreFlush);
    void BlankSubPic(const tSubPicProtocol& P);
    // Reads a sub-PIC's program memory into ReadBack block by block; AwaitBlock waits for block k in
    // the calling path's own way and false from it ends the read.
    void ReadSubPicBlocks(const tSubPicProtocol& P, std::vector<uint16_t>& ReadBack,
                          const std::function<bool(int Block)>& AwaitBlock,
                          const std::function<int(int Block)>& ProgressAt);
    bool VerifySPIDevice(std::string& Report);
    bool VerifySubPic(const tSubPicProtocol& P, std::string& Report);
    bool ReadSPIConfiguration(const char* Line, std::array<uint16_t, 16>& Config);
    // The patient record's form on the link, from the database PIC's version.
    int PatientLinkSize() const;
    void SendPatientRecord(const tPatientRecord& Patient);
    bool ReadPatientReply(const std::string& Name, int WaitSecs, tPatientRecord& ThisPatient);
    std::string ShortVersionQuery(uint8_t Code, const std::string& Name, const std::string& EntryLine,
                                  const std::string& ResultPrefix, bool AllBytes);
    void ProbeOrPcbRead(uint8_t Code, const char* Line, const char* Name, uint8_t* data, uint16_t address,
                        uint8_t count);
    bool ProbeOrPcbWrite(uint8_t Code, const char* Line, const char* Name, bool RaiseOnFail,
                         const uint8_t* data, uint16_t address, uint8_t count);
    int PatientSearchStep(uint8_t Code, const std::string& Name, const std::vector<uint8_t>& Arguments,
                          uint8_t (&Patient)[SearchRecordSize]);
    uint8_t TestSearchStep(uint8_t Code, const std::string& Name, tTestDataRecord& ThisTestData);
    bool SendEeprom1024(const std::string& filepath);
    bool ReceiveEeprom1024(const std::string& filepath, int BlockTimeoutSecs);
    // Words of the loaded image to compare after programming: every word up to and including TopAddress.
    int32_t ImageWordsToVerify() const;
};

// The message of a broken link: the program must stop.
extern const char* const CommsStoppedMessage;
