// veltra-service export: one stored test from the instrument as a PC test file.
#pragma once

#include <string>
#include <vector>

#include "JsonText.h"
#include "TRNCommsUnit.h"
#include "TestFileExport.h"

struct tExportRequest {
    std::string TestFileName;  // the test's file name on the instrument, as `tests` lists it
    tTestFileKind Kind;
    std::string OutputFile;
};

// Finds the one patient holding the test, reads the patient, the test with its data block and the
// instrument's top-level version, packs the test and writes the file record. The test's fields go
// into Result and Lines. False with Problem when the test is not found, is held by more than one
// patient, cannot be read, the packing refuses it or the file cannot be written.
[[nodiscard]] bool ExportStoredTest(tTRNComms& Comms, const tExportRequest& Request, tJsonObject& Result,
                                    std::vector<std::string>& Lines, std::string& Problem);
