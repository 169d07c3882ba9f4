// Every identity, version, status and database query of tTRNComms fed random bytes as the
// instrument's replies, through a scripted driver beneath the D2XX layer and on virtual time. A
// query returns its failure value, raises the broken-link exception or, for a version it cannot
// read, the conversion error; it never reads past what arrived or faults on what it decodes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Clock.h"
#include "D2XXBackend.h"
#include "D2XXUnit.h"
#include "DatabaseRecords.h"
#include "FuzzInput.h"
#include "FuzzWorkFolder.h"
#include "TRNCommsUnit.h"
#include "support/SettledBackend.h"

namespace fs = std::filesystem;

namespace {

// Both channels of one chip; every read is answered from the script, whatever was asked.
class tScriptedBackend : public tSettledBackend {
  public:
    explicit tScriptedBackend(tFuzzInput& Script) : FScript(Script) {}

    FT_STATUS ListChannels(std::vector<tD2XXChannelInfo>& Channels) override {
        Channels = {{"VELTRA-PA", "Veltra A", 0x1001}, {"VELTRA-PB", "Veltra B", 0x1002}};
        return FT_OK;
    }
    FT_STATUS OpenChannel(size_t Index, FT_HANDLE* Handle) override {
        *Handle = reinterpret_cast<FT_HANDLE>(Index + 1);
        return FT_OK;
    }
    FT_STATUS Read(FT_HANDLE, uint8_t* Buffer, DWORD Count, DWORD* Returned) override {
        const DWORD n = DWORD(std::min<size_t>(Count, FScript.Remaining()));
        FScript.Fill(Buffer, n);
        *Returned = n;
        return FT_OK;
    }
    FT_STATUS Write(FT_HANDLE, const uint8_t*, DWORD Count, DWORD* Written) override {
        *Written = Count;
        return FT_OK;
    }
    FT_STATUS Purge(FT_HANDLE, ULONG) override { return FT_OK; }
    FT_STATUS GetQueueStatus(FT_HANDLE, DWORD* RxBytes) override {
        *RxBytes = DWORD(FScript.Remaining());
        return FT_OK;
    }
    // An EEPROM of any of the chip's sizes, its bytes from the script.
    FT_STATUS ReadEeprom(FT_HANDLE, tFtdiEepromImage& Image) override {
        Image.Bytes.assign(size_t(128) << (FScript.Byte() % 3), 0);
        FScript.Fill(Image.Bytes.data(), Image.Bytes.size());
        return FT_OK;
    }
    FT_STATUS WriteEeprom(FT_HANDLE, const tFtdiEepromImage&, const tFtdiEepromImage&) override {
        return FT_OK;
    }

  private:
    tFuzzInput& FScript;
};

const fs::path& WorkFolder() {
    return FuzzWorkFolder("veltra-reply-fuzz");
}

using tQuery = std::function<void(tTRNComms&)>;

std::vector<tQuery> Queries() {
    const std::string image = (WorkFolder() / "image.bin").string();
    return {
        [](tTRNComms& C) { (void)C.GetSignonMessage(); },
        [](tTRNComms& C) { (void)C.GetPCBID(); },
        [](tTRNComms& C) { (void)C.GetGSN(); },
        [](tTRNComms& C) { (void)C.GetTopLevelVersion(); },
        [](tTRNComms& C) {
            std::string v[8];
            C.GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        },
        [](tTRNComms& C) { (void)C.GetMainPicProgramState(); },
        [](tTRNComms& C) { C.SetMainPicPCMasterMode(1); },
        [](tTRNComms& C) { (void)C.PingMilliSeconds(1); },
        [](tTRNComms& C) { (void)C.GetTotalNumberOfPatients(); },
        [](tTRNComms& C) { (void)C.IsInitialised(); },
        [](tTRNComms& C) { (void)C.ResetFramCrcCheck(); },
        [](tTRNComms& C) {
            tflashpagebuf page{};
            (void)C.DownloadDatabaseFlashPage(page, 1523);
        },
        [image](tTRNComms& C) { (void)C.DownloadDatabaseEeprom(image); },
        [image](tTRNComms& C) { (void)C.DownloadDatabaseFRAM(image); },
        [](tTRNComms& C) {
            tCustomUserData_Readable record{};
            (void)C.ReadUSBEepromUserArea(record);
        },
        [](tTRNComms& C) { (void)C.GetProbeID(); },
        [](tTRNComms& C) { (void)C.GetMainPicVersion(); },
        [](tTRNComms& C) { (void)C.GetKeypadVersion(); },
        [](tTRNComms& C) { (void)C.GetDatabaseVersion(); },
        [](tTRNComms& C) { (void)C.GetScreenerID(); },
        [](tTRNComms& C) { (void)C.GetODSversion(); },
        [](tTRNComms& C) { (void)C.GetDate(); },
        [](tTRNComms& C) { (void)C.GetDataBaseDate(); },
        [](tTRNComms& C) { (void)C.GetBatteryVolts(); },
        [](tTRNComms& C) { (void)C.GetChargePercentage(); },
        [](tTRNComms& C) { (void)C.GetDatabaseStatus(); },
        [](tTRNComms& C) {
            tAllPCBRecord pcbs{};
            C.GetAllPCBIDs(pcbs);
        },
        [](tTRNComms& C) { (void)C.GetTotalNumberOfTests(); },
        [](tTRNComms& C) { (void)C.GetFillPercentage(); },
        [](tTRNComms& C) { (void)C.GetMostRecentTestDate(); },
        [](tTRNComms& C) {
            tPatientRecord patient{};
            C.GetPatient("SMITH", "AB12", patient);
        },
        [](tTRNComms& C) {
            tTestDataRecord test{};
            uint8_t blob[4096];
            int size = 0;
            (void)C.GetTestData("SMITH", "AB12", "TEST.DTA", test, blob, int(sizeof blob), size);
            FUZZ_REQUIRE(size >= 0 && size <= int(sizeof blob));
        },
        [](tTRNComms& C) {
            uint8_t patient[SearchRecordSize];
            (void)C.SearchStartPatients("SM", "", patient);
            (void)C.SearchNextPatients(patient);
        },
        [](tTRNComms& C) {
            std::vector<std::string> list;
            C.GetListOfMatchingTestData("SMITH", "AB12", list);
        },
        [](tTRNComms& C) { (void)C.CheckAndRestoreDatabaseFRAM(); },
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::vector<tQuery> queries = Queries();
    tVirtualClock clock;
    tScopedClock useClock(clock);
    tFuzzInput script(Data, Size);
    tScriptedBackend backend(script);
    Load_Backend_USB_Driver(&backend, tUSBDriverKind::Simulated);
    ShowUSBErrors = false;

    // The queries in turn from the one the first byte names, each on a fresh object so that an
    // earlier failure does not silence the later ones, until the replies are used up.
    const size_t first = script.Byte() % queries.size();
    for (size_t k = 0; k < queries.size() && (k == 0 || script.Remaining() > 0); ++k) {
        tTRNComms comms;
        comms.FDeviceName = "VELTRA-P";
        comms.FDevicePortAIndex = 0;
        comms.FDevicePortBIndex = 1;
        comms.FIndicateCommsNotOK = script.Byte() & 1;
        try {
            queries[(first + k) % queries.size()](comms);
        } catch (const EUSBCommsTimeoutException&) {
            // the broken link's way out
        } catch (const std::invalid_argument&) {
            // a top-level version that is no dotted decimal stops the database commands before
            // they are sent: the run ends with the crash report, as for every unreadable version
        }
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
    }
    Unload_USB_Driver_Library();
    return 0;
}
