// The fault matrix: the whole update run and "Download Files" on a simulated instrument behind the
// seeded fault decorator, under many seeds. Each case must end in one of the defined outcomes, and
// what it leaves on the instrument and on disk must keep the promise to the clinic: no database
// whose only copy is gone, no PIC reprogrammed halfway without the record that brings it back, no
// hang, no crash. A failing case prints the line that replays it.
//
// VELTRA_FAULT_SEEDS=N runs N seeds per scenario; VELTRA_FAULT_REPLAY="--scenario=S --seed=N
// --rate=R" runs one case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "support/FaultCase.h"
#include "support/LogLines.h"

#ifndef VELTRA_FAULT_DEFAULT_SEEDS
#define VELTRA_FAULT_DEFAULT_SEEDS 64
#endif

namespace {

constexpr tFaultScenario Scenarios[] = {
    {"update-repair", "needs-every-update", "repairable", false},
    {"update-archive", "needs-every-update", "corrupt-eeprom-page", false},
    {"download-files", "up-to-date", "healthy", true},
};
constexpr int Shards = 4;

const char* DownloadDoneText =
    "Database files have been downloaded successfully and saved to the chosen directory. Please Disconnect your Veltra.";

enum class tOutcome { Completed, StageFailure, BrokenLink, RecordRecovered };
constexpr const char* OutcomeNames[] = {"completed", "stage failure", "broken link", "record recovered"};

// What a fault-free run of a scenario takes and leaves: the yardstick of every faulty case.
struct tCleanRun {
    tInstrumentContent After;
    uint64_t Bytes = 0, Calls = 0, VirtualMs = 0;
};

struct tCaseSetting {
    tSeededFaultPlan Plan;
    std::vector<tInjectedFaultKind> Kinds;
};

// The seed chooses how the case is spoiled: one or three faults of any kind over the run, a cut
// cable or power at a random byte, or EEPROM writes that fail or lie.
tCaseSetting SettingFor(uint64_t Seed, const tCleanRun& Clean) {
    using K = tInjectedFaultKind;
    const double perRun = 1.0 / double(Clean.Bytes);
    switch (Seed % 4) {
        case 0:
            return {{Seed, perRun}, {}};
        case 1:
            return {{Seed, 3 * perRun}, {}};
        case 2:
            return {{Seed, perRun}, {K::Unplug, K::PowerOff}};
        default:
            return {{Seed, 1.0 / 300}, {K::EepromWriteFails, K::EepromWriteLies}};
    }
}

const tCleanRun& CleanRun(const tFaultScenario& Scenario) {
    static std::map<std::string, tCleanRun> runs;
    auto found = runs.find(Scenario.Name);
    if (found != runs.end()) return found->second;
    tFaultCase c(Scenario);
    c.Start({0, 0}, {}, 0, 0);
    const uint64_t calls = c.Faulty->CallsMade(), startMs = c.VirtualClock.NowMs();
    c.Click(Scenario.DownloadButton);
    EXPECT_EQ(c.FirstError(), "") << Scenario.Name;
    tCleanRun run{ContentOf(*c.Veltra), c.Faulty->BytesCrossed(), c.Faulty->CallsMade() - calls,
                  c.VirtualClock.NowMs() - startMs};
    return runs[Scenario.Name] = run;
}

struct tCaseReport {
    tOutcome Outcome = tOutcome::Completed;
    std::vector<std::string> Violations;
};

constexpr const char* IncompleteSuffix = "_INCOMPLETE";

bool IsArchiveName(const std::string& Name) {
    return Name.rfind("VELDBFiles_", 0) == 0;
}

// What is on disk after a case: every archive whole and matching its folder, wherever the folder
// is now; no folder gone to the trash without one; nothing else in the chosen folder.
void CheckFiles(const tFaultCase& C, std::vector<std::string>& Violations) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(C.Chosen, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory()) {
            if (!IsArchiveName(name)) Violations.push_back("a stray folder " + name);
            continue;
        }
        if (!IsArchiveName(name) || e.path().extension() != ".zip") {
            Violations.push_back("a half-written or stray file " + name);
            continue;
        }
        // What arrived of a download that was cut off is archived beside its folder under a name
        // that says so.
        std::string stem = e.path().stem().string();
        if (stem.ends_with(IncompleteSuffix)) stem.resize(stem.size() - std::strlen(IncompleteSuffix));
        const std::string kept = C.Chosen + "/" + stem, trashed = C.Trash + "/" + stem;
        const std::string folder = fs::is_directory(kept) ? kept : trashed;
        std::string problem;
        if (!fs::is_directory(folder))
            Violations.push_back("an archive without the folder it was made of: " + name);
        else if (!ArchiveMatchesFolder(e.path().string(), folder, problem))
            Violations.push_back("an archive that does not hold its folder: " + problem);
    }
    for (const auto& e : fs::directory_iterator(C.Trash, ec)) {
        const std::string name = e.path().filename().string();
        if (IsArchiveName(name) && !fs::exists(C.Chosen + "/" + name + ".zip") &&
            !fs::exists(C.Chosen + "/" + name + IncompleteSuffix + ".zip"))
            Violations.push_back("the folder " + name + " was deleted without its archive");
    }
}

