/*
 * Pins down tHexFile's loading rules using small Intel HEX texts written to a temporary folder,
 * plus a few fixture files. It covers the device line after the end record and what a failed load
 * keeps. It also covers where records of each type and address land, the ID and configuration
 * stores, the per-device code-protection check, the main-only project version, PIC16 images, and
 * records that overrun their store. Tests reload the same tHexFile to see what carries over
 * between files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "HexFileClass.h"
#include "support/HexText.h"
#include "support/TempDir.h"

#ifndef VELTRA_TEST_DATA
#error "VELTRA_TEST_DATA must name the fixture folder"
#endif

class HexFileTest : public ::testing::Test {
  protected:
    tTempDir Dir;
    tHexFile Hex;
    // The file name matters: the project version is read only for a file named MainPic.hex.
    void Load(const std::string& Text, const std::string& Name = "image.hex") {
        Hex.LoadFromFile(Dir.Write(Name, Text));
    }
    // VELTRA_TEST_DATA is fixed at build time; the #error above stops the build when it is
    // missing.
    static std::string Fixture(const char* Name) { return std::string(VELTRA_TEST_DATA) + "/" + Name; }
};

TEST_F(HexFileTest, DeviceLineAfterEndRecordIsTrimmedAndUpperCased) {
    // The device line has lower-case letters and a trailing space, which the loader removes. The
    // data bytes 0x12, 0x34 are stored little-endian.
    Load(HexData(0, {0x12, 0x34}) + HexEnd() + ";pic18f4620 \r\n");
    EXPECT_EQ(Hex.TargetDevice(), "PIC18F4620");
    EXPECT_TRUE(Hex.IsValidProgram());
    EXPECT_EQ(Hex.HexData[0], 0x3412);
    EXPECT_EQ(Hex.HexData[1], 0xFFFF);  // PIC18 pre-fill
    EXPECT_EQ(Hex.TopAddress(), 0);     // highest index written, not a count
    EXPECT_EQ(Hex.VersionNumber(), "0.0.0.0");
}

// A second file with no device line leaves TargetDevice empty and IsValidProgram false, yet the
// first file's words stay in HexData. A missing file likewise clears the device but still records
// its name.
TEST_F(HexFileTest, NoDeviceLineLoadsNothingAndKeepsEarlierImage) {
    Load(HexData(0, {0x12, 0x34}) + HexEnd() + ";PIC18F4620\r\n");
    Load(HexData(0, {0xAA, 0xBB}) + HexEnd(), "second.hex");
    EXPECT_EQ(Hex.TargetDevice(), "");
    EXPECT_FALSE(Hex.IsValidProgram());
    EXPECT_EQ(Hex.HexData[0], 0x3412);
    Hex.LoadFromFile(Dir / "absent.hex");
    EXPECT_EQ(Hex.TargetDevice(), "");
    EXPECT_EQ(Hex.FileName(), Dir / "absent.hex");
}

TEST_F(HexFileTest, AFolderLoadsNothingAndAFileThatCannotBeReadIsAReadError) {
    Load(HexData(0, {0x12, 0x34}) + HexEnd() + ";PIC18F4620\r\n");
    std::filesystem::create_directories(Dir / "folder.hex");
    // A folder opens without an exception and is treated like a failed load, keeping the earlier
    // words.
    EXPECT_NO_THROW(Hex.LoadFromFile(Dir / "folder.hex"));
    EXPECT_EQ(Hex.TargetDevice(), "");
    EXPECT_FALSE(Hex.IsValidProgram());
    EXPECT_EQ(Hex.HexData[0], 0x3412);
    // This process's own memory file exists but gives no size and no text.
    EXPECT_THROW(Hex.LoadFromFile("/proc/self/mem"), std::ios_base::failure);
}

TEST_F(HexFileTest, RecordRulesOfTheRecordPass) {
    std::string text = ";PIC18F8722\r\n";
    text += ":0400000001020304FF\r\n";                         // wrong checksum: used as if right
    text += HexData(0x0010, {0x11, 0x22, 0x33});               // odd count: one word, third byte dropped
    text += HexRecord(0x02, 0, {0x10, 0x00});                  // other record types are ignored
    text += HexUpper(0x0001) + HexData(0x0000, {0x55, 0x66});  // upper 1: word 0x8000
    text += HexUpper(0x00F0) + HexData(0x0000, {1, 2, 3, 4});  // data EEPROM: counted, not stored
    text += HexUpper(0x0000) + ":00000000\r\n";                // count 0 is skipped
    text += HexEnd() + HexData(0x0020, {9, 9});                // after the end record: not read
    Load(text);
    // Word 0 comes from the record with the wrong checksum, its bytes taken in little-endian
    // pairs.
    EXPECT_EQ(Hex.HexData[0], 0x0201);
    EXPECT_EQ(Hex.HexData[1], 0x0403);
    EXPECT_EQ(Hex.HexData[8], 0x2211);
    EXPECT_EQ(Hex.HexData[9], 0xFFFF);
    EXPECT_EQ(Hex.HexData[0x8000], 0x6655);
    EXPECT_EQ(Hex.HexData[0x10], 0xFFFF);
    // TopAddress follows the highest word written: the record under upper address 1 sits at byte
    // 0x10000, which is word 0x8000.
    EXPECT_EQ(Hex.TopAddress(), 0x8000);
    // Words from data records are counted whether stored or not. That is 2 from the first record,
    // 1 from the odd one, 1 at 0x8000, and 2 from the data EEPROM record.
    EXPECT_EQ(Hex.NumWordsRead, 2 + 1 + 1 + 2);
}

TEST_F(HexFileTest, ShortDataLineReadsMissingCharactersAsZero) {
    // The record claims 4 bytes but carries only two and no checksum. The missing characters read
    // as zeros, so word 1 becomes 0x0000 instead of keeping its erased value.
    Load(";PIC18F4620\r\n:04000000ABCD\r\n" + HexEnd());
    EXPECT_EQ(Hex.HexData[0], 0xCDAB);
    EXPECT_EQ(Hex.HexData[1], 0x0000);
}

TEST_F(HexFileTest, IdAndConfigurationRecordsStartAtIndexZero) {
    std::vector<uint8_t> config(14);
    for (int i = 0; i < 14; ++i) config[size_t(i)] = uint8_t(0x10 + i);
    // Upper 0x0020 addresses the ID and upper 0x0030 the configuration bytes. The ID's four words
    // 5, 1, 2, 3 make up VersionNumber.
    Load(";PIC18F4620\r\n" + HexUpper(0x0020) + HexData(0x0000, {5, 0, 1, 0, 2, 0, 3, 0}) + HexUpper(0x0030) +
         HexData(0x0000, config) + HexData(0x0008, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}) +
         HexEnd());
    EXPECT_TRUE(Hex.IsValidID());
    EXPECT_TRUE(Hex.IsValidConfiguration());
    EXPECT_EQ(Hex.VersionNumber(), "5.1.2.3");
    // The 8-byte record at 0x300008 lands in Config[0..7], over the first record's bytes.
    EXPECT_EQ(Hex.Pic18Cfg.Config[0], 0xA0);
    EXPECT_EQ(Hex.Pic18Cfg.Config[7], 0xA7);
    // Config[8] keeps 0x10 + 8 from the 14-byte record, because the second record covers only
    // indices 0 to 7.
    EXPECT_EQ(Hex.Pic18Cfg.Config[8], 0x18);
    // ID and configuration records do not count as program: TopAddress stays 0 and IsValidProgram
    // is false.
    EXPECT_EQ(Hex.TopAddress(), 0);
    EXPECT_FALSE(Hex.IsValidProgram());
}

// Config5L, Config6L and Config7L are written to configuration bytes 8, 10 and 12.
struct tProtectionCase {
    const char* Device;
    uint8_t Config5L, Config6L, Config7L;
    bool Expected;
};

// The cases show that the bits checked depend on the part. On PIC18F4620, 0x0F in all three bytes
// passes. On PIC18F8722, 0x0F fails but 0xFF passes. On PIC18F4321, 0x03 passes but 0x02 in one
// byte fails. On PIC18F2420, 0x07 in byte 12 fails.
TEST_F(HexFileTest, ProtectionMaskFollowsTheDevice) {
    const tProtectionCase cases[] = {
        {"PIC18F4620", 0x0F, 0x0F, 0x0F, true},  {"PIC18F8722", 0x0F, 0x0F, 0x0F, false},
        {"PIC18F8722", 0xFF, 0xFF, 0xFF, true},  {"PIC18F4321", 0x03, 0x03, 0x03, true},
        {"PIC18F4321", 0x03, 0x02, 0x03, false}, {"PIC18F2420", 0x0F, 0x0F, 0x07, false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> config(14, 0);
        config[6] = 0x04;  // LVP
        config[8] = c.Config5L;
        config[10] = c.Config6L;
        config[12] = c.Config7L;
        Load(std::string(";") + c.Device + "\r\n" + HexUpper(0x0030) + HexData(0, config) + HexEnd());
        EXPECT_EQ(Hex.IsCodeWriteEnabled(), c.Expected) << c.Device;
        EXPECT_TRUE(Hex.IsLVPenabled());
    }
}

// A file without a configuration record leaves both flags at the previous file's values. They mean
// something only when IsValidConfiguration is true.
TEST_F(HexFileTest, FlagsKeepEarlierValuesWithoutConfiguration) {
    std::vector<uint8_t> config(14, 0xFF);
    Load(";PIC18F4620\r\n" + HexUpper(0x0030) + HexData(0, config) + HexEnd());
    ASSERT_TRUE(Hex.IsLVPenabled());
    ASSERT_TRUE(Hex.IsCodeWriteEnabled());
    Load(";PIC18F4620\r\n" + HexData(0, {1, 2}) + HexEnd(), "noconfig.hex");
    EXPECT_FALSE(Hex.IsValidConfiguration());
    EXPECT_TRUE(Hex.IsLVPenabled());
    EXPECT_TRUE(Hex.IsCodeWriteEnabled());
}

TEST_F(HexFileTest, ProjectVersionOnlyForMainPicFiles) {
    std::vector<uint8_t> version = {2, 5, 0, 1};
    const std::string text = ";PIC18F8722\r\n" + HexData(0x011E, version) + HexUpper(0x0030) +
                             HexData(0, std::vector<uint8_t>(14, 0xFF)) + HexEnd();
    // Same text under two names; the project version at byte address 0x11E is read only under
    // MainPic.hex.
    Load(text, "OtherPic.hex");
    EXPECT_EQ(Hex.ProjectVersionNumber(), "");
    Load(text, "MainPic.hex");
    EXPECT_EQ(Hex.ProjectVersionNumber(), "2.5.0.1");
}

TEST_F(HexFileTest, Pic16ImageRules) {
    Load(";PIC16F877A\r\n" + HexData(0x0000, {0x01, 0x30}) + HexData(0x4000, {1, 0, 2, 0, 3, 0, 4, 0}) +
         HexData(0x400E, {0x72, 0x3F}) + HexEnd());
    EXPECT_EQ(Hex.HexData[0], 0x3001);
    // Unwritten PIC16 words pre-fill to 0x3FFF, the 14-bit all-ones value, where PIC18 words
    // pre-fill to 0xFFFF.
    EXPECT_EQ(Hex.HexData[1], 0x3FFF);
    EXPECT_EQ(Hex.TopAddress(), 0);  // ID and configuration words never raise it
    EXPECT_TRUE(Hex.IsValidConfiguration());
    EXPECT_EQ(Hex.Pic16Cfg.Fuse, 0x3F72);
    EXPECT_FALSE(Hex.IsLVPenabled());
    EXPECT_TRUE(Hex.IsValidID());
    EXPECT_EQ(Hex.VersionNumber(), "1.2.3.4");

    Load(";PIC16F877A\r\n" + HexData(0x0000, {0x01, 0x30}) + HexEnd(), "nofuse.hex");
    EXPECT_FALSE(Hex.IsValidConfiguration());
    EXPECT_EQ(Hex.Pic16Cfg.Fuse, 0x3FFF);
    EXPECT_EQ(Hex.VersionNumber(), "0.0.0.0");
}

// Records that do not fit the image keep what fits and never write past it.
TEST_F(HexFileTest, OversizedRecordsStoreOnlyWhatFits) {
    // The fixture's records run past the last of the 65536 program words; only the two words that
    // fit are kept.
    Hex.LoadFromFile(Fixture("past-end-of-program.hex"));
    EXPECT_EQ(Hex.HexData[65534], 0x2211);
    EXPECT_EQ(Hex.HexData[65535], 0x4433);
    EXPECT_EQ(Hex.TopAddress(), 65535);

    Hex.LoadFromFile(Fixture("long-id-record.hex"));
    EXPECT_TRUE(Hex.IsValidID());
    EXPECT_EQ(Hex.Pic18Cfg.ID[7], 0x08);
    EXPECT_EQ(Hex.Pic18Cfg.DeviceID[0], 0x00);  // the bytes beyond the ID did not spill over

    Hex.LoadFromFile(Fixture("long-config-record.hex"));
    EXPECT_TRUE(Hex.IsValidConfiguration());
    EXPECT_EQ(Hex.Pic18Cfg.Config[13], 0x0E);
}
