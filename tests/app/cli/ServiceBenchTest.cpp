// veltra-service update's choice among several plugged-in instruments, in this process: two
// simulated instruments on one bus, the tool's command on the workflow and its console view.
#include <gtest/gtest.h>

#include "ServiceBench.h"
#include "SimStartingStates.h"
#include "support/WorkflowFixture.h"

namespace {

class UpdateChoosesTheInstrument : public tWorkflowTest {
  protected:
    std::shared_ptr<tSimulatedInstrument> Second;
    tConsoleView Console{true};
    std::unique_ptr<TVeltraCommsUtilityForm> ToolForm;

    void SetUp() override {
        tWorkflowTest::SetUp();
        FindSimStartingState("needs-every-update")->Apply(*Veltra);
        Second = Bus.AddInstrument();
        FindSimStartingState("needs-every-update")->Apply(*Second);
        Second->MainPic.State.Gsn = "Q2Z";
        Second->MainPic.State.PcbId = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};
        Bus.OnDeviceChange = nullptr;
        Bus.Plug(Veltra);
        Bus.Plug(Second);
        ToolForm = std::make_unique<TVeltraCommsUtilityForm>(Console);
        ToolForm->FormCreate(Dir.Path.string(), Dir.Path.string(), StartTime);
        ToolForm->Timer1Timer();
    }
    void TearDown() override {
        ToolForm.reset();
        tWorkflowTest::TearDown();
    }
    int Update(const std::string& Instrument, tJsonObject& Result) {
        std::vector<std::string> lines;
        std::string problem;
        return RunUpdateCommand(*ToolForm, Console, {false, Dir.Path.string(), Instrument}, Result, lines,
                                problem);
    }
    static bool KeypadUpdated(const tSimulatedInstrument& I) {
        return I.MainPic.State.Versions.KeypadPic == std::array<uint8_t, 4>{5, 0, 0, 11};
    }
};

}  // namespace

TEST_F(UpdateChoosesTheInstrument, SeveralAndNoneChosenAreListedAndNothingIsChanged) {
    ASSERT_EQ(ToolForm->CurrentConnectionList.Count(), 2);
    tJsonObject result;
    EXPECT_EQ(Update("", result), ExitUsage);
    const std::string json = result.Str();
    EXPECT_NE(json.find("\"gsn\": \"V7K\", \"pcb_id\": \"BA9876543210\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"gsn\": \"Q2Z\", \"pcb_id\": \"AB8967452301\""), std::string::npos) << json;
    EXPECT_FALSE(KeypadUpdated(*Veltra));
    EXPECT_FALSE(KeypadUpdated(*Second));
}

TEST_F(UpdateChoosesTheInstrument, TheNamedOneIsUpdatedAndOnlyIt) {
    for (const char* name : {"q2z", "ab8967452301"}) {
        SCOPED_TRACE(name);
        FindSimStartingState("needs-every-update")->Apply(*Second);
        tJsonObject result;
        EXPECT_EQ(Update(name, result), ExitDone) << result.Str();
        EXPECT_NE(result.Str().find("\"gsn\": \"Q2Z\""), std::string::npos);
        EXPECT_TRUE(KeypadUpdated(*Second));
        EXPECT_FALSE(KeypadUpdated(*Veltra));
    }
    tJsonObject result;
    EXPECT_EQ(Update("NOSUCH", result), ExitNoInstrument);
}
