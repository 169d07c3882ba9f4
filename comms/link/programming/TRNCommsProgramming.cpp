// Choosing the processor to program, loading its image, and the pieces the programming and
// verification paths share.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "BrammUtils.h"
#include "TRNCommsText.h"
#include "TRNCommsUnit.h"

namespace {

// The instrument's processors: their port A lines, PIC type and image path.
struct tProcessorRow {
    // The first three values are passed in this order as the first three arguments of
    // SetPicControlPins, with 0 as the fourth.
    tWhichCPU Cpu;
    uint16_t MclrMask, PgmMask, OtherOutputs;
    tPicType Type;
    const char* LogName;
    // A pointer to a member of tTRNComms, read through this->* in LoadHexFile. Each processor's
    // image path is therefore whatever that member holds when the image is loaded.
    std::string tTRNComms::*ImagePath;
};
const tProcessorRow Processors[] = {
    {MainPic, 0x0008, 0x0010, 0x08F8, PIC18f8722, "MainPic", &tTRNComms::FMainPicHexFilePath},
    {GraphicsPic, 0x0800, 0x0020, 0x08F8, PIC18f8722, "GraphicsPic", &tTRNComms::FGraphicsPicHexFilePath},
    {DatabasePic, 0x0080, 0x0040, 0x08F8, PIC18f4620, "DatabasePic", &tTRNComms::FDatabasePicHexFilePath},
    {DosimeterPic, 0x0800, 0x0080, 0x08F8, PIC18f2420, "DosimeterPic", &tTRNComms::FDosimeterPicHexFilePath},
    {Dsp, 0x0808, 0x0000, 0x0808, PIC18f2420, "DSP", &tTRNComms::FDspHexFilePath},
    {KeypadPic, 0x0800, 0x0080, 0x08F8, PIC18f4321, "KeypadPic", &tTRNComms::FKeypadPicHexFilePath},
};

// A linear scan of Processors. A CPU that has no row gives nullptr, and each caller handles that
// itself: ProcessorName returns "NoPic", SetWhichCPU leaves the pins alone and LoadHexFile uses an
// empty path.
const tProcessorRow* RowOf(tWhichCPU Cpu) {
    for (const auto& row : Processors)
        if (row.Cpu == Cpu) return &row;
    return nullptr;
}

// LoadHexFile passes DspImageBytes - 1 as LastIndex, so the last byte index the DSP converter may
// write is 131071.
constexpr int DspImageBytes = 131072;

// An empty path is refused before the filesystem is touched. The error_code overload makes a
// missing or unreadable path return false instead of throwing.
bool IsFile(const std::string& Path) {
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

}  // namespace

// SPI-link progress goes to the same progress event as every other path. The sender pointer is
// ignored.
void tTRNComms::HandleSPIProgress(void*, int32_t NumWords) {
    Progress(NumWords);
}

void tTRNComms::HandleSPIStatus(void*, const std::string& Text) {
    Status(Text);
}

// Does nothing when no handler is assigned, so Progress and Status can be called before any event
// is wired up.
void tTRNComms::Progress(int NumWords) {
    if (FOnTRNCommsProgressEvent) FOnTRNCommsProgressEvent(this, NumWords);
}

void tTRNComms::Status(const std::string& Text) {
    if (FOnTRNCommsStatusEvent) FOnTRNCommsStatusEvent(this, Text);
}

const char* tTRNComms::ProcessorName() const {
    const tProcessorRow* row = RowOf(FWhichCPU);
    return row ? row->LogName : "NoPic";
}

// The CPU is stored even when it has no row. In that case the pin masks and PIC type keep their
// previous settings.
void tTRNComms::SetWhichCPU(tWhichCPU Value) {
    FWhichCPU = Value;
    const tProcessorRow* row = RowOf(Value);
    if (!row) return;
    USBSPIcomms->SetPicControlPins(row->MclrMask, row->PgmMask, row->OtherOutputs, 0);
    USBSPIcomms->SetPicType(row->Type);
    DebugOutput(std::string("SetWhichCPU=") + row->LogName, false);
}

// The LVP and code-write flags are cleared first, so a missing file or a DSP image never keeps the
// flags of the previous image. FSizeOfCurrentHexFile and FHexFileDevice are not reset when the
// file is missing.
bool tTRNComms::LoadHexFile() {
    FIsLVPenabled = false;
    FIsCodeWriteEnabled = false;
    const tProcessorRow* row = RowOf(FWhichCPU);
    const std::string path = row ? this->*(row->ImagePath) : std::string();
    DebugOutput("LoadHexFile=" + path, false);
    if (!IsFile(path)) {
        FHexFileVersion = "no file";
        return false;
    }
    // For the DSP, HexFile is not touched. The converted byte count becomes the image size, and
    // the version text from the file's comment line becomes the file version.
    if (FWhichCPU == Dsp) {
        std::vector<uint8_t> image(DspImageBytes);
        std::string version;
        int size = 0;
        // Throws runtime_error for an image larger than 131072 bytes. The exception leaves
        // LoadHexFile uncaught.
        ConvertDSPHexToBin(path, image, version, size, DspImageBytes - 1);
        FSizeOfCurrentHexFile = size;
        FHexFileVersion = version;
        return true;
    }
    HexFile->LoadFromFile(path);
    FSizeOfCurrentHexFile = HexFile->TopAddress();
    FHexFileVersion = HexFile->VersionNumber();
    FIsLVPenabled = HexFile->IsLVPenabled();
    FIsCodeWriteEnabled = HexFile->IsCodeWriteEnabled();
    FHexFileDevice = HexFile->TargetDevice();
    // Upper-cases the device name byte by byte. The cast to unsigned char keeps toupper defined
    // for bytes above 0x7F.
    for (auto& c : FHexFileDevice) c = char(std::toupper(static_cast<unsigned char>(c)));
    return true;
}

// Reads lines of hex byte pairs separated by single characters. A line of n characters holds
// (n+1)/3 pairs: "12 AB CD" has 8 characters, so it gives 3 bytes, taken from offsets 0, 3 and 6.
void tTRNComms::ConvertDSPHexToBin(const std::string& Path, std::vector<uint8_t>& Data, std::string& Version,
                                   int& Size, int LastIndex) {
    Version.clear();
    Size = 0;
    if (!IsFile(Path)) return;
    std::ifstream in(Path);
    std::string line;
    while (std::getline(in, line)) {
        // Dropping a trailing CR makes a CRLF file read the same as an LF file.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Any line containing "; Version" sets the version to its text after the first 11
        // characters, trimmed. A later such line overwrites an earlier one, and a line of 11
        // characters or fewer gives an empty version.
        if (line.find("; Version") != std::string::npos) {
            Version = TrimText(line.size() > 11 ? std::string_view(line).substr(11) : std::string_view());
            continue;
        }
        if (!line.empty() && line[0] == ';') continue;
        if (line.size() < 2) continue;
        const size_t bytes = (line.size() + 1) / 3;
        for (size_t i = 0; i < bytes; ++i) {
            // The bound is checked before each write. On the throw, the bytes already written stay
            // in Data and Size counts them.
            if (Size > LastIndex || size_t(Size) >= Data.size())
                throw std::runtime_error("The DSP firmware exceeds the array size (" +
                                         std::to_string(LastIndex) + "bytes)");
            Data[size_t(Size++)] = uint8_t(HexPairToByte(std::string_view(line).substr(3 * i, 2)));
        }
    }
}

// FirstMismatch counts from 1: arrays first differing at index 4 give 5. It is -1 when all words
// agree, and a Count of 0 returns true.
bool tTRNComms::CompareWords(const uint16_t* Expected, const uint16_t* Actual, int& FirstMismatch,
                             int Count) {
    FirstMismatch = -1;
    for (int i = 1; i <= Count; ++i) {
        if (Expected[i - 1] != Actual[i - 1]) {
            FirstMismatch = i;
            return false;
        }
    }
    return true;
}

// Words 0 to 7 are the eight ID values. Words 8 to 14 pack the 14 configuration bytes in pairs,
// low byte first, so word 8 is Config[0] | Config[1] << 8. Word 15 stays 0.
std::array<uint16_t, 16> tTRNComms::ConfigurationBlock() const {
    std::array<uint16_t, 16> block{};
    const auto& cfg = HexFile->Pic18Cfg;
    for (size_t i = 0; i < 8; ++i) block[i] = cfg.ID[i];
    for (size_t k = 0; k < 7; ++k) block[8 + k] = uint16_t(cfg.Config[2 * k] | (cfg.Config[2 * k + 1] << 8));
    return block;
}

// Mismatch counts from 1, as CompareWords gives it, and both headline lines show that word number.
// The Expecting/Read line appears only for a positive Mismatch. A null Report sends the lines to
// the debug output alone.
void tTRNComms::LogVerifyFailure(int Mismatch, const uint16_t* Expected, const uint16_t* Actual,
                                 std::string* Report) {
    auto line = [&](const std::string& text) {
        DebugOutput(text, true);
        if (Report) *Report += text + "\r\n";
    };
    line("Program memory verified FAILED @ " + std::to_string(Mismatch) + " byte");
    line("Verify Error! @ word number: " + std::to_string(Mismatch));
    if (Mismatch > 0)
        line("Expecting: " + Hex4(Expected[Mismatch - 1]) + ", Read: " + Hex4(Actual[Mismatch - 1]));
}

// Word addresses count from 1, so address 1 reads HexData[0] and address 0 yields 0 without
// touching the data.
uint16_t tTRNComms::GetWordFromHexFile(uint16_t addr) const {
    return addr == 0 ? 0 : HexFile->HexData[size_t(addr - 1)];  // addr counts from 1
}

// Byte addresses count from 0, with the low byte at the even address: address 5 is the high byte
// of HexData[2].
uint8_t tTRNComms::GetByteFromHexFile(uint16_t addr) const {
    const uint16_t word = HexFile->HexData[addr / 2];
    return (addr % 2) ? uint8_t(word >> 8) : uint8_t(word);
}
