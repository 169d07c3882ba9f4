// The firmware states of the simulated instrument: up to date, needing every update, the updates
// cut off part way, and another program's record.
#include <string>
#include <vector>

#include "EmbeddedFirmware.h"
#include "HexFileClass.h"
#include "SimStartingStates.h"

namespace {

// The images the program carries for the PICs the states seed, by PIC.
constexpr const char* KeypadImages[] = {"KeypadPic"};
constexpr const char* DatabaseImages[] = {"DatabasePic30320", "DatabasePic31034", "DatabasePic30050"};

std::string VersionText(const std::array<uint8_t, 4>& Version) {
    return std::to_string(Version[0]) + "." + std::to_string(Version[1]) + "." + std::to_string(Version[2]) +
           "." + std::to_string(Version[3]);
}

// A PIC holding the firmware of that version: where the program carries the image of that
// version, its program words, ID locations and configuration, as programming the image leaves
// them (so that reading the PIC back against the image matches); otherwise blank program memory
// with the version in the ID locations.
template <size_t N>
void SeedFirmware(tSimPicMemory& Memory, const std::array<uint8_t, 4>& Version,
                  const char* const (&Images)[N]) {
    Memory.SeedVersion(Version);
    for (const char* name : Images) {
        const auto text = FindEmbeddedFirmware(name);
        if (!text) continue;
        tHexFile hex;
        hex.LoadFromText(std::string(*text), name);
        if (!hex.IsValidProgram() || hex.VersionNumber() != VersionText(Version)) continue;
        for (size_t word = 0; word <= size_t(hex.TopAddress()) && 2 * word + 1 < Memory.Flash.size();
             ++word) {
            Memory.Flash[2 * word] = uint8_t(hex.HexData[word]);
            Memory.Flash[2 * word + 1] = uint8_t(hex.HexData[word] >> 8);
        }
        Memory.Id = hex.Pic18Cfg.ID;
        Memory.Config = hex.Pic18Cfg.Config;
        return;
    }
}

// The update-status record of an interrupted update of this utility, in the chip's user area.
void WriteInterruptedRecord(tSimulatedInstrument& I, uint8_t Pic, const std::array<uint8_t, 4>& TopLevel,
                            uint8_t SoftwareType = 2) {
    const auto& pcb = I.MainPic.State.PcbId;
    std::vector<uint8_t> record(13, 0);
    // The PCB id packed as the record keeps it: its text reversed, in pairs, gives the id bytes in
    // the order the main PIC sends them.
    for (size_t k = 0; k < 6; ++k) record[k] = pcb[k];
    record[6] = 0x55;
    for (size_t k = 0; k < 4; ++k) record[7 + k] = TopLevel[k];
    record[11] = Pic;
    record[12] = SoftwareType;  // 2: written by this utility
    (void)I.Eeprom.WriteUserArea(record);
}

void SetHighCurrent(tSimulatedInstrument& I, bool On) {
    tFtdiEepromSettings s;
    if (I.Eeprom.Decode(s)) {
        s.BIsHighCurrent = On;
        (void)I.Eeprom.Encode(s);
    }
}

void ClearRecord(tSimulatedInstrument& I) {
    (void)I.Eeprom.WriteUserArea(std::vector<uint8_t>(13, 0));
}

void UpToDate(tSimulatedInstrument& I) {
    ClearRecord(I);
    SetHighCurrent(I, true);
    SeedFirmware(I.KeypadPicMemory, {5, 0, 0, 11}, KeypadImages);
    SeedFirmware(I.DatabasePicMemory, {3, 1, 0, 34}, DatabaseImages);
    I.SeedMainPic({2, 5, 0, 1}, {2, 5, 0, 1});
    I.PowerOn();
}

void NeedsEveryUpdate(tSimulatedInstrument& I) {
    ClearRecord(I);
    SetHighCurrent(I, false);
    SeedFirmware(I.KeypadPicMemory, {5, 0, 0, 10}, KeypadImages);
    SeedFirmware(I.DatabasePicMemory, {3, 1, 0, 33}, DatabaseImages);
    I.SeedMainPic({2, 5, 0, 0}, {2, 5, 0, 0});
    I.PowerOn();
}

// The main PIC's update cut off: the record of a project 2.5.0.0 instrument, the main PIC erased
// and partly written, so that it no longer signs on.
void InterruptedMainPicUpdate(tSimulatedInstrument& I) {
    UpToDate(I);
    WriteInterruptedRecord(I, 1, {2, 5, 0, 0});
    I.MainPicMemory.EraseAll();
    for (uint32_t a = 0; a < 4096; ++a) I.MainPicMemory.Program(a, uint8_t(a * 13));
    I.RefreshVersions();
}

// An update of one PIC cut off while it was programmed: the PIC erased and partly written, the
// record naming it; the rest of the instrument up to date.
void InterruptedSubPicUpdate(tSimulatedInstrument& I, tSimPicMemory& Memory, uint8_t Pic) {
    UpToDate(I);
    WriteInterruptedRecord(I, Pic, {2, 5, 0, 1});
    Memory.EraseAll();
    for (uint32_t a = 0; a < 64; ++a) Memory.Program(a, uint8_t(a * 7));
    I.RefreshVersions();
}

void InterruptedKeypadUpdate(tSimulatedInstrument& I) {
    InterruptedSubPicUpdate(I, I.KeypadPicMemory, 6);
}

void InterruptedDatabasePicUpdate(tSimulatedInstrument& I) {
    InterruptedSubPicUpdate(I, I.DatabasePicMemory, 3);
}

// Another program's record of a main PIC update it did not finish; the main PIC still runs.
void RecordOfOtherSoftware(tSimulatedInstrument& I) {
    UpToDate(I);
    WriteInterruptedRecord(I, 1, {2, 5, 0, 1}, 0);
}

}  // namespace

const std::vector<tSimStartingState>& SimFirmwareStartingStates() {
    static const std::vector<tSimStartingState> states = {
        {"up-to-date", "Up to date", UpToDate},
        {"needs-every-update", "Needs every update", NeedsEveryUpdate},
        {"interrupted-main-pic-update", "Interrupted main PIC update", InterruptedMainPicUpdate},
        {"interrupted-keypad-update", "Interrupted keypad update", InterruptedKeypadUpdate},
        {"interrupted-database-pic-update", "Interrupted database PIC update", InterruptedDatabasePicUpdate},
        {"record-of-other-software", "Update record left by other software", RecordOfOtherSoftware},
    };
    return states;
}
