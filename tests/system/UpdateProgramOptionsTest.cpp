// The built veltra-update started from a shell: what it says about its command line and about a
// missing display before any window is made.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "SimStartingStates.h"
#include "support/TempDir.h"

namespace {

struct tRun {
    int Code;
    std::string Out;  // standard output and standard error together
};

// Environment: assignments for env(1), such as "-u DISPLAY QT_QPA_PLATFORM=offscreen".
tRun RunProgram(const std::string& Environment, const std::string& Arguments) {
    const std::string command =
        "env " + Environment + " " + std::string(VELTRA_UPDATE_PROGRAM) + " " + Arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    tRun run{-1, ""};
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

constexpr const char* Offscreen = "QT_QPA_PLATFORM=offscreen";
constexpr const char* NoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

}  // namespace

TEST(UpdateProgramOptions, AnOptionItDoesNotKnowIsAUsageError) {
    tTempDir dir;
    const std::string simulate = "--simulate=" + (dir / "state") + " ";
    struct {
        std::string Arguments, Message;
    } cases[] = {
        {"--bogus", "veltra-update: unknown option --bogus\n"},
        {"--quit-after=abc",
         "veltra-update: --quit-after takes a number of seconds (1 to 86400), not 'abc'\n"},
        {"--quit-after=", "veltra-update: --quit-after takes a number of seconds"},
        {"--quit-after=0", "veltra-update: --quit-after takes a number of seconds"},
        {"--quit-after=5x", "veltra-update: --quit-after takes a number of seconds"},
        {"stray-word", "veltra-update: no arguments are taken, only options: 'stray-word'\n"},
        {simulate + "--simulate-state=no-such-state",
         "veltra-update: no simulated state is called 'no-such-state'\n"},
    };
    for (const auto& c : cases) {
        // Refused before a window is made. Were it taken, the window would close again by itself.
        const tRun run = RunProgram(std::string(Offscreen) + " XDG_RUNTIME_DIR=" + (dir / "runtime"),
                                    simulate + "--quit-after=2 " + c.Arguments);
        EXPECT_EQ(run.Code, 2) << c.Arguments << "\n" << run.Out;
        EXPECT_EQ(run.Out.rfind(c.Message, 0), 0u) << run.Out;
        EXPECT_NE(run.Out.find("Usage: veltra-update"), std::string::npos) << run.Out;
    }
}

TEST(UpdateProgramOptions, WithoutADisplayItSaysSo) {
    tTempDir dir;
    const tRun run = RunProgram(NoDisplay, "--simulate=" + (dir / "state") + " --quit-after=1");
    EXPECT_EQ(run.Code, 1) << run.Out;
    EXPECT_EQ(run.Out.rfind("veltra-update: no display to show the window on", 0), 0u) << run.Out;
    EXPECT_NE(run.Out.find("veltra-service"), std::string::npos) << run.Out;
    EXPECT_EQ(RunProgram(std::string(NoDisplay) + " QT_QPA_PLATFORM=xcb", "--quit-after=1")
                  .Out.rfind("veltra-update: no X display", 0),
              0u);
    // A platform that needs no display is a display enough.
    EXPECT_EQ(RunProgram(std::string(NoDisplay) + " " + Offscreen + " XDG_RUNTIME_DIR=" + (dir / "runtime"),
                         "--simulate=" + (dir / "state") + " --quit-after=1")
                  .Code,
              0);
}

TEST(UpdateProgramOptions, TheHelpListsTheSimulatedStates) {
    const tRun help = RunProgram(NoDisplay, "--help");
    EXPECT_EQ(help.Code, 0);
    for (const auto& state : SimStartingStates())
        EXPECT_NE(help.Out.find(state.Name), std::string::npos) << state.Name;
}
