// The built veltra-service run as a service bench runs it: on the simulated instrument, with its
// exit codes, its JSON output and the archive its download leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>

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

// The file record the packing makes of a stored test of the simulated instrument in that state,
// from the records as the instrument keeps them.
std::string PackedInProcess(const char* StateName, const std::string& TestFileName, tTestFileKind Kind) {
    tSimulatedInstrument veltra;
    FindSimStartingState(StateName)->Apply(veltra);
    const tSimDatabase& db = veltra.Database;
    for (int i = 1; i <= db.PatientCount(); ++i) {
        const tPatientRecord patient = db.PatientAt(db.NameEntry(i).Address);
        const auto tests = db.Tests.find(tSimDatabase::PatientKey(patient.FamilyName, patient.IDNumber));
        if (tests == db.Tests.end()) continue;
        for (const auto& test : tests->second) {
            if (std::string(test.Record.FileName, strnlen(test.Record.FileName, 8)) != TestFileName) continue;
            std::vector<uint8_t> file;
            uint8_t points = 0;
            std::string problem;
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
    const auto text = FindEmbeddedFirmware(ImageName);
    ASSERT_TRUE(text.has_value()) << ImageName;
    tHexFile hex;
    hex.LoadFromFile(Dir.Write(std::string(ImageName) + ".HEX", std::string(*text)));
    for (size_t word = 0; word <= size_t(hex.TopAddress()) && 2 * word + 1 < Memory.Flash.size(); ++word) {
        Memory.Flash[2 * word] = uint8_t(hex.HexData[word]);
        Memory.Flash[2 * word + 1] = uint8_t(hex.HexData[word] >> 8);
    }
    Memory.Id = hex.Pic18Cfg.ID;
    Memory.Config = hex.Pic18Cfg.Config;
}

}  // namespace

TEST_F(ServiceTool, UsageErrorsGiveTwo) {
    const char* cases[] = {"", "frobnicate", "tests ONLYNAME", "--simulate-state=healthy info",
                           "--no-such-option info", "download", "export 00000001 out.dta",
                           "export 00000001 --dta --dpg out.dta", "export --dta out.dta",
                           "verify", "verify graphics", "verify main keypad"};
    for (const char* c : cases) EXPECT_EQ(Run(c).Code, 2) << c;
    EXPECT_EQ(Run(Simulated() + "--simulate-state=no-such-state info").Code, 2);
    const tRun help = Run("--help");
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("4  the link to the instrument broke"), std::string::npos);
    EXPECT_NE(help.Out.find("export TEST --dpg FILE"), std::string::npos);
    EXPECT_NE(help.Out.find("verify PIC"), std::string::npos);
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

TEST_F(ServiceTool, ExportWritesTheRecordsThePackingMakes) {
    // The stored tests stay in the state folder: the state is set once, the exports start anew.
    const tRun listed = Run(Simulated() + "--simulate-state=stored-tests tests ABERNATHY K3021 --json");
    EXPECT_EQ(listed.Out, "{\"command\": \"tests\", \"ok\": true, \"tests\": [\"00000001\", \"00000002\"]}\n");
    struct {
        const char* Test;
        tTestFileKind Kind;
        size_t Size;
        const char* Fields;
    } cases[] = {
        {"00000001", tTestFileKind::Dta, 3072,
         "\"test\": \"00000001\", \"family_name\": \"ABERNATHY\", \"id\": \"K3021\", \"ear\": \"left\", "
         "\"date\": \"02/03/2024 10:15:00\", \"duration_s\": 42, \"measurement\": \"transient\", \"format\": \"DTA\""},
        {"00000002", tTestFileKind::Dta, 3072, "\"ear\": \"right\", \"date\": \"02/03/2024 10:20:00\", \"duration_s\": 37, "
                                               "\"measurement\": \"transient-advance\""},
        {"00000003", tTestFileKind::Dpg, 17614, "\"family_name\": \"BRODEUR\", \"id\": \"K3022\""},
        {"00000004", tTestFileKind::Dpg, 17614, "\"measurement\": \"dp-advance\""},
    };
    for (const auto& c : cases) {
        const bool dpg = c.Kind == tTestFileKind::Dpg;
        const std::string file = Downloads + "/" + c.Test + (dpg ? ".DPG" : ".DTA");
        const tRun run = Run(Simulated() + "export " + c.Test + (dpg ? " --dpg " : " --dta ") + file + " --json");
        EXPECT_EQ(run.Code, 0) << c.Test << run.Out;
        EXPECT_NE(run.Out.find(c.Fields), std::string::npos) << run.Out;
        const std::string written = ReadFileText(file);
        EXPECT_EQ(written.size(), c.Size) << c.Test;
        EXPECT_TRUE(written == PackedInProcess("stored-tests", c.Test, c.Kind)) << c.Test;
    }
    // The older DP form packs its six points, the newer the five its mask picks.
    EXPECT_NE(Run(Simulated() + "export 00000003 --dpg " + Downloads + "/a.DPG --json").Out.find("\"points\": 6"),
              std::string::npos);
    EXPECT_NE(Run(Simulated() + "export 00000004 --dpg " + Downloads + "/b.DPG --json").Out.find("\"points\": 5"),
              std::string::npos);
}

TEST_F(ServiceTool, ExportFailuresGiveTheToolsExitCodes) {
    ASSERT_EQ(Run(Simulated() + "--simulate-state=stored-tests ping").Code, 0);
    const std::string file = Downloads + "/out.DPG";
    // A transient test is no DPG file, and no test of that name is none at all: nothing is written.
    const tRun wrongKind = Run(Simulated() + "export 00000001 --dpg " + file + " --json");
    EXPECT_EQ(wrongKind.Code, 1);
    EXPECT_NE(wrongKind.Out.find("\"ok\": false"), std::string::npos) << wrongKind.Out;
    EXPECT_EQ(Run(Simulated() + "export 99999999 --dpg " + file).Code, 1);
    EXPECT_EQ(Run(Simulated() + "export 00000004 --dpg " + Dir / "no-such-folder/out.DPG").Code, 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Run(Simulated() + "--simulate-unplug-after=200 export 00000004 --dpg " + file).Code, 4);
}

TEST_F(ServiceTool, VerifyComparesEachPicWithItsEmbeddedImage) {
    // Every PIC holding the image the full update installs, as the instrument keeps it between starts.
    tSimulatedInstrument veltra;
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
        {"main", "\"pic\": \"main\", \"installed_version\": \"2.6.0.0\", \"image\": \"MainPic\", "
                 "\"image_version\": \"2.6.0.0\", \"match\": true}"},
        {"keypad", "\"installed_version\": \"5.0.0.11\", \"image\": \"KeypadPic\""},
        {"database", "\"installed_version\": \"3.1.0.34\", \"image\": \"DatabasePic31034\""},
    };
    for (const auto& m : matches) {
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
    char expected[8], read[8];
    std::snprintf(expected, sizeof expected, "%02X%02X", high, low);
    std::snprintf(read, sizeof read, "%02X%02X", high, low ^ 0x01);
    const tRun other = Run(Simulated() + "verify main --json");
    EXPECT_EQ(other.Code, 1);
    EXPECT_NE(other.Out.find("\"match\": false, \"first_mismatch\": {\"region\": \"program\", \"word\": 301, "
                             "\"expected\": \"" + std::string(expected) + "\", \"read\": \"" + read + "\"}"),
              std::string::npos)
        << other.Out;
    // Verifying programs nothing: the word is still the other firmware's.
    ASSERT_TRUE(LoadInstrument(veltra, State));
    EXPECT_EQ(veltra.MainPicMemory.Flash[600], low ^ 0x01);
}

namespace {

// The window's update run on the same starting state, in this process: the workflow on a scripted
// view whose operator answers every box with OK and chooses ArchiveFolder, on virtual time. The
// instrument's state is saved into StateFolder, as the tool leaves its own.
void RunLikeTheWindow(const char* State, const std::string& StateFolder, const std::string& ArchiveFolder,
                      const tTempDir& Dir) {
    tVirtualClock clock;
    tScopedClock useClock(clock);
    tSimulatedBus bus;
    auto veltra = bus.AddInstrument();
    FindSimStartingState(State)->Apply(*veltra);
    Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
    {
        tScriptedView view;
        TVeltraCommsUtilityForm form(view);
        view.Form = &form;
        form.FormCreate(Dir.Path.string(), Dir.Path.string(), 1796000000);
        bus.Plug(veltra);
        view.FirePollTimer();
        view.Folders.push_back(ArchiveFolder);
        form.RunUpdateProcess();
    }
    Unload_USB_Driver_Library();
    ASSERT_TRUE(SaveInstrument(*veltra, StateFolder));
}

// The files of the simulated instrument's folder that an update may change.
const char* const InstrumentFiles[] = {"eeprom.bin",          "mainpic.bin",       "keypadpic.bin",
                                       "databasepic.bin",     "database_eeprom.bin", "database_fram.bin",
                                       "database_flash.bin"};

size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
    return n;
}

}  // namespace

