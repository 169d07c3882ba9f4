// The test is named by its file name alone, as `tests` lists it; the instrument reads a test only
// for its patient, so the patient holding it is found first by walking every patient's tests.
#include "ServiceExport.h"

#include <cstring>

#include "BrammUtils.h"
#include "DeviceRecordTypes.h"
#include "PicTimeStamp.h"

namespace {

struct tPatientKey {
    std::string FamilyName, ID;
};

template <size_t Size>
std::string FieldText(const char (&Field)[Size]) {
    return std::string(Field, strnlen(Field, Size));
}

// The patients whose test list holds the test; empty with Problem set when the link failed.
std::vector<tPatientKey> HoldersOf(tTRNComms& Comms, const std::string& TestFileName, std::string& Problem) {
    std::vector<std::string> patients;
    Comms.GetListOfMatchingPatients("", "", patients);
    std::vector<tPatientKey> holders;
    for (const std::string& line : patients) {
        const size_t comma = line.find(',');
        const tPatientKey key{line.substr(0, comma),
                              comma == std::string::npos ? "" : line.substr(comma + 1)};
        std::vector<std::string> tests;
        Comms.GetListOfMatchingTestData(key.FamilyName, key.ID, tests);
        for (const std::string& test : tests)
            if (test == TestFileName) holders.push_back(key);
    }
    if (!Comms.FIsVelCommsOK) Problem = "the instrument's test lists could not be read";
    return holders;
}

}  // namespace

bool ExportStoredTest(tTRNComms& Comms, const tExportRequest& Request, tJsonObject& Result,
                      std::vector<std::string>& Lines, std::string& Problem) {
    const std::vector<tPatientKey> holders = HoldersOf(Comms, Request.TestFileName, Problem);
    if (!Problem.empty()) return false;
    if (holders.size() != 1) {
        Problem = holders.empty() ? "no stored test " + Request.TestFileName
                                  : "more than one patient holds a test " + Request.TestFileName;
        return false;
    }
    const tPatientKey& holder = holders.front();

    tPatientRecord patient;
    std::memset(&patient, 0, sizeof patient);
    Comms.GetPatient(holder.FamilyName, holder.ID, patient);
    tTestDataRecord test;
    std::memset(&test, 0, sizeof test);
    std::vector<uint8_t> blob(MaxTestDataBlobSize);
    int blobSize = 0;
    const bool read =
        Comms.FIsVelCommsOK && Comms.GetTestData(holder.FamilyName, holder.ID, Request.TestFileName, test,
                                                 blob.data(), int(blob.size()), blobSize);
    const std::string version = read ? Comms.GetTopLevelVersion() : "";
    if (!read || !Comms.FIsVelCommsOK) {
        Problem = "the test " + Request.TestFileName + " could not be read";
        return false;
    }

    std::vector<uint8_t> file;
    uint8_t points = 0;
    if (!PackStoredTest(Request.Kind, patient, test, blob.data(), size_t(blobSize), version, file, points,
                        Problem) ||
        !WriteRecordToFile(Request.OutputFile, file.data(), file.size(), Problem))
        return false;

    const bool dpg = Request.Kind == tTestFileKind::Dpg;
    const std::string date = PicTimeStampText(test.DateAndTimeOfTest);
    const char* ear = test.flags & 1 ? "right" : "left";
    const char* measurement = MeasurementFormKey(MeasurementFormOfBlock(size_t(blobSize)));
    Result.Text("test", Request.TestFileName)
        .Text("family_name", holder.FamilyName)
        .Text("id", holder.ID)
        .Text("ear", ear)
        .Text("date", JsonDateTime(date))
        .Number("duration_s", test.TestDuration)
        .Text("measurement", measurement)
        .Text("format", dpg ? "DPG" : "DTA")
        .Text("file", Request.OutputFile)
        .Number("bytes", double(file.size()));
    if (dpg) Result.Number("points", points);
    Lines.push_back("Test: " + Request.TestFileName + " of " + holder.FamilyName + " " + holder.ID + ", " +
                    ear + " ear, " + (date.empty() ? "no date" : date) + ", " + measurement);
    Lines.push_back("Written: " + Request.OutputFile + " (" + (dpg ? "DPG, " : "DTA, ") +
                    std::to_string(file.size()) + " bytes" +
                    (dpg ? ", " + std::to_string(points) + " points)" : ")"));
    return true;
}
