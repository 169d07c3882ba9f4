#include "SimStartingStates.h"

const std::vector<tSimStartingState>& SimStartingStates() {
    static const std::vector<tSimStartingState> all = [] {
        std::vector<tSimStartingState> states = SimFirmwareStartingStates();
        const auto& database = SimDatabaseStartingStates();
        states.insert(states.end(), database.begin(), database.end());
        return states;
    }();
    return all;
}

const tSimStartingState* FindSimStartingState(std::string_view Name) {
    for (const auto& state : SimStartingStates())
        if (Name == state.Name) return &state;
    return nullptr;
}
