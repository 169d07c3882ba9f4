// veltra-service: the instrument's service operations from a command line, for service benches and
// scripts. It drives the same workflow, drivers and simulated instrument as the window; the
// "Download Files" support download and its checked archive are the window's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BrammUtils.h"
#include "Clock.h"
#include "ConsoleView.h"
#include "D2XXUnit.h"
#include "JsonText.h"
#include "ServiceBench.h"
#include "ServiceExport.h"
#include "SimulatedSession.h"
#include "VeltraCommsUtilityForm.h"

#ifndef VELTRA_VERSION
#define VELTRA_VERSION "0.0.0"
#endif

namespace {

enum tExitCode { ExitDone = 0, ExitFailed = 1, ExitUsage = 2, ExitNoInstrument = 3, ExitLinkBroke = 4 };

constexpr const char* UsageText =
    "Usage: veltra-service [OPTIONS] COMMAND [ARGUMENTS]\n"
    "Service operations on a Veltra hearing-screening instrument over USB.\n"
    "\n"
    "Commands:\n"
    "  list                  the instruments found on USB\n"
    "  info                  identity, firmware versions, battery, dates, board ids, database state\n"
    "  patients [NAME [ID]]  the patients whose family name and ID begin with NAME and ID\n"
    "  tests NAME ID         the tests of one patient\n"
    "  ping                  the time the instrument takes to answer\n"
    "  integrity             the FRAM integrity test; with --yes also the CRC check, which may\n"
    "                        restore the database (a checked archive of it is made first)\n"
    "  download DIR          the support download of \"Download Files\": the database memories as a\n"
    "                        dated, checked zip archive in DIR\n"
    "  verify PIC            read the PIC (main, keypad or database) back and compare it with the\n"
    "                        firmware image this program carries, without programming it; a\n"
    "                        difference is reported at its first word and exits 1\n"
    "  update                the update run of the window: an interrupted update finished first,\n"
    "                        then the USB chip, keypad PIC, database, main PIC and database PIC\n"
    "                        stages; a corrupt database is archived in --archive-dir and\n"
    "                        initialised only with --yes\n"
    "  history [SERIAL|GSN]  the service history, newest first: every operation the window and\n"
    "                        this tool made on an instrument (SERIAL: its PCB id or USB serial)\n"
    "  export TEST --dta FILE\n"
    "  export TEST --dpg FILE\n"
    "                        the stored test TEST (its file name as 'tests' lists it) as a PC test\n"
    "                        file: --dta for a transient test, --dpg for a DP test\n"
    "\n"
    "Options:\n"
    "  --json                     print the result as one JSON object on standard output\n"
    "  --dta, --dpg               the kind of test file export writes\n"
    "  --yes                      allow a command to change the instrument's database\n"
    "  --archive-dir=DIR          where a database is archived before it is changed (default: .)\n"
    "  --instrument=SERIAL        the instrument to update when several are plugged in: its PCB\n"
    "                             id, GSN or USB location\n"
    "  --simulate[=FOLDER]        work on a simulated instrument whose state is kept in FOLDER;\n"
    "                             it answers on simulated time, so long operations end at once\n"
    "  --simulate-state=NAME      put the simulated instrument into a starting state first\n"
    "  --simulate-unplug-after=N  unplug the simulated instrument after N more bytes (for tests)\n"
    "  --version                  print the version and exit\n"
    "  --help                     print this help and exit\n"
    "\n"
    "Progress goes to standard error: a bar on a terminal, plain lines otherwise.\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  the operation failed\n"
    "  2  usage error\n"
    "  3  no instrument found, or it does not answer\n"
    "  4  the link to the instrument broke\n";

struct tOptions {
    bool Json = false, Yes = false, Simulate = false, Dta = false, Dpg = false;
    std::string SimulateFolder, SimulateState, ArchiveDir = ".", Instrument;
    size_t UnplugAfter = 0;
    std::vector<std::string> Words;  // the command and its arguments
};

bool StartsWith(const std::string& Text, const std::string& Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Empty Problem when the options are good.
tOptions ParseOptions(int Argc, char** Argv, std::string& Problem) {
    tOptions o;
    for (int i = 1; i < Argc; ++i) {
        const std::string a = Argv[i];
        if (a == "--json") o.Json = true;
        else if (a == "--yes") o.Yes = true;
        else if (a == "--simulate") o.Simulate = true;
        else if (a == "--dta") o.Dta = true;
        else if (a == "--dpg") o.Dpg = true;
        else if (StartsWith(a, "--simulate=")) o.Simulate = true, o.SimulateFolder = a.substr(11);
        else if (StartsWith(a, "--simulate-state=")) o.SimulateState = a.substr(17);
        else if (StartsWith(a, "--archive-dir=")) o.ArchiveDir = a.substr(14);
        else if (StartsWith(a, "--instrument=")) o.Instrument = a.substr(13);
        else if ((a == "--archive-dir" || a == "--instrument") && i + 1 < Argc)
            (a == "--archive-dir" ? o.ArchiveDir : o.Instrument) = Argv[++i];
        else if (StartsWith(a, "--simulate-unplug-after=")) o.UnplugAfter = size_t(std::strtoul(a.c_str() + 24, nullptr, 10));
        else if (StartsWith(a, "--")) Problem = "unknown option " + a;
        else o.Words.push_back(a);
    }
    if (!o.SimulateState.empty() && !o.Simulate) Problem = "--simulate-state needs --simulate";
    if (o.UnplugAfter && !o.Simulate) Problem = "--simulate-unplug-after needs --simulate";
    return o;
}

// Arguments each command takes: at least, at most.
struct tCommandArity {
    const char* Name;
    size_t Least, Most;
};
constexpr tCommandArity Commands[] = {{"list", 0, 0},     {"info", 0, 0}, {"patients", 0, 2}, {"tests", 2, 2},
                                      {"ping", 0, 0},     {"integrity", 0, 0}, {"download", 1, 1},
                                      {"export", 2, 2},   {"verify", 1, 1}, {"update", 0, 0},
                                      {"history", 0, 1}};

// The PICs verify reads back, by their command-line names.
struct tVerifiablePic {
    const char* Name;
    tWhichCPU Pic;
};
constexpr tVerifiablePic VerifiablePics[] = {{"main", MainPic}, {"keypad", KeypadPic}, {"database", DatabasePic}};

const tVerifiablePic* FindVerifiablePic(const std::string& Name) {
    for (const auto& p : VerifiablePics)
        if (Name == p.Name) return &p;
    return nullptr;
}

std::string UsageProblem(const tOptions& O) {
    if (O.Words.empty()) return "no command given";
    for (const auto& c : Commands) {
        if (O.Words[0] != c.Name) continue;
        const size_t n = O.Words.size() - 1;
        if (n < c.Least || n > c.Most) return "wrong number of arguments for " + O.Words[0];
        if (O.Words[0] == "export" && O.Dta == O.Dpg) return "export needs one of --dta and --dpg";
        if (O.Words[0] == "verify" && !FindVerifiablePic(O.Words[1]))
            return "verify takes main, keypad or database, not " + O.Words[1];
        return "";
    }
    return "unknown command " + O.Words[0];
}

std::string DataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = data && *data ? data : home && *home ? std::string(home) + "/.local/share" : ".";
    const std::string folder = base + "/VeltraUpdateUtility3";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

const char* CrcStatusName(tDB_CRCStatus S) {
    switch (S) {
        case AllOk: return "ok";
        case RestoreImpossible: return "restore impossible";
        case RestoredOk: return "restored";
        case RestoreFailed: return "restore failed";
        default: return "not checked";
    }
}

class tServiceTool {
  public:
    tServiceTool(const tOptions& O) : Options(O), View(true), Form(View) {}

    int Run() {
        Form.FormCreate(IncludeTrailingPathDelimiter(DataFolder()), IncludeTrailingPathDelimiter(DataFolder()),
                        std::time(nullptr));
        History = AttachServiceHistory(Form, VELTRA_VERSION);
        Form.Timer1Timer();
        View.SetQuiet(false);
        const std::string& command = Options.Words[0];
        if (command == "list") return List();
        if (command == "history")
            return Print(RunHistoryCommand(Options.Words.size() > 1 ? Options.Words[1] : "", Result, TextLines));
        if (Form.CurrentConnectionList.Count() == 0) return Fail(ExitNoInstrument, "no Veltra found");
        Form.ThisDeviceIndex = 1;
        if (command == "update")
            return Print(RunUpdateCommand(Form, View, {Options.Yes, Options.ArchiveDir, Options.Instrument}, Result,
                                          TextLines));
        if (command == "download") return Download(Options.Words[1]);
        if (command == "integrity" && Options.Yes) {
            if (const int code = Download(Options.ArchiveDir, false); code != ExitDone) return code;
        }
        if (const int code = Connect(); code != ExitDone) return code;
        int result = ExitFailed;
        if (command == "info") result = Info();
        else if (command == "patients") result = Patients();
        else if (command == "tests") result = Tests();
        else if (command == "ping") result = Ping();
        else if (command == "integrity") result = Integrity();
        else if (command == "export") result = Export();
        else if (command == "verify") result = Verify();
        Form.CloseDeviceConnection();
        if (result != ExitDone && InstrumentGone()) return Fail(ExitLinkBroke, "the link to the instrument broke");
        return Print(result);
    }

    // The report of a command that ended before its result.
    int Fail(int Code, const std::string& Why) {
        View.EndProgressLine();
        std::fprintf(stderr, "veltra-service: %s\n", Why.c_str());
        Result.Bool("ok", false).Text("error", Why);
        if (Options.Json) std::printf("%s\n", Result.Str().c_str());
        return Code;
    }

  private:
    int Print(int Code) {
        View.EndProgressLine();
        tJsonObject out;
        out.Text("command", Options.Words[0]).Bool("ok", Code == ExitDone);
        if (Options.Json) {
            std::printf("%s\n", (Result.Str().size() > 2 ? JoinObjects(out, Result) : out.Str()).c_str());
        } else {
            for (const auto& line : TextLines) std::printf("%s\n", line.c_str());
        }
        return Code;
    }

    static std::string JoinObjects(const tJsonObject& A, const tJsonObject& B) {
        const std::string a = A.Str(), b = B.Str();
        return a.substr(0, a.size() - 1) + ", " + b.substr(1);
    }

    // The instrument that was worked on has left the bus: a failure was a broken link.
    bool InstrumentGone() {
        const uint32_t location = Form.CurrentConnectionList.GetLocation(1);
        Form.Timer1Timer();
        return Form.CurrentConnectionList.Find(location) == 0;
    }

    void Show(const std::string& Label, const std::string& Value) { TextLines.push_back(Label + ": " + Value); }

    int Connect() {
        auto& list = Form.CurrentConnectionList;
        Form.OpenDeviceConnection(list.GetPortAIndex(1), list.GetPortBIndex(1), list.GetName(1), list.GetLocation(1),
                                  true);
        if (Form.VeltraStatus == osFullyWorking) return ExitDone;
        Form.CloseDeviceConnection();
        const bool silent = Form.VeltraStatus == osNotFound || Form.VeltraStatus == osPowerOff;
        return Fail(silent ? ExitNoInstrument : ExitFailed,
                    silent ? "the Veltra does not answer" : "the Veltra refused the connection");
    }

    int List() {
        auto& list = Form.CurrentConnectionList;
        std::string json = "[";
        for (int i = 1; i <= list.Count(); ++i) {
            tJsonObject entry;
            entry.Text("serial", list.GetName(i)).Number("location", list.GetLocation(i));
            json += (i > 1 ? ", " : "") + entry.Str();
            TextLines.push_back(list.GetName(i) + "  location " + std::to_string(list.GetLocation(i)));
        }
        Result.Raw("instruments", json + "]");
        if (list.Count() == 0) TextLines.push_back("no Veltra found");
        return Print(ExitDone);
    }

    int Info() {
        tTRNComms& c = *Form.TRNComms;
        const std::string gsn = c.GetGSN(), pcb = c.GetPCBID(), top = c.GetTopLevelVersion();
        Result.Text("gsn", gsn).Text("pcb_id", pcb).Text("top_level_version", top);
        Show("GSN", gsn);
        Show("PCB id", pcb);
        Show("Top-level version", top);
        std::string v[8];
        c.GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        const char* names[8] = {"project", "main_pic", "graphics_pic", "graphics_fram", "database_pic", "dose_pic", "dsp", "keypad_pic"};
        tJsonObject versions;
        for (int i = 0; i < 8; ++i) {
            versions.Text(names[i], v[i]);
            Show(std::string("Version ") + names[i], v[i]);
        }
        Result.Object("versions", versions);
        const double volts = c.GetBatteryVolts();
        const int charge = c.GetChargePercentage();
        Result.Object("battery", tJsonObject().Number("volts", volts).Number("charge_percent", charge));
        Show("Battery", std::to_string(charge) + "% " + std::to_string(volts).substr(0, 3) + " V");
        const tPCDateTime now = c.GetDate();
        const std::string clock = now == 0 ? "" : PCDateTimeText(now);
        const uint32_t dbStamp = c.GetDataBaseDate();
        const std::string dbDate = PCDateTimeFromPicTimeStamp(dbStamp) == 0 ? "" : PicTimeStampText(dbStamp);
        Result.Object("dates", tJsonObject().Text("clock", clock).Text("database", dbDate));
        Show("Clock", clock.empty() ? "not set" : clock);
        Show("Database date", dbDate.empty() ? "none" : dbDate);
        tAllPCBRecord ids;
        c.GetAllPCBIDs(ids);
        Result.Object("pcb_ids", tJsonObject()
                                     .Text("main", TrimText(ids.MainPCBID))
                                     .Text("battery", TrimText(ids.BatteryPCBID))
                                     .Text("keypad", TrimText(ids.KeypadPCBID))
                                     .Text("analogue", TrimText(ids.AnaloguePCBID)));
        Show("Board ids", TrimText(ids.MainPCBID) + " / " + TrimText(ids.BatteryPCBID) + " / " +
                              TrimText(ids.KeypadPCBID) + " / " + TrimText(ids.AnaloguePCBID));
        const bool initialised = c.IsInitialised();
        const int status = c.GetDatabaseStatus();
        const bool alive = c.IsDatabaseAlive();
        const int patients = c.GetTotalNumberOfPatients(), tests = c.GetTotalNumberOfTests();
        const int fill = c.GetFillPercentage();
        Result.Object("database", tJsonObject()
                                      .Bool("initialised", initialised)
                                      .Bool("alive", alive)
                                      .Number("status", status)
                                      .Number("patients", patients)
                                      .Number("tests", tests)
                                      .Number("fill_percent", fill));
        Show("Database", std::string(initialised ? "initialised" : "not initialised") + ", " +
                             (alive ? "alive" : "not answering") + ", status " + std::to_string(status) + ", " +
                             std::to_string(patients) + " patients, " + std::to_string(tests) + " tests, " +
                             std::to_string(fill) + "% full");
        return c.FIsVelCommsOK ? ExitDone : ExitFailed;
    }

    int Patients() {
        std::vector<std::string> list;
        const std::string name = Options.Words.size() > 1 ? Options.Words[1] : "";
        const std::string id = Options.Words.size() > 2 ? Options.Words[2] : "";
        Form.TRNComms->GetListOfMatchingPatients(name, id, list);
        std::string json = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t comma = list[i].find(',');
            json += (i ? ", " : "") + tJsonObject()
                                          .Text("family_name", list[i].substr(0, comma))
                                          .Text("id", comma == std::string::npos ? "" : list[i].substr(comma + 1))
                                          .Str();
            TextLines.push_back(list[i]);
        }
        Result.Raw("patients", json + "]");
        return Form.TRNComms->FIsVelCommsOK ? ExitDone : ExitFailed;
    }

    int Tests() {
        std::vector<std::string> files;
        Form.TRNComms->GetListOfMatchingTestData(Options.Words[1], Options.Words[2], files);
        Result.Texts("tests", files);
        TextLines = files;
        return Form.TRNComms->FIsVelCommsOK ? ExitDone : ExitFailed;
    }

    int Ping() {
        // The timed ping's 0 is both "no answer" and an answer within the counter's tick: the
        // verdict comes from the acknowledged ping.
        const bool answered = Form.TRNComms->PingMilliSeconds(1);
        const double ms = answered ? Form.TRNComms->GetPingMilliSeconds() : 0;
        Result.Bool("answered", answered).Number("ping_ms", ms);
        char text[32];
        std::snprintf(text, sizeof text, "%.1f ms", ms);
        TextLines.push_back(answered ? text : "no answer");
        return answered ? ExitDone : ExitFailed;
    }

    int Integrity() {
        tTRNComms& c = *Form.TRNComms;
        std::string crc = "not checked";
        if (Options.Yes) crc = CrcStatusName(c.CheckAndRestoreDatabaseFRAM());
        const bool intact = c.FIsVelCommsOK && c.CheckFRAMDataIntegrity();
        Result.Bool("integrity", intact).Text("crc", crc);
        if (!Archive.empty()) Result.Text("archive", Archive);
        Show("FRAM integrity", intact ? "passed" : "failed");
        Show("CRC check", crc);
        if (!Options.Yes) std::fprintf(stderr, "The CRC check may restore the database; run with --yes to archive it first and check.\n");
        return intact && crc != "restore failed" && crc != "restore impossible" ? ExitDone : ExitFailed;
    }

    int Export() {
        const tExportRequest request{Options.Words[1], Options.Dpg ? tTestFileKind::Dpg : tTestFileKind::Dta,
                                     Options.Words[2]};
        std::string problem;
        if (ExportStoredTest(*Form.TRNComms, request, Result, TextLines, problem)) return ExitDone;
        std::fprintf(stderr, "veltra-service: %s\n", problem.c_str());
        Result.Text("error", problem);
        return ExitFailed;
    }

    int Verify() {
        const tVerifiablePic& pic = *FindVerifiablePic(Options.Words[1]);
        const tPicVerifyResult r = Form.VerifyPicFirmware(pic.Pic);
        Result.Text("pic", pic.Name).Text("installed_version", r.InstalledVersion).Text("image", r.ImageName);
        if (r.Outcome == tPicVerifyResult::NoImage) {
            const std::string why = "no firmware image for the " + std::string(pic.Name) + " PIC's version " +
                                    r.InstalledVersion;
            std::fprintf(stderr, "veltra-service: %s\n", why.c_str());
            Result.Text("error", why);
            return ExitFailed;
        }
        const bool match = r.Outcome == tPicVerifyResult::Match;
        Result.Text("image_version", r.ImageVersion).Bool("match", match);
        const std::string against = r.ImageName + " " + r.ImageVersion;
        if (match) {
            TextLines.push_back(std::string(pic.Name) + " PIC " + r.InstalledVersion + ": matches " + against);
        } else if (r.Outcome == tPicVerifyResult::Mismatch) {
            Result.Object("first_mismatch", tJsonObject()
                                                .Text("region", r.Region)
                                                .Number("word", r.FirstMismatchWord)
                                                .Text("expected", r.Expected)
                                                .Text("read", r.Read));
            TextLines.push_back(std::string(pic.Name) + " PIC " + r.InstalledVersion + ": differs from " + against +
                                ", first at " + r.Region + " word " + std::to_string(r.FirstMismatchWord) +
                                ": expected " + r.Expected + ", read " + r.Read);
        } else {
            const std::string why = "the " + std::string(pic.Name) + " PIC could not be read back";
            std::fprintf(stderr, "veltra-service: %s\n", why.c_str());
            Result.Text("error", why);
        }
        return match ? ExitDone : ExitFailed;
    }

    // The window's "Download Files", answered from the command line. Print: the command's result
    // is this download's.
    int Download(const std::string& Folder, bool PrintResult = true) {
        std::error_code ec;
        if (!std::filesystem::is_directory(Folder, ec)) return Fail(ExitUsage, "no folder " + Folder);
        View.Folder = std::filesystem::absolute(Folder, ec).string();
        Form.DownloadFilesForSupport();
        Archive = Form.LastDownloadArchive();
        if (Archive.empty()) {
            if (InstrumentGone()) return Fail(ExitLinkBroke, "the link to the instrument broke");
            const bool silent = Form.VeltraStatus != osFullyWorking;
            return Fail(silent ? ExitNoInstrument : ExitFailed,
                        View.Errors.empty() ? "the database could not be downloaded" : View.Errors.back());
        }
        if (!PrintResult) return ExitDone;
        Result.Text("archive", Archive);
        TextLines.push_back(Archive);
        return Print(ExitDone);
    }

    const tOptions& Options;
    tConsoleView View;
    TVeltraCommsUtilityForm Form;
    std::unique_ptr<tHistoryRecorder> History;
    tJsonObject Result;
    std::vector<std::string> TextLines;
    std::string Archive;
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(UsageText, stdout);
            return ExitDone;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("veltra-service %s\n", VELTRA_VERSION);
            return ExitDone;
        }
    }
    std::string problem;
    const tOptions options = ParseOptions(argc, argv, problem);
    if (problem.empty()) problem = UsageProblem(options);
    if (!problem.empty()) {
        std::fprintf(stderr, "veltra-service: %s\nTry 'veltra-service --help'.\n", problem.c_str());
        return ExitUsage;
    }

    tSimulatedSession session;
    // The simulated instrument answers on simulated time: a download that takes the hardware
    // minutes takes a script a moment, with the same bytes and the same steps.
    tVirtualClock simulatedTime;
    std::unique_ptr<tScopedClock> useSimulatedTime;
    if (options.Simulate) useSimulatedTime = std::make_unique<tScopedClock>(simulatedTime);
    int code = ExitFailed;
    try {
        if (options.Simulate) {
            if (!session.Start(options.SimulateFolder, options.SimulateState, problem)) {
                std::fprintf(stderr, "veltra-service: %s\n", problem.c_str());
                return ExitUsage;
            }
            session.Instrument->UnplugAfterHostBytes = options.UnplugAfter;
        } else {
            Load_USB_Driver_Library();
        }
        tServiceTool tool(options);
        try {
            code = tool.Run();
        } catch (const EUSBCommsTimeoutException& e) {
            code = tool.Fail(ExitLinkBroke, std::string("the link to the instrument broke: ") + e.what());
        }
    } catch (const EUSBDriverError& e) {
        std::fprintf(stderr, "veltra-service: %s\n", e.what());
        code = ExitNoInstrument;
    }
    if (options.Simulate) (void)session.Save();
    Unload_USB_Driver_Library();
    return code;
}
