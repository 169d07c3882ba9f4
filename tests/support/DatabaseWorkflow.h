// Stage 3 of the update run and the "Download Files" button headless: the workflow fixture with the
// temporary folder, the trash and the desktop inside the test's folder, the simulated instrument's
// database states, and helpers that read archives and folders back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BrammUtils.h"
#include "SimStartingStates.h"
#include "support/ScopedEnv.h"
#include "support/WorkflowFixture.h"
#include "support/ZipEntries.h"

namespace fs = std::filesystem;

inline constexpr const char* Names = "VELDBFiles_BA9876543210_V7K_";
inline constexpr const char* SecondQuestion =
    "Error: DATA CORRUPTION(2) ERROR DETECTED!\r\r\nBefore the database is formatted (which will ERASE all saved records on the device) you will be asked to select a file location to save the current corrupted database. Please send this downloaded zip file to Corvalen for data recovery.\r\r\nThe complete process will take between 10 and 15 minutes.";
inline constexpr const char* FirstQuestion =
    "Error: DATA CORRUPTION ERROR DETECTED!\r\r\nBefore the database is formatted (which will ERASE all saved records on the device) you will be asked to select a file location to save the current corrupted database. Please send this downloaded zip file to Corvalen for data recovery.\r\r\nThe complete process will take between 10 and 15 minutes.";

inline std::string Bytes(const std::vector<uint8_t>& V) {
    return std::string(V.begin(), V.end());
}
template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& V) {
    return std::string(V.begin(), V.end());
}

class DatabaseWorkflow : public tWorkflowTest {
  protected:
    tScopedEnv Env;
    std::string Chosen = Dir / "chosen";
    std::string Temp = Dir / "tmp";
    std::string Trash = Dir / "data/Trash";

    void SetUp() override {
        tWorkflowTest::SetUp();
        // Temporary files, the trash and the desktop all inside this test's folder.
        fs::create_directories(Chosen);
        fs::create_directories(Temp);
        Env.Set("TMPDIR", Temp);
        Env.Set("XDG_DATA_HOME", Dir / "data");
        Env.Set("HOME", Dir / "home");
        PlugInAndPoll();
        View.Trace.clear();
    }

    // The next case of a table: a new instrument, window, log and folders.
    void FreshCase() {
        TearDown();
        Bus.Unplug(Veltra);
        for (const auto& e : fs::directory_iterator(Dir.Path)) fs::remove_all(e.path());
        SetUp();
    }

    void State(const char* Name) {
        const tSimStartingState* state = FindSimStartingState(Name);
        ASSERT_NE(state, nullptr) << Name;
        state->Apply(*Veltra);
    }
    tSimDatabase& Database() { return Veltra->Database; }
    std::string EepromImage() {
        return Bytes(Database().EepromImage(Veltra->MainPic.State.Versions.Project));
    }

    // Stage 3 alone, inside a run: the other stages do nothing.
    void RunStage3Only() {
        Form->Stage2 = nullptr;
        Form->Stage4 = nullptr;
        Form->Stage5 = nullptr;
        Form->RunUpdateProcess();
    }
    std::vector<std::string> Labels() const {
        std::vector<std::string> labels;
        for (const auto& t : View.Trace)
            if (t.rfind("Label1: ", 0) == 0) labels.push_back(t.substr(8));
        return labels;
    }
    bool SawLabel(const std::string& Text) const { return View.Saw("Label1: " + Text); }
    // The files and folders in a folder whose names begin with Prefix.
    std::vector<fs::path> Named(const std::string& Folder, const std::string& Prefix) const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(Folder))
            if (e.path().filename().string().rfind(Prefix, 0) == 0) found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    void WhenPumping(std::function<bool()> Condition, std::function<void()> Action) {
        View.WhenPumping(std::move(Condition), std::move(Action));
    }
    // The dated database folder being written in Chosen, or empty.
    std::string DatabaseFolder() const {
        for (const auto& p : Named(Chosen, Names))
            if (fs::is_directory(p)) return p.string();
        return "";
    }
};
