// How gtest shows the service history's outcomes in a failed comparison: by the names the history
// itself writes, instead of the enum's raw bytes.
#pragma once

#include <ostream>

#include "ServiceHistory.h"

inline void PrintTo(tStageOutcome Outcome, std::ostream* Out) {
    *Out << '"' << StageOutcomeName(Outcome) << '"';
}

inline void PrintTo(tOperationOutcome Outcome, std::ostream* Out) {
    *Out << '"' << OperationOutcomeName(Outcome) << '"';
}
