// The built veltra-service run as a service bench runs it: on the simulated instrument, with its
// exit codes, its JSON output and the archive its download leaves.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "D2XXUnit.h"
#include "EmbeddedFirmware.h"
#include "HexFileClass.h"
#include "SimInstrumentStore.h"
#include "SimStartingStates.h"
#include "SimulatedBus.h"
#include "TestFileExport.h"
#include "VeltraCommsUtilityForm.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

namespace {

// What one run of the tool leaves: its exit code, its standard output and its standard error. Code
// stays -1 when the tool did not end through exit, for example when a signal killed it, and no
// test expects -1. In RunOnTerminal, Err stays empty because both streams share the terminal and
// land in Out.
struct tRun {
    int Code;
    std::string Out;
    std::string Err;
};

// Turns a wait status from pclose or waitpid into the tool's exit code. A child ended by a signal
// gives -1, so a crash fails every check on Code rather than passing as some exit value.
int ExitCodeOf(int Status) {
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// How many lines Text holds.
size_t LineCount(const std::string& Text) {
    // Only newline characters are counted, so a last line without one adds nothing. "a\nb" gives 1
    // and "" gives 0. The tests use this to cap progress output and to require one-line error
    // messages.
    return size_t(std::count(Text.begin(), Text.end(), '\n'));
}

// Each test gets a fresh temporary folder. State is the simulated instrument's folder, passed with
// --simulate, and Downloads takes archives and exports. Members are initialised in the order they
// are declared, so Dir must come before the two paths built from it.
class ServiceTool : public ::testing::Test {
  protected:
    tTempDir Dir;
    // Nothing creates this folder here. The first simulated run leaves the state files in it, and
    // every later run in the same test that uses the Simulated() prefix finds that instrument
    // again.
    std::string State = Dir / "state";
    std::string Downloads = Dir / "downloads";

    // Downloads exists from the start, so tests can check whether it is empty. XDG_DATA_HOME is
    // set in this process, and the shells that popen and forkpty start inherit it. The tool's log
    // and service history therefore go under Dir/data, and each test begins with an empty history.
    void SetUp() override {
        std::filesystem::create_directories(Downloads);
        setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    }

    // Standard output and standard error each to a pipe or a file, as a script runs the tool.
    tRun Run(const std::string& Arguments) const {
        // Standard error goes to a file in Dir, not to a second pipe, so only standard output has
        // to be read while the tool runs. Each run overwrites the same file, so Err holds this
        // run's text only.
        const std::string errors = Dir / "stderr.txt";
        // The command passes through sh -c. Each space-separated word becomes one argument, and an
        // empty Arguments leaves the tool with none, which is the first usage case.
        const std::string command = std::string(VELTRA_SERVICE_TOOL) + " " + Arguments + " 2>" + errors;
        FILE* pipe = ::popen(command.c_str(), "r");
        tRun run{-1, "", ""};
        char buffer[4096];
        // The loop reads to end of file before pclose. That way the tool can never block on a full
        // pipe while this process waits for it.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Out.append(buffer, n);
        // pclose waits for the shell and returns its wait status, which the shell takes from the
        // tool it ran.
        run.Code = ExitCodeOf(::pclose(pipe));
        // The file is read only after pclose, when the tool has ended and everything it wrote to
        // standard error is in the file.
        run.Err = ReadFileText(errors);
        return run;
    }

    // Both outputs on a terminal, as a technician at a shell sees them.
    tRun RunOnTerminal(const std::string& Arguments) const {
        // forkpty gives the child a new pseudo-terminal as its standard input, output and error.
        // The parent gets the other side in terminal, so the tool sees a terminal just as it would
        // at a shell.
        int terminal = -1;
        winsize size{};
        // A size of 100 columns by 30 rows gives the tool a fixed width for its redrawn progress
        // line.
        size.ws_col = 100;
        size.ws_row = 30;
        const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
        // The child runs the same sh -c command as Run, without the redirection. _exit(127) is
        // reached only if execl fails; it ends the child without running this test process's exit
        // handlers.
        if (child == 0) {
            const std::string command = std::string(VELTRA_SERVICE_TOOL) + " " + Arguments;
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Err stays empty here: anything the tool writes to standard error is in Out.
        tRun run{-1, "", ""};
        char buffer[4096];
        // The terminal reports an error once the tool has ended and its side is closed.
        for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) run.Out.append(buffer, size_t(n));
        // waitpid comes after the reads, once the tool has ended, and collects its status for
        // ExitCodeOf.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(terminal);
        run.Code = ExitCodeOf(status);
        return run;
    }
    // The prefix ends in a space, so options and a command can be appended directly. Every run in
    // one test that uses it shares the same instrument folder.
    std::string Simulated() const { return "--simulate=" + State + " "; }
};

// The file record the packing makes of a stored test of the simulated instrument in that state,
// from the records as the instrument keeps them.
std::string PackedInProcess(const char* StateName, const std::string& TestFileName, tTestFileKind Kind) {
    // Builds the expected export inside the test process. It applies the named starting state to a
    // fresh simulated instrument, walks the patients from 1 to PatientCount, looks up each
    // patient's tests by family name and ID, and packs the first test whose file name matches. A
    // refusal or a missing test gives a short text that cannot equal a written file, so the
    // comparison then fails.
    tSimulatedInstrument veltra;
    FindSimStartingState(StateName)->Apply(veltra);
    const tSimDatabase& db = veltra.Database;
    for (int i = 1; i <= db.PatientCount(); ++i) {
        const tPatientRecord patient = db.PatientAt(db.NameEntry(i).Address);
        const auto tests = db.Tests.find(tSimDatabase::PatientKey(patient.FamilyName, patient.IDNumber));
        if (tests == db.Tests.end()) continue;
        for (const auto& test : tests->second) {
            // The file name field holds up to 8 characters and need not end in a NUL. strnlen
            // stops at 8, so a full eight-character name such as 00000001 compares whole.
            if (std::string(test.Record.FileName, strnlen(test.Record.FileName, 8)) != TestFileName) continue;
            std::vector<uint8_t> file;
            uint8_t points = 0;
            std::string problem;
            // The packing also takes the main PIC's top-level version from the applied state. The
            // result therefore depends on the whole starting state, not on the test record alone;
            // the point count it returns goes unused here.
            if (!PackStoredTest(Kind, patient, test.Record, test.Blob.data(), test.Blob.size(),
                                veltra.MainPic.State.TopLevelVersion, file, points, problem))
                return "refused: " + problem;
            return std::string(file.begin(), file.end());
        }
    }
    return "not found";
}

// The PIC's memories as programming the embedded image leaves them: program words low byte first,
// the ID locations and the configuration bytes.
void SeedFromImage(tSimPicMemory& Memory, const char* ImageName, const tTempDir& Dir) {
    // The firmware text is written to a .HEX file in Dir and then loaded from that path, because
    // tHexFile loads from a file. An ASSERT inside this void helper returns only from the helper,
    // not from the calling test.
    const auto text = FindEmbeddedFirmware(ImageName);
    ASSERT_TRUE(text.has_value()) << ImageName;
    tHexFile hex;
    hex.LoadFromFile(Dir.Write(std::string(ImageName) + ".HEX", std::string(*text)));
    // Words run from 0 through TopAddress and stop once a byte pair would fall beyond Flash. Each
    // 16-bit word splits low byte first: word 300 fills bytes 600 (low) and 601 (high), which the
    // verify test below relies on.
    for (size_t word = 0; word <= size_t(hex.TopAddress()) && 2 * word + 1 < Memory.Flash.size(); ++word) {
        Memory.Flash[2 * word] = uint8_t(hex.HexData[word]);
        Memory.Flash[2 * word + 1] = uint8_t(hex.HexData[word] >> 8);
    }
    // The ID locations and configuration bytes are copied as loaded, so verify compares those
    // regions against the same file too.
    Memory.Id = hex.Pic18Cfg.ID;
    Memory.Config = hex.Pic18Cfg.Config;
}

}  // namespace

// Each case is wrong before any instrument is involved: no command, an unknown command, a missing
// ID, a state without --simulate, an unknown option, a missing folder or test, both file kinds or
// none, and verify with no PIC, an unknown PIC or two PICs. Exit code 2 marks all of them.
TEST_F(ServiceTool, UsageErrorsGiveTwo) {
    const char* cases[] = {"",
                           "frobnicate",
                           "tests ONLYNAME",
                           "--simulate-state=healthy info",
                           "--no-such-option info",
                           "download",
                           "export 00000001 out.dta",
                           "export 00000001 --dta --dpg out.dta",
                           "export --dta out.dta",
                           "verify",
                           "verify graphics",
                           "verify main keypad"};
    for (const char* c : cases) EXPECT_EQ(Run(c).Code, 2) << c;
    // An unknown state name is a usage error too, even when --simulate is valid.
    EXPECT_EQ(Run(Simulated() + "--simulate-state=no-such-state info").Code, 2);
    // --help is the one call here that succeeds. The checks confirm that its text lists the exit
    // codes and the export and verify forms.
    const tRun help = Run("--help");
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("4  the link to the instrument broke"), std::string::npos);
    EXPECT_NE(help.Out.find("export TEST --dpg FILE"), std::string::npos);
    EXPECT_NE(help.Out.find("verify PIC"), std::string::npos);
}

