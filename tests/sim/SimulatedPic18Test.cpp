// The simulated PIC18s keep the rules of the hardware that the programmer's stream relies on: each
// wrong stream below is a small variation of the real one, and each fails where the hardware
// would make it fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "USBSPI.h"
#include "support/MpsseStreamEdit.h"
#include "support/PicImages.h"
#include "support/SimFixture.h"

namespace {

bool AllBlank(const std::vector<uint8_t>& Bytes, size_t From, size_t To) {
    return std::all_of(Bytes.begin() + long(From), Bytes.begin() + long(To),
                       [](uint8_t b) { return b == 0xFF; });
}

// Every wrong stream as a fresh edit (some keep state between commands).
using tEditFactory = std::function<std::function<void(tMpsseCommand&)>()>;

// The payload byte and the seventh-bit command that carry the high byte of a core instruction on
// EECON1 (low byte 0xA6): a BSF EECON1 whose bit is dropped becomes BSF EECON1,RD, which changes
// nothing while programming.
tEditFactory DropEecon1Bit(uint8_t HighByteLowBits) {
    return [HighByteLowBits] {
        return [HighByteLowBits, previous = tMpsseCommand{}](tMpsseCommand& c) mutable {
            const bool lowByteIsEecon1 = previous == tMpsseCommand{0x18, 0x00, 0x00, 0xA6};
            if (lowByteIsEecon1 && c == tMpsseCommand{0x1A, 0x06, HighByteLowBits}) c[2] = 0x00;
            previous = c;
        };
    };
}

struct tWrongStream {
    const char* Name;
    tEditFactory Edit;
    // The simulator's own account of what went wrong.
    std::function<bool(const tSimulatedInstrument&)> Caught;
};

}  // namespace

class SimulatedPic18 : public tSimulatedVeltraTest {
  protected:
    bool ProgramMainPic(const std::vector<uint16_t>& Words) {
        Comms->FMainPicHexFilePath = Dir.Write("MainPic.hex", PicImageText({.Words = Words}));
        Comms->SetWhichCPU(MainPic);
        return Comms->LoadHexFile() && Comms->ProgramDevice(false, false);
    }
};

TEST_F(SimulatedPic18, RealStreamProgramsAndEachWrongStreamFails) {
    const std::vector<tWrongStream> streams = {
        {"data line still driven by the host during table reads",
         [] {
             return [](tMpsseCommand& c) {
                 if (c[0] == 0x80) c[2] |= 0x02;
             };
         },
         [](const tSimulatedInstrument& v) { return v.PgdContentions > 0; }},
        {"PGM raised together with MCLR",
         [] {
             return [](tMpsseCommand& c) {
                 if (c[0] == 0x80 && !(c[1] & 0x08)) c[1] &= uint8_t(~0x10);
             };
         },
         [](const tSimulatedInstrument& v) { return v.MainPicTarget.ProgramModeEntries == 0; }},
        {"EEPGD never set", DropEecon1Bit(0x0E),  // BSF EECON1,EEPGD = 0x8EA6
         [](const tSimulatedInstrument& v) {
             return v.MainPicTarget.WritesRefused > 0 && v.MainPicTarget.RowWrites == 0;
         }},
        {"WREN never set", DropEecon1Bit(0x04),  // BSF EECON1,WREN = 0x84A6
         [](const tSimulatedInstrument& v) {
             return v.MainPicTarget.WritesRefused > 0 && v.MainPicTarget.RowWrites == 0;
         }},
        {"PGC held low for one pin command instead of 25 after each write",
         [] {
             return [previous = tMpsseCommand{}](tMpsseCommand& c) mutable {
                 const bool repeatedLow = c[0] == 0x80 && !(c[1] & 0x01) && c == previous;
                 previous = c;
                 if (repeatedLow) c.clear();
             };
         },
         [](const tSimulatedInstrument& v) {
             return v.MainPicTarget.LowHoldsTooShort > 0 && v.MainPicTarget.RowWrites == 0;
         }},
        {"graphics PIC's MCLR left floating high",
         [] {
             return [](tMpsseCommand& c) {
                 if (c[0] == 0x82) c[2] &= uint8_t(~0x08);
             };
         },
         [](const tSimulatedInstrument& v) { return v.PgdContentions > 0 && v.GraphicsPicTarget.Running(); }},
        {"PGC at 3 MHz on a part that takes 2 MHz",
         [] {
             return [](tMpsseCommand& c) {
                 if (c[0] == 0x86) c = {0x86, 0x01, 0x00};
             };
         },
         [](const tSimulatedInstrument& v) { return v.MainPicTarget.ClockTooFast > 0; }},
    };
    const auto words = PatternWords(300);

    // The real stream first: programmed, verified, and nothing for the simulator to object to.
    ASSERT_TRUE(ProgramMainPic(words));
    EXPECT_EQ(Veltra->PgdContentions, 0);
    EXPECT_EQ(Veltra->MainPicTarget.WritesRefused, 0);
    EXPECT_EQ(Veltra->MainPicTarget.HoldsTooShort, 0);
    EXPECT_EQ(Veltra->MainPicTarget.LowHoldsTooShort, 0);
    EXPECT_EQ(Veltra->MainPicTarget.ClockTooFast, 0);
    EXPECT_GT(Veltra->MainPicTarget.ProgramModeEntries, 0);

    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.Name);
        Bus.Unplug(Veltra);
        Veltra = Bus.AddInstrument();
        Bus.Plug(Veltra);
        Comms = NewComms();
        Bus.EditHostWrites = tMpsseStreamEdit(stream.Edit());
        EXPECT_FALSE(ProgramMainPic(words));
        EXPECT_TRUE(stream.Caught(*Veltra));
        Bus.EditHostWrites = nullptr;
    }
}

