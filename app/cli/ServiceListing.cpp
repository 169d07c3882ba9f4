// Bus and port of a USB location, and the stored tests of a patient with their measurements.
#include "ServiceListing.h"

#include <cstring>

#include "DeviceRecordTypes.h"
#include "PicTimeStamp.h"
#include "TestFileExport.h"

tUsbPlace UsbPlaceOf(uint32_t Location) {
    tUsbPlace place;
    place.Bus = Location >> 24;
    // Five nibbles of port path above the channel bits; a leading zero nibble is no port.
    const uint32_t path = (Location >> 4) & 0xFFFFF;
    bool started = false;
    for (int shift = 16; shift >= 0; shift -= 4) {
        const uint32_t port = (path >> shift) & 0xF;
        if (!started && port == 0) continue;
        started = true;
        place.Port += (place.Port.empty() ? "" : ".") + std::to_string(port);
    }
    return place;
}

bool PatientExists(tTRNComms& Comms, const std::string& FamilyName, const std::string& ID) {
    std::vector<std::string> patients;
    Comms.GetListOfMatchingPatients(FamilyName, ID, patients);
    for (const std::string& line : patients)
        if (line == FamilyName + "," + ID) return true;
    return false;
}

bool ListStoredTests(tTRNComms& Comms, const std::string& FamilyName, const std::string& ID,
                     std::vector<tStoredTestEntry>& Tests) {
    std::vector<std::string> files;
    Comms.GetListOfMatchingTestData(FamilyName, ID, files);
    std::vector<uint8_t> blob(MaxTestDataBlobSize);
    for (const std::string& file : files) {
        tTestDataRecord test;
        std::memset(&test, 0, sizeof test);
        int blobSize = 0;
        // Only the data block's length tells the measurement apart: the test is read whole.
        if (!Comms.GetTestData(FamilyName, ID, file, test, blob.data(), int(blob.size()), blobSize))
            return false;
        const tMeasurementForm form = MeasurementFormOfBlock(size_t(blobSize));
        tStoredTestEntry entry;
        entry.Test = file;
        entry.Measurement = MeasurementFormKey(form);
        entry.ExportAs = form == tMeasurementForm::Transient || form == tMeasurementForm::TransientAdvance
                             ? "--dta"
                         : form == tMeasurementForm::DP || form == tMeasurementForm::DPAdvance ? "--dpg"
                                                                                               : "";
        entry.Ear = test.flags & 1 ? "right" : "left";
        entry.Date = JsonDateTime(PicTimeStampText(test.DateAndTimeOfTest));
        Tests.push_back(entry);
    }
    return Comms.FIsVelCommsOK;
}
