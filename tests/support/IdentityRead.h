// What the identity queries read from an instrument, in one value, so that two drivers' readings of
// the same instrument can be compared whole.
#pragma once

#include <memory>
#include <string>

#include "TRNCommsUnit.h"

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
