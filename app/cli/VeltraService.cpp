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
#include "FolderCheck.h"
#include "JsonText.h"
#include "LibFtdiDriver.h"
#include "PicTimeStamp.h"
#include "ServiceBench.h"
#include "ServiceExit.h"
#include "ServiceExport.h"
#include "ServiceListing.h"
#include "SimStartingStates.h"
#include "SimulatedSession.h"
#include "UpdateStatusText.h"
#include "VeltraCommsUtilityForm.h"

#ifndef VELTRA_VERSION
#define VELTRA_VERSION "0.0.0"
#endif

namespace {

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
    "                             (the states are listed below)\n"
    "  --simulate-unplug-after=N  unplug the simulated instrument after N more bytes (for tests)\n"
    "  --version                  print the version and exit\n"
    "  --help                     print this help and exit\n"
    "\n"
    "Progress goes to standard error: one line redrawn in place on a terminal, a line per step\n"
    "otherwise. With --json every result, a failure or a usage error too, is one object that\n"
    "begins with \"command\" and \"ok\"; dates are ISO 8601.\n"
    "\n"
    "An instrument whose main PIC does not sign on (an update was cut off) still shows its\n"
    "update-status record: 'info' says what is pending and how to finish it, 'verify main' and\n"
    "'verify database' read the PIC over the programming lines.\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  the operation failed (also: a folder that cannot be written, an unknown patient or test)\n"
    "  2  usage error\n"
    "  3  no instrument found, or it does not answer\n"
    "  4  the link to the instrument broke\n";

struct tOptions {
    bool Json = false, Yes = false, Simulate = false, Dta = false, Dpg = false;
    std::string SimulateFolder, SimulateState, ArchiveDir = ".", Instrument;
    size_t UnplugAfter = 0;
    std::vector<std::string> Words;  // the command and its arguments
};

bool StartsWith(const std::string& Text, const std::string& Prefix) {
    return Text.rfind(Prefix, 0) == 0;
}

// Empty Problem when the options are good.
tOptions ParseOptions(int Argc, char** Argv, std::string& Problem) {
    tOptions o;
    for (int i = 1; i < Argc; ++i) {
        const std::string a = Argv[i];
        if (a == "--json")
            o.Json = true;
        else if (a == "--yes")
            o.Yes = true;
        else if (a == "--simulate")
            o.Simulate = true;
        else if (a == "--dta")
            o.Dta = true;
        else if (a == "--dpg")
            o.Dpg = true;
        else if (StartsWith(a, "--simulate="))
            o.Simulate = true, o.SimulateFolder = a.substr(11);
        else if (StartsWith(a, "--simulate-state="))
            o.SimulateState = a.substr(17);
        else if (StartsWith(a, "--archive-dir="))
            o.ArchiveDir = a.substr(14);
        else if (StartsWith(a, "--instrument="))
            o.Instrument = a.substr(13);
        else if ((a == "--archive-dir" || a == "--instrument") && i + 1 < Argc)
            (a == "--archive-dir" ? o.ArchiveDir : o.Instrument) = Argv[++i];
        else if (StartsWith(a, "--simulate-unplug-after="))
            o.UnplugAfter = size_t(std::strtoul(a.c_str() + 24, nullptr, 10));
        else if (StartsWith(a, "--"))
            Problem = "unknown option " + a;
        else
            o.Words.push_back(a);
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
constexpr tCommandArity Commands[] = {{"list", 0, 0},     {"info", 0, 0},   {"patients", 0, 2},
                                      {"tests", 2, 2},    {"ping", 0, 0},   {"integrity", 0, 0},
                                      {"download", 1, 1}, {"export", 2, 2}, {"verify", 1, 1},
                                      {"update", 0, 0},   {"history", 0, 1}};

// The PICs verify reads back, by their command-line names.
struct tVerifiablePic {
    const char* Name;
    tWhichCPU Pic;
};
constexpr tVerifiablePic VerifiablePics[] = {
    {"main", MainPic}, {"keypad", KeypadPic}, {"database", DatabasePic}};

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
    const std::string folder = GetUserDataFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

const char* CrcStatusName(tDB_CRCStatus S) {
    switch (S) {
        case AllOk:
            return "ok";
        case RestoreImpossible:
            return "restore impossible";
        case RestoredOk:
            return "restored";
        case RestoreFailed:
            return "restore failed";
        default:
            return "not checked";
    }
}

// The simulated states, for the help: what --simulate-state takes.
std::string SimulatedStatesHelp() {
    std::string text = "\nSimulated states (--simulate-state=NAME):\n";
    for (const auto& state : SimStartingStates()) {
        std::string name = std::string("  ") + state.Name;
        name.resize(std::max<size_t>(name.size() + 2, 35), ' ');
        text += name + state.Label + "\n";
    }
    return text;
}

// What to do about an instrument that is there on USB but whose main PIC does not sign on.
constexpr const char* PowerCycleAdvice =
    "unplug the Veltra, switch it off and on again, and plug it in again";

class tServiceTool {
  public:
    tServiceTool(const tOptions& O) : Options(O), View(true), Form(View) {}

    int Run() {
        Form.FormCreate(IncludeTrailingPathDelimiter(DataFolder()),
                        IncludeTrailingPathDelimiter(DataFolder()), std::time(nullptr));
        History = AttachServiceHistory(Form, View, VELTRA_VERSION);
        Form.Timer1Timer();
        View.SetQuiet(false);
        const std::string& command = Options.Words[0];
        if (command == "list") return List();
        if (command == "history")
            return Print(RunHistoryCommand(Options.Words.size() > 1 ? Options.Words[1] : "", Result,
                                           TextLines, Problem));
        if (Form.CurrentConnectionList.Count() == 0)
            return Fail(ExitNoInstrument, "no Veltra found: plug it in by USB and switch it on");
        Form.ThisDeviceIndex = 1;
        // A folder the files cannot go into is found before the instrument is touched.
        if (command == "download" || (command == "integrity" && Options.Yes)) {
            const std::string folder = command == "download" ? Options.Words[1] : Options.ArchiveDir;
            if (const std::string why = FolderWriteProblem(folder); !why.empty())
                return Fail(ExitFailed, "cannot write to the folder " + folder + ": " + why);
        }
        if (command == "update") {
            // Its lines tell what each stage did, not why the run failed: that is said on its own.
            LinesTellTheFailure = false;
            return Print(RunUpdateCommand(Form, View, {Options.Yes, Options.ArchiveDir, Options.Instrument},
                                          Result, TextLines, Problem));
        }
        if (command == "download") return Download(Options.Words[1]);
        if (command == "integrity" && Options.Yes) {
            if (const int code = Download(Options.ArchiveDir, false); code != ExitDone) return code;
        }
        const tConnection connection = Connect();
        if (connection == tConnection::Failed) return FailCode;
        int result = ExitFailed;
        if (connection == tConnection::MainPicSilent) {
            if (command == "info")
                result = SilentInfo();
            else if (command == "ping")
                result = SilentPing();
            else if (command == "verify" && FindVerifiablePic(Options.Words[1])->Pic != KeypadPic)
                result = Print(Recorded("verify", [this] { return Verify(); }));
            else
                result = Fail(ExitNoInstrument, SilenceMessage());
            Form.CloseDeviceConnection();
            return result;
        }
        if (command == "info")
            result = Info();
        else if (command == "patients")
            result = Patients();
        else if (command == "tests")
            result = Tests();
        else if (command == "ping")
            result = Ping();
        else if (command == "integrity")
            result = Integrity();
        else if (command == "export")
            result = Recorded("export", [this] { return Export(); });
        else if (command == "verify")
            result = Recorded("verify", [this] { return Verify(); });
        Form.CloseDeviceConnection();
        if (result != ExitDone && InstrumentGone())
            return Fail(ExitLinkBroke, "the link to the instrument broke");
        return Print(result);
    }

    // The report of a command that ended before its result, or whose result is a failure: one
    // message on standard error, and with --json the result object with the error.
    int Fail(int Code, const std::string& Why) {
        View.EndProgressLine();
        // One message per failure: in text mode a result that says what differed is that message.
        if (!Reported && (Options.Json || TextLines.empty() || !LinesTellTheFailure))
            std::fprintf(stderr, "veltra-service: %s\n", Why.c_str());
        Reported = true;
        if (Options.Json) {
            tJsonObject out = JsonResult(Options.Words.empty() ? "" : Options.Words[0], false);
            out.Text("error", Why).Append(Result);
            std::printf("%s\n", out.Str().c_str());
        } else {
            for (const auto& line : TextLines) std::printf("%s\n", line.c_str());
        }
        return Code;
    }

  private:
    enum class tConnection { Working, MainPicSilent, Failed };

    int Print(int Code) {
        if (Code != ExitDone)
            return Fail(Code, Problem.empty() ? "the " + Options.Words[0] + " failed" : Problem);
        View.EndProgressLine();
        if (Options.Json) {
            std::printf("%s\n", JsonResult(Options.Words[0], true).Append(Result).Str().c_str());
        } else {
            for (const auto& line : TextLines) std::printf("%s\n", line.c_str());
        }
        return Code;
    }

    // A command of the tool's own in the service history, as the workflow keeps its operations:
    // the row before the instrument is read, completed with what the command came to, also when an
    // error leaves it.
    int Recorded(const char* Kind, const std::function<int()>& Command) {
        Form.RecordOperationStart(Kind);
        int code = ExitFailed;
        try {
            code = Command();
        } catch (...) {
            Form.RecordOperationEnd(false, "");
            throw;
        }
        std::string said;
        for (const auto& line : TextLines) said += (said.empty() ? "" : "; ") + line;
        Form.RecordOperationEnd(code == ExitDone, code == ExitDone || Problem.empty() ? said : Problem);
        return code;
    }

    // A failed command's message, kept for Print.
    int Failed(const std::string& Why) {
        Problem = Why;
        return ExitFailed;
    }

    // The instrument that was worked on has left the bus: a failure was a broken link.
    bool InstrumentGone() {
        const uint32_t location = Form.CurrentConnectionList.GetLocation(1);
        Form.Timer1Timer();
        return Form.CurrentConnectionList.Find(location) == 0;
    }

    void Show(const std::string& Label, const std::string& Value) {
        TextLines.push_back(Label + ": " + Value);
    }

    // Opens the instrument. A main PIC that does not sign on leaves the connection object for what
    // can still be read: the USB chip's update-status record and, over channel A, the SPI PICs.
    tConnection Connect() {
        auto& list = Form.CurrentConnectionList;
        Form.OpenDeviceConnection(list.GetPortAIndex(1), list.GetPortBIndex(1), list.GetName(1),
                                  list.GetLocation(1), true);
        if (Form.VeltraStatus == osFullyWorking) return tConnection::Working;
        if (Form.VeltraStatus == osPowerOff && Form.TRNComms) return tConnection::MainPicSilent;
        Form.CloseDeviceConnection();
        if (Form.VeltraStatus == osNotFound || Form.VeltraStatus == osPowerOff)
            FailCode = Fail(ExitNoInstrument, std::string("the Veltra does not answer: ") + PowerCycleAdvice);
        else
            FailCode = Fail(ExitFailed,
                            "the Veltra refused the connection: " +
                                (View.Errors.empty() ? std::string(PowerCycleAdvice) : View.Errors.front()));
        return tConnection::Failed;
    }

    // The update-status record, read from the USB chip whether the main PIC answers or not.
    tUpdateStatusReport ReadUpdateStatus() {
        tCustomUserData_Readable record;
        if (!Form.TRNComms || !Form.TRNComms->ReadUSBEepromUserArea(record)) {
            tUpdateStatusReport unread;
            unread.Summary = "the update-status record could not be read";
            unread.Json.Text("state", "unread").Bool("pending", false);
            return unread;
        }
        return DescribeUpdateStatus(record);
    }

    // Why a command cannot go on with a silent main PIC, and what to do about it.
    std::string SilenceMessage() {
        const tUpdateStatusReport status = ReadUpdateStatus();
        Result.Bool("main_pic_signs_on", false).Object("update_status", status.Json);
        if (status.Advice.empty())
            return std::string("the Veltra's main PIC does not sign on (") + status.Summary +
                   "): " + PowerCycleAdvice;
        return "the Veltra's main PIC does not sign on: " + status.Summary + "; " + status.Advice;
    }

    int SilentInfo() {
        const tUpdateStatusReport status = ReadUpdateStatus();
        Result.Bool("main_pic_signs_on", false).Object("update_status", status.Json);
        Show("Main PIC", "does not sign on");
        Show("Update status", status.Summary);
        if (!status.Advice.empty())
            Show("To do", status.Advice);
        else
            Show("To do", PowerCycleAdvice);
        // What a silent instrument could tell was told: the code still says it did not answer.
        View.EndProgressLine();
        if (Options.Json)
            std::printf("%s\n", JsonResult("info", false).Append(Result).Str().c_str());
        else
            for (const auto& line : TextLines) std::printf("%s\n", line.c_str());
        return ExitNoInstrument;
    }

    int SilentPing() {
        Result.Bool("answered", false);
        const std::string why = SilenceMessage();
        return Fail(ExitNoInstrument, why);
    }

    int List() {
        auto& list = Form.CurrentConnectionList;
        std::string json = "[";
        for (int i = 1; i <= list.Count(); ++i) {
            const tUsbPlace place = UsbPlaceOf(list.GetLocation(i));
            tJsonObject entry;
            entry.Text("serial", list.GetName(i))
                .Number("bus", place.Bus)
                .Text("port", place.Port)
                .Number("location", list.GetLocation(i));
            json += (i > 1 ? ", " : "") + entry.Str();
            char location[16];
            std::snprintf(location, sizeof location, "0x%08X", unsigned(list.GetLocation(i)));
            TextLines.push_back(list.GetName(i) + "  bus " + std::to_string(place.Bus) + " port " +
                                (place.Port.empty() ? "?" : place.Port) + "  (location " + location + ")");
        }
        Result.Raw("instruments", json + "]");
        if (list.Count() == 0) std::fprintf(stderr, "veltra-service: no Veltra found\n");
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
        const char* names[8] = {"project",      "main_pic", "graphics_pic", "graphics_fram",
                                "database_pic", "dose_pic", "dsp",          "keypad_pic"};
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
        Result.Object(
            "dates", tJsonObject().Text("clock", JsonDateTime(clock)).Text("database", JsonDateTime(dbDate)));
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
                             (alive ? "alive" : "not answering") + ", status " + std::to_string(status) +
                             ", " + std::to_string(patients) + " patients, " + std::to_string(tests) +
                             " tests, " + std::to_string(fill) + "% full");
        // A PIC other than the main one may have been cut off while the main PIC still runs.
        const tUpdateStatusReport update = ReadUpdateStatus();
        Result.Bool("main_pic_signs_on", true).Object("update_status", update.Json);
        Show("Update status", update.Summary);
        if (!update.Advice.empty()) Show("To do", update.Advice);
        return c.FIsVelCommsOK ? ExitDone : Failed("the instrument stopped answering while it was read");
    }

    int Patients() {
        std::vector<std::string> list;
        const std::string name = Options.Words.size() > 1 ? Options.Words[1] : "";
        const std::string id = Options.Words.size() > 2 ? Options.Words[2] : "";
        Form.TRNComms->GetListOfMatchingPatients(name, id, list);
        std::string json = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t comma = list[i].find(',');
            json +=
                (i ? ", " : "") + tJsonObject()
                                      .Text("family_name", list[i].substr(0, comma))
                                      .Text("id", comma == std::string::npos ? "" : list[i].substr(comma + 1))
                                      .Str();
            TextLines.push_back(list[i]);
        }
        Result.Raw("patients", json + "]");
        if (!Form.TRNComms->FIsVelCommsOK) return Failed("the patient list could not be read");
        // A search that finds nobody is an answer a script must not take for a list.
        if (list.empty() && !name.empty())
            return Failed("no patient whose family name begins with " + name +
                          (id.empty() ? "" : " and ID with " + id) + ": 'patients' lists them all");
        return ExitDone;
    }

    int Tests() {
        tTRNComms& c = *Form.TRNComms;
        const std::string& name = Options.Words[1];
        const std::string& id = Options.Words[2];
        if (!PatientExists(c, name, id)) {
            if (!c.FIsVelCommsOK) return Failed("the patient list could not be read");
            return Failed("no patient " + name + " " + id + " (family name and ID as 'patients' lists them)");
        }
        std::vector<tStoredTestEntry> tests;
        const bool read = ListStoredTests(c, name, id, tests);
        std::string json = "[";
        for (size_t i = 0; i < tests.size(); ++i) {
            const tStoredTestEntry& t = tests[i];
            json += (i ? ", " : "") + tJsonObject()
                                          .Text("test", t.Test)
                                          .Text("measurement", t.Measurement)
                                          .Text("export", t.ExportAs)
                                          .Text("ear", t.Ear)
                                          .Text("date", t.Date)
                                          .Str();
            TextLines.push_back(
                t.Test + "  " + t.Measurement + ", " + t.Ear + " ear, " +
                (t.Date.empty() ? "no date" : t.Date) +
                (t.ExportAs.empty() ? "" : "  (export " + t.Test + " " + t.ExportAs + " FILE)"));
        }
        Result.Raw("tests", json + "]");
        return read ? ExitDone : Failed("the tests of " + name + " " + id + " could not be read");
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
        return answered ? ExitDone
                        : Failed(std::string("the main PIC did not answer the ping: ") + PowerCycleAdvice);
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
        if (!Options.Yes)
            View.Say("The CRC check may restore the database; run with --yes to archive it first and check.");
        if (!intact) return Failed("the FRAM integrity test failed");
        if (crc == "restore failed" || crc == "restore impossible") return Failed("the CRC check: " + crc);
        return ExitDone;
    }

    int Export() {
        const tExportRequest request{Options.Words[1], Options.Dpg ? tTestFileKind::Dpg : tTestFileKind::Dta,
                                     Options.Words[2]};
        std::string problem;
        if (ExportStoredTest(*Form.TRNComms, request, Result, TextLines, problem)) return ExitDone;
        return Failed(problem);
    }

    int Verify() {
        const tVerifiablePic& pic = *FindVerifiablePic(Options.Words[1]);
        const bool silent = Form.VeltraStatus != osFullyWorking;
        const tPicVerifyResult r = Form.VerifyPicFirmware(pic.Pic);
        Result.Text("pic", pic.Name).Text("installed_version", r.InstalledVersion).Text("image", r.ImageName);
        if (silent) Result.Bool("main_pic_signs_on", false);
        const std::string over =
            silent ? " (read over the programming lines; the main PIC does not sign on)" : "";
        if (r.Outcome == tPicVerifyResult::NoImage)
            return Failed("this program carries no firmware image for the " + std::string(pic.Name) +
                          " PIC's version " + r.InstalledVersion + ": nothing to compare it with");
        const bool match = r.Outcome == tPicVerifyResult::Match;
        Result.Text("image_version", r.ImageVersion).Bool("match", match);
        const std::string against = r.ImageName + " " + r.ImageVersion;
        // Another version is other firmware, not damaged firmware: the line says which it is.
        // Blank ID locations: the PIC's programming was cut off before its version was written.
        const std::string installed = r.InstalledVersion == "255.255.255.255"
                                          ? "no version (blank ID locations)"
                                          : "version " + r.InstalledVersion;
        const std::string otherVersion =
            r.ImageVersion == r.InstalledVersion ? "" : " (the PIC holds " + installed + ")";
        if (match) {
            TextLines.push_back(std::string(pic.Name) + " PIC " + r.InstalledVersion + ": matches " +
                                against + over);
            return ExitDone;
        }
        if (r.Outcome == tPicVerifyResult::Mismatch) {
            Result.Object("first_mismatch", tJsonObject()
                                                .Text("region", r.Region)
                                                .Number("word", r.FirstMismatchWord)
                                                .Text("expected", r.Expected)
                                                .Text("read", r.Read));
            const std::string line = std::string(pic.Name) + " PIC " + r.InstalledVersion +
                                     ": differs from " + against + otherVersion + ", first at " + r.Region +
                                     " word " + std::to_string(r.FirstMismatchWord) + ": expected " +
                                     r.Expected + ", read " + r.Read + over;
            TextLines.push_back(line);
            return Failed("the " + std::string(pic.Name) + " PIC differs from " + against + otherVersion);
        }
        return Failed("the " + std::string(pic.Name) + " PIC could not be read back");
    }

    // The window's "Download Files", answered from the command line. Print: the command's result
    // is this download's.
    int Download(const std::string& Folder, bool PrintResult = true) {
        std::error_code ec;
        View.Folder = std::filesystem::absolute(Folder, ec).string();
        try {
            Form.DownloadFilesForSupport();
        } catch (const EEndRun&) {
            // The instrument left while its opening finished an interrupted update: no archive,
            // and the instrument is found gone below.
        }
        Archive = Form.LastDownloadArchive();
        if (Archive.empty()) {
            if (InstrumentGone()) return Fail(ExitLinkBroke, "the link to the instrument broke");
            if (!View.Errors.empty()) return Fail(ExitFailed, View.Errors.front());
            // Nothing went wrong on the PC's side: the instrument did not let the download start.
            if (Connect() == tConnection::MainPicSilent) {
                const std::string why = SilenceMessage();
                Form.CloseDeviceConnection();
                return Fail(ExitNoInstrument, why);
            }
            Form.CloseDeviceConnection();
            return Fail(ExitFailed, "the database could not be downloaded");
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
    std::string Problem;
    int FailCode = ExitFailed;
    bool Reported = false;
    // The text lines of a failed command say what went wrong (a difference, a failed check), so
    // its message is not repeated on standard error.
    bool LinesTellTheFailure = true;
};

// A usage error: on standard error, and with --json as a result like any other.
int UsageError(const tOptions& O, bool Json, const std::string& Problem) {
    std::fprintf(stderr, "veltra-service: %s\nTry 'veltra-service --help'.\n", Problem.c_str());
    if (Json) {
        const std::string command = O.Words.empty() ? "" : O.Words[0];
        std::printf(
            "%s\n",
            JsonResult(command, false).Text("error", Problem).Bool("usage_error", true).Str().c_str());
    }
    return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(UsageText, stdout);
            std::fputs(SimulatedStatesHelp().c_str(), stdout);
            return ExitDone;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("veltra-service %s\n", VELTRA_VERSION);
            return ExitDone;
        }
        if (std::strcmp(argv[i], "--json") == 0) json = true;
    }
    std::string problem;
    const tOptions options = ParseOptions(argc, argv, problem);
    if (problem.empty()) problem = UsageProblem(options);
    if (!problem.empty()) return UsageError(options, json, problem);

    tSimulatedSession session;
    // The simulated instrument answers on simulated time: a download that takes the hardware
    // minutes takes a script a moment, with the same bytes and the same steps.
    tVirtualClock simulatedTime;
    std::unique_ptr<tScopedClock> useSimulatedTime;
    if (options.Simulate) useSimulatedTime = std::make_unique<tScopedClock>(simulatedTime);
    int code = ExitFailed;
    {
        tServiceTool tool(options);
        try {
            if (options.Simulate) {
                if (!session.Start(options.SimulateFolder, options.SimulateState, problem))
                    return UsageError(options, json, problem);
                // The simulated instrument lives in its folder: one that cannot keep it would lose
                // what the command did to it.
                std::error_code ec;
                std::filesystem::create_directories(session.Folder, ec);
                if (const std::string why = FolderWriteProblem(session.Folder); !why.empty())
                    return tool.Fail(ExitFailed, "cannot keep the simulated instrument in the folder " +
                                                     session.Folder + ": " + why);
                session.Instrument->UnplugAfterHostBytes = options.UnplugAfter;
            } else {
                Load_USB_Driver_Library();
            }
            try {
                code = tool.Run();
            } catch (const EUSBCommsTimeoutException& e) {
                code = tool.Fail(ExitLinkBroke, std::string("the link to the instrument broke: ") + e.what());
            }
        } catch (const EUSBDriverError& e) {
            code = tool.Fail(ExitNoInstrument, e.what());
        }
    }
    if (options.Simulate && !session.Save() && code == ExitDone) {
        std::fprintf(stderr, "veltra-service: the simulated instrument could not be kept in %s\n",
                     session.Folder.c_str());
        code = ExitFailed;
    }
    Unload_USB_Driver_Library();
    return code;
}