// Every starting state, updated by the tool and by the window's workflow: the same instrument
// afterwards, the tool's exit code and the JSON fields a bench script reads.
TEST_F(ServiceTool, UpdateEndsEveryStateAsTheWindowDoes) {
    struct {
        const char* State;
        const char* Options;
        int Code;
        bool SameAsWindow;  // the window's operator agrees to everything the tool is given
        std::vector<std::string> Fields;
    } cases[] = {
        {"needs-every-update", "", 0, true,
         {"\"outcome\": \"completed\"", "\"keypad_pic\": \"5.0.0.10\"", "\"keypad_pic\": \"5.0.0.11\"",
          "{\"stage\": 1, \"name\": \"USB chip\", \"outcome\": \"done\"",
          "{\"stage\": 2, \"name\": \"keypad PIC\", \"outcome\": \"done\"",
          "{\"stage\": 4, \"name\": \"main PIC\", \"outcome\": \"done\"",
          "{\"stage\": 5, \"name\": \"database PIC\", \"outcome\": \"done\"", "\"nothing_to_do\": false",
          "\"instrument\": {\"usb_serial\": \"VELTRA-P\", \"gsn\": \"V7K\", \"pcb_id\": \"BA9876543210\""}},
        {"interrupted-main-pic-update", "", 0, true,
         {"\"recovery\": {", "Main pic reprogrammed", "\"outcome\": \"completed\""}},
        {"interrupted-keypad-update", "", 0, true, {"\"recovery\": {", "Keypad pic reprogrammed"}},
        {"interrupted-database-pic-update", "", 0, true, {"\"recovery\": {", "Database pic reprogrammed"}},
        {"record-of-other-software", "", 1, true, {"\"ok\": false", "another program"}},
        {"repairable", "", 0, true, {"{\"stage\": 3, \"name\": \"database\", \"outcome\": \"done\", \"detail\": "
                                     "\"database repaired\"}"}},
        {"corrupt-eeprom-page", "", 1, false,
         {"\"ok\": false", "\"outcome\": \"stopped\"", "{\"stage\": 4, \"name\": \"main PIC\", \"outcome\": \"not reached\"",
          "--yes", "\"archive\": \"" }},
        {"corrupt-eeprom-page", "--yes ", 0, true,
         {"\"outcome\": \"completed\"", "database archived and initialised", "\"archive\": \""}},
        {"up-to-date", "", 0, true, {"\"nothing_to_do\": true"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.State) + " " + c.Options);
        const std::string tool = Dir / ("tool" + std::to_string(index)), window = Dir / ("window" + std::to_string(index));
        const std::string archives = Dir / ("archives" + std::to_string(index++));
        std::filesystem::create_directories(archives);
        const tRun run = Run("--simulate=" + tool + " --simulate-state=" + c.State + " " + c.Options +
                             "update --archive-dir " + archives + " --json");
        EXPECT_EQ(run.Code, c.Code) << run.Out;
        EXPECT_EQ(run.Out.rfind("{\"command\": \"update\", \"ok\": " + std::string(c.Code ? "false" : "true"), 0), 0u)
            << run.Out;
        EXPECT_EQ(Count(run.Out, "\n"), 1u) << "one JSON object, one line";
        for (const auto& f : c.Fields) EXPECT_NE(run.Out.find(f), std::string::npos) << f << "\n" << run.Out;
        EXPECT_NE(run.Out.find("\"log_file\": \"" + Dir / "data"), std::string::npos) << run.Out;

        RunLikeTheWindow(c.State, window, archives, Dir);
        for (const char* f : InstrumentFiles) {
            EXPECT_FALSE(ReadFileText(tool + "/" + f).empty()) << f;
            const bool same = ReadFileText(tool + "/" + f) == ReadFileText(window + "/" + f);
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

TEST_F(ServiceTool, ASecondUpdateFindsNothingToDoAndBothAreInTheHistory) {
    const tRun first = Run(Simulated() + "--simulate-state=needs-every-update update --json");
    EXPECT_EQ(first.Code, 0) << first.Out;
    const tRun second = Run(Simulated() + "update --json");
    EXPECT_EQ(second.Code, 0) << second.Out;
    EXPECT_NE(second.Out.find("\"nothing_to_do\": true"), std::string::npos) << second.Out;

    const tRun history = Run("history V7K --json");
    EXPECT_EQ(history.Code, 0);
    EXPECT_EQ(Count(history.Out, "\"kind\": \"update\""), 2u) << history.Out;
    // Newest first: the run with nothing to do, then the one that updated every PIC.
    const size_t secondAt = history.Out.find("\"history_id\": 2"), firstAt = history.Out.find("\"history_id\": 1");
    ASSERT_NE(secondAt, std::string::npos);
    ASSERT_NE(firstAt, std::string::npos);
    EXPECT_LT(secondAt, firstAt);
    EXPECT_NE(history.Out.find("\"front_end\": \"tool\""), std::string::npos);
    EXPECT_NE(history.Out.find("\"versions_after\": {\"project\": \"2.6.0.0\""), std::string::npos) << history.Out;

    const tRun table = Run("history BA9876543210");
    EXPECT_EQ(table.Code, 0);
    EXPECT_NE(table.Out.find("updated USB chip, keypad PIC, main PIC, database PIC"), std::string::npos) << table.Out;
    EXPECT_NE(table.Out.find("nothing to do"), std::string::npos) << table.Out;
    EXPECT_NE(table.Out.find("keypad_pic 5.0.0.10 -> 5.0.0.11"), std::string::npos) << table.Out;
    // An instrument never served is no empty success.
    EXPECT_EQ(Run("history ZZZ").Code, 1);
}

TEST_F(ServiceTool, AnUnusableHistoryNeverStopsAnUpdate) {
    const std::string history = Dir / "data/VeltraUpdateUtility3/service-history.sqlite";
    struct {
        const char* Name;
        std::function<void()> Spoil;
    } cases[] = {
        // A folder where the file should be: nothing can be written, not even by root.
        {"unwritable", [&] { std::filesystem::create_directories(history); }},
        {"corrupt", [&] { Dir.Write("data/VeltraUpdateUtility3/service-history.sqlite", std::string(4096, 'x')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Dir / "data");
        std::filesystem::remove_all(State);
        c.Spoil();
        const tRun run = Run(Simulated() + "--simulate-state=needs-every-update update --json");
        EXPECT_EQ(run.Code, 0) << run.Out;
        EXPECT_NE(run.Out.find("\"history_id\": 0"), std::string::npos) << run.Out;
        tSimulatedInstrument after;
        ASSERT_TRUE(LoadInstrument(after, State));
        EXPECT_EQ(after.MainPic.State.Versions.KeypadPic, (std::array<uint8_t, 4>{5, 0, 0, 11}));
        // Said once in the log, however many times the run tried to write.
        std::string log;
        for (const auto& e : std::filesystem::directory_iterator(Dir / "data/VeltraUpdateUtility3"))
            if (e.path().extension() == ".log") log += ReadFileText(e.path().string());
        EXPECT_EQ(Count(log, "Service history not kept: "), 1u) << log;
        EXPECT_EQ(Run("history").Code, 1);
    }
}

TEST_F(ServiceTool, UnplugDuringAnUpdateGivesFourAndTheHistoryKeepsTheFailedRun) {
    const tRun run = Run(Simulated() + "--simulate-state=needs-every-update --simulate-unplug-after=3000 update --json");
    EXPECT_EQ(run.Code, 4) << run.Out;
    EXPECT_NE(run.Out.find("\"error\": \"the link to the instrument broke\""), std::string::npos) << run.Out;
    const tRun history = Run("history --json");
    EXPECT_NE(history.Out.find("\"kind\": \"update\", \"front_end\": \"tool\""), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("\"outcome\": \"failed\""), std::string::npos) << history.Out;
    EXPECT_EQ(history.Out.find("\"outcome\": \"completed\""), std::string::npos) << history.Out;
}

TEST_F(ServiceTool, ASupportDownloadIsInTheHistoryWithItsArchive) {
    const tRun run = Run(Simulated() + "--simulate-state=healthy download " + Downloads + " --json");
    ASSERT_EQ(run.Code, 0) << run.Out;
    const tRun history = Run("history V7K --json");
    EXPECT_EQ(history.Code, 0);
    EXPECT_NE(history.Out.find("\"kind\": \"download\", \"front_end\": \"tool\""), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("\"outcome\": \"completed\""), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("\"archive\": \"" + Downloads + "/VELDBFiles_BA9876543210_V7K_"), std::string::npos)
        << history.Out;
}
