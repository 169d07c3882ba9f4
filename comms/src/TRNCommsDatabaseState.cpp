// What state the instrument's database is in, and the commands that change it.
#include "TRNCommsUnit.h"

int tTRNComms::GetTotalNumberOfPatients() { return 0; }
bool tTRNComms::IsInitialised() { return false; }
bool tTRNComms::DoInitialise() { return false; }
bool tTRNComms::ResetFramCrcCheck() { return false; }
