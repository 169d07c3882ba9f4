// Program entry: one copy per user, the USB driver loaded before the window exists, the companion
// program asked to shut down, then the main window until it closes. With --simulate[=FOLDER] it
// works on a simulated instrument whose state is kept in FOLDER. The crash hook is in charge from
// the first line on.
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "BrammUtils.h"
#include "D2XXUnit.h"
#include "HistoryRecorder.h"
#include "LibFtdiDriver.h"
#include "MainWindow.h"
#include "ProgramFolders.h"
#include "SimStartingStates.h"
#include "SimulatedSession.h"
#include "SimulatorWindow.h"
#include "USBSPI.h"
#include "UdevMonitor.h"
#include "VeltraApplication.h"

#ifndef VELTRA_VERSION
#define VELTRA_VERSION "0.0.0"
#endif

namespace {
constexpr const char* SimulateOption = "--simulate";
constexpr const char* SimulateStateOption = "--simulate-state";
// Ends the program by itself after this many seconds, as an unattended start check needs.
constexpr const char* QuitAfterOption = "--quit-after";
// Presses Start once the instrument is connected and closes the program when the run is over: a
// testing aid that lets a run go unattended (the kill-and-restart test starts the program so).
constexpr const char* StartUpdateOption = "--start-update";
constexpr int ConnectedCheckMs = 200;
constexpr const char* UsageText =
    "Usage: veltra-update [--simulate[=FOLDER]] [--simulate-state=NAME] [--quit-after=SECONDS] [--start-update]\n"
    "Services the Veltra hearing-screening instrument over USB.\n"
    "  --simulate[=FOLDER]    work on a simulated instrument whose state is kept in FOLDER\n"
    "  --simulate-state=NAME  put the simulated instrument into the state NAME first (implies --simulate)\n"
    "  --quit-after=SECONDS   close the window after SECONDS (for unattended checks)\n"
    "  --start-update         press Start once the instrument is connected and close the window when\n"
    "                         the run has ended (a testing aid: message boxes still wait for OK)\n"
    "  --version              print the version and exit\n"
    "  --help                 print this help and exit\n";

void PrintUsage(std::FILE* To) {
    std::fputs(UsageText, To);
    std::fputs("States of the simulated instrument:\n", To);
    for (const auto& state : SimStartingStates()) std::fprintf(To, "  %-32s %s\n", state.Name, state.Label);
}

struct tOptions {
    bool Simulate = false;
    std::string SimulatorFolder;
    std::string SimulatorState;
    int QuitAfterSeconds = 0;
    bool StartUpdate = false;
};

// The options that end the program before any window is made: --help and --version.
bool PrintOnlyOption(int Argc, char** Argv) {
    for (int i = 1; i < Argc; ++i) {
        if (std::strcmp(Argv[i], "--help") == 0) {
            PrintUsage(stdout);
            return true;
        }
        if (std::strcmp(Argv[i], "--version") == 0) {
            std::printf("veltra-update %s\n", VELTRA_VERSION);
            return true;
        }
    }
    return false;
}

bool StartsWith(const std::string& Text, const std::string& Prefix) {
    return Text.rfind(Prefix, 0) == 0;
}

// The program's options, read before the toolkit is started: an option that is not known, or a
// value that is not one, ends the program with the usage rather than being ignored. Options with a
// single dash are the toolkit's own (-platform, -style ...) and are left to it.
bool ParseOptions(int Argc, char** Argv, tOptions& Options, std::string& Problem) {
    for (int i = 1; i < Argc; ++i) {
        const std::string a = Argv[i];
        const std::string stateOption = std::string(SimulateStateOption) + "=";
        const std::string quitOption = std::string(QuitAfterOption) + "=";
        if (a == SimulateOption) {
            Options.Simulate = true;
        } else if (StartsWith(a, std::string(SimulateOption) + "=")) {
            Options.Simulate = true;
            Options.SimulatorFolder = a.substr(std::strlen(SimulateOption) + 1);
        } else if (StartsWith(a, stateOption)) {
            Options.Simulate = true;
            Options.SimulatorState = a.substr(stateOption.size());
        } else if (a == StartUpdateOption) {
            Options.StartUpdate = true;
        } else if (StartsWith(a, quitOption)) {
            const std::string value = a.substr(quitOption.size());
            char* end = nullptr;
            const long seconds = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds <= 0 || seconds > 86400) {
                Problem = std::string(QuitAfterOption) + " takes a number of seconds (1 to 86400), not '" +
                          value + "'";
                return false;
            }
            Options.QuitAfterSeconds = int(seconds);
        } else if (StartsWith(a, "--")) {
            Problem = "unknown option " + a;
            return false;
        } else if (!StartsWith(a, "-")) {
            Problem = "no arguments are taken, only options: '" + a + "'";
            return false;
        } else if (i + 1 < Argc &&
                   (a == "-platform" || a == "-style" || a == "-display" || a == "-geometry")) {
            ++i;  // the toolkit option's value
        }
    }
    if (Options.Simulate && Options.SimulatorFolder.empty())
        Options.SimulatorFolder = DefaultSimulatorFolder();
    return true;
}

