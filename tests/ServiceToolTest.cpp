// The built veltra-service run as a service bench runs it: on the simulated instrument, with its
// exit codes, its JSON output and the archive its download leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace {

struct tRun {
    int Code;
    std::string Out;
};

class ServiceTool : public ::testing::Test {
  protected:
    tTempDir Dir;
    std::string State = Dir / "state";
    std::string Downloads = Dir / "downloads";

    void SetUp() override {
        std::filesystem::create_directories(Downloads);
        setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    }

    tRun Run(const std::string& Arguments) const {
        const std::string command = std::string(VELTRA_SERVICE_TOOL) + " " + Arguments + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        tRun run{-1, ""};
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Out.append(buffer, n);
        const int status = ::pclose(pipe);
        run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
    std::string Simulated() const { return "--simulate=" + State + " "; }
};

}  // namespace

TEST_F(ServiceTool, UsageErrorsGiveTwo) {
    const char* cases[] = {"", "frobnicate", "tests ONLYNAME", "--simulate-state=healthy info",
                           "--no-such-option info", "download"};
    for (const char* c : cases) EXPECT_EQ(Run(c).Code, 2) << c;
    EXPECT_EQ(Run(Simulated() + "--simulate-state=no-such-state info").Code, 2);
    const tRun help = Run("--help");
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("4  the link to the instrument broke"), std::string::npos);
}

TEST_F(ServiceTool, InfoAndListsAsJson) {
    const tRun info = Run(Simulated() + "--simulate-state=healthy info --json");
    EXPECT_EQ(info.Code, 0);
    EXPECT_EQ(info.Out.rfind("{\"command\": \"info\", \"ok\": true, \"gsn\": \"V7K\"", 0), 0u) << info.Out;
    EXPECT_NE(info.Out.find("\"patients\": 12"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("\"database_pic\": \"3.1.0.34\""), std::string::npos);
    // The state stays in its folder: the next start finds the same patients.
    const tRun patients = Run(Simulated() + "patients ABER --json");
    EXPECT_EQ(patients.Code, 0);
    EXPECT_NE(patients.Out.find("{\"family_name\": \"ABERNATHY\", \"id\": \"K3021\"}"), std::string::npos) << patients.Out;
    EXPECT_EQ(Run(Simulated() + "tests ABERNATHY K3021 --json").Out, "{\"command\": \"tests\", \"ok\": true, \"tests\": []}\n");
    EXPECT_EQ(Run(Simulated() + "ping").Code, 0);
    EXPECT_NE(Run(Simulated() + "list").Out.find("VELTRA-P"), std::string::npos);
}

TEST_F(ServiceTool, ASilentInstrumentGivesThree) {
    ASSERT_EQ(Run(Simulated() + "ping").Code, 0);  // leaves the state files
    std::string state = ReadFileText(State + "/state.txt");
    state.replace(state.find("powered=1"), 9, "powered=0");
    Dir.Write("state/state.txt", state);
    EXPECT_EQ(Run(Simulated() + "info").Code, 3);
}

TEST_F(ServiceTool, DownloadLeavesTheCheckedArchive) {
    const tRun run = Run(Simulated() + "--simulate-state=healthy download " + Downloads + " --json");
    EXPECT_EQ(run.Code, 0) << run.Out;
    int zips = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Downloads)) {
        EXPECT_EQ(entry.path().extension(), ".zip");  // the folder went once the archive was checked
        EXPECT_EQ(entry.path().filename().string().rfind("VELDBFiles_BA9876543210_V7K_", 0), 0u);
        ++zips;
    }
    EXPECT_EQ(zips, 1);
    EXPECT_NE(run.Out.find("\"archive\": \"" + Downloads), std::string::npos) << run.Out;
}

TEST_F(ServiceTool, UnplugDuringADownloadGivesFour) {
    const tRun run = Run(Simulated() + "--simulate-unplug-after=40 download " + Downloads + " --json");
    EXPECT_EQ(run.Code, 4);
    EXPECT_EQ(run.Out, "{\"ok\": false, \"error\": \"the link to the instrument broke\"}\n");
}

TEST_F(ServiceTool, TheCrcCheckComesOnlyWithYesAndAfterTheArchive) {
    const tRun asked = Run(Simulated() + "integrity --json");
    EXPECT_EQ(asked.Code, 0);
    EXPECT_NE(asked.Out.find("\"crc\": \"not checked\""), std::string::npos) << asked.Out;
    EXPECT_TRUE(std::filesystem::is_empty(Downloads));
    const tRun yes = Run(Simulated() + "integrity --yes --archive-dir=" + Downloads + " --json");
    EXPECT_EQ(yes.Code, 0) << yes.Out;
    EXPECT_NE(yes.Out.find("\"crc\": \"ok\""), std::string::npos) << yes.Out;
    EXPECT_FALSE(std::filesystem::is_empty(Downloads));
}
