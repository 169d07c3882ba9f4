#include "SimStartingStates.h"

const std::vector<tSimStartingState>& SimDatabaseStartingStates() {
    static const std::vector<tSimStartingState> states = {};
    return states;
}
