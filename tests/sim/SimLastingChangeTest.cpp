// What the simulated instrument reports as lasting changes, the moments its folder is saved at so
// that a killed utility leaves it as a real instrument would be; and how the folder keeps a cut-off
// programming with the memory it belongs to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DatabaseRecords.h"
#include "SimInstrumentStore.h"
#include "SimStartingStates.h"
#include "support/SimFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class LastingChanges : public tSimulatedVeltraTest {
  protected:
    std::vector<tSimLastingChange> Seen;
    void Watch() {
        Veltra->SetOnLastingChange([this](tSimLastingChange Change) { Seen.push_back(Change); });
    }
};

using enum tSimLastingChange;

}  // namespace

TEST_F(LastingChanges, WritesThatAnInstrumentKeepsAreReportedAndReadsAreNot) {
    struct Case {
        const char* What;
        std::function<bool(tTRNComms&)> Action;
        std::vector<tSimLastingChange> Expected;
    } cases[] = {
        {"a flash page read",
         [](tTRNComms& C) {
             tflashpagebuf p{};
             return C.DownloadDatabaseFlashPage(p, 3);
         },
         {}},
        {"a flash page written",
         [](tTRNComms& C) {
             tflashpagebuf p{};
             p.Bytes[0] = 1;
             return C.UploadDatabaseFlashPage(p, 3);
         },
         {Database}},
        {"the patient count read", [](tTRNComms& C) { return C.GetTotalNumberOfPatients() >= 0; }, {}},
        {"the update-status record written",
         [](tTRNComms& C) {
             return C.WriteUSBEepromUserArea(
                 {"0123456789AB", 0x55, "2.5.0.0", KeypadPic, WrittenByThisUtility}, false);
         },
         {ChipEeprom}},
        {"the update-status record read",
         [](tTRNComms& C) {
             tCustomUserData_Readable r;
             return C.ReadUSBEepromUserArea(r);
         },
         {}},
    };
    Watch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Seen.clear();
        ASSERT_TRUE(c.Action(*Comms));
        EXPECT_EQ(Seen, c.Expected);
    }
}

TEST_F(LastingChanges, APicProgramIsReportedWhenItsEraseCutsItOpenAndWhenItIsComplete) {
    tSimPicMemory& keypad = Veltra->KeypadPicMemory;
    keypad.Flash[0] = 0x12;  // before anyone watches: not reported
    Watch();
    Veltra->NoteLastingChanges();
    EXPECT_TRUE(Seen.empty());

    keypad.EraseAll();
    Veltra->NoteLastingChanges();
    EXPECT_EQ(Seen, std::vector<tSimLastingChange>{PicProgram});

    // Rows written in between change nothing that lasts apart from the program being cut off.
    for (uint32_t a = 0; a < 64; ++a) keypad.Program(a, uint8_t(a));
    Veltra->NoteLastingChanges();
    EXPECT_EQ(Seen.size(), 1u);

    for (uint32_t i = 0; i < 14; ++i) keypad.SetConfig(i, 0x0F);  // CONFIG7H, the last, completes it
    Veltra->NoteLastingChanges();
    EXPECT_EQ(Seen, (std::vector<tSimLastingChange>{PicProgram, PicProgram}));
}

TEST(SimInstrumentStore, ACutOffProgrammingTravelsWithItsMemoryFile) {
    tTempDir dir;
    tSimulatedInstrument before;
    FindSimStartingState("interrupted-keypad-update")->Apply(before);
    ASSERT_FALSE(before.KeypadPicMemory.ProgramComplete);
    ASSERT_TRUE(SaveInstrument(before, dir.Path.string()));
    for (const auto& entry : fs::directory_iterator(dir.Path))
        EXPECT_NE(entry.path().extension(), ".new") << "a file was left half replaced";

    // A state file that says nothing is cut off, as one saved before the erase would: the memory
    // file's own byte decides.
    std::ofstream(dir / "state.txt", std::ios::app) << "cut_off=\n";
    tSimulatedInstrument after;
    ASSERT_TRUE(LoadInstrument(after, dir.Path.string()));
    EXPECT_FALSE(after.KeypadPicMemory.ProgramComplete);
    EXPECT_TRUE(after.MainPicMemory.ProgramComplete);
    EXPECT_EQ(after.MainPic.State.Versions.KeypadPic, (std::array<uint8_t, 4>{0, 0, 0, 0}));

    // A folder saved before memory files carried that byte (flash, 8 ID and 14 configuration bytes
    // only) still loads, its state file deciding.
    const std::string keypadFile = dir / "keypadpic.bin";
    ASSERT_EQ(fs::file_size(keypadFile), 8192u + 8 + 14 + 1);
    fs::resize_file(keypadFile, 8192 + 8 + 14);
    std::ofstream(dir / "state.txt", std::ios::app) << "cut_off=keypadpic.bin,\n";
    tSimulatedInstrument older;
    ASSERT_TRUE(LoadInstrument(older, dir.Path.string()));
    EXPECT_FALSE(older.KeypadPicMemory.ProgramComplete);
    EXPECT_EQ(older.KeypadPicMemory.Flash, before.KeypadPicMemory.Flash);
}
