/*
 * Checks the firmware images built into the program, all driven by the Images table. Each image
 * must be found by its update-step name in any letter case. Its text must be well-formed Intel HEX
 * with CR LF lines and a device line last. It must load through tHexFile with valid ID,
 * configuration and a program that fills the whole flash. It must then program the simulated
 * instrument and be reported back with its own version. Adding a row to Images puts a new image
 * through all four checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "BrammUtils.h"
#include "EmbeddedFirmware.h"
#include "HexFileClass.h"
#include "support/PicImages.h"
#include "support/SimFixture.h"

namespace {

// One row per embedded image. FlashWords is the program size in 16-bit words, half the flash's
// bytes, so 128 KB gives 65536. Config holds the 14 configuration bytes that both the loaded file
// and the programmed target must hold.
struct tImageCase {
    const char* Name;  // as the update step asks for it
    tWhichCPU Cpu;
    const char* Device;
    const char* Version;
    int FlashWords;
    std::array<uint8_t, 14> Config;
    // A null pointer here makes both tests skip their project-version checks.
    const char* ProjectVersion;  // main firmware only
};

// The PIC18F8722's configuration with LVP on and nothing protected.
constexpr std::array<uint8_t, 14> Pic18F8722Config{0xFF, 0x07, 0x1F, 0x1F, 0xF3, 0x83, 0x85,
                                                   0xFF, 0xFF, 0xC0, 0xFF, 0xE0, 0xFF, 0x40};

// Flash sizes: PIC18F8722 128 KB, PIC18F4620 64 KB, PIC18F4321 8 KB.
const tImageCase Images[] = {
    {"MainPic", MainPic, "PIC18F8722", "2.6.0.0", 65536, Pic18F8722Config, "2.6.0.0"},
    {"KeypadPic", KeypadPic, "PIC18F4321", "5.0.0.11", 4096, Pic18F4321Config, nullptr},
    {"DatabasePic30320", DatabasePic, "PIC18F4620", "3.0.3.20", 32768, Pic18F4620Config, nullptr},
    {"DatabasePic31034", DatabasePic, "PIC18F4620", "3.1.0.34", 32768, Pic18F4620Config, nullptr},
    {"DatabasePic30050", DatabasePic, "PIC18F4620", "3.0.0.50", 32768, Pic18F4620Config, nullptr},
};

// Each char goes through unsigned char before toupper, because a negative char passed to toupper
// is undefined behaviour.
std::string Upper(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return S;
}

// Builds the all-lower spelling used by the case-insensitive lookup check.
std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return S;
}

// An unknown name gives empty text rather than an exception; the first test separately proves
// every listed name is found.
std::string ImageText(const char* Name) {
    const auto text = FindEmbeddedFirmware(Name);
    return text ? std::string(*text) : std::string();
}

// Lines of Intel HEX text; false when a line does not end in CR LF.
bool SplitCrLfLines(const std::string& Text, std::vector<std::string>& Lines) {
    // Walks from one LF to the next, cutting off the CR and LF. For example, ":00\r\n;X\r\n" gives
    // ":00" and ";X". Text whose last piece has no LF returns false, and empty text returns true
    // with no lines. Lines may already be partly filled when false comes back.
    size_t start = 0;
    while (start < Text.size()) {
        const size_t lf = Text.find('\n', start);
        // The lf == start check rejects a bare LF and also keeps Text[lf - 1] from reading before
        // the line.
        if (lf == std::string::npos || lf == start || Text[lf - 1] != '\r') return false;
        Lines.push_back(Text.substr(start, lf - 1 - start));
        start = lf + 1;
    }
    return true;
}

}  // namespace

// A lookup in another case must return the very same storage (same data pointer), not an equal
// copy. The unknown names show that matching is exact apart from case: a prefix, an extension, a
// family name without version, an unlisted part or a trailing space all fail.
TEST(EmbeddedFirmware, EveryImageIsFoundByNameInAnyCase) {
    for (const auto& image : Images) {
        const auto asked = FindEmbeddedFirmware(image.Name);
        ASSERT_TRUE(asked.has_value()) << image.Name;
        EXPECT_FALSE(asked->empty());
        for (const std::string& name : {Upper(image.Name), Lower(image.Name)}) {
            const auto found = FindEmbeddedFirmware(name);
            ASSERT_TRUE(found.has_value()) << name;
            EXPECT_EQ(found->data(), asked->data()) << name;
        }
    }
    for (const char* unknown : {"", "MainPi", "MainPic.hex", "DatabasePic", "GraphicsPic", "MAINPIC "})
        EXPECT_FALSE(FindEmbeddedFirmware(unknown).has_value()) << '"' << unknown << '"';
}

TEST(EmbeddedFirmware, ImagesAreIntelHexWithCorrectChecksumsAndTheDeviceLineLast) {
    for (const auto& image : Images) {
        SCOPED_TRACE(image.Name);
        std::vector<std::string> lines;
        ASSERT_TRUE(SplitCrLfLines(ImageText(image.Name), lines)) << "every line ends in CR LF";
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), ":020000040000FA");  // the upper address is set before the first data
        // The end record is second to last. The device line after it is not a record, so the loop
        // below stops one line short with i + 1 < size.
        EXPECT_EQ(lines[lines.size() - 2], ":00000001FF");
        EXPECT_EQ(lines.back(), std::string(";") + image.Device);
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            ASSERT_EQ(line[0], ':') << "line " << i + 1;
            // A record is ':' followed by pairs of hex digits, so its length is odd. The fixed
            // part is 11 characters: ':' plus count, address, type and checksum (1 + 2 + 4 + 2 +
            // 2), then two digits per data byte. For example, ":00000001FF" has count 0 and length
            // 11.
            ASSERT_EQ(line.size() % 2, 1u) << "line " << i + 1;
            const unsigned count = HexPairToByte(line.substr(1, 2));
            ASSERT_EQ(line.size(), 11 + 2 * count) << "line " << i + 1;
            unsigned sum = 0;
            // Every byte after ':', the checksum included, must sum to zero modulo 256. For
            // ":00000001FF", 0x01 + 0xFF = 0x100, whose low byte is 0.
            for (size_t k = 1; k < line.size(); k += 2) sum += HexPairToByte(line.substr(k, 2));
            ASSERT_EQ(sum & 0xFF, 0u) << "checksum of line " << i + 1;
        }
    }
}

TEST(EmbeddedFirmware, EachImageLoadsPassesVettingAndFillsItsFlash) {
    tTempDir dir;
    for (const auto& image : Images) {
        SCOPED_TRACE(image.Name);
        // Saved as the update step saves it: the name as asked, ".HEX", the bytes unchanged.
        const std::string path = dir.Write(std::string(image.Name) + ".HEX", ImageText(image.Name));
        tHexFile hex;
        hex.LoadFromFile(path);

        // Both flags depend on the configuration bytes, so they are checked alongside
        // IsValidConfiguration below.
        EXPECT_TRUE(hex.IsLVPenabled());
        EXPECT_TRUE(hex.IsCodeWriteEnabled());
        // Only the first ten characters are compared, so anything after the part name on the
        // device line does not matter.
        EXPECT_EQ(hex.TargetDevice().substr(0, 10), image.Device);
        EXPECT_TRUE(hex.IsValidProgram());
        EXPECT_TRUE(hex.IsValidID());
        EXPECT_TRUE(hex.IsValidConfiguration());
        EXPECT_EQ(hex.VersionNumber(), image.Version);
        EXPECT_EQ(hex.Pic18Cfg.Config, image.Config);
        if (image.ProjectVersion) {
            EXPECT_EQ(hex.ProjectVersionNumber(), image.ProjectVersion);
            EXPECT_EQ(hex.HexData[0x11E / 2], 0x0602);  // bytes 0x11E, 0x11F: 2, 6
            EXPECT_EQ(hex.HexData[0x120 / 2], 0x0000);  // bytes 0x120, 0x121: 0, 0
        }

        // The whole flash is program: no word left erased, and no word equal to the next, so
        // a skipped row or a word that slid by one address cannot verify.
        ASSERT_EQ(hex.TopAddress(), image.FlashWords - 1);
        // NumWordsRead counts words, so 8 ID bytes add 4 and 14 configuration bytes add 7. For the
        // main image the total is 65536 + 11 = 65547.
        EXPECT_EQ(hex.NumWordsRead, image.FlashWords + 4 + 7);  // program, 8 ID bytes, 14 configuration bytes
        for (int i = 0; i < image.FlashWords; ++i) {
            ASSERT_NE(hex.HexData[size_t(i)], 0xFFFF) << "word " << i;
            if (i > 0) {
                ASSERT_NE(hex.HexData[size_t(i)], hex.HexData[size_t(i - 1)]) << "word " << i;
            }
        }
    }
}

// Runs on the simulated instrument. ReportedVersion fetches all eight version strings in one query
// and turns the one at Index into four bytes.
class EmbeddedFirmwareOnTheInstrument : public tSimulatedVeltraTest {
  protected:
    std::array<uint8_t, 4> ReportedVersion(int Index) {
        std::string v[8];
        Comms->GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        return VersionBytes(v[Index]);
    }

    static std::array<uint8_t, 4> VersionBytes(const std::string& Text) {
        std::array<uint8_t, 4> n{};
        for (int i = 0; i < 4; ++i) n[size_t(i)] = uint8_t(std::stoi(ExtractField(Text, i + 1, '.')));
        return n;
    }
};

// Index of each processor's version in the all-versions reply.
static int VersionIndex(tWhichCPU Cpu) {
    // Main is at slot 1, keypad at 7, and every other CPU at 4. These slots must match the order
    // GetAllVersions fills its eight outputs.
    return Cpu == MainPic ? 1 : Cpu == KeypadPic ? 7 : 4;
}

TEST_F(EmbeddedFirmwareOnTheInstrument, EachImageProgramsVerifiesAndIsReportedWithItsVersion) {
    const std::array<uint8_t, 4> older{1, 2, 3, 4};
    for (const auto& image : Images) {
        SCOPED_TRACE(image.Name);
        // Older firmware first, so the new version can only come from the image.
        tSimPicMemory* memory = nullptr;
        switch (image.Cpu) {
            case MainPic:
                memory = &Veltra->MainPicMemory;
                break;
            case DatabasePic:
                memory = &Veltra->DatabasePicMemory;
                break;
            default:
                memory = &Veltra->KeypadPicMemory;
                break;
        }
        // The main PIC is seeded through SeedMainPic along with a second version, {2, 5, 0, 0},
        // which differs from the image's project version 2.6.0.0. The other PICs have their memory
        // seeded and then call RefreshVersions.
        if (image.Cpu == MainPic) {
            Veltra->SeedMainPic(older, {2, 5, 0, 0});
        } else {
            memory->SeedVersion(older);
            Veltra->RefreshVersions();
        }
        // Proves the seed took before programming, so a later match cannot be a leftover from an
        // earlier loop pass.
        ASSERT_EQ(ReportedVersion(VersionIndex(image.Cpu)), older);

        const std::string path = Dir.Write(std::string(image.Name) + ".HEX", ImageText(image.Name));
        switch (image.Cpu) {
            case MainPic:
                Comms->FMainPicHexFilePath = path;
                break;
            case DatabasePic:
                Comms->FDatabasePicHexFilePath = path;
                break;
            default:
                Comms->FKeypadPicHexFilePath = path;
                break;
        }
        // The CPU is selected after its path field is set and before LoadHexFile.
        Comms->SetWhichCPU(image.Cpu);
        ASSERT_TRUE(Comms->LoadHexFile());
        // The keypad is reached through the main PIC over the command link; the others over channel A.
        if (image.Cpu == KeypadPic) {
            ASSERT_TRUE(Comms->OpenUSBDataPort());
        } else {
            Comms->CloseUSBConnection();
        }
        ASSERT_TRUE(Comms->ProgramDevice(false, false));
        Comms->CloseUSBConnection();
        // Versions are read only after the connection is closed and all PICs are reset.
        Comms->ResetAllPics();

        EXPECT_EQ(ReportedVersion(VersionIndex(image.Cpu)), VersionBytes(image.Version));
        if (image.ProjectVersion) {
            EXPECT_EQ(Comms->GetTopLevelVersion(), image.ProjectVersion);
        }
        // Flash stores bytes, two per word, low byte first: word i is Flash[2i] | Flash[2i+1] <<
        // 8. Each word is compared against what the loaded file holds.
        ASSERT_EQ(memory->Flash.size(), size_t(2 * image.FlashWords));
        for (int i = 0; i < image.FlashWords; ++i) {
            const uint16_t stored =
                uint16_t(memory->Flash[size_t(2 * i)] | memory->Flash[size_t(2 * i + 1)] << 8);
            ASSERT_EQ(stored, Comms->HexFile->HexData[size_t(i)]) << "word " << i;
        }
        EXPECT_EQ(memory->Config, image.Config);
    }
}
