// A stored test's data block to a PC test file.
#include "TestFileExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "TestFilePacking.h"

namespace {

struct tFormNames {
    tMeasurementForm Form;
    const char* Key;    // MeasurementFormKey's
    const char* Prose;  // for a problem's text
};
constexpr tFormNames FormNames[] = {
    {tMeasurementForm::Transient, "transient", "a transient measurement"},
    {tMeasurementForm::TransientAdvance, "transient-advance", "a transient measurement (newer form)"},
    {tMeasurementForm::DP, "dp", "a DP measurement"},
    {tMeasurementForm::DPAdvance, "dp-advance", "a DP measurement (newer form)"},
    {tMeasurementForm::Unknown, "unknown", "no known measurement"},
};

const tFormNames& NamesOf(tMeasurementForm Form) {
    for (const auto& names : FormNames)
        if (names.Form == Form) return names;
    return FormNames[std::size(FormNames) - 1];
}

std::string FormName(tMeasurementForm Form) {
    return NamesOf(Form).Prose;
}

// The block as a record of its own; the length was checked against the record's size.
template <class tRecord>
std::unique_ptr<tRecord> RecordOfBlock(const uint8_t* Blob) {
    auto record = std::make_unique<tRecord>();
    std::memcpy(record.get(), Blob, sizeof(tRecord));
    return record;
}

template <class tRecord>
std::vector<uint8_t> BytesOf(const tRecord& Record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&Record);
    return std::vector<uint8_t>(p, p + sizeof Record);
}

}  // namespace

const char* MeasurementFormKey(tMeasurementForm Form) {
    return NamesOf(Form).Key;
}

tMeasurementForm MeasurementFormOfBlock(size_t SizeOfBlob) {
    switch (SizeOfBlob) {
        case sizeof(tScratchPadDataRecord):
            return tMeasurementForm::Transient;
        case sizeof(tScratchPadDataRecordAdvance):
            return tMeasurementForm::TransientAdvance;
        case sizeof(tScratchPadDataRecordDP):
            return tMeasurementForm::DP;
        case sizeof(tScratchPadDataRecordAdvanceDP):
            return tMeasurementForm::DPAdvance;
        default:
            return tMeasurementForm::Unknown;
    }
}

bool PackStoredTest(tTestFileKind Kind, const tPatientRecord& ThisPatient,
                    const tTestDataRecord& ThisTestData, const uint8_t* Blob, size_t SizeOfBlob,
                    const std::string& firmwareVer, std::vector<uint8_t>& FileRecord,
                    uint8_t& ActualNumberOfPoints, std::string& Problem) {
    const tMeasurementForm form = Blob ? MeasurementFormOfBlock(SizeOfBlob) : tMeasurementForm::Unknown;
    if (form == tMeasurementForm::Unknown) {
        Problem = "the test's data block of " + std::to_string(SizeOfBlob) +
                  " bytes is none of the measurement records (1498, 1996, 1786 or 2008 bytes)";
        return false;
    }
    const bool transient = form == tMeasurementForm::Transient || form == tMeasurementForm::TransientAdvance;
    if (transient != (Kind == tTestFileKind::Dta)) {
        Problem = "the test holds " + FormName(form) + ", which a " +
                  (Kind == tTestFileKind::Dta ? "DTA" : "DPG") + " file cannot take";
        return false;
    }

    if (Kind == tTestFileKind::Dta) {
        auto dta = std::make_unique<tDTArecord>();
        const bool packed =
            form == tMeasurementForm::Transient
                ? PackDataInDtaFormat(ThisPatient, ThisTestData, *RecordOfBlock<tScratchPadDataRecord>(Blob),
                                      *dta, Problem)
                : PackDataInDtaFormatAdvance(ThisPatient, ThisTestData,
                                             *RecordOfBlock<tScratchPadDataRecordAdvance>(Blob), *dta,
                                             firmwareVer, Problem);
        if (!packed) return false;
        FileRecord = BytesOf(*dta);
        ActualNumberOfPoints = 0;
        return true;
    }

    auto dpg = std::make_unique<tDPGrecord>();
    std::memset(dpg.get(), 0, sizeof(tDPGrecord));
    uint8_t points = 6;
    const bool packed =
        form == tMeasurementForm::DP
            ? PackDataInDPGFormat(ThisPatient, ThisTestData, *RecordOfBlock<tScratchPadDataRecordDP>(Blob),
                                  *dpg, Problem)
            : PackDataInDPGFormatAdvance(ThisPatient, ThisTestData,
                                         *RecordOfBlock<tScratchPadDataRecordAdvanceDP>(Blob), *dpg, points,
                                         Problem);
    if (!packed) return false;
    FileRecord = BytesOf(*dpg);
    ActualNumberOfPoints = points;
    return true;
}

bool WriteRecordToFile(const std::string& FileName, const void* Record, size_t Size, std::string& Problem) {
    std::FILE* file = std::fopen(FileName.c_str(), "wb");
    if (!file) {
        Problem = "cannot create " + FileName + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(Record, 1, Size, file) == Size;
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    Problem = "cannot write " + FileName + ": " + std::strerror(written ? errno : writeError);
    std::remove(FileName.c_str());
    return false;
}
