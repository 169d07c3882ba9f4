// A simulated instrument on the simulated bus, as a program starts it with --simulate[=FOLDER] and
// --simulate-state=NAME: its state loaded from the folder, then put into the named state, plugged
// in, and the D2XX layer switched to the simulated driver. The window and the service tool both
// start it this way.
#pragma once

#include <memory>
#include <string>

#include "SimulatedBus.h"

// Where the simulated instrument keeps its state unless told otherwise: the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) + "/VeltraUpdateUtility3/simulated-veltra".
std::string DefaultSimulatedStateFolder();

class tSimulatedSession {
  public:
    // False, with Problem set, when StateName names no starting state.
    [[nodiscard]] bool Start(const std::string& Folder, const std::string& StateName, std::string& Problem);
    // Keeps the instrument's state in its folder for the next start.
    [[nodiscard]] bool Save() const;

    tSimulatedBus Bus;
    std::shared_ptr<tSimulatedInstrument> Instrument;
    std::string Folder;
};
