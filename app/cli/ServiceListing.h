// What the service tool lists: where an instrument sits on USB, and a patient's stored tests with
// the measurement each holds (which says whether export takes it as --dta or --dpg).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JsonText.h"
#include "TRNCommsUnit.h"

// The USB bus and port path of a list entry's location id, as the drivers of this program form it
// (bus in the top byte, the port path as nibbles below it): bus 1, port "1.4" for 0x01001400.
// Port is empty when the id holds no port path (a driver that forms its ids another way).
struct tUsbPlace {
    unsigned Bus = 0;
    std::string Port;
};
tUsbPlace UsbPlaceOf(uint32_t Location);

struct tStoredTestEntry {
    std::string Test;         // the file name on the instrument
    std::string Measurement;  // "transient", "transient-advance", "dp", "dp-advance" or "unknown"
    std::string ExportAs;     // "--dta", "--dpg" or empty when no test file takes it
    std::string Ear;          // "left" or "right"
    std::string Date;         // ISO 8601; empty when the test has none
};

// Each of the patient's tests, read with its data block. False when the link failed.
[[nodiscard]] bool ListStoredTests(tTRNComms& Comms, const std::string& FamilyName, const std::string& ID,
                                   std::vector<tStoredTestEntry>& Tests);

// Whether a patient of exactly that family name and ID is on the instrument.
[[nodiscard]] bool PatientExists(tTRNComms& Comms, const std::string& FamilyName, const std::string& ID);
