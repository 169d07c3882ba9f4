// The states a tester can put the simulated instrument into: in the control window and with
// --simulate-state=NAME. Firmware states and database states live in files of their own; the
// list shows them in that order.
#pragma once

#include <string_view>
#include <vector>

#include "SimulatedInstrument.h"

struct tSimStartingState {
    const char* Name;   // command-line name, lower case with dashes ("needs-every-update")
    const char* Label;  // what the control window shows ("Needs every update")
    void (*Apply)(tSimulatedInstrument& Instrument);
};

// Firmware and USB-chip states (SimFirmwareStates.cpp).
const std::vector<tSimStartingState>& SimFirmwareStartingStates();
// Patient database states (SimDatabaseStates.cpp).
const std::vector<tSimStartingState>& SimDatabaseStartingStates();

// Every state, firmware first.
const std::vector<tSimStartingState>& SimStartingStates();
// Nullptr when no state has that name.
const tSimStartingState* FindSimStartingState(std::string_view Name);