TEST_F(ServiceTool, InfoAndListsAsJson) {
    const tRun info = Run(Simulated() + "--simulate-state=healthy info --json");
    EXPECT_EQ(info.Code, 0);
    // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
    // starts-with check. It is used that way throughout.
    EXPECT_EQ(info.Out.rfind("{\"command\": \"info\", \"ok\": true, \"gsn\": \"V7K\"", 0), 0u) << info.Out;
    EXPECT_NE(info.Out.find("\"patients\": 12"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("\"database_pic\": \"3.1.0.34\""), std::string::npos);
    // The state stays in its folder: the next start finds the same patients.
    const tRun patients = Run(Simulated() + "patients ABER --json");
    EXPECT_EQ(patients.Code, 0);
    EXPECT_NE(patients.Out.find("{\"family_name\": \"ABERNATHY\", \"id\": \"K3021\"}"), std::string::npos)
        << patients.Out;
    // A patient with no tests is a success. The whole output is compared, one object and one
    // trailing newline.
    EXPECT_EQ(Run(Simulated() + "tests ABERNATHY K3021 --json").Out,
              "{\"command\": \"tests\", \"ok\": true, \"tests\": []}\n");
    EXPECT_EQ(Run(Simulated() + "ping").Code, 0);
    EXPECT_NE(Run(Simulated() + "list").Out.find("VELTRA-P"), std::string::npos);
}

// The first ping creates state.txt. Changing powered=1 to powered=0 in it leaves an instrument
// that does not answer, and exit code 3 marks that.
TEST_F(ServiceTool, ASilentInstrumentGivesThree) {
    ASSERT_EQ(Run(Simulated() + "ping").Code, 0);  // leaves the state files
    std::string state = ReadFileText(State + "/state.txt");
    // The 9 is the length of "powered=1". If the text were missing, find would give npos and
    // replace would throw, which gtest reports as a failure of this test.
    state.replace(state.find("powered=1"), 9, "powered=0");
    // Dir.Write takes a path relative to Dir, so this is the same file that was read from State.
    Dir.Write("state/state.txt", state);
    EXPECT_EQ(Run(Simulated() + "info").Code, 3);
}

TEST_F(ServiceTool, DownloadLeavesTheCheckedArchive) {
    // Exactly one entry must remain, a zip whose name starts with the instrument's PCB ID and GSN,
    // and the JSON must name a path inside Downloads.
    const tRun run = Run(Simulated() + "--simulate-state=healthy download " + Downloads + " --json");
    EXPECT_EQ(run.Code, 0) << run.Out;
    int zips = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Downloads)) {
        EXPECT_EQ(entry.path().extension(), ".zip");  // the folder went once the archive was checked
        EXPECT_EQ(entry.path().filename().string().rfind("VELDBFiles_BA9876543210_V7K_", 0), 0u);
        ++zips;
    }
    // Every entry is counted, so a folder left beside the zip would fail both the extension check
    // and this count.
    EXPECT_EQ(zips, 1);
    EXPECT_NE(run.Out.find("\"archive\": \"" + Downloads), std::string::npos) << run.Out;
}

TEST_F(ServiceTool, UnplugDuringADownloadGivesFour) {
    // The simulated instrument is unplugged partway through the download. The whole of standard
    // output must then be the one-line failure object, with exit code 4.
    const tRun run = Run(Simulated() + "--simulate-unplug-after=40 download " + Downloads + " --json");
    EXPECT_EQ(run.Code, 4);
    EXPECT_EQ(
        run.Out,
        "{\"command\": \"download\", \"ok\": false, \"error\": \"the link to the instrument broke\"}\n");
}

TEST_F(ServiceTool, TheCrcCheckComesOnlyWithYesAndAfterTheArchive) {
    // Without --yes, the CRC is reported as not checked and no archive is written. With --yes and
    // an archive folder, the check runs and leaves an archive in Downloads.
    const tRun asked = Run(Simulated() + "integrity --json");
    EXPECT_EQ(asked.Code, 0);
    EXPECT_NE(asked.Out.find("\"crc\": \"not checked\""), std::string::npos) << asked.Out;
    EXPECT_TRUE(std::filesystem::is_empty(Downloads));
    const tRun yes = Run(Simulated() + "integrity --yes --archive-dir=" + Downloads + " --json");
    EXPECT_EQ(yes.Code, 0) << yes.Out;
    EXPECT_NE(yes.Out.find("\"crc\": \"ok\""), std::string::npos) << yes.Out;
    EXPECT_FALSE(std::filesystem::is_empty(Downloads));
}

