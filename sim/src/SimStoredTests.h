// Stored tests for the simulated instrument's database, so the record reads and the test-file
// export have something to work on.
#pragma once

#include "SimDatabase.h"

// Adds one test of each of the four measurement records to the first two patients of the database
// (ABERNATHY K3021 the transient tests, BRODEUR K3022 the DP tests); test file names "00000001" to
// "00000004". Patients the database does not hold get no tests.
void AddSimStoredTests(tSimDatabase& Database);
