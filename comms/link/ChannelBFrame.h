// The frame every operation on channel B runs in: the link's health tested, the channel opened
// when it was closed, and closed again however the operation is left, a raising wait included.
#pragma once

#include "TRNCommsUnit.h"

// The channel's state as found lives in the frame of the one operation, never in the object: an
// operation that calls another inside its frame (the top-level version inside GetAllVersions and
// the EEPROM transfers, the versions inside the test-record searches) keeps the channel it opened,
// and a wait that raises still closes what this operation opened. An operation that found the
// channel open leaves it open.
class tTRNComms::tChannelBFrame {
  public:
    // The sign-on and the pings ask the instrument even over a link already marked broken.
    enum tHealthTest : bool { WithoutHealthTest = false, WithHealthTest = true };

    explicit tChannelBFrame(tTRNComms& C, tHealthTest Test = WithHealthTest) : Comms(C) {
        if (Test == WithHealthTest && !Comms.GetIsVelCommsOK()) return;
        Healthy = true;
        if (!Comms.PortBIsOpen) {
            (void)Comms.OpenUSBDataPort();
            OpenedHere = Comms.PortBIsOpen;
        }
        Ready = Comms.PortBIsOpen;
    }

    // The ARM-based instrument's single channel is opened by its serial number, without a health
    // test (its link has no sign-on to test).
    enum tArmOpening { ArmBySerial };
    tChannelBFrame(tTRNComms& C, tArmOpening) : Comms(C) {
        Healthy = true;
        if (!Comms.PortBIsOpen) {
            (void)Comms.OpenUSBPortBySerial(Comms.FDeviceName);
            OpenedHere = Comms.PortBIsOpen;
        }
        Ready = Comms.PortBIsOpen;
    }
    ~tChannelBFrame() { Close(); }

    // Leaves the channel open after the operation, for one whose end hands the open link on.
    void KeepOpen() { OpenedHere = false; }
    tChannelBFrame(const tChannelBFrame&) = delete;
    tChannelBFrame& operator=(const tChannelBFrame&) = delete;

    // Closes now what this frame opened, for the operations whose last log line follows the close.
    void Close() {
        if (!OpenedHere) return;
        OpenedHere = false;
        Comms.CloseUSBPort();
    }

    bool Healthy = false;  // the health test passed, or was not asked for
    bool Ready = false;    // healthy, and the channel is open: the operation may go on

  private:
    tTRNComms& Comms;
    bool OpenedHere = false;
};