TEST_F(ServiceTool, ExportWritesTheRecordsThePackingMakes) {
    // The stored tests stay in the state folder: the state is set once, the exports start anew.
    const tRun listed = Run(Simulated() + "--simulate-state=stored-tests tests ABERNATHY K3021 --json");
    // Each test with the measurement it holds, which says which kind of test file takes it.
    EXPECT_EQ(listed.Out,
              "{\"command\": \"tests\", \"ok\": true, \"tests\": ["
              "{\"test\": \"00000001\", \"measurement\": \"transient\", \"export\": \"--dta\", "
              "\"ear\": \"left\", \"date\": \"2024-03-02T10:15:00\"}, "
              "{\"test\": \"00000002\", \"measurement\": \"transient-advance\", \"export\": \"--dta\", "
              "\"ear\": \"right\", \"date\": \"2024-03-02T10:20:00\"}]}\n");
    // The text form names the DP measurement and the export option it needs.
    const tRun dp = Run(Simulated() + "tests BRODEUR K3022");
    EXPECT_NE(dp.Out.find("00000003  dp, "), std::string::npos) << dp.Out;
    EXPECT_NE(dp.Out.find("(export 00000003 --dpg FILE)"), std::string::npos) << dp.Out;
    // One case per stored test: its file kind, the exact byte size of the written file (3072 for
    // DTA, 17614 for DPG), and a fragment that must appear in the JSON.
    struct {
        const char* Test;
        tTestFileKind Kind;
        size_t Size;
        const char* Fields;
    } cases[] = {
        {"00000001", tTestFileKind::Dta, 3072,
         "\"test\": \"00000001\", \"family_name\": \"ABERNATHY\", \"id\": \"K3021\", \"ear\": \"left\", "
         "\"date\": \"2024-03-02T10:15:00\", \"duration_s\": 42, \"measurement\": \"transient\", \"format\": \"DTA\""},
        {"00000002", tTestFileKind::Dta, 3072,
         "\"ear\": \"right\", \"date\": \"2024-03-02T10:20:00\", \"duration_s\": 37, "
         "\"measurement\": \"transient-advance\""},
        {"00000003", tTestFileKind::Dpg, 17614, "\"family_name\": \"BRODEUR\", \"id\": \"K3022\""},
        {"00000004", tTestFileKind::Dpg, 17614, "\"measurement\": \"dp-advance\""},
    };
    for (const auto& c : cases) {
        const bool dpg = c.Kind == tTestFileKind::Dpg;
        // The file extension follows the kind, so a DPG case writes, for example,
        // Downloads/00000003.DPG.
        const std::string file = Downloads + "/" + c.Test + (dpg ? ".DPG" : ".DTA");
        const tRun run =
            Run(Simulated() + "export " + c.Test + (dpg ? " --dpg " : " --dta ") + file + " --json");
        EXPECT_EQ(run.Code, 0) << c.Test << run.Out;
        EXPECT_NE(run.Out.find(c.Fields), std::string::npos) << run.Out;
        const std::string written = ReadFileText(file);
        EXPECT_EQ(written.size(), c.Size) << c.Test;
        // EXPECT_TRUE on == keeps the binary contents of both files out of any failure message.
        EXPECT_TRUE(written == PackedInProcess("stored-tests", c.Test, c.Kind)) << c.Test;
    }
    // The older DP form packs its six points, the newer the five its mask picks.
    EXPECT_NE(
        Run(Simulated() + "export 00000003 --dpg " + Downloads + "/a.DPG --json").Out.find("\"points\": 6"),
        std::string::npos);
    EXPECT_NE(
        Run(Simulated() + "export 00000004 --dpg " + Downloads + "/b.DPG --json").Out.find("\"points\": 5"),
        std::string::npos);
}

TEST_F(ServiceTool, ExportFailuresGiveTheToolsExitCodes) {
    // The ping only sets the stored-tests state, so the following runs can use the plain prefix.
    ASSERT_EQ(Run(Simulated() + "--simulate-state=stored-tests ping").Code, 0);
    const std::string file = Downloads + "/out.DPG";
    // A transient test is no DPG file, and no test of that name is none at all: nothing is written.
    const tRun wrongKind = Run(Simulated() + "export 00000001 --dpg " + file + " --json");
    EXPECT_EQ(wrongKind.Code, 1);
    EXPECT_NE(wrongKind.Out.find("\"ok\": false"), std::string::npos) << wrongKind.Out;
    EXPECT_EQ(Run(Simulated() + "export 99999999 --dpg " + file).Code, 1);
    EXPECT_EQ(Run(Simulated() + "export 00000004 --dpg " + Dir / "no-such-folder/out.DPG").Code, 1);
    // Only the first two runs targeted this path; the check shows that neither left even a partial
    // file.
    EXPECT_FALSE(std::filesystem::exists(file));
    // An unplug partway through the export gives 4, the broken-link code, not 1.
    EXPECT_EQ(Run(Simulated() + "--simulate-unplug-after=200 export 00000004 --dpg " + file).Code, 4);
}

