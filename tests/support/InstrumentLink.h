// A link to the first instrument a driver lists, and what its identity queries read, in one value,
// so that two drivers' readings of the same instrument can be compared whole.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "TRNCommsUnit.h"

// The link to the instrument whose channels the driver lists first (A at 0, B at 1), logging into
// LogFile; a broken link shows in the failure values, not in a message.
inline std::unique_ptr<tTRNComms> OpenFirstInstrumentLink(const std::filesystem::path& LogFile,
                                                          const std::string& Name) {
    auto comms = std::make_unique<tTRNComms>();
    comms->SetDebugLogFilename(LogFile);
    comms->SetDebugLogToFile(true);
    comms->FDeviceName = Name;
    comms->FDevicePortAIndex = 0;
    comms->FDevicePortBIndex = 1;
    comms->FIndicateCommsNotOK = false;
    return comms;
}

struct tIdentity {
    bool SignOn = false;
    std::string PcbId, Gsn, Versions[8];
    bool operator==(const tIdentity&) const = default;
};

// Runs the sign-on, PCB id, GSN and version queries on an opened link and closes it.
inline tIdentity ReadIdentity(std::unique_ptr<tTRNComms> Comms) {
    tIdentity id;
    id.SignOn = Comms->GetSignonMessage();
    id.PcbId = Comms->GetPCBID();
    id.Gsn = Comms->GetGSN();
    auto& v = id.Versions;
    Comms->GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    Comms->CloseUSBConnection();
    return id;
}
