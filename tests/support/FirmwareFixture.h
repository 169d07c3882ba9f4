// The update workflow with its firmware stages: the simulated instrument in a named starting state,
// the temporary folder of the image files inside the test's folder, and the program restarted on
// the same instrument when a test needs the next start. The database stage is left out (it has
// tests of its own) unless a test puts it back.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "SimStartingStates.h"
#include "UpdateStatusRecord.h"
#include "support/WorkflowFixture.h"

// A version as the instrument reports it.
inline std::string Text(const std::array<uint8_t, 4>& V) {
    return std::to_string(V[0]) + "." + std::to_string(V[1]) + "." + std::to_string(V[2]) + "." +
           std::to_string(V[3]);
}

class Firmware : public tWorkflowTest {
  protected:
    void SetUp() override {
        tWorkflowTest::SetUp();
        // The temporary folder of the image files inside the test's folder.
        std::filesystem::create_directories(Dir / "tmp");
        setenv("TMPDIR", (Dir / "tmp").c_str(), 1);
        Form->Stage3 = nullptr;  // the database stage has tests of its own
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        tWorkflowTest::TearDown();
    }
    void State(const char* Name) { FindSimStartingState(Name)->Apply(*Veltra); }
    tCustomUserData_Readable Record() const {
        return DecodeUpdateStatusRecord(Veltra->Eeprom.UserArea().data());
    }
    const tSimVersions& Versions() const { return Veltra->MainPic.State.Versions; }
    // The program started again on the same instrument: a new window, the instrument found anew.
    void Restart() {
        Form.reset();
        Form = std::make_unique<TVeltraCommsUtilityForm>(View);
        View.Form = Form.get();
        Form->FormCreate(Dir.Path.string(), Dir.Path.string(), ++StartTime);
        Form->Stage3 = nullptr;
        View.Trace.clear();
        View.Closed = false;
        View.FirePollTimer();
    }
    // Opens the served instrument for the update step, as the run does.
    void Connect() {
        Form->OpenDeviceConnection(0, 1, Veltra->SerialStem + "B", Veltra->LocationBase + 1, true);
        ASSERT_EQ(Form->VeltraStatus, osFullyWorking);
    }
    void WhenPumping(std::function<bool()> Condition, std::function<void()> Action) {
        View.WhenPumping(std::move(Condition), std::move(Action));
    }
    // A PIC of the instrument is being programmed: the link is closed for it and progress is shown.
    bool Programming(tWhichCPU Pic) const {
        return Form->VeltraStatus == osNotFound && Form->TRNComms && Form->TRNComms->WhichCPU() == Pic &&
               View.Progress > 10;
    }
    bool RestartWait() const { return View.Label3.rfind("Processor restart...", 0) == 0; }
    size_t TemporaryFiles() const {
        return size_t(std::distance(std::filesystem::directory_iterator(Dir / "tmp"),
                                    std::filesystem::directory_iterator()));
    }
};
