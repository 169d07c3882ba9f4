// The update-status record in the FT2232's user area: its byte image, and its read and write on
// channel B's handle with the read-back check, over the simulated instrument.
#include <gtest/gtest.h>

#include "ReversedHex.h"
#include "VersionText.h"
#include "support/SimFixture.h"

namespace {

std::vector<uint8_t> Image(const tCustomUserData_Readable& R, size_t Length = 20) {
    std::vector<uint8_t> image(Length, 0xEE);
    if (!EncodeUpdateStatusRecord(R, image.data(), image.size())) return {};
    return image;
}

tCustomUserData_Readable Record(const std::string& Id, uint8_t Status, const std::string& Version,
                                uint8_t Pic, uint8_t Type) {
    return {Id, Status, Version, Pic, Type};
}

}  // namespace

TEST(UpdateStatusRecordImage, BytesOfTheRecord) {
    const auto image = Image(Record("0123456789AB", 0x55, "2.5.0.0", 3, 2));
    EXPECT_EQ(image, (std::vector<uint8_t>{0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x55, 2, 5, 0,
                                           0,    3,    2,    0,    0,    0,    0,    0, 0, 0}));
    EXPECT_EQ(DecodeUpdateStatusRecord(image.data()), Record("0123456789AB", 0x55, "2.5.0.0", 3, 2));
    // Only the low 8 bits of a version field are kept.
    EXPECT_EQ(Image(Record("0123456789AB", 0xAA, "2.300.0.1", 0, 0))[8], 300 - 256);
}

TEST(UpdateStatusRecordImage, WhatDoesNotSurviveTheImageUnchanged) {
    struct Case {
        std::string Id, Version;
        bool Packs;
        std::string IdBack, VersionBack;
    } cases[] = {
        {"abcdef012345", "2.5.0.0", true, "ABCDEF012345", "2.5.0.0"},
        {"0123456789AB", "2.05.0.0", true, "0123456789AB", "2.5.0.0"},
        {"0123456789A", "2.5.0.0", false, "", ""},
        {"0123456789AG", "2.5.0.0", false, "", ""},
        {"No ID", "2.5.0.0", false, "", ""},
        {"0123456789AB", "2.5.0", false, "", ""},
        {"0123456789AB", "2.5.x.0", false, "", ""},
        {"0123456789AB", "", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto image = Image(Record(c.Id, 0x55, c.Version, 1, 2));
        ASSERT_EQ(!image.empty(), c.Packs) << c.Id << " " << c.Version;
        if (!c.Packs) continue;
        const auto back = DecodeUpdateStatusRecord(image.data());
        EXPECT_EQ(back.PCBID_Str, c.IdBack);
        EXPECT_EQ(back.TopLevelVersion_Str, c.VersionBack);
    }
    uint8_t shortArea[12];
    EXPECT_FALSE(EncodeUpdateStatusRecord(Record("0123456789AB", 0x55, "2.5.0.0", 1, 2), shortArea, 12));
}

// Every reader of the instrument's versions takes its fields through this one reading; a field it
// lets through that is no plain decimal number would pick a firmware rule by accident.
TEST(VersionTextField, OnlyPlainDecimalFieldsAreNumbers) {
    const struct {
        const char* Version;
        int Index;
        std::optional<int> Field;
    } cases[] = {
        {"1.12.0.0", 1, 1},
        {"1.12.0.0", 2, 12},
        {"1.12.0.0", 4, 0},
        {"1.12.0.0", 5, std::nullopt},  // a field the text does not have
        {"1.12.0.0", 0, std::nullopt},
        {"2.05.0.0", 2, 5},
        {"1.x", 1, 1},
        {"1.x", 2, std::nullopt},
        {"", 1, std::nullopt},
        {"1..2", 2, std::nullopt},
        {"1..2", 3, 2},
        {" 1.0", 1, std::nullopt},
        {"1 .0", 1, std::nullopt},
        {"-1.0", 1, std::nullopt},
        {"+1.0", 1, std::nullopt},
        {"1.999999999", 2, 999999999},
        {"1.9999999999", 2, std::nullopt},  // ten digits could overflow an int
        {"1.0000000001", 2, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionField(c.Version, c.Index), c.Field) << c.Version << " field " << c.Index;
}

// The PCB id and probe id texts: the bytes in the order the instrument sends them, the text as the
// operator and the update-status record know it.
TEST(ReversedHexText, LastByteFirstLowDigitFirst) {
    const struct {
        std::vector<uint8_t> Bytes;
        const char* Text;
    } cases[] = {
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}, "BA9876543210"},
        {{0x10, 0x00, 0x00, 0x00, 0x00, 0x0F}, "F00000000001"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFFFF"},
        {{0xC1}, "1C"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReversedHex(c.Bytes.data(), c.Bytes.size()), c.Text) << c.Text;
}

TEST(UpdateStatusRecordImage, BlankAreasHoldNoRecord) {
    for (uint8_t fill : {0x00, 0xFF}) {
        std::vector<uint8_t> blank(13, fill);
        const auto r = DecodeUpdateStatusRecord(blank.data());
        EXPECT_NE(r.UpdateStatus, UpdateInProgress);
        EXPECT_NE(r.UpdateStatus, UpdateCompleted);
    }
}

class UpdateStatusRecordOnTheChip : public tSimulatedVeltraTest {};

TEST_F(UpdateStatusRecordOnTheChip, WrittenRecordReadsBackAndChannelBIsLeftAsFound) {
    const auto given = Record("0123456789AB", 0x55, "2.5.0.0", 6, 2);
    ASSERT_TRUE(Comms->WriteUSBEepromUserArea(given, false));
    EXPECT_FALSE(Comms->PortBIsOpen);
    const auto area = Veltra->Eeprom.UserArea();
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 14),
              (std::vector<uint8_t>{0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x55, 2, 5, 0, 0, 6, 2, 0}));

    ASSERT_TRUE(Comms->OpenUSBDataPort());
    tCustomUserData_Readable read;
    ASSERT_TRUE(Comms->ReadUSBEepromUserArea(read));
    EXPECT_EQ(read, given);
    EXPECT_TRUE(Comms->PortBIsOpen);
    ASSERT_TRUE(Comms->WriteUSBEepromUserArea(Record("0123456789AB", 0xAA, "2.6.0.0", 0, 0), false));
    EXPECT_TRUE(Comms->PortBIsOpen);
}

