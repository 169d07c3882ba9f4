#include <vector>

#include "SimStartingStates.h"

namespace {

// The update-status record of an interrupted update of this utility, in the chip's user area.
void WriteInterruptedRecord(tSimulatedInstrument& I, uint8_t Pic, const std::array<uint8_t, 4>& TopLevel) {
    const auto& pcb = I.MainPic.State.PcbId;
    std::vector<uint8_t> record(13, 0);
    // The PCB id packed as the record keeps it: its text reversed, in pairs, gives the id bytes in
    // the order the main PIC sends them.
    for (size_t k = 0; k < 6; ++k) record[k] = pcb[k];
    record[6] = 0x55;
    for (size_t k = 0; k < 4; ++k) record[7 + k] = TopLevel[k];
    record[11] = Pic;
    record[12] = 2;  // written by this utility
    (void)I.Eeprom.WriteUserArea(record);
}

void SetHighCurrent(tSimulatedInstrument& I, bool On) {
    tFtdiEepromSettings s;
    if (I.Eeprom.Decode(s)) {
        s.BIsHighCurrent = On;
        (void)I.Eeprom.Encode(s);
    }
}

void ClearRecord(tSimulatedInstrument& I) { (void)I.Eeprom.WriteUserArea(std::vector<uint8_t>(13, 0)); }

void UpToDate(tSimulatedInstrument& I) {
    ClearRecord(I);
    SetHighCurrent(I, true);
    I.KeypadPicMemory.SeedVersion({5, 0, 0, 11});
    I.DatabasePicMemory.SeedVersion({3, 1, 0, 34});
    I.SeedMainPic({2, 5, 0, 1}, {2, 5, 0, 1});
    I.PowerOn();
}

void NeedsEveryUpdate(tSimulatedInstrument& I) {
    ClearRecord(I);
    SetHighCurrent(I, false);
    I.KeypadPicMemory.SeedVersion({5, 0, 0, 10});
    I.DatabasePicMemory.SeedVersion({3, 1, 0, 33});
    I.SeedMainPic({2, 5, 0, 0}, {2, 5, 0, 0});
    I.PowerOn();
}

void InterruptedMainPicUpdate(tSimulatedInstrument& I) {
    ClearRecord(I);
    SetHighCurrent(I, true);
    WriteInterruptedRecord(I, 1, {2, 5, 0, 0});
    I.MainPicMemory.EraseAll();
    I.RefreshVersions();
    I.PowerOn();
}

}  // namespace

const std::vector<tSimStartingState>& SimFirmwareStartingStates() {
    static const std::vector<tSimStartingState> states = {
        {"up-to-date", "Up to date", UpToDate},
        {"needs-every-update", "Needs every update", NeedsEveryUpdate},
        {"interrupted-main-pic-update", "Interrupted main PIC update", InterruptedMainPicUpdate},
    };
    return states;
}
