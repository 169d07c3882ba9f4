/*
 * Builds, reads and edits a byte image of an FT2232-style configuration EEPROM: fixed header
 * fields, three USB string descriptors located through pointer byte pairs, a user area after the
 * serial string, and a checksum in the last word. Decode checks the checksum and turns the header
 * and strings into tFtdiEepromSettings. Encode writes settings back; when the strings are
 * unchanged it leaves the strings and user area in place, and otherwise it lays the strings out
 * afresh and restores the user area after them. Each change to Bytes is followed by a checksum
 * update, because Decode, and UserAreaSize through it, reject an image whose last word does not
 * match.
 */
#include "FtdiEepromImage.h"

#include <algorithm>

namespace {

// Byte offsets of the FT2232 EEPROM header.
enum : size_t {
    ChannelAConfig = 0x00,  // bits 0-2 interface type, 0x08 VCP driver, 0x10 high current
    ChannelBConfig = 0x01,
    VendorIdLow = 0x02,
    ProductIdLow = 0x04,
    ReleaseLow = 0x06,
    ConfigAttributes = 0x08,  // 0x80 always, 0x40 self powered, 0x20 remote wakeup
    MaxPower = 0x09,          // in units of 2 mA
    ChipConfig = 0x0A,        // 0x04 pull-down in suspend, 0x08 use serial number, 0x10 use USB version
    USBVersionLow = 0x0C,
    ManufacturerPointer = 0x0E,  // string offset (0x80 set) then descriptor length in bytes
    DescriptionPointer = 0x10,
    SerialPointer = 0x12,
    ChipType = 0x14,
};

constexpr uint8_t TypeMask = 0x07, VcpBit = 0x08, HighCurrentBit = 0x10;
constexpr uint8_t AttributesBase = 0x80, SelfPoweredBit = 0x40, RemoteWakeupBit = 0x20;
constexpr uint8_t PullDownBit = 0x04, SerialNumberBit = 0x08, USBVersionBit = 0x10;
constexpr uint8_t StringDescriptorType = 0x03;
// Part types stored at ChipType; Encode keeps a larger part's type and otherwise sets one from the
// image size.
constexpr uint8_t Chip93C46 = 0x46, Chip93C56 = 0x56, Chip93C66 = 0x66;
// The user-area size rule of FTDI's driver: what 48 words leave after the four strings' characters.
constexpr size_t UserAreaWordBudget = 48;
// The two-character manufacturer id that prefixes generated serial numbers.
constexpr size_t ManufacturerIdLength = 2;

// Stores little-endian: 0x1234 at offset 4 puts 0x34 in byte 4 and 0x12 in byte 5.
void PutWord(std::vector<uint8_t>& Bytes, size_t Offset, uint16_t Value) {
    Bytes[Offset] = uint8_t(Value);
    Bytes[Offset + 1] = uint8_t(Value >> 8);
}

// The type keeps only its low three bits: type 1 with VCP and without high current gives 0x09.
uint8_t ChannelConfig(uint8_t Type, bool Vcp, bool HighCurrent) {
    return uint8_t((Type & TypeMask) | (Vcp ? VcpBit : 0) | (HighCurrent ? HighCurrentBit : 0));
}

}  // namespace

