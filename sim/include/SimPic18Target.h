// A PIC18 on the in-circuit programming lines: low-voltage entry (PGM high before MCLR is
// released), 4-bit commands with 16-bit payloads latched on the falling edge of PGC, the core
// instructions the programmer uses, table reads and writes through a 64-byte write buffer, row
// erase with the EECON1 enables they need, and the programming hold (PGC high for the write time,
// then low for the discharge time) that lets a write or erase take.
#pragma once

#include <cstdint>
#include <functional>

#include "SimPicMemory.h"

class tSimPic18Target {
  public:
    tSimPic18Target(tSimPicMemory& TargetMemory, uint16_t MclrLine, uint16_t PgmLine);

    // Every pin command: levels of the 16 lines (PGC bit 0; bit 1 is the PGD line as it settles
    // between everything that drives it).
    void PinsSet(uint16_t Levels);
    // Whether the target drives PGD during the next PGC cycle, and the level it drives: the bits
    // of TABLAT in a table read, or, while its firmware runs, the port pin its firmware holds low.
    bool DrivesPgd(uint8_t& Level) const {
        if (Running()) {
            Level = 0;
            return true;
        }
        if (!ProgramMode || !InPayload || !IsRead() || BitCount < 8) return false;
        Level = (Tablat >> (BitCount - 8)) & 1;
        return true;
    }
    // One PGC cycle clocked by the MPSSE engine; LineBit is the level the PGD line settled at.
    void ClockCycle(uint8_t LineBit);

    bool InProgramMode() const { return ProgramMode; }
    bool InReset() const { return Reset; }
    bool Running() const { return !Reset && !ProgramMode; }

    // Called when MCLR is released without PGM: the firmware starts.
    std::function<void()> OnRun;

    // Pin commands the fourth PGC clock of a NOP must stay high for a write or erase to take:
    // about 4 us each on full-speed hardware, against a write time of 1 ms.
    int RequiredHoldCommands = 250;
    // Pin commands PGC must then stay low before the next clock: the discharge time of about 100 us.
    int RequiredLowHoldCommands = 25;
    int HoldsTooShort = 0;
    int LowHoldsTooShort = 0;
    int RowErases = 0;
    int RowWrites = 0;
    // Writes and erases started without EEPGD and WREN set (or CFGS for the configuration bytes).
    int WritesRefused = 0;
    // Row erases at addresses where the part has no memory.
    int ErasesOutsideMemory = 0;
    int ProgramModeEntries = 0;
    // PGC cycles clocked faster than the part takes (counted by the lines it hangs on).
    int ClockTooFast = 0;

    tSimPicMemory& Memory;
    const uint16_t Mclr, Pgm;

  private:
    enum class tPending { None, EraseRow, WriteRow, WriteConfig };

    void Latch(uint8_t Bit, int Hold);
    void Execute();
    void CoreInstruction(uint16_t Instruction);
    void TableWrite(bool StartProgramming);
    void RunPending(int Hold);
    void FinishDischarge();
    void Commit(tPending Operation);
    void EnterProgramMode();
    bool IsRead() const {
        return Command == 0x8 || Command == 0x9 || Command == 0xA || Command == 0xB || Command == 0x2;
    }

    bool ProgramMode = false;
    bool Reset = false;
    bool LastMclr = true, LastPgm = false, LastClock = false;
    int HighCommands = 0;
    // A write or erase whose write time was given, waiting out the discharge time with PGC low.
    tPending Discharging = tPending::None;
    int LowCommands = 0;

    bool InPayload = false;
    int BitCount = 0;
    uint8_t Command = 0;
    uint16_t Payload = 0;
    uint8_t Tablat = 0;
    uint8_t W = 0;
    uint8_t Eecon1 = 0;
    uint32_t Tblptr = 0;
    uint8_t WriteBuffer[64];
    tPending Pending = tPending::None;
    uint32_t PendingAddress = 0;
    uint8_t PendingValue = 0;
};
