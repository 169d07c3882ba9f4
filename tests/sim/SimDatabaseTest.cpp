// The simulated instrument's patient database: its starting states hold what their names say,
// read with the record layouts at their literal offsets; the firmware's rules refuse a wrong
// stream; the database survives a save and load of the state folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "Clock.h"
#include "SimInstrumentStore.h"
#include "SimStartingStates.h"
#include "SimulatedInstrument.h"
#include "support/TempDir.h"

namespace {

uint16_t WordAt(const uint8_t* At) {
    return uint16_t(At[0] | At[1] << 8);
}

// One FRAM index entry read at its literal place: text, page and offset.
struct tEntry {
    std::string Text;    // up to the terminator
    std::string Behind;  // the non-zero bytes behind the terminator
    uint16_t Page, Offset;
};

tEntry ReadEntry(const std::vector<uint8_t>& Fram, int Start, int Size, int TextSize, int i) {
    const uint8_t* at = Fram.data() + Start + (i - 1) * Size;
    tEntry e;
    const std::string field(reinterpret_cast<const char*>(at), size_t(TextSize));
    e.Text = field.c_str();
    for (size_t k = e.Text.size(); k < field.size(); ++k)
        if (field[k]) e.Behind.push_back(field[k]);
    e.Page = WordAt(at + TextSize);
    e.Offset = WordAt(at + TextSize + 2);
    return e;
}
tEntry IDEntry(const tSimDatabase& D, int i) {
    return ReadEntry(D.Fram, 0x4000, 16, 12, i);
}
tEntry NameEntry(const tSimDatabase& D, int i) {
    return ReadEntry(D.Fram, 0x8000, 24, 20, i);
}

// The record's field at its literal offset in its page, as one entry reads it.
tEntry RecordField(const tSimDatabase& D, const tEntry& Where, int FieldOffset, int Size) {
    const tflashpagebuf page = D.Page(Where.Page);
    std::vector<uint8_t> bytes(page.Bytes + Where.Offset + FieldOffset,
                               page.Bytes + Where.Offset + FieldOffset + Size);
    bytes.resize(size_t(Size) + 4);  // a record field has no page and offset words behind it
    return ReadEntry(bytes, 0, Size, Size, 1);
}

int UsedEntries(const tSimDatabase& D) {
    int n = 0;
    for (int i = 1; i <= 1024; ++i) n += !IDEntry(D, i).Text.empty();
    return n;
}

class SimDatabase : public ::testing::Test {
  protected:
    tVirtualClock VirtualClock;
    tScopedClock UseVirtualClock{VirtualClock};
    tSimulatedInstrument Veltra;
    std::vector<uint8_t> Replies;

    void SetUp() override { Veltra.Plugged = true; }

    void Apply(const char* State) {
        const tSimStartingState* s = FindSimStartingState(State);
        ASSERT_NE(s, nullptr) << State;
        s->Apply(Veltra);
    }