// Seeds with 0xAAAA, then for every word except the last XORs it in and rotates left by one bit,
// so a leading zero word turns 0xAAAA into 0x5555. For a 128-byte image, words 0 to 62 are folded
// in and word 63 holds the result; a trailing odd byte is ignored.
uint16_t FtdiEepromChecksum(const std::vector<uint8_t>& Bytes) {
    uint16_t checksum = 0xAAAA;
    for (size_t i = 0; i + 1 < Bytes.size() / 2; ++i) {
        checksum ^= uint16_t(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
        checksum = uint16_t((checksum << 1) | (checksum >> 15));
    }
    return checksum;
}

// Images shorter than Size93C46 fail; otherwise the stored last word must equal the recomputed
// checksum.
bool tFtdiEepromImage::ChecksumValid() const {
    if (Bytes.size() < Size93C46) return false;
    return Word(Bytes.size() / 2 - 1) == FtdiEepromChecksum(Bytes);
}

// Writes into the last two bytes, which form the word that ChecksumValid compares.
void tFtdiEepromImage::UpdateChecksum() {
    PutWord(Bytes, Bytes.size() - 2, FtdiEepromChecksum(Bytes));
}

// A zero length means there is no string and succeeds with empty Text. Otherwise the descriptor
// must end before the checksum word and start with its own length and type 0x03. The low byte of
// each UTF-16 unit is kept, so a length of 8 yields three characters, and an odd length drops the
// incomplete last unit.
bool tFtdiEepromImage::ReadString(size_t PointerByte, std::string& Text) const {
    Text.clear();
    const size_t length = Bytes[PointerByte + 1];
    if (length == 0) return true;
    const size_t offset = Bytes[PointerByte] & OffsetMask();
    if (length < 2 || offset + length > Bytes.size() - 2) return false;
    if (Bytes[offset] != length || Bytes[offset + 1] != StringDescriptorType) return false;
    for (size_t i = offset + 2; i + 1 < offset + length; i += 2) Text.push_back(char(Bytes[i]));
    return true;
}

// Passing the checksum test also guarantees that the fixed header offsets lie inside Bytes. An
// all-0xFF body counts as unprogrammed. Header fields are written to S before the strings are
// checked, so a bad descriptor can return false with S partly filled. A MaxPower byte of 50 reads
// as 100 mA.
bool tFtdiEepromImage::Decode(tFtdiEepromSettings& S) const {
    if (!ChecksumValid()) return false;
    const bool blank = std::all_of(Bytes.begin(), Bytes.end() - 2, [](uint8_t b) { return b == 0xFF; });
    if (blank) return false;
    const uint8_t a = Bytes[ChannelAConfig], b = Bytes[ChannelBConfig];
    S.ChannelAType = a & TypeMask;
    S.AIsVCP = a & VcpBit;
    S.AIsHighCurrent = a & HighCurrentBit;
    S.ChannelBType = b & TypeMask;
    S.BIsVCP = b & VcpBit;
    S.BIsHighCurrent = b & HighCurrentBit;
    S.VendorId = Word(VendorIdLow / 2);
    S.ProductId = Word(ProductIdLow / 2);
    S.ReleaseNumber = Word(ReleaseLow / 2);
    S.SelfPowered = Bytes[ConfigAttributes] & SelfPoweredBit;
    S.RemoteWakeup = Bytes[ConfigAttributes] & RemoteWakeupBit;
    S.MaxPowerMa = uint16_t(Bytes[MaxPower] * 2);
    S.PullDownEnable = Bytes[ChipConfig] & PullDownBit;
    S.SerNumEnable = Bytes[ChipConfig] & SerialNumberBit;
    S.USBVersionEnable = Bytes[ChipConfig] & USBVersionBit;
    S.USBVersion = Word(USBVersionLow / 2);
    return ReadString(ManufacturerPointer, S.Manufacturer) && ReadString(DescriptionPointer, S.Description) &&
           ReadString(SerialPointer, S.SerialNumber);
}

// Returns the end of the furthest present string, never below FirstStringOffset and never into the
// checksum word.
size_t tFtdiEepromImage::StringsEnd() const {
    size_t end = FirstStringOffset;
    for (size_t pointer : {ManufacturerPointer, DescriptionPointer, SerialPointer}) {
        if (Bytes[pointer + 1] == 0) continue;
        end = std::max(end, (Bytes[pointer] & OffsetMask()) + Bytes[pointer + 1]);
    }
    return std::min(end, Bytes.size() - 2);
}

// The area starts directly after the serial descriptor: offset 0x20 with length 10 gives 0x2A.
// With no serial it starts after the furthest string. The clamp keeps the subtraction in
// UserAreaSize from going below zero.
size_t tFtdiEepromImage::UserAreaOffset() const {
    const size_t length = Bytes[SerialPointer + 1];
    if (length == 0) return StringsEnd();
    return std::min((Bytes[SerialPointer] & OffsetMask()) + length, Bytes.size() - 2);
}

// The serial's first two characters are counted a second time for the manufacturer id prefix.
// Manufacturer 4, description 10 and serial 8 characters give 24, so (48 - 24) * 2 = 48 bytes,
// then capped by the room left before the checksum. An image that does not decode has no user
// area.
size_t tFtdiEepromImage::UserAreaSize() const {
    tFtdiEepromSettings s;
    if (!Decode(s)) return 0;
    const size_t characters = s.Manufacturer.size() + std::min(ManufacturerIdLength, s.SerialNumber.size()) +
                              s.Description.size() + s.SerialNumber.size();
    const size_t byRule = characters >= UserAreaWordBudget ? 0 : (UserAreaWordBudget - characters) * 2;
    const size_t room = Bytes.size() - 2 - UserAreaOffset();  // never into the checksum word
    return std::min(byRule, room);
}

// Empty when the image does not decode, since the size is then 0.
std::vector<uint8_t> tFtdiEepromImage::UserArea() const {
    const size_t offset = UserAreaOffset();
    return std::vector<uint8_t>(Bytes.begin() + long(offset), Bytes.begin() + long(offset + UserAreaSize()));
}

// Shorter data overwrites only its own bytes at the start of the area and leaves the rest.
bool tFtdiEepromImage::WriteUserArea(const std::vector<uint8_t>& Data) {
    if (Data.size() > UserAreaSize()) return false;
    std::copy(Data.begin(), Data.end(), Bytes.begin() + long(UserAreaOffset()));
    UpdateChecksum();
    return true;
}

// Works on a copy, so a string that would exceed 0xFF bytes or reach the checksum word returns
// false with Bytes unchanged. A string of n characters takes 2 + 2n bytes, so at most 126
// characters fit.
bool tFtdiEepromImage::LayOutStrings(const tFtdiEepromSettings& S,
                                     const std::vector<uint8_t>& UserAreaContent) {
    // The chip's string pointers carry 0x80: on a 93C46 they wrap to 0x16, on the larger parts
    // the strings begin at 0x96.
    size_t at = (FirstStringOffset | AttributesBase) & OffsetMask();
    // An existing string placed below the default start moves the start down, so the new strings
    // reuse that space.
    for (size_t pointer : {ManufacturerPointer, DescriptionPointer, SerialPointer}) {
        if (Bytes[pointer + 1] != 0) at = std::min(at, Bytes[pointer] & OffsetMask());
    }
    std::vector<uint8_t> bytes = Bytes;
    // Zeroes everything from the start of the strings to the checksum word, clearing the old
    // strings and the old user area.
    std::fill(bytes.begin() + long(at), bytes.end() - 2, 0);
    const std::pair<size_t, const std::string*> strings[] = {{ManufacturerPointer, &S.Manufacturer},
                                                             {DescriptionPointer, &S.Description},
                                                             {SerialPointer, &S.SerialNumber}};
    for (const auto& [pointer, text] : strings) {
        const size_t length = 2 + 2 * text->size();
        if (length > 0xFF || at + length > bytes.size() - 2) return false;
        // The pointer byte carries the offset with 0x80 set, and the next byte the descriptor
        // length.
        bytes[pointer] = uint8_t(at | AttributesBase);
        bytes[pointer + 1] = uint8_t(length);
        bytes[at] = uint8_t(length);
        bytes[at + 1] = StringDescriptorType;
        for (size_t i = 0; i < text->size(); ++i) {
            bytes[at + 2 + 2 * i] = uint8_t((*text)[i]);
            bytes[at + 3 + 2 * i] = 0;
        }
        at += length;
    }
    Bytes = bytes;
    // The checksum must be valid before UserAreaSize runs, because it decodes the image. The saved
    // user area is then cut to the new size and the checksum recomputed.
    UpdateChecksum();
    const size_t keep = std::min(UserAreaContent.size(), UserAreaSize());
    std::copy(UserAreaContent.begin(), UserAreaContent.begin() + long(keep),
              Bytes.begin() + long(UserAreaOffset()));
    UpdateChecksum();
    return true;
}

// Decoding the old image first saves its user area and its strings for comparison. A zeroed or
// otherwise undecodable image starts with an empty user area and always gets a fresh string
// layout.
bool tFtdiEepromImage::Encode(const tFtdiEepromSettings& S) {
    if (Bytes.size() < Size93C46) return false;
    tFtdiEepromSettings old;
    const bool decoded = Decode(old);
    const std::vector<uint8_t> userArea = decoded ? UserArea() : std::vector<uint8_t>{};

    Bytes[ChannelAConfig] = ChannelConfig(S.ChannelAType, S.AIsVCP, S.AIsHighCurrent);
    Bytes[ChannelBConfig] = ChannelConfig(S.ChannelBType, S.BIsVCP, S.BIsHighCurrent);
    PutWord(Bytes, VendorIdLow, S.VendorId);
    PutWord(Bytes, ProductIdLow, S.ProductId);
    PutWord(Bytes, ReleaseLow, S.ReleaseNumber);
    Bytes[ConfigAttributes] = uint8_t(AttributesBase | (S.SelfPowered ? SelfPoweredBit : 0) |
                                      (S.RemoteWakeup ? RemoteWakeupBit : 0));
    // Stored in 2 mA units with a cap: 500 mA gives 250, and 600 mA gives 255.
    Bytes[MaxPower] = uint8_t(std::min<int>(S.MaxPowerMa / 2, 0xFF));
    Bytes[ChipConfig] =
        uint8_t((S.PullDownEnable ? PullDownBit : 0) | (S.SerNumEnable ? SerialNumberBit : 0) |
                (S.USBVersionEnable ? USBVersionBit : 0));
    PutWord(Bytes, USBVersionLow, S.USBVersion);
    // A larger part keeps its own type, which tells libftdi how much of it to write.
    if (Bytes.size() == Size93C46 || (Bytes[ChipType] != Chip93C56 && Bytes[ChipType] != Chip93C66))
        Bytes[ChipType] = Bytes.size() == Size93C46 ? Chip93C46 : Chip93C56;

    // Unchanged strings leave the descriptors and the user area as they are, so only the checksum
    // needs recomputing.
    const bool sameStrings = decoded && old.Manufacturer == S.Manufacturer &&
                             old.Description == S.Description && old.SerialNumber == S.SerialNumber;
    if (sameStrings) {
        UpdateChecksum();
        return true;
    }
    return LayOutStrings(S, userArea);
}

// Starts from an all-zero image of Size bytes, whose checksum never matches, so Encode lays out
// the strings from scratch; a Size below Size93C46 fails.
bool tFtdiEepromImage::Build(const tFtdiEepromSettings& Settings, tFtdiEepromImage& Image, size_t Size) {
    Image.Bytes.assign(Size, 0);
    return Image.Encode(Settings);
}