// The instrument after a case: a PIC that holds neither its old nor its new firmware is named by a
// pending record; a database that was erased was first saved whole in an archive.
void CheckInstrument(tFaultCase& C, const tInstrumentContent& Before, const tCleanRun& Clean,
                     std::vector<std::string>& Violations) {
    const tInstrumentContent now = ContentOf(*C.Veltra);
    const auto record = C.Record();
    for (size_t i = 0; i < now.Pics.size(); ++i) {
        if (now.Pics[i] == Before.Pics[i] || now.Pics[i] == Clean.After.Pics[i]) continue;
        if (record.UpdateStatus != 0x55 || record.PicThatFailed != RecordPicCodes[i])
            Violations.push_back(std::string("the ") + PicNames[i] +
                                 " is reprogrammed halfway without its record");
    }
    if (Before.Patients > 0 && now.Patients == 0) {
        bool saved = false;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(C.Chosen, ec)) {
            if (e.path().extension() != ".zip") continue;
            const auto entries = ZipEntries(e.path().string());
            auto has = [&](const char* Name, size_t Size) {
                return entries.count(Name) && entries.at(Name).size() == Size;
            };
            saved |= has("Settings_PIC.DAT", Before.Eeprom.size()) &&
                     has("Cache_PIC.DAT", Before.Fram.size()) && has("Flash_PIC.DAT", Before.Flash.size());
        }
        if (!saved) Violations.push_back("the database was erased without a whole archive of it");
    }
}

// The window after the run: every outcome ends with the end-of-run steps done.
void CheckWindow(const tFaultCase& C, std::vector<std::string>& Violations) {
    if (C.Form->OperationInProgress()) Violations.push_back("the run never ended its operation");
    if (C.View.Label2Visible || C.View.BusyCursor) Violations.push_back("the window was left busy");
}

tCaseReport RunCase(const tFaultScenario& Scenario, const tCaseSetting& Setting) {
    const tCleanRun& clean = CleanRun(Scenario);
    const uint64_t callBudget = 4 * clean.Calls + 100000, timeBudgetMs = 4 * clean.VirtualMs + 30 * 60 * 1000;
    tCaseReport report;
    tFaultCase c(Scenario);
    const tInstrumentContent before = ContentOf(*c.Veltra);
    c.Start(Setting.Plan, Setting.Kinds, callBudget, timeBudgetMs);
    c.Click(Scenario.DownloadButton);

    auto& v = report.Violations;
    if (!c.Crash.empty()) v.push_back("the run ended with " + c.Crash);
    if (c.Faulty->BudgetExhausted()) v.push_back("the run did not end within its bound");
    CheckWindow(c, v);
    CheckInstrument(c, before, clean, v);
    CheckFiles(c, v);

    const std::string injected = c.Faulty->DescribeInjected(), told = c.FirstError();
    const auto logLines = [&] {
        std::string lines;
        if (std::getenv("VELTRA_FAULT_LOG"))
            for (const auto& l : LogFileLines(c.Form->LogFileName())) lines += "\n    " + l;
        return lines;
    };
    std::string firstLog = logLines();
    if (c.Record().UpdateStatus == 0x55) {
        report.Outcome = tOutcome::RecordRecovered;
        // The next start, on the same instrument and without faults, must finish the update.
        c.PowerCycleAndReplug();
        c.Start({0, 0}, {}, callBudget, timeBudgetMs);
        c.Click(false);
        if (!c.Crash.empty() || c.BrokenLink) v.push_back("the restart did not run through: " + c.Crash);
        if (c.Record().UpdateStatus == 0x55) v.push_back("the restart left the record pending");
        const tInstrumentContent now = ContentOf(*c.Veltra);
        for (size_t i = 0; i < now.Pics.size(); ++i)
            if (!(now.Pics[i] == clean.After.Pics[i]))
                v.push_back(std::string("the restart did not bring the ") + PicNames[i] + " up to date");
        CheckFiles(c, v);
    } else if (c.BrokenLink) {
        report.Outcome = tOutcome::BrokenLink;
    } else if (!c.FirstError().empty()) {
        report.Outcome = tOutcome::StageFailure;
    } else {
        report.Outcome = tOutcome::Completed;
        if (Scenario.DownloadButton && c.View.Label1 != DownloadDoneText)
            v.push_back("the download ended without success or an error");
    }
    if (!v.empty()) v.push_back("faults: " + injected + (told.empty() ? "" : "; told: " + told) + firstLog);
    return report;
}