TEST_F(ServiceTool, VerifyComparesEachPicWithItsEmbeddedImage) {
    // Every PIC holding the image the full update installs, as the instrument keeps it between starts.
    tSimulatedInstrument veltra;
    // The state's own records are applied first, then each PIC's memory is replaced with its
    // embedded image. RefreshVersions runs after all three are seeded and before saving, and the
    // tool loads the saved folder through --simulate.
    FindSimStartingState("needs-every-update")->Apply(veltra);
    SeedFromImage(veltra.MainPicMemory, "MainPic", Dir);
    SeedFromImage(veltra.KeypadPicMemory, "KeypadPic", Dir);
    SeedFromImage(veltra.DatabasePicMemory, "DatabasePic31034", Dir);
    veltra.RefreshVersions();
    ASSERT_TRUE(SaveInstrument(veltra, State));
    struct {
        const char* Pic;
        const char* Fields;
    } matches[] = {
        {"main",
         "\"pic\": \"main\", \"installed_version\": \"2.6.0.0\", \"image\": \"MainPic\", "
         "\"image_version\": \"2.6.0.0\", \"match\": true}"},
        {"keypad", "\"installed_version\": \"5.0.0.11\", \"image\": \"KeypadPic\""},
        {"database", "\"installed_version\": \"3.1.0.34\", \"image\": \"DatabasePic31034\""},
    };
    for (const auto& m : matches) {
        // Each PIC must report exit 0, its installed version, the image it was compared with, and
        // a match.
        const tRun run = Run(Simulated() + "verify " + m.Pic + " --json");
        EXPECT_EQ(run.Code, 0) << m.Pic << run.Out;
        EXPECT_NE(run.Out.find(m.Fields), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("\"match\": true"), std::string::npos) << run.Out;
    }

    // Other firmware in the main PIC: its 301st program word (bytes 600 and 601) differs.
    ASSERT_TRUE(LoadInstrument(veltra, State));
    const uint8_t low = veltra.MainPicMemory.Flash[600], high = veltra.MainPicMemory.Flash[601];
    veltra.MainPicMemory.Flash[600] ^= 0x01;
    ASSERT_TRUE(SaveInstrument(veltra, State));
    // The expected text is the high byte then the low byte. If high were 0x12 and low 0x34,
    // expected would be "1234" and read "1235". Eight characters leave room for four hex digits
    // and the NUL.
    char expected[8], read[8];
    std::snprintf(expected, sizeof expected, "%02X%02X", high, low);
    std::snprintf(read, sizeof read, "%02X%02X", high, low ^ 0x01);
    const tRun other = Run(Simulated() + "verify main --json");
    // A mismatch is exit code 1, and the JSON names the program region and the first word that
    // differs.
    EXPECT_EQ(other.Code, 1);
    EXPECT_NE(other.Out.find("\"match\": false, \"first_mismatch\": {\"region\": \"program\", \"word\": 301, "
                             "\"expected\": \"" +
                             std::string(expected) + "\", \"read\": \"" + read + "\"}"),
              std::string::npos)
        << other.Out;
    // Verifying programs nothing: the word is still the other firmware's.
    ASSERT_TRUE(LoadInstrument(veltra, State));
    // The reloaded byte still has its flipped bit, so verify wrote nothing back.
    EXPECT_EQ(veltra.MainPicMemory.Flash[600], low ^ 0x01);
}

namespace {

// The window's update run on the same starting state, in this process: the workflow on a scripted
// view whose operator answers every box with OK and chooses ArchiveFolder, on virtual time. The
// instrument's state is saved into StateFolder, as the tool leaves its own.
void RunLikeTheWindow(const char* State, const std::string& StateFolder, const std::string& ArchiveFolder,
                      const tTempDir& Dir) {
    // The virtual clock is in force for the rest of this function. The simulated driver is loaded
    // onto the bus before the form exists, and the instrument is plugged only after FormCreate.
    // The poll timer is then fired once so the form can find the instrument.
    tVirtualClock clock;
    tScopedClock useClock(clock);
    tSimulatedBus bus;
    auto veltra = bus.AddInstrument();
    FindSimStartingState(State)->Apply(*veltra);
    Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
    {
        // The view and the form live in this block, so both are destroyed before the driver
        // library is unloaded.
        tScriptedView view;
        TVeltraCommsUtilityForm form(view);
        view.Form = &form;
        // Both folder arguments point into Dir.
        form.FormCreate(Dir.Path.string(), Dir.Path.string(), 1796000000);
        bus.Plug(veltra);
        view.FirePollTimer();
        // The folder is queued before the update starts, so the view has it ready when the
        // workflow asks for an archive folder.
        view.Folders.push_back(ArchiveFolder);
        form.RunUpdateProcess();
    }
    Unload_USB_Driver_Library();
    // Saved in the same form the tool leaves, so the two folders can be compared file by file.
    ASSERT_TRUE(SaveInstrument(*veltra, StateFolder));
}

// The files of the simulated instrument's folder that an update may change.
const char* const InstrumentFiles[] = {"eeprom.bin",        "mainpic.bin",         "keypadpic.bin",
                                       "databasepic.bin",   "database_eeprom.bin", "database_fram.bin",
                                       "database_flash.bin"};

// The search restarts one character after each match, so overlapping matches count: Count("aaa",
// "aa") gives 2.
size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
    return n;
}

}  // namespace

// Every starting state, updated by the tool and by the window's workflow: the same instrument
// afterwards, the tool's exit code and the JSON fields a bench script reads.
TEST_F(ServiceTool, UpdateEndsEveryStateAsTheWindowDoes) {
    // Code is the tool's expected exit code. Fields are fragments that the single JSON line must
    // contain.
    struct {
        const char* State;
        const char* Options;
        int Code;
        bool SameAsWindow;  // the window's operator agrees to everything the tool is given
        std::vector<std::string> Fields;
    } cases[] = {
        {"needs-every-update",
         "",
         0,
         true,
         {"\"outcome\": \"completed\"", "\"keypad_pic\": \"5.0.0.10\"", "\"keypad_pic\": \"5.0.0.11\"",
          "{\"stage\": 1, \"name\": \"USB chip\", \"outcome\": \"done\"",
          "{\"stage\": 2, \"name\": \"keypad PIC\", \"outcome\": \"done\"",
          "{\"stage\": 4, \"name\": \"main PIC\", \"outcome\": \"done\"",
          "{\"stage\": 5, \"name\": \"database PIC\", \"outcome\": \"done\"", "\"nothing_to_do\": false",
          "\"instrument\": {\"usb_serial\": \"VELTRA-P\", \"gsn\": \"V7K\", \"pcb_id\": \"BA9876543210\""}},
        {"interrupted-main-pic-update",
         "",
         0,
         true,
         {"\"recovery\": {", "Main pic reprogrammed", "\"outcome\": \"completed\""}},
        {"interrupted-keypad-update", "", 0, true, {"\"recovery\": {", "Keypad pic reprogrammed"}},
        {"interrupted-database-pic-update", "", 0, true, {"\"recovery\": {", "Database pic reprogrammed"}},
        {"record-of-other-software", "", 1, true, {"\"ok\": false", "another program"}},
        {"repairable",
         "",
         0,
         true,
         {"{\"stage\": 3, \"name\": \"database\", \"outcome\": \"done\", \"detail\": "
          "\"repaired\"}"}},
        {"corrupt-eeprom-page",
         "",
         1,
         false,
         {"\"ok\": false", "\"outcome\": \"stopped\"",
          "{\"stage\": 4, \"name\": \"main PIC\", \"outcome\": \"not reached\"", "--yes", "\"archive\": \""}},
        {"corrupt-eeprom-page",
         "--yes ",
         0,
         true,
         {"\"outcome\": \"completed\"", "\"detail\": \"archived and initialised\"", "\"archive\": \""}},
        {"up-to-date", "", 0, true, {"\"nothing_to_do\": true"}},
    };
    // Each case gets its own numbered tool, window and archive folders, so no state or archive
    // from one case can affect another. index is incremented once per case.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.State) + " " + c.Options);
        const std::string tool = Dir / ("tool" + std::to_string(index)),
                          window = Dir / ("window" + std::to_string(index));
        const std::string archives = Dir / ("archives" + std::to_string(index++));
        std::filesystem::create_directories(archives);
        // Options is empty or ends in a space, so it joins cleanly before "update".
        const tRun run = Run("--simulate=" + tool + " --simulate-state=" + c.State + " " + c.Options +
                             "update --archive-dir " + archives + " --json");
        EXPECT_EQ(run.Code, c.Code) << run.Out;
        // The ok field must agree with the code: any nonzero code expects false.
        EXPECT_EQ(
            run.Out.rfind("{\"command\": \"update\", \"ok\": " + std::string(c.Code ? "false" : "true"), 0),
            0u)
            << run.Out;
        EXPECT_EQ(Count(run.Out, "\n"), 1u) << "one JSON object, one line";
        for (const auto& f : c.Fields) EXPECT_NE(run.Out.find(f), std::string::npos) << f << "\n" << run.Out;
        // The log file lies under Dir/data because of the XDG_DATA_HOME set in SetUp.
        EXPECT_NE(run.Out.find("\"log_file\": \"" + Dir / "data"), std::string::npos) << run.Out;

        // The window's run shares the archive folder but saves the instrument into its own folder.
        RunLikeTheWindow(c.State, window, archives, Dir);
        for (const char* f : InstrumentFiles) {
            // Each file must have content after the tool's run, so a comparison of two empty
            // results cannot pass by accident.
            EXPECT_FALSE(ReadFileText(tool + "/" + f).empty()) << f;
            const bool same = ReadFileText(tool + "/" + f) == ReadFileText(window + "/" + f);
            // For the cases the window matches, every file must be byte for byte the same; for the
            // others the comparison is waived.
            EXPECT_TRUE(same || !c.SameAsWindow) << f << " differs from the window's";
        }
        if (!c.SameAsWindow) {
            // Without --yes nothing was erased: the corrupt database is still the starting state's.
            tSimulatedInstrument start;
            FindSimStartingState(c.State)->Apply(start);
            tSimulatedInstrument after;
            ASSERT_TRUE(LoadInstrument(after, tool));
            EXPECT_TRUE(after.Database.Eeprom == start.Database.Eeprom);
            EXPECT_TRUE(after.Database.Fram == start.Database.Fram);
        }
    }
}

