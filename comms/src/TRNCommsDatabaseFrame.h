// The frame of every database operation: health test, data channel opened when closed and closed
// again on every way out, exceptions included.
#pragma once

#include "TRNCommsUnit.h"

// Opens the data channel for one database operation and closes it again on every way out when
// the operation opened it. The version query inside the EEPROM operations runs its own frame, so
// the channel's earlier state is kept here rather than in the object.
class tTRNComms::tDatabaseFrame {
  public:
    explicit tDatabaseFrame(tTRNComms& C) : Comms(C) {
        if (!Comms.BeginCommand()) return;
        Opened = !Comms.WasPortBOpen;
        Ready = true;
    }
    ~tDatabaseFrame() {
        if (Opened) Comms.CloseUSBPort();
    }
    tDatabaseFrame(const tDatabaseFrame&) = delete;
    tDatabaseFrame& operator=(const tDatabaseFrame&) = delete;
    bool Ready = false;

  private:
    tTRNComms& Comms;
    bool Opened = false;
};
