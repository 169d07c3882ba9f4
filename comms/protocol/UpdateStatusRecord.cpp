#include "UpdateStatusRecord.h"

#include <cstring>

#include "BrammUtils.h"
#include "ReversedHex.h"
#include "VersionText.h"

namespace {
constexpr size_t PcbIdBytes = 6, PcbIdDigits = 12;
constexpr size_t StatusByte = 6, VersionBytes = 7, PicByte = 11, SoftwareTypeByte = 12;

bool IsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}
}  // namespace

tCustomUserData_Readable DecodeUpdateStatusRecord(const uint8_t* Image) {
    tCustomUserData_Readable r;
    // The id was packed last digit first: byte 5 holds digits 2 and 1, byte 0 digits 12 and 11.
    r.PCBID_Str = ReversedHex(Image, PcbIdBytes);
    r.UpdateStatus = Image[StatusByte];
    for (size_t k = 0; k < 4; ++k) {
        if (k) r.TopLevelVersion_Str += '.';
        r.TopLevelVersion_Str += std::to_string(Image[VersionBytes + k]);
    }
    r.PicThatFailed = Image[PicByte];
    r.SoftwareType = Image[SoftwareTypeByte];
    return r;
}

bool EncodeUpdateStatusRecord(const tCustomUserData_Readable& R, uint8_t* Image, size_t Length) {
    if (Length < UpdateStatusRecordSize || R.PCBID_Str.size() != PcbIdDigits) return false;
    for (char c : R.PCBID_Str)
        if (!IsHexDigit(c)) return false;
    int version[4];
    for (int k = 0; k < 4; ++k) {
        const auto field = VersionField(R.TopLevelVersion_Str, k + 1);
        if (!field) return false;
        version[k] = *field;
    }

    std::memset(Image, 0, Length);
    const std::string& id = R.PCBID_Str;
    for (size_t k = 0; k < PcbIdBytes; ++k) {
        // Digits counted from 1 at the left: byte k = digit (12 - 2k) * 16 + digit (11 - 2k).
        const char high = id[PcbIdDigits - 1 - 2 * k], low = id[PcbIdDigits - 2 - 2 * k];
        Image[k] = uint8_t(HexDigitValue(high) << 4 | HexDigitValue(low));
    }
    Image[StatusByte] = R.UpdateStatus;
    for (size_t k = 0; k < 4; ++k) Image[VersionBytes + k] = uint8_t(version[k]);  // the low 8 bits
    Image[PicByte] = R.PicThatFailed;
    Image[SoftwareTypeByte] = R.SoftwareType;
    return true;
}
