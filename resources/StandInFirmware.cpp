// Writes the stand-in firmware images that the program carries while the maker's images are not
// at hand (see README.md beside this file). Each is Intel HEX text with CR LF line ends, in the
// form the maker's tools give the real ones: extended linear address and data records, the ID
// locations, the configuration bytes, the end record, then ';' and the device name.
//
// Usage: stand_in_firmware OUTPUT_FOLDER     (writes NAME.hex for every image below)
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// CONFIG1L..CONFIG7H as the programmer writes them after a bulk erase: low-voltage programming on
// (CONFIG4L bit 2) and no code, write or table-read protection (CONFIG5L, CONFIG6L and CONFIG7L
// set for every block the part has), so the update's vetting accepts the images.
constexpr std::array<uint8_t, 14> Pic18F8722Config{0xFF, 0x07, 0x1F, 0x1F, 0xF3, 0x83, 0x85,
                                                   0xFF, 0xFF, 0xC0, 0xFF, 0xE0, 0xFF, 0x40};
constexpr std::array<uint8_t, 14> Pic18F4620Config{0xFF, 0x07, 0x1F, 0x1F, 0xFF, 0x83, 0x85,
                                                   0xFF, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
constexpr std::array<uint8_t, 14> Pic18F4321Config{0xFF, 0x07, 0x1F, 0x1F, 0xFF, 0x83, 0x85,
                                                   0xFF, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40};

// The main firmware keeps the instrument's project version at these program bytes, one byte a field.
constexpr uint32_t ProjectVersionAddress = 0x11E;
constexpr std::array<uint8_t, 4> MainProjectVersion{2, 6, 0, 0};

struct tStandInImage {
    const char* Name;                // resource name; the file is Name + ".hex"
    const char* Device;              // the device line
    uint32_t ProgramBytes;           // program memory filled from address 0
    std::array<uint8_t, 4> Version;  // the firmware version, in the even ID bytes
    std::array<uint8_t, 14> Config;
    std::optional<std::array<uint8_t, 4>> ProjectVersion;
    uint32_t Seed;  // so that no two images hold the same words
};

// Versions the update accepts as current once installed: the keypad at 5.0.0.11, a main firmware
// whose project version is not 2.5.0.0, database firmware that stage 5 does not replace again.
// Each image fills its part's whole flash so that programming one is the full amount of work.
const tStandInImage StandInImages[] = {
    {"MAINPIC", "PIC18F8722", 128 * 1024, {2, 6, 0, 0}, Pic18F8722Config, MainProjectVersion, 0x4D41},
    {"KEYPADPIC", "PIC18F4321", 8 * 1024, {5, 0, 0, 11}, Pic18F4321Config, std::nullopt, 0x4B45},
    {"DATABASEPIC30320", "PIC18F4620", 64 * 1024, {3, 0, 3, 20}, Pic18F4620Config, std::nullopt, 0x3032},
    {"DATABASEPIC31034", "PIC18F4620", 64 * 1024, {3, 1, 0, 34}, Pic18F4620Config, std::nullopt, 0x3134},
    {"DATABASEPIC30050", "PIC18F4620", 64 * 1024, {3, 0, 0, 50}, Pic18F4620Config, std::nullopt, 0x3050},
};

// MPLAB writes sixteen data bytes to a record.
constexpr size_t BytesPerRecord = 16;

class tHexWriter {
  public:
    // Data at a 32-bit byte address, with an extended linear address record wherever the upper
    // half of the address changes (and before the first data record).
    void Data(uint32_t Address, const uint8_t* Bytes, size_t Count) {
        for (size_t at = 0; at < Count; at += BytesPerRecord) {
            const uint32_t address = Address + uint32_t(at);
            if (!Upper || *Upper != address >> 16) {
                Upper = uint16_t(address >> 16);
                const uint8_t upper[2] = {uint8_t(*Upper >> 8), uint8_t(*Upper)};
                Record(0x04, 0, upper, 2);
            }
            const size_t n = std::min(BytesPerRecord, Count - at);
            Record(0x00, uint16_t(address), Bytes + at, n);
        }
    }

    std::string Finish(const char* Device) {
        Record(0x01, 0, nullptr, 0);
        return Text + ";" + Device + "\r\n";
    }

  private:
    void Record(uint8_t Type, uint16_t Address, const uint8_t* Bytes, size_t Count) {
        char pair[3];
        unsigned sum = 0;
        auto put = [&](uint8_t b) {
            std::snprintf(pair, sizeof pair, "%02X", b);
            Text += pair;
            sum += b;
        };
        Text += ':';
        put(uint8_t(Count));
        put(uint8_t(Address >> 8));
        put(uint8_t(Address));
        put(Type);
        for (size_t i = 0; i < Count; ++i) put(Bytes[i]);
        put(uint8_t(0x100 - (sum & 0xFF)));
        Text += "\r\n";
    }

    std::string Text;
    std::optional<uint16_t> Upper;
};

// Pseudo-random program words. None reads as erased flash (0xFFFF) and no word equals its
// neighbour, so a row the programmer skipped, a dropped word or a word that slid by one address
// all show when the part is read back.
std::vector<uint8_t> ProgramMemory(const tStandInImage& Image) {
    std::vector<uint8_t> bytes(Image.ProgramBytes);
    uint32_t state = Image.Seed * 0x9E3779B9u | 1;
    uint16_t previous = 0xFFFF;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        state ^= state << 13;  // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        uint16_t word = uint16_t(state >> 8);
        while (word == 0xFFFF || word == previous) word = uint16_t(word * 5 + 1);
        bytes[i] = uint8_t(word);
        bytes[i + 1] = uint8_t(word >> 8);
        previous = word;
    }
    if (Image.ProjectVersion)
        for (size_t i = 0; i < 4; ++i) bytes[ProjectVersionAddress + i] = (*Image.ProjectVersion)[i];
    return bytes;
}

std::string ImageText(const tStandInImage& Image) {
    tHexWriter hex;
    const std::vector<uint8_t> program = ProgramMemory(Image);
    hex.Data(0, program.data(), program.size());
    const auto& v = Image.Version;
    const uint8_t id[8] = {v[0], 0, v[1], 0, v[2], 0, v[3], 0};
    hex.Data(0x200000, id, sizeof id);
    hex.Data(0x300000, Image.Config.data(), Image.Config.size());
    return hex.Finish(Image.Device);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    for (const auto& image : StandInImages) {
        const std::string path = std::string(argv[1]) + "/" + image.Name + ".hex";
        std::ofstream out(path, std::ios::binary);
        out << ImageText(image);
        if (!out.flush()) {
            std::fprintf(stderr, "stand_in_firmware: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
