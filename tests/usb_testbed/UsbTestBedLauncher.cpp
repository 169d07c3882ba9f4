// veltra-usb-testbed: runs a program with a simulated instrument plugged in as an FT2232D at the
// kernel's USB device files, so that the program's own driver path (libftdi1, libusb, libudev)
// reaches it as it would reach a real instrument. The instrument's state lives in a folder, as
// with --simulate=FOLDER, and is saved there whenever a real instrument would keep a change.
//
//   veltra-usb-testbed --state=FOLDER [--simulate-state=NAME] -- COMMAND [ARGUMENTS...]
//
// The command runs under umockdev's preload with the test bed's folder as UMOCKDEV_DIR; the
// launcher serves the USB side until it ends and exits with its exit code.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SimInstrumentStore.h"
#include "SimStartingStates.h"
#include "SimulatedBus.h"
#include "UsbTestBed.h"

namespace {

constexpr int UsageExit = 2;
// Database writes come page by page; the folder takes them at most this often.
constexpr auto DatabaseSaveInterval = std::chrono::seconds(1);
constexpr auto WaitStep = std::chrono::milliseconds(100);

volatile sig_atomic_t ChildPid = 0;

void PassSignalOn(int Signal) {
    if (ChildPid > 0) kill(pid_t(ChildPid), Signal);
}

int Usage(const char* Problem) {
    std::fprintf(stderr, "veltra-usb-testbed: %s\n", Problem);
    std::fprintf(
        stderr,
        "Usage: veltra-usb-testbed --state=FOLDER [--simulate-state=NAME] -- COMMAND [ARGUMENTS...]\n");
    return UsageExit;
}

// The command's environment: this one with umockdev's preload first and the test bed's folder.
std::vector<std::string> CommandEnvironment(const std::string& Root) {
    std::string preload = VELTRA_UMOCKDEV_PRELOAD;
    if (const char* present = std::getenv("LD_PRELOAD"); present && *present)
        preload += std::string(":") + present;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "UMOCKDEV_DIR=", 13) != 0)
            env.emplace_back(*e);
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("UMOCKDEV_DIR=" + Root);
    return env;
}

}  // namespace

int main(int Argc, char** Argv) {
    std::string folder, stateName;
    int command = 0;
    for (int i = 1; i < Argc; ++i) {
        const std::string arg = Argv[i];
        if (arg == "--") {
            command = i + 1;
            break;
        }
        if (arg.rfind("--state=", 0) == 0)
            folder = arg.substr(8);
        else if (arg.rfind("--simulate-state=", 0) == 0)
            stateName = arg.substr(17);
        else
            return Usage(("unknown option " + arg).c_str());
    }
    if (folder.empty()) return Usage("no --state=FOLDER given");
    if (command == 0 || command >= Argc) return Usage("no command given after --");

    tSimulatedBus bus;  // makes the instrument; the test bed carries it
    auto instrument = bus.AddInstrument();
    (void)LoadInstrument(*instrument, folder);
    if (!stateName.empty()) {
        const tSimStartingState* state = FindSimStartingState(stateName);
        if (!state) return Usage(("no simulated state is called " + stateName).c_str());
        state->Apply(*instrument);
    }
    if (!SaveInstrument(*instrument, folder)) {
        std::fprintf(stderr, "veltra-usb-testbed: cannot save the instrument in %s\n", folder.c_str());
        return 1;
    }

    tUsbTestBed bed;
    bool databaseUnsaved = false;
    auto lastDatabaseSave = std::chrono::steady_clock::now();
    // Called on the test bed's worker thread, inside the USB side.
    instrument->SetOnLastingChange([&](tSimLastingChange Change) {
        const auto now = std::chrono::steady_clock::now();
        if (Change == tSimLastingChange::Database && now - lastDatabaseSave < DatabaseSaveInterval) {
            databaseUnsaved = true;
            return;
        }
        (void)SaveInstrument(*instrument, folder);
        lastDatabaseSave = now;
        databaseUnsaved = false;
    });
    bed.Add(instrument);
    bed.Plug();

    // Everything the child needs is made before the fork: this process has threads.
    const std::vector<std::string> environment = CommandEnvironment(bed.Root());
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        std::perror("veltra-usb-testbed: fork");
        return 1;
    }
    if (child == 0) {
        execvpe(Argv[command], Argv + command, envp.data());
        _exit(127);
    }
    ChildPid = child;
    signal(SIGINT, PassSignalOn);
    signal(SIGTERM, PassSignalOn);

    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(WaitStep);
        bed.With([&] {
            if (databaseUnsaved &&
                std::chrono::steady_clock::now() - lastDatabaseSave >= DatabaseSaveInterval) {
                (void)SaveInstrument(*instrument, folder);
                lastDatabaseSave = std::chrono::steady_clock::now();
                databaseUnsaved = false;
            }
        });
    }
    bed.With([&] {
        instrument->SetOnLastingChange(nullptr);
        (void)SaveInstrument(*instrument, folder);
    });
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
