// Packs one stored test (the patient, the test record and the test's measurement record, as read
// from the instrument) into a record of the PC program's test files: DTA for a transient test, DPG
// for a DP test. Free functions without device access; writing the file is the caller's.
//
// Inputs outside the tables are refused, never clamped: the packing returns false, Problem says
// which value was wrong, and nothing is written, neither the file record nor the point count.
// Refused are:
//  - a test type T of 1 or 2 that picks no point, or any other T but 3 (there is no first point
//    to take the frequency ratio and the frequencies of the numerical record from);
//  - for T = 2: start or end code S, E outside 28..46, an end below the start or equal to it with
//    more than one point, a point count N above 19, or a span so wide for N that the steps per
//    octave round to 0;
//  - for T = 3: S outside 65..73 or N above 16 (the measurement record holds 16 points);
//  - a first F1 frequency of 0 in the older DP record (the frequency ratio would divide by 0);
//  - a value computed for a SmallInt field that does not fit it: a frequency above 32,767 Hz,
//    thresh_save or NoiseLevel for a noise threshold too high, a signal-to-noise value that the
//    low-level adjustment pushes past 32,767;
//  - in the newer transient record, a firmware version whose fields 1, 2 or 4 are not decimal
//    numbers (the version decides where the waveforms lie).
// Counts are 16-bit values as the PC program keeps them: sums wrap, as does total minus accepted.
#pragma once

#include <cstdint>
#include <string>

#include "DatabaseRecords.h"
#include "DpgRecord.h"
#include "DtaRecord.h"
#include "MeasurementRecords.h"

// Fills the whole DTA record (it starts from zeros).
[[nodiscard]] bool PackDataInDtaFormat(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData,
                                       const tScratchPadDataRecord& data, tDTArecord& DTArecord,
                                       std::string& Problem);

// As above from the newer record; firmwareVer is the instrument's top-level version.
[[nodiscard]] bool PackDataInDtaFormatAdvance(const tPatientRecord& ThisPatient,
                                              const tTestDataRecord& ThisTestData,
                                              const tScratchPadDataRecordAdvance& data, tDTArecord& DTArecord,
                                              const std::string& firmwareVer, std::string& Problem);

// Writes the DPG record's fields over what the caller's record holds; bytes the packing does not
// own (the spare runs, the growth and probe arrays of the older form) keep their values. The
// condensed buffer is written whole, zero behind the last point record.
[[nodiscard]] bool PackDataInDPGFormat(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData,
                                       const tScratchPadDataRecordDP& data, tDPGrecord& DPGrecord,
                                       std::string& Problem);

// As above from the newer record; ActualNumberOfPoints receives the number of points packed.
[[nodiscard]] bool PackDataInDPGFormatAdvance(const tPatientRecord& ThisPatient,
                                              const tTestDataRecord& ThisTestData,
                                              const tScratchPadDataRecordAdvanceDP& data,
                                              tDPGrecord& DPGrecord, uint8_t& ActualNumberOfPoints,
                                              std::string& Problem);
