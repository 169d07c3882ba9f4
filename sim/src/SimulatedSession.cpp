#include "SimulatedSession.h"

#include "BrammUtils.h"
#include "D2XXUnit.h"
#include "SimInstrumentStore.h"
#include "SimStartingStates.h"

std::string DefaultSimulatedStateFolder() {
    return GetUserDataFolder() + "/simulated-veltra";
}

bool tSimulatedSession::Start(const std::string& StateFolder, const std::string& StateName,
                              std::string& Problem) {
    const tSimStartingState* state = nullptr;
    if (!StateName.empty() && !(state = FindSimStartingState(StateName))) {
        Problem = "no simulated state is called " + StateName;
        return false;
    }
    Folder = StateFolder.empty() ? DefaultSimulatedStateFolder() : StateFolder;
    Instrument = Bus.AddInstrument();
    (void)LoadInstrument(*Instrument, Folder);
    if (state) {
        state->Apply(*Instrument);
        (void)SaveInstrument(*Instrument, Folder);  // the instrument is in that state from now on
    }
    Bus.Plug(Instrument);
    Load_Backend_USB_Driver(&Bus, tUSBDriverKind::Simulated);
    return true;
}

bool tSimulatedSession::Save() const {
    return Instrument && SaveInstrument(*Instrument, Folder);
}
