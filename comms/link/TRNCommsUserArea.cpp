// The update-status record in the user area of the instrument's FT2232 EEPROM, read and written
// through channel B's handle; every write is read back and compared before it counts.
#include <algorithm>
#include <cstring>

#include "ChannelBFrame.h"
#include "D2XXUnit.h"
#include "TRNCommsUnit.h"

bool tTRNComms::ReadUSBEepromUserArea(tCustomUserData_Readable& cusUserData) {
    // The write below reads back through here inside its own frame: this frame finds the channel
    // open and leaves it to the write.
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;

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
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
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
    DebugOutput("Error in comparing FTDI User Area data! PCBID = " + Given.PCBID_Str +
                    ", Read PCBID = " + read.PCBID_Str + ", Status = " + std::to_string(Given.UpdateStatus) +
                    ", Read Status = " + std::to_string(read.UpdateStatus) + ", Project Version = " +
                    Given.TopLevelVersion_Str + ". Read Project Version = " + read.TopLevelVersion_Str +
                    ", Pic  = " + std::to_string(Given.PicThatFailed) +
                    ". Read Pic = " + std::to_string(read.PicThatFailed),
                true);
    return false;
}
