// The update-status record in the user area of the instrument's FT2232 EEPROM, read and written
// through channel B's handle; every write is read back and compared before it counts.
#include <algorithm>
#include <cstring>

#include "D2XXUnit.h"
#include "TRNCommsUnit.h"

namespace {
// Closes channel B on every way out, the broken-link error included, when the operation opened it.
class tChannelBOpenedHere {
public:
    tChannelBOpenedHere(tTRNComms& Comms, bool WasOpen, void (tTRNComms::*Close)()) : C(Comms), Was(WasOpen), F(Close) {}
    ~tChannelBOpenedHere() {
        if (!Was) (C.*F)();
    }

private:
    tTRNComms& C;
    bool Was;
    void (tTRNComms::*F)();
};
}  // namespace

bool tTRNComms::ReadUSBEepromUserArea(tCustomUserData_Readable& cusUserData) {
    if (!GetIsVelCommsOK()) return false;
    // A local flag: the write below reads back through here with the channel it opened.
    const bool wasOpen = PortBIsOpen;
    if (!PortBIsOpen) (void)OpenUSBDataPort();
    if (!PortBIsOpen) return false;
    const tChannelBOpenedHere closer(*this, wasOpen, &tTRNComms::CloseUSBPort);

    std::memset(USBUserAreaBuffer, 0, sizeof USBUserAreaBuffer);
    if (Read_USB_User_Area() != FT_OK) {
        FIsVelCommsOK = false;
        DebugOutput("Error in reading FTDI User Area data!", true);
        throw EUSBCommsTimeoutException(CommsStoppedMessage);
    }
    cusUserData = DecodeUpdateStatusRecord(USBUserAreaBuffer);
    return true;
}

bool tTRNComms::WriteUSBEepromUserArea(const tCustomUserData_Readable& cusUserData, bool ShowTheExcept) {
    if (!GetIsVelCommsOK()) return false;
    const bool wasOpen = PortBIsOpen;
    if (!PortBIsOpen) (void)OpenUSBDataPort();
    if (!PortBIsOpen) return false;
    const tChannelBOpenedHere closer(*this, wasOpen, &tTRNComms::CloseUSBPort);
    return WriteAndCompareUserArea(cusUserData, ShowTheExcept);
}

bool tTRNComms::WriteAndCompareUserArea(const tCustomUserData_Readable& Given, bool ShowTheExcept) {
    if (Query_USB_User_Area_Size() != FT_OK) return false;
    const size_t length = std::min<size_t>(USBUserAreaSize, USBUserAreaBufferSize);
    uint8_t image[USBUserAreaBufferSize];
    // A record that cannot be packed (an id that is not 12 hexadecimal digits, a version that is
    // not four numbers) is not written: the caller hears false, as for any write that fails.
    if (!EncodeUpdateStatusRecord(Given, image, length)) {
        DebugOutput("FTDI User Area data cannot be stored: PCBID = " + Given.PCBID_Str +
                        ", Project Version = " + Given.TopLevelVersion_Str,
                    true);
        return false;
    }
    std::memcpy(USBUserAreaBuffer, image, length);
    if (Write_USB_User_Area() != FT_OK) {
        FIsVelCommsOK = false;
        DebugOutput("Error in writing FTDI User Area data!", true);
        if (ShowTheExcept) throw EUSBCommsTimeoutException(CommsStoppedMessage);
        return false;
    }

    tCustomUserData_Readable read;
    if (!ReadUSBEepromUserArea(read)) {
        DebugOutput("Error in reading FTDI User Area after writing.", false);
        return false;
    }
    if (read == Given) return true;
    DebugOutput("Error in comparing FTDI User Area data! PCBID = " + Given.PCBID_Str + ", Read PCBID = " +
                    read.PCBID_Str + ", Status = " + std::to_string(Given.UpdateStatus) + ", Read Status = " +
                    std::to_string(read.UpdateStatus) + ", Project Version = " + Given.TopLevelVersion_Str +
                    ". Read Project Version = " + read.TopLevelVersion_Str + ", Pic  = " +
                    std::to_string(Given.PicThatFailed) + ". Read Pic = " + std::to_string(read.PicThatFailed),
                true);
    return false;
}