// Without --yes the run stops before the corrupt database is erased: one message, naming the
// question the window would have asked and the option that continues, and one error in the JSON.
TEST_F(ServiceTool, AStopBeforeTheEraseSaysWhichOptionContinues) {
    const tRun text =
        Run(Simulated() + "--simulate-state=corrupt-eeprom-page update --archive-dir " + Downloads);
    EXPECT_EQ(text.Code, 1);
    const size_t said =
        text.Err.find("veltra-service: DATA CORRUPTION ERROR DETECTED: the database was archived to " +
                      Downloads + "/VELDBFiles_BA9876543210_V7K_");
    // The continuation sentence is searched for only after the archive message, so it must come
    // after it.
    ASSERT_NE(said, std::string::npos) << text.Err;
    EXPECT_NE(text.Err.find("Run update again with --yes to archive and initialise it.\n", said),
              std::string::npos)
        << text.Err;
    // Exactly one prefixed line means the stop is reported once, not once for each stage it
    // touches.
    EXPECT_EQ(Count(text.Err, "veltra-service: "), 1u) << text.Err;
    EXPECT_NE(text.Out.find("Stage 3 database:     stopped (corrupt, not initialised"), std::string::npos)
        << text.Out;

    // The state is still the corrupt one, because the first run erased nothing. The JSON carries a
    // single error and names --yes as the option that continues.
    const tRun json = Run(Simulated() + "update --archive-dir " + Downloads + " --json");
    EXPECT_EQ(json.Code, 1);
    EXPECT_EQ(Count(json.Out, "\"error\": "), 1u) << json.Out;
    EXPECT_NE(json.Out.find("\"continue_with\": \"--yes\""), std::string::npos) << json.Out;
    EXPECT_EQ(Count(json.Err, "veltra-service: "), 1u) << json.Err;
}

TEST_F(ServiceTool, ASecondUpdateFindsNothingToDoAndBothAreInTheHistory) {
    // Both updates share one state folder, so the second one finds every PIC already updated.
    const tRun first = Run(Simulated() + "--simulate-state=needs-every-update update --json");
    EXPECT_EQ(first.Code, 0) << first.Out;
    const tRun second = Run(Simulated() + "update --json");
    EXPECT_EQ(second.Code, 0) << second.Out;
    EXPECT_NE(second.Out.find("\"nothing_to_do\": true"), std::string::npos) << second.Out;

    // history needs no --simulate: it reads the record under XDG_DATA_HOME. The IDs 1 and 2 hold
    // because each test starts with an empty history.
    const tRun history = Run("history V7K --json");
    EXPECT_EQ(history.Code, 0);
    EXPECT_EQ(Count(history.Out, "\"kind\": \"update\""), 2u) << history.Out;
    // Newest first: the run with nothing to do, then the one that updated every PIC.
    const size_t secondAt = history.Out.find("\"history_id\": 2"),
                 firstAt = history.Out.find("\"history_id\": 1");
    ASSERT_NE(secondAt, std::string::npos);
    ASSERT_NE(firstAt, std::string::npos);
    // The second row's ID appears earlier in the output than the first's, so rows are listed
    // newest first.
    EXPECT_LT(secondAt, firstAt);
    EXPECT_NE(history.Out.find("\"front_end\": \"tool\""), std::string::npos);
    EXPECT_NE(history.Out.find("\"versions_after\": {\"project\": \"2.6.0.0\""), std::string::npos)
        << history.Out;

    // The same instrument is looked up by PCB ID here, after being looked up by GSN above.
    const tRun table = Run("history BA9876543210");
    EXPECT_EQ(table.Code, 0);
    EXPECT_NE(table.Out.find("updated USB chip, keypad PIC, main PIC, database PIC"), std::string::npos)
        << table.Out;
    EXPECT_NE(table.Out.find("nothing to do"), std::string::npos) << table.Out;
    EXPECT_NE(table.Out.find("keypad_pic 5.0.0.10 -> 5.0.0.11"), std::string::npos) << table.Out;
    // An instrument never served is no empty success.
    EXPECT_EQ(Run("history ZZZ").Code, 1);
}

