/*
 * Appends the line only when file logging is on or forced and a log file is named.
 */
#include "DebugControlsUnit.h"

#include "BrammUtils.h"

void tDebugControls::Output(const std::string& txt, bool alwayslog) {
    if ((alwayslog || FDebuglogtofile) && !FDebugLogFilename.empty())
        AppendLineToFile(FDebugLogFilename, txt, true);
}
