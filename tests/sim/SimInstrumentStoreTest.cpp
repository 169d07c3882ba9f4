/*
 * Saves a simulated instrument to a folder and loads it into a fresh one, checking that memories,
 * program state and stored tests come back unchanged. A tests file cut short still lets the load
 * succeed but leaves the database as it was before the load. Applying starting states in turn sets
 * up, then clears, the record of an interrupted main PIC update. Starting state names are unique
 * and found only by an exact match.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "SimInstrumentStore.h"
#include "SimStartingStates.h"
#include "support/TempDir.h"

TEST(SimInstrumentStore, StateSurvivesARestartOfTheProgram) {
    tTempDir dir;
    tSimulatedInstrument before;
    FindSimStartingState("needs-every-update")->Apply(before);
    // Changed after the starting state is applied, so the round trip must carry these changes too.
    before.MainPic.State.ProgramState = 10;
    before.GraphicsPicMemory.Flash[0x1234] = 0x42;
    ASSERT_TRUE(SaveInstrument(before, dir.Path.string()));

    tSimulatedInstrument after;
    ASSERT_TRUE(LoadInstrument(after, dir.Path.string()));
    EXPECT_EQ(after.Eeprom.Bytes, before.Eeprom.Bytes);
    EXPECT_EQ(after.GraphicsPicMemory.Flash, before.GraphicsPicMemory.Flash);
    EXPECT_EQ(after.MainPic.State.ProgramState, 10);
    EXPECT_EQ(after.MainPic.State.TopLevelVersion, "2.5.0.0");
    EXPECT_EQ(after.MainPic.State.Versions.KeypadPic, (std::array<uint8_t, 4>{5, 0, 0, 10}));

    tSimulatedInstrument fresh;
    // A path where nothing was saved makes the load fail.
    EXPECT_FALSE(LoadInstrument(fresh, (dir.Path / "empty").string()));
}

TEST(SimInstrumentStore, StoredTestsSurviveARestartAndADamagedFileKeepsTheDatabase) {
    tTempDir dir;
    tSimulatedInstrument before;
    FindSimStartingState("stored-tests")->Apply(before);
    ASSERT_EQ(before.Database.TestCount(), 4);
    ASSERT_TRUE(SaveInstrument(before, dir.Path.string()));

    tSimulatedInstrument after;
    ASSERT_TRUE(LoadInstrument(after, dir.Path.string()));
    ASSERT_EQ(after.Database.Tests.size(), before.Database.Tests.size());
    for (const auto& [key, tests] : before.Database.Tests) {
        const auto& loaded = after.Database.Tests[key];
        ASSERT_EQ(loaded.size(), tests.size()) << key;
        for (size_t i = 0; i < tests.size(); ++i) {
            // Compares the first 51 bytes of each record, then the blob.
            EXPECT_EQ(std::memcmp(&loaded[i].Record, &tests[i].Record, 51), 0) << key << i;
            EXPECT_EQ(loaded[i].Blob, tests[i].Blob) << key << i;
        }
    }

    // A tests file cut inside a data block: the database is kept as it was before the load.
    const std::string file = dir / "database_tests.bin";
    // Trims 100 bytes so the file ends inside a data block.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 100);
    tSimulatedInstrument cut;
    // Starting from the empty state, zero tests and zero patients show that nothing from the
    // damaged folder was taken in, even though the load reports success.
    FindSimStartingState("empty")->Apply(cut);
    ASSERT_TRUE(LoadInstrument(cut, dir.Path.string()));
    EXPECT_EQ(cut.Database.TestCount(), 0);
    EXPECT_EQ(cut.Database.PatientCount(), 0);
}

TEST(SimInstrumentStore, InterruptedUpdateLeavesASilentMainPicAndItsRecord) {
    tSimulatedInstrument veltra;
    FindSimStartingState("interrupted-main-pic-update")->Apply(veltra);
    EXPECT_FALSE(veltra.MainPic.Answering);
    const auto record = veltra.Eeprom.UserArea();
    // Bytes 0 to 12 are read below.
    ASSERT_GE(record.size(), 13u);
    EXPECT_EQ(record[0], 0x01);  // PCB id BA9876543210 packed
    EXPECT_EQ(record[5], 0xAB);
    // This byte is 0x55 here and 0x00 once up-to-date is applied over this state.
    EXPECT_EQ(record[6], 0x55);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 7, record.begin() + 13),
              (std::vector<uint8_t>{2, 5, 0, 0, 1, 2}));

    // A later state applied to the same instrument replaces the interrupted one and the main PIC
    // answers again.
    FindSimStartingState("up-to-date")->Apply(veltra);
    EXPECT_TRUE(veltra.MainPic.Answering);
    EXPECT_EQ(veltra.Eeprom.UserArea()[6], 0x00);
}

TEST(SimStartingStates, NamesAreUniqueAndLookedUpExactly) {
    std::set<std::string> names;
    for (const auto& state : SimStartingStates()) {
        EXPECT_TRUE(names.insert(state.Name).second) << state.Name;
        // A lookup returns the very entry in the list, not a copy.
        EXPECT_EQ(FindSimStartingState(state.Name), &state);
    }
    // Matching is exact: other case and spacing, or an empty name, find nothing.
    EXPECT_EQ(FindSimStartingState("Up to date"), nullptr);
    EXPECT_EQ(FindSimStartingState(""), nullptr);
}
