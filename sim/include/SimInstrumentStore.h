// A simulated instrument's state kept in a folder between starts, as a real instrument keeps it
// between connections: the chip EEPROM, every PIC's memories, the main PIC's identity
// and the patient database (its flash stored sparsely, its stored tests beside it).
#pragma once

#include <string>

#include "SimulatedInstrument.h"

[[nodiscard]] bool SaveInstrument(const tSimulatedInstrument& Instrument, const std::string& Folder);
// False when the folder holds no saved instrument (the instrument is left as it was).
[[nodiscard]] bool LoadInstrument(tSimulatedInstrument& Instrument, const std::string& Folder);
