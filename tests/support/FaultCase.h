// One case of the fault matrix: a simulated instrument in a starting state behind the seeded fault
// decorator, the update run or "Download Files" on it headless and on virtual time, and what the
// case left behind: the instrument's memories and the files in the chosen folder and the trash.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrammUtils.h"
#include "D2XXUnit.h"
#include "SeededFaultBackend.h"
#include "SimInstrumentStore.h"
#include "SimStartingStates.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
#include "UpdateStatusRecord.h"
#include "VeltraCommsUtilityForm.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"
#include "support/ZipEntries.h"

namespace fs = std::filesystem;

struct tFaultScenario {
    const char* Name;
    const char* FirmwareState;
    const char* DatabaseState;
    bool DownloadButton;  // "Download Files" instead of the update run
};

// A PIC's memories, compared whole.
struct tPicContent {
    std::vector<uint8_t> Flash;
    std::array<uint8_t, 8> Id{};
    std::array<uint8_t, 14> Config{};
    bool Complete = true;
    bool operator==(const tPicContent&) const = default;
};

inline tPicContent ContentOf(const tSimPicMemory& M) {
    return {M.Flash, M.Id, M.Config, M.ProgramComplete};
}

struct tInstrumentContent {
    // Keypad, main and database PIC, with the number the update-status record names each by.
    std::array<tPicContent, 3> Pics;
    std::string Eeprom, Fram, Flash;
    int Patients = 0;
};
inline constexpr std::array<uint8_t, 3> RecordPicCodes = {6, 1, 3};
inline constexpr std::array<const char*, 3> PicNames = {"keypad PIC", "main PIC", "database PIC"};

inline tInstrumentContent ContentOf(tSimulatedInstrument& I) {
    auto text = [](const auto& Bytes) { return std::string(Bytes.begin(), Bytes.end()); };
    return {{ContentOf(I.KeypadPicMemory), ContentOf(I.MainPicMemory), ContentOf(I.DatabasePicMemory)},
            text(I.Database.EepromImage(I.MainPic.State.Versions.Project)),
            text(I.Database.Fram),
            text(I.Database.FlashImage()),
            I.Database.PatientCount()};
}

class tFaultCase {
  public:
    tVirtualClock VirtualClock;
    tScopedClock UseVirtualClock{VirtualClock};
    tSimulatedBus Bus;
    std::shared_ptr<tSimulatedInstrument> Veltra;
    std::unique_ptr<tSeededFaultBackend> Faulty;
    tTempDir Dir;
    tScopedEnv Env;
    std::string Chosen = Dir / "chosen";
    std::string Trash = Dir / "data/Trash/files";
    tScriptedView View;
    std::unique_ptr<TVeltraCommsUtilityForm> Form;
    std::time_t StartTime = 1796000000;
    // What the run threw, when it threw.
    bool BrokenLink = false;
    std::string Crash;

    explicit tFaultCase(const tFaultScenario& Scenario) {
        fs::create_directories(Chosen);
        fs::create_directories(Dir / "tmp");
        Env.Set("TMPDIR", Dir / "tmp");
        Env.Set("XDG_DATA_HOME", Dir / "data");
        Env.Set("HOME", Dir / "home");
        Veltra = Bus.AddInstrument();
        FindSimStartingState(Scenario.FirmwareState)->Apply(*Veltra);
        FindSimStartingState(Scenario.DatabaseState)->Apply(*Veltra);
    }
    ~tFaultCase() {
        Bus.OnDeviceChange = nullptr;
        Form.reset();
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
        Unload_USB_Driver_Library();
    }

    // A new decorator between the program and the bus; the program started (again) on it and the
    // instrument found. Faults start with the operator's click.
    void Start(const tSeededFaultPlan& Plan, std::vector<tInjectedFaultKind> Kinds, uint64_t CallBudget,
               uint64_t TimeBudgetMs) {
        Faulty = std::make_unique<tSeededFaultBackend>(Bus, Plan);
        Faulty->OnlyKinds = std::move(Kinds);
        Faulty->CallBudget = CallBudget;
        Faulty->TimeBudgetMs = TimeBudgetMs;
        Faulty->OnUnplug = [this] { Bus.Unplug(Veltra); };
        Faulty->OnPowerOff = [this] { Veltra->PowerOff(); };
        Faulty->Enabled = false;
        Bus.OnDeviceChange = nullptr;
        Form.reset();
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
        Load_Backend_USB_Driver(Faulty.get(), tUSBDriverKind::Simulated);
        ProcessBusy = false;
        View.Trace.clear();
        View.Folders.clear();
        View.Answers.clear();
        View.Posted.clear();
        View.Closed = false;
        View.TimerRunning = false;
        View.OnProcessMessages = nullptr;
        Form = std::make_unique<TVeltraCommsUtilityForm>(View);
        View.Form = Form.get();
        Form->FormCreate(Dir.Path.string(), Dir.Path.string(), StartTime++);
        Bus.OnDeviceChange = [this] {
            if (Form) Form->WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED);
        };
        if (!Veltra->Plugged) Bus.Plug(Veltra);
        View.FirePollTimer();
        for (int i = 0; i < 4; ++i) View.Folders.push_back(Chosen);
    }

    void Click(bool DownloadButton) {
        Faulty->Enabled = true;
        try {
            if (DownloadButton)
                Form->AdvGlowButton1Click();
            else
                Form->AdvGlowButton2Click();
        } catch (const EUSBCommsTimeoutException&) {
            BrokenLink = true;
        } catch (const std::exception& e) {
            Crash = e.what();
        } catch (...) {
            Crash = "an unknown exception";
        }
        Faulty->Enabled = false;
    }

    // The program closed and the instrument kept as it is; the operator switches it on and plugs
    // it in again.
    void PowerCycleAndReplug() {
        Bus.OnDeviceChange = nullptr;
        Form.reset();
        if (USBDeviceHandle) (void)Close_Current_USB_Device();
        const std::string store = Dir / "veltra";
        if (!SaveInstrument(*Veltra, store)) return;
        Bus.Unplug(Veltra);
        Veltra = Bus.AddInstrument();
        if (!LoadInstrument(*Veltra, store)) return;
        Veltra->PowerOn();
    }

    tCustomUserData_Readable Record() const {
        return DecodeUpdateStatusRecord(Veltra->Eeprom.UserArea().data());
    }

    // The first error the operator was shown; the database stage's questions come in error boxes
    // too but are not failures.
    std::string FirstError() const {
        for (const auto& t : View.Trace)
            if (t.rfind("Error: ", 0) == 0 && t.rfind("Error: DATA CORRUPTION", 0) != 0) return t.substr(7);
        return "";
    }
};
