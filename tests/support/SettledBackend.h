// The base of the small in-process drivers that tests and fuzzers write: every setting the D2XX
// layer makes (baud rate, data characteristics, timeouts, latency, bit mode, reset, cycle) takes,
// and closing does nothing. A driver derived from it writes only the listing, the traffic and the
// EEPROM it models.
#pragma once

#include "D2XXBackend.h"

class tSettledBackend : public tD2XXBackend {
  public:
    FT_STATUS Close(FT_HANDLE) override { return FT_OK; }
    FT_STATUS SetBaudRate(FT_HANDLE, ULONG) override { return FT_OK; }
    FT_STATUS SetDataCharacteristics(FT_HANDLE, UCHAR, UCHAR, UCHAR) override { return FT_OK; }
    FT_STATUS SetTimeouts(FT_HANDLE, ULONG, ULONG) override { return FT_OK; }
    FT_STATUS SetLatencyTimer(FT_HANDLE, UCHAR) override { return FT_OK; }
    FT_STATUS SetBitMode(FT_HANDLE, UCHAR, UCHAR) override { return FT_OK; }
    FT_STATUS ResetPort(FT_HANDLE) override { return FT_OK; }
    FT_STATUS CyclePort(FT_HANDLE) override { return FT_OK; }
};