struct tPartCase {
    tPicType Type;
    const tSimPicPart* Part;
    uint16_t Divisor;
    size_t FlashBytes;
    std::array<uint8_t, 14> Config;  // CONFIG1L..CONFIG7H after an erase
};

class SimulatedPart : public tSimulatedVeltraTest {
  protected:
    tUSBSPIcomms Spi;

    // A fresh instrument with the given part on the database PIC's lines, every memory of it
    // holding something other than blank, so a missed erase shows.
    void PlugWithDatabasePart(const tSimPicPart& Part) {
        Bus.Unplug(Veltra);
        Veltra = Bus.AddInstrument({.DatabasePicPart = &Part});
        Bus.Plug(Veltra);
        auto& memory = Veltra->DatabasePicMemory;
        std::fill(memory.Flash.begin(), memory.Flash.end(), 0x00);
        memory.Id.fill(0x00);
        memory.Config.fill(0x00);
    }
    void SelectDatabasePic(tPicType Type) {
        Spi.SetPicControlPins(0x0080, 0x0040, 0x08F8, 0);
        Spi.SetPicType(Type);
    }
    void TearDown() override {
        Spi.ClosePort();
        tSimulatedVeltraTest::TearDown();
    }
};

TEST_F(SimulatedPart, EachPic18TypeIsClockedErasedAndConfiguredForItsPart) {
    const tPartCase cases[] = {
        {PIC18f8722,
         &SimPic18F8722,
         2,
         128 * 1024,
         {0xFF, 0x07, 0x1F, 0x1F, 0xF3, 0x83, 0x85, 0xFF, 0xFF, 0xC0, 0xFF, 0xE0, 0xFF, 0x40}},
        {PIC18f4620,
         &SimPic18F4620,
         2,
         64 * 1024,
         {0xFF, 0x07, 0x1F, 0x1F, 0xFF, 0x83, 0x85, 0xFF, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}},
        {PIC18f2420,
         &SimPic18F2420,
         1,
         16 * 1024,
         {0xFF, 0x07, 0x1F, 0x1F, 0xFF, 0x83, 0x85, 0xFF, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}},
        {PIC18f4321,
         &SimPic18F4321,
         1,
         8 * 1024,
         {0xFF, 0x07, 0x1F, 0x1F, 0xFF, 0x83, 0x85, 0xFF, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40}},
    };
    const auto words = PatternWords(64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Part->Name);
        PlugWithDatabasePart(*c.Part);
        SelectDatabasePic(c.Type);
        ASSERT_TRUE(Spi.InitUSBdeviceToSPImode("", 0));
        EXPECT_EQ(Veltra->Mpsse.Divisor, c.Divisor);
        Spi.WriteProgramData(words, 63);
        std::vector<uint16_t> read(64, 0);
        Spi.ReadProgramData(read, 64);
        Spi.ClosePort();

        const auto& memory = Veltra->DatabasePicMemory;
        const auto& target = Veltra->DatabasePicTarget;
        EXPECT_EQ(read, words);
        ASSERT_EQ(memory.Flash.size(), c.FlashBytes);
        EXPECT_TRUE(AllBlank(memory.Flash, 2 * words.size(), c.FlashBytes)) << "flash left unerased";
        EXPECT_EQ(memory.Id, (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(memory.Config, c.Config);
        // Each 64-byte row erased twice, then the ID row.
        EXPECT_EQ(size_t(target.RowErases), c.FlashBytes / 32 + 1);
        EXPECT_EQ(target.ErasesOutsideMemory, 0);
        EXPECT_EQ(target.ClockTooFast, 0);
        EXPECT_EQ(target.WritesRefused, 0);
    }
}

TEST_F(SimulatedPart, ATypeWhoseFlashSizeOrClockDoesNotFitThePartFails) {
    const auto words = PatternWords(64);
    auto program = [&](tPicType Type) {
        SelectDatabasePic(Type);
        ASSERT_TRUE(Spi.InitUSBdeviceToSPImode("", 0));
        Spi.WriteProgramData(words, 63);
        Spi.ClosePort();
    };

    // A flash size too small leaves the top of the part as it was.
    PlugWithDatabasePart(SimPic18F8722);
    program(PIC18f4620);
    EXPECT_FALSE(AllBlank(Veltra->DatabasePicMemory.Flash, 64 * 1024, 128 * 1024));

    // One too large erases rows the part does not have.
    PlugWithDatabasePart(SimPic18F4620);
    program(PIC18f8722);
    EXPECT_GT(Veltra->DatabasePicTarget.ErasesOutsideMemory, 0);

    // The 3 MHz clock of the small parts garbles a part that takes 2 MHz.
    PlugWithDatabasePart(SimPic18F4620);
    SelectDatabasePic(PIC18f2420);
    ASSERT_TRUE(Spi.InitUSBdeviceToSPImode("", 0));
    Spi.WriteProgramData(words, 63);
    std::vector<uint16_t> read(64, 0);
    Spi.ReadProgramData(read, 64);
    EXPECT_GT(Veltra->DatabasePicTarget.ClockTooFast, 0);
    EXPECT_NE(read, words);
}