TEST_F(UpdateStatusRecordOnTheChip, ARecordThatReadsBackDifferentlyFailsWithTheComparisonLine) {
    EXPECT_FALSE(Comms->WriteUSBEepromUserArea(Record("0123456789ab", 0x55, "2.5.0.0", 3, 2), false));
    EXPECT_TRUE(Logged(
        "Error in comparing FTDI User Area data! PCBID = 0123456789ab, Read PCBID = 0123456789AB, Status = 85, Read Status = 85, Project Version = 2.5.0.0. Read Project Version = 2.5.0.0, Pic  = 3. Read Pic = 3"));
    EXPECT_FALSE(Comms->PortBIsOpen);
}

TEST_F(UpdateStatusRecordOnTheChip, ARecordThatCannotBePackedIsNotWritten) {
    const auto before = Veltra->Eeprom.UserArea();
    EXPECT_FALSE(Comms->WriteUSBEepromUserArea(Record("No ID", 0x55, "2.5.0.0", 1, 2), false));
    EXPECT_EQ(Veltra->Eeprom.UserArea(), before);
    EXPECT_EQ(CallsOf("FT_EE_Program"), 0u);
    EXPECT_TRUE(Comms->IsVelCommsOK());
}

TEST_F(UpdateStatusRecordOnTheChip, DriverErrors) {
    // The chip's EEPROM is read whole for the area's size, its content and every write.
    const auto given = Record("0123456789AB", 0x55, "2.5.0.0", 1, 2);
    // The size query failing writes nothing and logs nothing.
    Bus.DriverFaults.push_back({.Call = "FT_EE_Read", .Status = FT_IO_ERROR, .Times = 1});
    EXPECT_FALSE(Comms->WriteUSBEepromUserArea(given, false));
    EXPECT_EQ(CallsOf("FT_EE_Program"), 0u);
    EXPECT_TRUE(Comms->IsVelCommsOK());
    EXPECT_FALSE(Comms->PortBIsOpen);
    EXPECT_TRUE(LogLines().empty() || !Logged("Error in writing FTDI User Area data!"));

    // A failed write marks the link broken: false, or the broken-link error when asked for.
    Veltra->EepromWriteFails = true;
    EXPECT_FALSE(Comms->WriteUSBEepromUserArea(given, false));
    EXPECT_TRUE(Logged("Error in writing FTDI User Area data!"));
    EXPECT_FALSE(Comms->IsVelCommsOK());
    tCustomUserData_Readable read;
    EXPECT_FALSE(Comms->ReadUSBEepromUserArea(read));
    EXPECT_FALSE(Comms->WriteUSBEepromUserArea(given, true));

    Comms = NewComms();
    EXPECT_THROW((void)Comms->WriteUSBEepromUserArea(given, true), EUSBCommsTimeoutException);
    Veltra->EepromWriteFails = false;

    // Reading fails: the broken-link error, whoever asked.
    Comms = NewComms();
    Bus.DriverFaults.push_back({.Call = "FT_EE_Read", .Status = FT_IO_ERROR, .Times = 1});
    EXPECT_THROW((void)Comms->ReadUSBEepromUserArea(read), EUSBCommsTimeoutException);
    EXPECT_TRUE(Logged("Error in reading FTDI User Area data!"));
    EXPECT_FALSE(Comms->IsVelCommsOK());
}
