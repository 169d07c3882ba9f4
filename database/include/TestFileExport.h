// One stored test from the instrument to a PC test file: the data block read with the test is
// taken as the measurement record its length names, packed into a DTA or DPG record and written.
//
// A caller holding the patient, the test record and its data block (tTRNComms::GetPatient and
// GetTestData) and the instrument's top-level version does:
//   std::vector<uint8_t> file;
//   uint8_t points = 0;
//   std::string problem;
//   if (!PackStoredTest(tTestFileKind::Dpg, patient, test, blob.data(), blob.size(), version, file,
//                       points, problem) ||
//       !WriteRecordToFile(path, file.data(), file.size(), problem))
//       ... report problem ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "DatabaseRecords.h"

// The instrument's measurement records, told apart by their length.
enum class tMeasurementForm { Unknown, Transient, TransientAdvance, DP, DPAdvance };

tMeasurementForm MeasurementFormOfBlock(size_t SizeOfBlob);
// A short, stable name of the form for reports and JSON: "transient", "transient-advance", "dp",
// "dp-advance" or "unknown".
const char* MeasurementFormKey(tMeasurementForm Form);

// "DTA" test files take transient tests, "DPG" test files DP tests.
enum class tTestFileKind { Dta, Dpg };

// Packs the stored test into the bytes of a file record of the given kind: 3,072 bytes for DTA,
// 17,614 for DPG (a DPG record starts from zeros). False with Problem, FileRecord left as it was,
// when the block is none of the four measurement records, holds a test of the other kind, or the
// packing refuses it (TestFilePacking.h). ActualNumberOfPoints: the points packed into a DPG record
// (6 for the older DP form), 0 for a DTA record. firmwareVer is used by the newer transient form.
[[nodiscard]] bool PackStoredTest(tTestFileKind Kind, const tPatientRecord& ThisPatient,
                                  const tTestDataRecord& ThisTestData, const uint8_t* Blob, size_t SizeOfBlob,
                                  const std::string& firmwareVer, std::vector<uint8_t>& FileRecord,
                                  uint8_t& ActualNumberOfPoints, std::string& Problem);

// Writes the bytes as the whole file FileName. False with Problem when it could not be written
// whole; then no file of that name is left behind.
[[nodiscard]] bool WriteRecordToFile(const std::string& FileName, const void* Record, size_t Size,
                                     std::string& Problem);

template <class tRecord>
[[nodiscard]] bool WriteRecordToFile(const std::string& FileName, const tRecord& Record,
                                     std::string& Problem) {
    static_assert(std::is_trivially_copyable_v<tRecord>, "only plain byte records are written whole");
    return WriteRecordToFile(FileName, &Record, sizeof Record, Problem);
}