TEST_F(ServiceTool, AnUnusableHistoryNeverStopsAnUpdate) {
    // The history file's path under the data folder. Each case spoils that path before the update
    // runs.
    const std::string history = Dir / "data/VeltraUpdateUtility3/service-history.sqlite";
    struct {
        const char* Name;
        std::function<void()> Spoil;
    } cases[] = {
        // A folder where the file should be: nothing can be written, not even by root.
        {"unwritable", [&] { std::filesystem::create_directories(history); }},
        {"corrupt",
         [&] { Dir.Write("data/VeltraUpdateUtility3/service-history.sqlite", std::string(4096, 'x')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both folders are wiped first, so each case starts from an empty history and a fresh
        // needs-every-update state.
        std::filesystem::remove_all(Dir / "data");
        std::filesystem::remove_all(State);
        c.Spoil();
        const tRun run = Run(Simulated() + "--simulate-state=needs-every-update update --json");
        EXPECT_EQ(run.Code, 0) << run.Out;
        // A history_id of 0 reports that no row was written, yet the update completes with exit 0.
        EXPECT_NE(run.Out.find("\"history_id\": 0"), std::string::npos) << run.Out;
        tSimulatedInstrument after;
        ASSERT_TRUE(LoadInstrument(after, State));
        // The parentheses keep the array's commas from splitting the macro's arguments.
        EXPECT_EQ(after.MainPic.State.Versions.KeypadPic, (std::array<uint8_t, 4>{5, 0, 0, 11}));
        // Said once in the log, however many times the run tried to write.
        std::string log;
        // Every .log file in the folder is gathered, so a repeat written to any of them is
        // counted.
        for (const auto& e : std::filesystem::directory_iterator(Dir / "data/VeltraUpdateUtility3"))
            if (e.path().extension() == ".log") log += ReadFileText(e.path().string());
        EXPECT_EQ(Count(log, "Service history not kept: "), 1u) << log;
        // Nothing was recorded, so history, with or without an instrument named, fails with 1.
        EXPECT_EQ(Run("history").Code, 1);
    }
}

TEST_F(ServiceTool, UnplugDuringAnUpdateGivesFourAndTheHistoryKeepsTheFailedRun) {
    // The unplug partway through the update gives exit 4, and the run must still be recorded as
    // failed, with no completed row.
    const tRun run =
        Run(Simulated() + "--simulate-state=needs-every-update --simulate-unplug-after=3000 update --json");
    EXPECT_EQ(run.Code, 4) << run.Out;
    EXPECT_NE(run.Out.find("\"error\": \"the link to the instrument broke\""), std::string::npos) << run.Out;
    const tRun history = Run("history --json");
    EXPECT_NE(history.Out.find("\"kind\": \"update\", \"front_end\": \"tool\""), std::string::npos)
        << history.Out;
    EXPECT_NE(history.Out.find("\"outcome\": \"failed\""), std::string::npos) << history.Out;
    EXPECT_EQ(history.Out.find("\"outcome\": \"completed\""), std::string::npos) << history.Out;
}

TEST_F(ServiceTool, ASupportDownloadIsInTheHistoryWithItsArchive) {
    // A successful download leaves a completed download row that names the archive path.
    const tRun run = Run(Simulated() + "--simulate-state=healthy download " + Downloads + " --json");
    ASSERT_EQ(run.Code, 0) << run.Out;
    const tRun history = Run("history V7K --json");
    EXPECT_EQ(history.Code, 0);
    EXPECT_NE(history.Out.find("\"kind\": \"download\", \"front_end\": \"tool\""), std::string::npos)
        << history.Out;
    EXPECT_NE(history.Out.find("\"outcome\": \"completed\""), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("\"archive\": \"" + Downloads + "/VELDBFiles_BA9876543210_V7K_"),
              std::string::npos)
        << history.Out;
}

// A download cut off by an unplug keeps what arrived in an archive named _INCOMPLETE: the row is
// failed and names that archive, which support will ask for.
TEST_F(ServiceTool, ACutOffDownloadIsAFailedRowWithItsIncompleteArchive) {
    const tRun run =
        Run(Simulated() + "--simulate-state=healthy --simulate-unplug-after=5000 download " + Downloads);
    ASSERT_EQ(run.Code, 4) << run.Err;
    const tRun history = Run("history V7K --json");
    EXPECT_NE(history.Out.find("\"kind\": \"download\", \"front_end\": \"tool\""), std::string::npos)
        << history.Out;
    EXPECT_NE(history.Out.find("\"outcome\": \"failed\""), std::string::npos) << history.Out;
    // The search text "\"archive\": \"" is 12 characters, so archive + 12 is the first character
    // of the path. The next quote ends the path, and the 15 characters before it must be
    // "_INCOMPLETE.zip" (11 + 4).
    const size_t archive = history.Out.find("\"archive\": \"" + Downloads + "/VELDBFiles_BA9876543210_V7K_");
    ASSERT_NE(archive, std::string::npos) << history.Out;
    EXPECT_EQ(history.Out.substr(history.Out.find('"', archive + 12) - 15, 15), "_INCOMPLETE.zip")
        << history.Out;
}

// A verify and an export are operations on the instrument too: one row each, with the instrument
// and what the command found, a failure kept as failed and never left "interrupted".
TEST_F(ServiceTool, VerifyAndExportAreInTheHistory) {
    const std::string file = Downloads + "/00000001.DTA";
    struct {
        std::string Arguments;
        int Code;
        const char* Kind;
        const char* Outcome;
        // An empty Fields, as in the unplug case, is found at position 0, so that case checks only
        // kind and outcome.
        std::string Fields;  // of the newest row, as history --json shows it
    } cases[] = {
        {"--simulate-state=up-to-date verify keypad", 0, "verify", "completed",
         "\"gsn\": \"V7K\", \"pcb_id\": \"BA9876543210\""},
        {"verify main", 1, "verify", "failed", "\"detail\": \"the main PIC differs from MainPic 2.6.0.0"},
        {"--simulate-state=stored-tests export 00000001 --dta " + file, 0, "export", "completed",
         "\"detail\": \"Test: 00000001 of ABERNATHY K3021"},
        {"export 99999999 --dta " + file, 1, "export", "failed", "\"detail\": \"no stored test 99999999"},
        {"--simulate-unplug-after=400 export 00000004 --dpg " + Downloads + "/x.DPG", 4, "export", "failed",
         ""},
        // The main PIC does not sign on: the update-status record names the instrument.
        {"--simulate-state=interrupted-main-pic-update verify database", 0, "verify", "completed",
         "\"gsn\": \"\", \"pcb_id\": \"BA9876543210\""},
    };
    int rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        EXPECT_EQ(Run(Simulated() + c.Arguments).Code, c.Code);
        const tRun history = Run("history --json");
        ASSERT_EQ(history.Code, 0) << history.Err;
        // Each run adds the next ID: 1 after the first case, 6 after the last.
        const size_t newest = history.Out.find("{\"history_id\": " + std::to_string(++rows) + ", ");
        ASSERT_NE(newest, std::string::npos) << history.Out;
        // The row runs up to the next row's start. For the last row find gives npos, and substr
        // then takes everything up to the end.
        const std::string row =
            history.Out.substr(newest, history.Out.find("{\"history_id\"", newest + 1) - newest);
        EXPECT_NE(row.find(std::string("\"kind\": \"") + c.Kind + "\", \"front_end\": \"tool\""),
                  std::string::npos)
            << row;
        EXPECT_NE(row.find(std::string("\"outcome\": \"") + c.Outcome + "\""), std::string::npos) << row;
        EXPECT_NE(row.find(c.Fields), std::string::npos) << row;
    }
    const tRun table = Run("history BA9876543210");
    EXPECT_NE(table.Out.find("verify     completed"), std::string::npos) << table.Out;
    EXPECT_NE(table.Out.find("export     failed"), std::string::npos) << table.Out;
}

TEST_F(ServiceTool, ASilentMainPicStillShowsItsPendingUpdate) {
    // The main PIC's update was cut off: it does not sign on, the USB chip's record says so.
    const tRun info = Run(Simulated() + "--simulate-state=interrupted-main-pic-update info");
    EXPECT_EQ(info.Code, 3);
    EXPECT_NE(info.Out.find("Main PIC: does not sign on"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find(
                  "an update of the main PIC was cut off; the instrument's top-level version was 2.5.0.0"),
              std::string::npos)
        << info.Out;
    EXPECT_NE(info.Out.find("veltra-service update"), std::string::npos) << info.Out;
    // The silent PIC is reported through the update record, not with the generic no-answer
    // message.
    EXPECT_EQ(info.Err.find("does not answer"), std::string::npos) << info.Err;
    const tRun json = Run(Simulated() + "info --json");
    EXPECT_EQ(json.Out.rfind(
                  "{\"command\": \"info\", \"ok\": false, \"main_pic_signs_on\": false, \"update_status\": "
                  "{\"state\": \"in-progress\", \"pending\": true, \"pic\": \"main\", "
                  "\"top_level_version\": \"2.5.0.0\", \"pcb_id\": \"BA9876543210\"",
                  0),
              0u)
        << json.Out;

    const tRun ping = Run(Simulated() + "ping");
    EXPECT_EQ(ping.Code, 3);
    EXPECT_NE(ping.Err.find("main PIC does not sign on: an update of the main PIC was cut off"),
              std::string::npos)
        << ping.Err;

    // Channel A reads the PICs on the programming lines without the main PIC: the database PIC's
    // firmware is whole, the main PIC's is the part its cut-off programming wrote.
    const tRun database = Run(Simulated() + "verify database --json");
    EXPECT_EQ(database.Code, 0) << database.Out << database.Err;
    EXPECT_NE(database.Out.find("\"installed_version\": \"3.1.0.34\""), std::string::npos) << database.Out;
    EXPECT_NE(database.Out.find("\"match\": true"), std::string::npos) << database.Out;
    const tRun main = Run(Simulated() + "verify main");
    EXPECT_EQ(main.Code, 1);
    EXPECT_NE(
        main.Out.find(
            "differs from MainPic 2.6.0.0 (the PIC holds no version (blank ID locations)), first at program word 1"),
        std::string::npos)
        << main.Out;
    // The keypad PIC answers only through the main PIC.
    EXPECT_EQ(Run(Simulated() + "verify keypad").Code, 3);
    // Reading changed nothing: the record still brings the update back at the next start.
    EXPECT_EQ(Run(Simulated() + "info").Code, 3);
    // Two further info runs still exit 3 and still mention the cut-off update, so reading left the
    // record in place.
    EXPECT_NE(Run(Simulated() + "info").Out.find("was cut off"), std::string::npos);
}

TEST_F(ServiceTool, InfoShowsARecordOfAnotherPicOnAWorkingInstrument) {
    // With the main PIC working, a record of a cut-off keypad update still appears, and info
    // succeeds.
    const tRun keypad = Run(Simulated() + "--simulate-state=interrupted-keypad-update info --json");
    EXPECT_EQ(keypad.Code, 0) << keypad.Err;
    EXPECT_NE(keypad.Out.find("\"main_pic_signs_on\": true, \"update_status\": {\"state\": \"in-progress\", "
                              "\"pending\": true, \"pic\": \"keypad\""),
              std::string::npos)
        << keypad.Out;
    const tRun other = Run(Simulated() + "--simulate-state=record-of-other-software info");
    EXPECT_NE(other.Out.find("an update by other software of the main PIC was cut off"), std::string::npos)
        << other.Out;
    EXPECT_NE(other.Out.find("contact Corvalen"), std::string::npos) << other.Out;
    EXPECT_NE(
        Run(Simulated() + "--simulate-state=up-to-date info").Out.find("Update status: no update recorded"),
        std::string::npos);
}

TEST_F(ServiceTool, AFolderThatCannotBeWrittenIsOneWithTheFolderAndWhy) {
    // The ping sets the healthy state. Every case below then fails on its folder with exit 1,
    // before touching the instrument.
    ASSERT_EQ(Run(Simulated() + "--simulate-state=healthy ping").Code, 0);
    const std::string file = Dir.Write("a-file", "x");
    struct {
        std::string Arguments, Folder, Why;
    } cases[] = {
        {"download /proc", "/proc", "it does not take new files"},
        {"download " + Dir / "no-such-folder", Dir / "no-such-folder", "it does not exist"},
        {"download " + file, file, "it is not a folder"},
        {"integrity --yes --archive-dir=/proc", "/proc", "it does not take new files"},
        {"update --archive-dir=/proc", "/proc", "it does not take new files"},
        {"update --archive-dir " + file, file, "it is not a folder"},
    };
    for (const auto& c : cases) {
        const tRun run = Run(Simulated() + c.Arguments + " --json");
        EXPECT_EQ(run.Code, 1) << c.Arguments;
        // Standard error must be exactly this one line, naming the folder and the reason, while
        // standard output still carries the ok false object.
        EXPECT_EQ(run.Err, "veltra-service: cannot write to the folder " + c.Folder + ": " + c.Why + "\n")
            << c.Arguments;
        EXPECT_NE(run.Out.find("\"ok\": false"), std::string::npos) << run.Out;
    }
    // The simulated instrument's own folder: what a command did to it would be lost.
    const tRun simulated = Run("--simulate=/proc/veltra info");
    EXPECT_EQ(simulated.Code, 1);
    EXPECT_NE(simulated.Err.find("/proc/veltra"), std::string::npos) << simulated.Err;
}

TEST_F(ServiceTool, NothingOfTheWindowReachesTheOutput) {
    const tRun download = Run(Simulated() + "--simulate-state=healthy download " + Downloads);
    ASSERT_EQ(download.Code, 0) << download.Err;
    // None of the window's prompts may reach a script's output.
    for (const char* window : {"Please press", "press the", "Press OK", "Confirm", "Please Disconnect",
                               "Please disconnect", "Veltra Connected"})
        EXPECT_EQ(download.Err.find(window), std::string::npos) << window << "\n" << download.Err;
    // Piped, progress is a line per step with the percentage it reached, not a line per block.
    EXPECT_LT(LineCount(download.Err), 15u) << download.Err;
    EXPECT_NE(download.Err.find("Downloading FRAM: 100%\n"), std::string::npos) << download.Err;

    // A failure is told once, with what to do.
    const tRun failed = Run(Simulated() + "download /proc");
    // A refused folder gives a single line on standard error.
    EXPECT_EQ(LineCount(failed.Err), 1u) << failed.Err;
}

TEST_F(ServiceTool, OnATerminalProgressIsOneLineRedrawn) {
    // The ping sets the state, so the terminal run needs no --simulate-state.
    ASSERT_EQ(Run(Simulated() + "--simulate-state=healthy ping").Code, 0);
    const tRun download = RunOnTerminal(Simulated() + "download " + Downloads);
    EXPECT_EQ(download.Code, 0) << download.Out;
    // A heading, the progress line, the closing text and the archive: not a line per block.
    EXPECT_LE(LineCount(download.Out), 5u) << download.Out;
    // With at most 5 lines, more than 100 carriage returns can come only from redrawing the
    // progress line in place.
    EXPECT_GT(std::count(download.Out.begin(), download.Out.end(), '\r'), 100) << download.Out;
    EXPECT_NE(download.Out.find("] 100%"), std::string::npos);
}

TEST_F(ServiceTool, UnknownPatientsAndTestsAreFailures) {
    ASSERT_EQ(Run(Simulated() + "--simulate-state=stored-tests ping").Code, 0);
    struct {
        std::string Arguments;
        const char* Message;
    } cases[] = {
        {"tests NOBODY K0000", "veltra-service: no patient NOBODY K0000"},
        {"tests ABERNATHY K9999", "veltra-service: no patient ABERNATHY K9999"},
        {"patients ZZZ", "veltra-service: no patient whose family name begins with ZZZ"},
        {"export 99999999 --dta " + std::string("x.DTA"), "veltra-service: no stored test 99999999"},
    };
    for (const auto& c : cases) {
        // Each message must start standard error, and standard error must be that one line.
        const tRun run = Run(Simulated() + c.Arguments);
        EXPECT_EQ(run.Code, 1) << c.Arguments;
        EXPECT_EQ(run.Err.rfind(c.Message, 0), 0u) << run.Err;
        EXPECT_EQ(LineCount(run.Err), 1u) << run.Err;
    }
    // An existing patient with no tests is a success, not a failure.
    EXPECT_EQ(Run(Simulated() + "tests CASTELLANO K3023").Code, 0);  // a patient without tests
}

TEST_F(ServiceTool, EveryJsonResultNamesItsCommand) {
    struct {
        std::string Arguments, Start;
        int Code;
    } cases[] = {
        {"--json",
         "{\"command\": \"\", \"ok\": false, \"error\": \"no command given\", \"usage_error\": true}", 2},
        {"frobnicate --json", "{\"command\": \"frobnicate\", \"ok\": false, \"error\": \"unknown command", 2},
        {"verify graphics --json", "{\"command\": \"verify\", \"ok\": false, \"error\": \"verify takes", 2},
        {Simulated() + "--simulate-state=no-such-state info --json", "{\"command\": \"info\", \"ok\": false",
         2},
        {Simulated() + "--simulate-state=healthy list --json", "{\"command\": \"list\", \"ok\": true", 0},
        {Simulated() + "tests NOBODY K0000 --json",
         "{\"command\": \"tests\", \"ok\": false, \"error\": \"no patient", 1},
        {Simulated() + "download /proc --json", "{\"command\": \"download\", \"ok\": false", 1},
        {Simulated() + "update --archive-dir=/proc --json",
         "{\"command\": \"update\", \"ok\": false, \"error\": \"cannot write to the folder /proc", 1},
        {"history ZZZ --json",
         "{\"command\": \"history\", \"ok\": false, \"error\": \"no operations recorded for ZZZ\"", 1},
    };
    for (const auto& c : cases) {
        const tRun run = Run(c.Arguments);
        EXPECT_EQ(run.Code, c.Code) << c.Arguments;
        EXPECT_EQ(run.Out.rfind(c.Start, 0), 0u) << run.Out;
    }
    // Where the instrument sits: bus and port of its USB location.
    const tRun list = Run(Simulated() + "list --json");
    // list reports each instrument's USB location as a bus number and a port path, in both the
    // JSON and the text form.
    EXPECT_NE(list.Out.find("{\"serial\": \"VELTRA-P\", \"bus\": 1, \"port\": \"1.1\""), std::string::npos)
        << list.Out;
    EXPECT_NE(Run(Simulated() + "list").Out.find("VELTRA-P  bus 1 port 1.1"), std::string::npos);
}

TEST_F(ServiceTool, TheHelpAndTheManPagesListTheSimulatedStates) {
    const tRun help = Run("--help");
    // The packaging folder holds both man pages, and every starting state must appear in each of
    // them.
    const std::string packaging = VELTRA_PACKAGING;
    const std::string pages[] = {ReadFileText(packaging + "/veltra-service.1"),
                                 ReadFileText(packaging + "/veltra-update.1")};
    for (const auto& state : SimStartingStates()) {
        // In --help, a name stands indented by two spaces and followed by a space, so a name that
        // is only the start of a longer one does not count.
        EXPECT_NE(help.Out.find(std::string("  ") + state.Name + " "), std::string::npos) << state.Name;
        EXPECT_NE(help.Out.find(state.Label), std::string::npos) << state.Label;
        // A man page writes the name's dashes as \-.
        std::string name;
        // Each dash becomes backslash-dash, so "up-to-date" is searched for as "up\-to\-date".
        for (const char c : std::string(state.Name))
            name += c == '-' ? std::string("\\-") : std::string(1, c);
        for (const auto& page : pages)
            EXPECT_NE(page.find(".B " + name + "\n"), std::string::npos) << state.Name;
    }
}

TEST_F(ServiceTool, AnUpToDateSimulatedInstrumentHoldsTheImagesOfItsVersions) {
    for (const char* pic : {"keypad", "database"}) {
        // The keypad and database PICs of the up-to-date state hold the images of their versions,
        // so each verify matches.
        const tRun run = Run(Simulated() + "--simulate-state=up-to-date verify " + pic + " --json");
        EXPECT_EQ(run.Code, 0) << pic << run.Out;
        EXPECT_NE(run.Out.find("\"match\": true"), std::string::npos) << run.Out;
    }
    // The program carries no image of the up-to-date main PIC's version: the line says it is another one.
    const tRun main = Run(Simulated() + "verify main");
    EXPECT_NE(main.Out.find("(the PIC holds version 2.5.0.1)"), std::string::npos) << main.Out;
}