    // Sends bytes to the main PIC and collects everything it has answered so far.
    std::vector<uint8_t> Send(std::vector<uint8_t> Bytes) {
        Veltra.HostWrite(tSimulatedInstrument::ChannelB, Bytes.data(), Bytes.size());
        VirtualClock.AdvanceUs(1'000'000);
        auto& channel = Veltra.Channels[tSimulatedInstrument::ChannelB];
        std::vector<uint8_t> reply(channel.Arrived());
        channel.Take(reply.data(), reply.size());
        return reply;
    }
};

TEST_F(SimDatabase, HealthyStateHoldsConsistentPatients) {
    Apply("healthy");
    const tSimDatabase& d = Veltra.Database;
    EXPECT_EQ(UsedEntries(d), 12);
    EXPECT_EQ(WordAt(&d.Eeprom[1]), 12);
    EXPECT_NE(d.Eeprom[0], 0xFF);
    for (int i = 1; i <= 12; ++i) {
        const tEntry id = IDEntry(d, i), name = NameEntry(d, i);
        EXPECT_EQ(id.Page, name.Page);
        EXPECT_EQ(id.Offset, name.Offset);
        EXPECT_TRUE(id.Behind.empty() && name.Behind.empty()) << i;
        EXPECT_EQ(RecordField(d, id, 60, 12).Text, id.Text) << i;   // IDNumber
        EXPECT_EQ(RecordField(d, id, 0, 20).Text, name.Text) << i;  // FamilyName
    }
    EXPECT_EQ(IDEntry(d, 1).Text, "K3021");
    EXPECT_EQ(NameEntry(d, 1).Text, "ABERNATHY");
    EXPECT_TRUE(IDEntry(d, 13).Text.empty());

    // Records chain through the page headers and the page after the last ends the chain.
    const tEntry last = IDEntry(d, 12);
    const tflashpagebuf first = d.Page(IDEntry(d, 1).Page);
    EXPECT_EQ(first.Bytes[0], 1);
    EXPECT_EQ(IDEntry(d, 1).Offset, 16);
    EXPECT_EQ(WordAt(first.Bytes + 8), IDEntry(d, 2).Offset);
    EXPECT_EQ(WordAt(first.Bytes + 10), IDEntry(d, 3).Offset);
    EXPECT_EQ(d.Page(last.Page + 1).Bytes[0], 0);
    const uint16_t eepromPage = WordAt(&d.Eeprom[15]);
    EXPECT_LE(eepromPage, 16383);
}

TEST_F(SimDatabase, DamagedStatesShowTheirOneFault) {
    Apply("repairable");
    {
        const tSimDatabase& d = Veltra.Database;
        EXPECT_EQ(IDEntry(d, 3).Text, "K3023");
        EXPECT_EQ(IDEntry(d, 3).Behind, "XQ");
        EXPECT_EQ(RecordField(d, IDEntry(d, 3), 60, 12).Behind, "XQ");
        EXPECT_EQ(IDEntry(d, 12).Behind, "RR");
        EXPECT_EQ(NameEntry(d, 5).Behind, "ZZ");
        EXPECT_EQ(RecordField(d, NameEntry(d, 5), 0, 20).Behind, "ZZ");
        EXPECT_TRUE(IDEntry(d, 1).Behind.empty());
        EXPECT_EQ(WordAt(&d.Eeprom[1]), UsedEntries(d));
    }
    Apply("invalid-character");
    EXPECT_EQ(IDEntry(Veltra.Database, 4).Behind, "@");

    Apply("repeated-patient");
    {
        const tSimDatabase& d = Veltra.Database;
        EXPECT_EQ(UsedEntries(d), 7);
        EXPECT_EQ(IDEntry(d, 4).Text, IDEntry(d, 5).Text);
        EXPECT_FALSE(IDEntry(d, 4).Behind.empty());
        EXPECT_EQ(IDEntry(d, 4).Page, IDEntry(d, 5).Page);
        const tflashpagebuf page = Veltra.Database.Page(IDEntry(d, 4).Page);
        EXPECT_EQ(WordAt(page.Bytes + 8), IDEntry(d, 5).Offset);  // the copy is the next record
    }
    Apply("count-mismatch");
    EXPECT_EQ(WordAt(&Veltra.Database.Eeprom[1]), UsedEntries(Veltra.Database) + 1);

    Apply("corrupt-eeprom-page");
    EXPECT_EQ(WordAt(&Veltra.Database.Eeprom[15]), 16384);

    Apply("empty");
    EXPECT_EQ(UsedEntries(Veltra.Database), 0);
    EXPECT_EQ(WordAt(&Veltra.Database.Eeprom[1]), 0);
}

TEST_F(SimDatabase, FirmwareRefusesPagesPastTheFlashAndAnswersNothing) {
    Apply("healthy");
    EXPECT_EQ(Send({0x51, 0xFF, 0x3F}).size(), 529u);
    EXPECT_TRUE(Send({0x51, 0x00, 0x40}).empty());
    std::vector<uint8_t> write = {0x54, 0xFF, 0xFF};
    write.resize(3 + 528, 0x00);
    EXPECT_TRUE(Send(write).empty());
    EXPECT_EQ(Veltra.Database.Refused,
              (std::vector<std::string>{"ReadFlashPage: page 16384", "WriteFlashPage: page 65535"}));
    // The firmware took the whole page as arguments: the next command is understood.
    EXPECT_EQ(Send({0x3D}), (std::vector<uint8_t>{12, 0, 0xAA}));
}

TEST_F(SimDatabase, NewerFirmwareFormatsOnlyAfterBothConfirmationBytes) {
    Apply("healthy");
    Veltra.SeedMainPic({2, 5, 0, 1}, {2, 5, 0, 1});
    EXPECT_TRUE(Send({0x5D, 0x55, 0x00}).empty());
    EXPECT_EQ(Veltra.Database.PatientCount(), 12);
    EXPECT_EQ(Veltra.Database.Refused, std::vector<std::string>{"DoInitialise: confirmation bytes"});

    Veltra.Database.InitialiseMs = 200'000;
    EXPECT_TRUE(Send({0x5D, 0x55, 0xAA}).empty());  // formatting takes minutes
    VirtualClock.AdvanceUs(200'000'000);
    EXPECT_EQ(Send({}), std::vector<uint8_t>{0xAA});
    EXPECT_EQ(Veltra.Database.PatientCount(), 0);

    // Older firmware formats on the command alone.
    Apply("healthy");
    Veltra.SeedMainPic({1, 8, 0, 10}, {1, 8, 0, 10});
    Veltra.Database.InitialiseMs = 0;
    EXPECT_EQ(Send({0x5D}), std::vector<uint8_t>{0xAA});
    EXPECT_EQ(Veltra.Database.PatientCount(), 0);
}

TEST_F(SimDatabase, OlderFirmwareKnowsOnlyTheShortEeprom) {
    Veltra.SeedMainPic({2, 4, 0, 3}, {2, 4, 0, 3});
    EXPECT_TRUE(Send({0x74}).empty());
    EXPECT_EQ(Send({0x53}).size(), 33u);
    Veltra.SeedMainPic({2, 4, 0, 4}, {2, 4, 0, 4});
    EXPECT_EQ(Send({0x74}).size(), 1025u);
}

TEST_F(SimDatabase, DatabaseSurvivesTheStateFolderWithItsFlashStoredSparsely) {
    Apply("repairable");
    tflashpagebuf far;
    std::memset(far.Bytes, 0x21, sizeof far.Bytes);
    Veltra.Database.SetPage(16383, far);
    tTempDir dir;
    ASSERT_TRUE(SaveInstrument(Veltra, dir.Path.string()));
    EXPECT_LT(std::filesystem::file_size(dir.Path / "database_flash.bin"), 20u * 530u);

    tSimulatedInstrument other;
    ASSERT_TRUE(LoadInstrument(other, dir.Path.string()));
    EXPECT_EQ(other.Database.Eeprom, Veltra.Database.Eeprom);
    EXPECT_EQ(other.Database.Fram, Veltra.Database.Fram);
    EXPECT_EQ(other.Database.FlashImage(), Veltra.Database.FlashImage());

    // A damaged flash file leaves the loaded instrument's database as it was.
    std::filesystem::resize_file(dir.Path / "database_flash.bin", 529);
    tSimulatedInstrument third;
    const auto fresh = third.Database.FlashImage();
    ASSERT_TRUE(LoadInstrument(third, dir.Path.string()));
    EXPECT_EQ(third.Database.FlashImage(), fresh);
}

}  // namespace
