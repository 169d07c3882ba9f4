// A simulated Veltra: its dual-channel FT2232 (EEPROM with user area, channel A in MPSSE mode as
// the PIC programmer, channel B to the main PIC), the main, graphics and database PIC18s on the
// programming lines, and the keypad and dosimeter PICs behind the main PIC. It keeps its state
// across unplugging, as a real instrument does, and the versions it reports follow from what its
// PICs hold.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FtdiEepromImage.h"
#include "SimArmController.h"
#include "SimChannel.h"
#include "SimDatabase.h"
#include "SimMainPic.h"
#include "SimMpsse.h"
#include "SimPic18Target.h"
#include "SimPicMemory.h"

// Port A lines of each in-circuit programmed PIC: MCLR (low holds it in reset) and PGM.
constexpr uint16_t SimMainPicMclrLine = 0x0008, SimMainPicPgmLine = 0x0010;
constexpr uint16_t SimGraphicsPicMclrLine = 0x0800, SimGraphicsPicPgmLine = 0x0020;
constexpr uint16_t SimDatabasePicMclrLine = 0x0080, SimDatabasePicPgmLine = 0x0040;
// Program bytes of the main firmware that hold the instrument's project version.
constexpr uint32_t SimProjectVersionAddress = 0x11E;

struct tSimInstrumentOptions {
    std::string SerialStem = "VELTRA-P";
    std::string Manufacturer = "Corvalen";
    std::string Description = "Veltra";
    bool ChannelBHighCurrent = false;
    // Channel B's interface type in the chip's EEPROM: a 245 FIFO (1), which is what the support
    // download's "approximately 10 minutes" fits; a UART (0) at its default 9600 baud would take
    // hours over the link alone.
    uint8_t ChannelBType = 1;
    // The part on the database PIC's lines (another PIC18 only for tests of the programmer).
    const tSimPicPart* DatabasePicPart = &SimPic18F4620;
    // The maker's ARM-based model: a single-channel chip (its one channel listed under the bare
    // serial) in front of an ARM controller instead of the PICs.
    bool ArmModel = false;
};

enum class tSimLastingChange { ChipEeprom, PicProgram, Database };

class tSimulatedInstrument : private tSimIcspLines {
  public:
    explicit tSimulatedInstrument(const tSimInstrumentOptions& Options = {});

    enum tChannelIndex { ChannelA = 0, ChannelB = 1 };

    // Bytes the host writes to a channel.
    void HostWrite(int Channel, const uint8_t* Bytes, size_t Count);
    void SetBitMode(int Channel, uint8_t Mask, uint8_t Mode);

    // Switching off: the chip stays on the bus (it is powered from USB) but the main PIC is silent.
    void PowerOff();
    void PowerOn();
    bool PoweredOn() const { return Powered; }

    // Installs firmware of the given version into a PIC (and the project version for the main
    // PIC), then lets the main PIC read the versions again as it does when it starts.
    void SeedMainPic(const std::array<uint8_t, 4>& Version, const std::array<uint8_t, 4>& Project);
    void RefreshVersions();

    std::string SerialStem;
    std::string Description;
    const bool ArmModel;
    uint32_t LocationBase = 0;  // two lowest bits clear
    bool Plugged = false;
    tFtdiEepromImage Eeprom;
    bool EepromWriteFails = false;
    tSimChannel Channels[2];

    tSimPicMemory MainPicMemory{SimPic18F8722};
    tSimPicMemory GraphicsPicMemory{SimPic18F8722};
    tSimPicMemory DatabasePicMemory;
    tSimPicMemory KeypadPicMemory{SimPic18F4321};
    tSimPicMemory DosimeterPicMemory{SimPic18F2420};
    tSimPic18Target MainPicTarget{MainPicMemory, SimMainPicMclrLine, SimMainPicPgmLine};
    tSimPic18Target GraphicsPicTarget{GraphicsPicMemory, SimGraphicsPicMclrLine, SimGraphicsPicPgmLine};
    tSimPic18Target DatabasePicTarget{DatabasePicMemory, SimDatabasePicMclrLine, SimDatabasePicPgmLine};

    tSimDatabase Database;
    tSimMainPic MainPic;
    tSimArmController Arm;
    tSimMpsse Mpsse;
    // Unplugs the instrument once the host has written this many more bytes to channel B (0: never).
    size_t UnplugAfterHostBytes = 0;
    std::function<void()> OnUnplugRequest;
    // PGC cycles and clock edges at which PGD was driven to different levels by different sides.
    int PgdContentions = 0;
    // Called when the instrument's memory took a change that a real instrument keeps through a power
    // loss: the chip EEPROM was written, a PIC's program was cut open by its first erase or completed
    // by its last configuration byte, or the database was written. Whoever keeps the instrument's
    // state in a folder saves it then, so that a host killed at any moment leaves it as a real
    // instrument would be.
    // Changes before the call are not reported.
    void SetOnLastingChange(std::function<void(tSimLastingChange Change)> Handler);
    // Looks for lasting changes since the last look; the bus calls it after each host write and
    // EEPROM write.
    void NoteLastingChanges();

    // Cuts the instrument's power once this many more program blocks have been written into any
    // PIC (rows of the in-circuit programmed PICs, blocks of the sub-PICs); 0: never.
    void SwitchOffAtBlock(int Blocks);
    int BlocksUntilSwitchOff() const { return PowerOffAtBlock; }

  private:
    void PinsSet(uint16_t Levels) override;
    uint8_t ClockCycle(uint8_t DataBit, bool HostDrives) override;
    // The level PGD settles at, when sampled, between the host's data output and every target that
    // drives it.
    uint8_t PgdLine(bool HostDrives, uint8_t HostLevel);
    void UpdateMainPicAnswering();
    tSimPic18Target* Targets[3] = {&MainPicTarget, &GraphicsPicTarget, &DatabasePicTarget};
    void CountRowWrites();
    void BlocksWritten(int Count);
    int PowerOffAtBlock = 0;
    int RowWritesSeen = 0;
    bool Powered = true;
    bool MainFirmwarePresent = true;  // a blank main PIC runs nothing and answers nothing
    uint8_t LastPgdLevel = 1;         // what a cycle too short to settle the line still shows
    uint16_t LastPinLevels = 0xFFFF;
    // What the last look for lasting changes saw.
    struct tLastingState {
        std::vector<uint8_t> Eeprom;
        std::array<bool, 5> ProgramComplete{};
        uint64_t DatabaseWrites = 0;
    };
    tLastingState LastingStateNow() const;
    tLastingState LastSeen;
    std::function<void(tSimLastingChange Change)> OnLastingChange;
};