uint64_t SeedsPerScenario() {
    const char* n = std::getenv("VELTRA_FAULT_SEEDS");
    return n ? std::strtoull(n, nullptr, 10) : VELTRA_FAULT_DEFAULT_SEEDS;
}

std::string ReplayLine(const tFaultScenario& Scenario, const tSeededFaultPlan& Plan) {
    return "replay: --scenario=" + std::string(Scenario.Name) + Plan.ReplayLine().substr(7);
}

void ExpectSound(const tFaultScenario& Scenario, const tCaseSetting& Setting, std::array<int, 4>& Outcomes,
                 int& Violations) {
    const tCaseReport report = RunCase(Scenario, Setting);
    ++Outcomes[size_t(report.Outcome)];
    if (report.Violations.empty()) return;
    ++Violations;
    std::ostringstream text;
    for (const auto& line : report.Violations) text << "\n  " << line;
    ADD_FAILURE() << ReplayLine(Scenario, Setting.Plan) << text.str();
}

}  // namespace

class FaultMatrix : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FaultMatrix, EveryCaseEndsInADefinedOutcomeAndLosesNothing) {
    const auto [scenarioIndex, shard] = GetParam();
    const tFaultScenario& scenario = Scenarios[scenarioIndex];
    std::array<int, 4> outcomes{};
    int violations = 0, cases = 0;
    for (uint64_t seed = uint64_t(shard); seed < SeedsPerScenario(); seed += Shards) {
        ExpectSound(scenario, SettingFor(seed, CleanRun(scenario)), outcomes, violations);
        ++cases;
    }
    std::cout << "fault matrix " << scenario.Name << " shard " << shard << ": " << cases << " cases";
    for (size_t i = 0; i < outcomes.size(); ++i) std::cout << ", " << OutcomeNames[i] << " " << outcomes[i];
    std::cout << ", violations " << violations << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultMatrix,
                         ::testing::Combine(::testing::Range(0, int(std::size(Scenarios))),
                                            ::testing::Range(0, Shards)),
                         [](const auto& Info) {
                             std::string name = Scenarios[std::get<0>(Info.param)].Name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name + "_shard" + std::to_string(std::get<1>(Info.param));
                         });

// One case again, from the line a failure printed.
TEST(FaultMatrixReplay, TheCaseNamedInTheEnvironment) {
    const char* line = std::getenv("VELTRA_FAULT_REPLAY");
    if (!line) GTEST_SKIP() << "set VELTRA_FAULT_REPLAY to a replay line";
    std::string text = line, scenarioName;
    tSeededFaultPlan plan;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        if (w.rfind("--scenario=", 0) == 0) scenarioName = w.substr(11);
        if (w.rfind("--seed=", 0) == 0) plan.Seed = std::strtoull(w.c_str() + 7, nullptr, 10);
        if (w.rfind("--rate=", 0) == 0) plan.Rate = std::strtod(w.c_str() + 7, nullptr);
    }
    for (const tFaultScenario& s : Scenarios) {
        if (scenarioName != s.Name) continue;
        tCaseSetting setting = SettingFor(plan.Seed, CleanRun(s));
        setting.Plan = plan;
        std::array<int, 4> outcomes{};
        int violations = 0;
        ExpectSound(s, setting, outcomes, violations);
        for (size_t i = 0; i < outcomes.size(); ++i)
            if (outcomes[i]) std::cout << "outcome: " << OutcomeNames[i] << std::endl;
        return;
    }
    FAIL() << "no scenario " << scenarioName;
}
