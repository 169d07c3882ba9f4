// The packing of a stored test into DTA and DPG test-file records, on random patients, test
// records and measurement blocks: a block packs, or it is refused with a reason and the caller's
// record left as it was.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "TestFileExport.h"
#include "TestFilePacking.h"

namespace {

template <class tRecord>
bool Same(const tRecord& A, const tRecord& B) {
    return std::memcmp(&A, &B, sizeof A) == 0;
}

void RequireRefusalKeeps(bool Packed, const std::string& Problem, bool Unchanged) {
    if (!Packed) FUZZ_REQUIRE(!Problem.empty() && Unchanged);
}

// The four packings called directly, each from the same patient and test record.
void PackEachForm(tFuzzInput& In, const tPatientRecord& Patient, const tTestDataRecord& Test,
                  const std::string& Version) {
    std::string problem;
    switch (In.Byte() % 4) {
        case 0: {
            tScratchPadDataRecord data;
            In.FillRecord(data);
            auto record = std::make_unique<tDTArecord>();
            In.FillRecord(*record);
            const auto before = std::make_unique<tDTArecord>(*record);
            const bool packed = PackDataInDtaFormat(Patient, Test, data, *record, problem);
            RequireRefusalKeeps(packed, problem, Same(*record, *before));
            break;
        }
        case 1: {
            tScratchPadDataRecordAdvance data;
            In.FillRecord(data);
            auto record = std::make_unique<tDTArecord>();
            In.FillRecord(*record);
            const auto before = std::make_unique<tDTArecord>(*record);
            const bool packed = PackDataInDtaFormatAdvance(Patient, Test, data, *record, Version, problem);
            RequireRefusalKeeps(packed, problem, Same(*record, *before));
            break;
        }
        case 2: {
            tScratchPadDataRecordDP data;
            In.FillRecord(data);
            auto record = std::make_unique<tDPGrecord>();
            In.FillRecord(*record);
            const auto before = std::make_unique<tDPGrecord>(*record);
            const bool packed = PackDataInDPGFormat(Patient, Test, data, *record, problem);
            RequireRefusalKeeps(packed, problem, Same(*record, *before));
            break;
        }
        default: {
            tScratchPadDataRecordAdvanceDP data;
            In.FillRecord(data);
            auto record = std::make_unique<tDPGrecord>();
            In.FillRecord(*record);
            const auto before = std::make_unique<tDPGrecord>(*record);
            uint8_t points = 0xEE;
            const bool packed = PackDataInDPGFormatAdvance(Patient, Test, data, *record, points, problem);
            RequireRefusalKeeps(packed, problem, Same(*record, *before) && points == 0xEE);
            if (packed) FUZZ_REQUIRE(points <= 16);
            break;
        }
    }
}

// A data block of one of the four measurement records' lengths, or of any length, as read with
// the test.
void PackStoredBlock(tFuzzInput& In, const tPatientRecord& Patient, const tTestDataRecord& Test,
                     const std::string& Version) {
    const size_t lengths[] = {sizeof(tScratchPadDataRecord), sizeof(tScratchPadDataRecordAdvance),
                              sizeof(tScratchPadDataRecordDP), sizeof(tScratchPadDataRecordAdvanceDP)};
    const uint8_t pick = In.Byte();
    const size_t length = pick < 4 * 60 ? lengths[pick % 4] : In.Word();
    std::vector<uint8_t> block(length);
    In.Fill(block.data(), block.size());
    const tTestFileKind kind = In.Byte() & 1 ? tTestFileKind::Dpg : tTestFileKind::Dta;
    std::vector<uint8_t> file(3, 0x5A);
    const std::vector<uint8_t> before = file;
    uint8_t points = 0;
    std::string problem;
    const bool packed =
        PackStoredTest(kind, Patient, Test, block.data(), block.size(), Version, file, points, problem);
    if (packed)
        FUZZ_REQUIRE(file.size() == (kind == tTestFileKind::Dta ? 3072u : 17614u));
    else
        FUZZ_REQUIRE(!problem.empty() && file == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    tFuzzInput in(Data, Size);
    tPatientRecord patient;
    tTestDataRecord test;
    in.FillRecord(patient);
    in.FillRecord(test);
    const std::string version = in.Text(16);
    if (in.Byte() & 1)
        PackEachForm(in, patient, test, version);
    else
        PackStoredBlock(in, patient, test, version);
    return 0;
}