// The operator's part of one update run: Start is pressed when the window offers it for a
// connected instrument; the run happens inside the press, and the window closes after it.
void PressStartWhenConnected(tMainWindow& Window) {
    auto* check = new QTimer(&Window);
    QObject::connect(check, &QTimer::timeout, &Window, [&Window, check] {
        if (!Window.StartButton()->isEnabled() || !Window.Label1()->text().startsWith("Veltra Connected"))
            return;
        check->stop();
        Window.StartButton()->click();
        Window.close();
    });
    check->start(ConnectedCheckMs);
}

int RunProgram(tVeltraApplication& App, const tOptions& options) {
    const auto instanceLock = TakeSingleInstanceLock();
    if (!instanceLock) return 0;  // another copy is running: leave quietly

    tSimulatedSession session;
    tSimulatedBus& bus = session.Bus;
    if (options.Simulate) {
        std::string problem;
        if (!session.Start(options.SimulatorFolder, options.SimulatorState, problem)) {
            std::fprintf(stderr, "veltra-update: %s\n", problem.c_str());
            return 2;
        }
    } else {
        Load_USB_Driver_Library();
    }

    tMainWindow window;
    ShutDownCompanionProgram();
    const std::string applicationDir =
        IncludeTrailingPathDelimiter(QCoreApplication::applicationDirPath().toStdString());
    window.Form().FormCreate(applicationDir, LogFolder(applicationDir), std::time(nullptr));
    // Every update run, recovery and download goes into the user's service history, as the
    // service tool's do.
    tHistoryRecorder history(DefaultServiceHistoryFile(),
                             [&window](const std::string& Line) { window.Form().Log(Line); });
    window.Form().Recorder = &history;
    window.Form().ProgramVersion = VELTRA_VERSION;

    std::unique_ptr<tSimulatorWindow> simulator;
    if (options.Simulate)
        simulator = std::make_unique<tSimulatorWindow>(bus, session.Instrument, session.Folder,
                                                       options.SimulatorState);

    App.CrashHook.LogFileName = window.Form().LogFileName();
    App.CrashHook.EndProgram = [&simulator](int Code) {
        if (simulator) simulator->Save();
        std::exit(Code);
    };
    USBErrorMessageHook = [&window](const std::string& Message) {
        QMessageBox::critical(&window, "Error", QString::fromStdString(Message));
    };
    USBSPIMessageHook = USBErrorMessageHook;

    auto deviceChange = [&window] {
        window.Form().WMDeviceChange(TVeltraCommsUtilityForm::DBT_DEVNODESCHANGED);
    };
    std::unique_ptr<tUdevMonitor> monitor;
    if (options.Simulate) {
        bus.OnDeviceChange = deviceChange;
    } else {
        monitor = std::make_unique<tUdevMonitor>(deviceChange);
        if (!monitor->Active()) window.Form().DeviceNoticesUnavailable();
    }

    window.show();
    if (simulator) simulator->ShowBeside(window);
    if (options.StartUpdate) PressStartWhenConnected(window);
    if (options.QuitAfterSeconds > 0)
        QTimer::singleShot(options.QuitAfterSeconds * 1000, &window, &QWidget::close);
    const int result = App.exec();
    window.Form().Recorder = nullptr;
    bus.OnDeviceChange = nullptr;
    USBErrorMessageHook = nullptr;
    USBSPIMessageHook = nullptr;
    Unload_USB_Driver_Library();
    return result;
}

// A state name that is not known ends the program before anything is started.
bool UnknownSimulatorState(int Argc, char** Argv) {
    const std::string prefix = std::string(SimulateStateOption) + "=";
    for (int i = 1; i < Argc; ++i) {
        const std::string a = Argv[i];
        if (a.rfind(prefix, 0) == 0 && !FindSimStartingState(a.substr(prefix.size()))) {
            std::fprintf(stderr, "veltra-update: no simulated state is called '%s'\n",
                         a.substr(prefix.size()).c_str());
            PrintUsage(stderr);
            return true;
        }
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    if (PrintOnlyOption(argc, argv)) return 0;
    if (UnknownSimulatorState(argc, argv)) return 2;
    tOptions options;
    std::string problem;
    if (!ParseOptions(argc, argv, options, problem)) {
        std::fprintf(stderr, "veltra-update: %s\n", problem.c_str());
        PrintUsage(stderr);
        return 2;
    }
    // Without a display the toolkit would abort with its own words: say what is missing instead.
    if (const std::string missing = NoDisplayProblem(argc, argv); !missing.empty()) {
        std::fprintf(stderr, "veltra-update: %s\n", missing.c_str());
        return 1;
    }
    tVeltraApplication app(argc, argv);
    app.setApplicationName("Veltra Update Utility 3");
    InstallCrashDialogs(app.CrashHook);
    return RunUnderCrashHook(app.CrashHook, [&app, &options] { return RunProgram(app, options); });
}
