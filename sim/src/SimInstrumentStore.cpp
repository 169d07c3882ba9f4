#include "SimInstrumentStore.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "VersionText.h"

namespace fs = std::filesystem;

namespace {

// Each file is replaced whole or not at all: the state is saved while the utility works on the
// instrument, and a utility killed in the middle of a save must not leave a file cut short.
bool ReplaceFile(const fs::path& Path, const std::string& Bytes) {
    fs::path temporary = Path;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(Bytes.data(), std::streamsize(Bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temporary, Path, ec);
    return !ec;
}

bool WriteBytes(const fs::path& Path, const std::vector<uint8_t>& Bytes) {
    return ReplaceFile(Path, std::string(Bytes.begin(), Bytes.end()));
}

bool ReadBytes(const fs::path& Path, std::vector<uint8_t>& Bytes, size_t Expected) {
    std::ifstream in(Path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    if (data.size() != Expected) return false;
    Bytes = std::move(data);
    return true;
}

// A memory as one file: flash, then the eight ID bytes, then the fourteen configuration bytes,
// then 1 when its program was written to its end (0 when it was cut off). The last byte travels
// with the memory it describes, so that no save can pair a program with another one's state.
// Files saved before it was kept have no such byte; the state file tells then.
std::vector<uint8_t> MemoryImage(const tSimPicMemory& M) {
    std::vector<uint8_t> bytes(M.Flash);
    bytes.insert(bytes.end(), M.Id.begin(), M.Id.end());
    bytes.insert(bytes.end(), M.Config.begin(), M.Config.end());
    bytes.push_back(M.ProgramComplete ? 1 : 0);
    return bytes;
}

size_t MemoryImageSize(const tSimPicMemory& M) {
    return M.Flash.size() + M.Id.size() + M.Config.size();
}

// False when the file is of neither size; Complete is set only when the file says.
bool TakeMemoryImage(tSimPicMemory& M, const std::vector<uint8_t>& Bytes, std::optional<bool>& Complete) {
    const size_t size = MemoryImageSize(M);
    if (Bytes.size() != size && Bytes.size() != size + 1) return false;
    std::copy_n(Bytes.begin(), M.Flash.size(), M.Flash.begin());
    std::copy_n(Bytes.begin() + long(M.Flash.size()), M.Id.size(), M.Id.begin());
    std::copy_n(Bytes.begin() + long(M.Flash.size() + M.Id.size()), M.Config.size(), M.Config.begin());
    if (Bytes.size() == size + 1) Complete = Bytes[size] != 0;
    return true;
}

bool ReadBytesOfEitherSize(const fs::path& Path, std::vector<uint8_t>& Bytes, size_t Size) {
    return ReadBytes(Path, Bytes, Size) || ReadBytes(Path, Bytes, Size + 1);
}

struct tStoredMemory {
    const char* FileName;
    tSimPicMemory tSimulatedInstrument::*Memory;
};
constexpr tStoredMemory StoredMemories[] = {
    {"mainpic.bin", &tSimulatedInstrument::MainPicMemory},
    {"graphicspic.bin", &tSimulatedInstrument::GraphicsPicMemory},
    {"databasepic.bin", &tSimulatedInstrument::DatabasePicMemory},
    {"keypadpic.bin", &tSimulatedInstrument::KeypadPicMemory},
    {"dosimeterpic.bin", &tSimulatedInstrument::DosimeterPicMemory},
};
constexpr const char* EepromFile = "eeprom.bin";
constexpr const char* DatabaseEepromFile = "database_eeprom.bin";
constexpr const char* DatabaseFramFile = "database_fram.bin";
// Only the flash pages that are not erased, each as its page number (two bytes, low first) and
// its 528 bytes: a database of a few patients takes a few kilobytes, not 8 MB.
constexpr const char* DatabaseFlashFile = "database_flash.bin";
constexpr size_t StoredPageSize = 2 + FlashPageSize;

std::vector<uint8_t> FlashPagesImage(const tSimDatabase& D) {
    std::vector<uint8_t> bytes;
    bytes.reserve(D.Flash.size() * StoredPageSize);
    for (const auto& [page, content] : D.Flash) {
        bytes.push_back(uint8_t(page));
        bytes.push_back(uint8_t(page >> 8));
        bytes.insert(bytes.end(), std::begin(content.Bytes), std::end(content.Bytes));
    }
    return bytes;
}

// The stored tests, each as its patient's family name and ID (a length byte before each), its
// 51-byte record, its data block's length (two bytes, low first) and the block. Tests are kept
// beside the flash image, not in it, as the simulated database keeps them.
constexpr const char* DatabaseTestsFile = "database_tests.bin";

std::vector<uint8_t> TestsImage(const tSimDatabase& D) {
    std::vector<uint8_t> bytes;
    for (const auto& [key, tests] : D.Tests) {
        const size_t newline = key.find('\n');
        for (const auto& test : tests) {
            for (const std::string& text : {key.substr(0, newline), key.substr(newline + 1)}) {
                bytes.push_back(uint8_t(text.size()));
                bytes.insert(bytes.end(), text.begin(), text.end());
            }
            const auto* record = reinterpret_cast<const uint8_t*>(&test.Record);
            bytes.insert(bytes.end(), record, record + sizeof test.Record);
            bytes.push_back(uint8_t(test.Blob.size()));
            bytes.push_back(uint8_t(test.Blob.size() >> 8));
            bytes.insert(bytes.end(), test.Blob.begin(), test.Blob.end());
        }
    }
    return bytes;
}

// Reads the bytes in order; a read past their end fails.
struct tByteReader {
    const std::vector<uint8_t>& Bytes;
    size_t At = 0;
    bool Take(size_t Count, const uint8_t*& From) {
        if (Bytes.size() - At < Count) return false;
        From = Bytes.data() + At;
        At += Count;
        return true;
    }
};

// False when the bytes end inside a test.
bool TakeTestsImage(const std::vector<uint8_t>& Bytes,
                    std::map<std::string, std::vector<tSimDatabase::tSimTest>>& Tests) {
    tByteReader reader{Bytes};
    while (reader.At < Bytes.size()) {
        std::string texts[2];
        for (std::string& text : texts) {
            const uint8_t *length, *chars;
            if (!reader.Take(1, length) || !reader.Take(*length, chars)) return false;
            text.assign(chars, chars + *length);
        }
        tSimDatabase::tSimTest test;
        const uint8_t *record, *length, *blob;
        if (!reader.Take(sizeof test.Record, record) || !reader.Take(2, length) ||
            !reader.Take(size_t(length[0] | length[1] << 8), blob))
            return false;
        std::memcpy(&test.Record, record, sizeof test.Record);
        test.Blob.assign(blob, Bytes.data() + reader.At);
        Tests[texts[0] + "\n" + texts[1]].push_back(std::move(test));
    }
    return true;
}

// The whole database or none of it: a damaged set of files leaves the instrument's database as it was.
bool LoadDatabase(tSimDatabase& D, const fs::path& Folder) {
    std::vector<uint8_t> eeprom, fram, pages;
    if (!ReadBytes(Folder / DatabaseEepromFile, eeprom, D.Eeprom.size()) ||
        !ReadBytes(Folder / DatabaseFramFile, fram, D.Fram.size()))
        return false;
    std::error_code ec;
    const auto size = fs::file_size(Folder / DatabaseFlashFile, ec);
    if (ec || size % StoredPageSize != 0 || !ReadBytes(Folder / DatabaseFlashFile, pages, size_t(size)))
        return false;
    std::map<uint16_t, tflashpagebuf> flash;
    for (size_t at = 0; at < pages.size(); at += StoredPageSize) {
        const uint16_t page = uint16_t(pages[at] | pages[at + 1] << 8);
        if (page >= FlashPageCount) return false;
        std::copy_n(pages.begin() + long(at + 2), FlashPageSize, flash[page].Bytes);
    }
    // A folder kept before tests were stored has no tests file: its database holds no tests.
    std::map<std::string, std::vector<tSimDatabase::tSimTest>> tests;
    if (fs::exists(Folder / DatabaseTestsFile, ec)) {
        const auto testsSize = fs::file_size(Folder / DatabaseTestsFile, ec);
        std::vector<uint8_t> testBytes;
        if (ec || !ReadBytes(Folder / DatabaseTestsFile, testBytes, size_t(testsSize)) ||
            !TakeTestsImage(testBytes, tests))
            return false;
    }
    std::copy(eeprom.begin(), eeprom.end(), D.Eeprom.begin());
    D.Fram = std::move(fram);
    D.Flash = std::move(flash);
    D.Tests = std::move(tests);
    return true;
}
constexpr const char* StateFile = "state.txt";

std::string VersionText(const std::array<uint8_t, 4>& V) {
    return std::to_string(V[0]) + "." + std::to_string(V[1]) + "." + std::to_string(V[2]) + "." +
           std::to_string(V[3]);
}

// A version this store wrote; anything else is a damaged state file, which the loader survives.
std::array<uint8_t, 4> ParseVersion(const std::string& Text) {
    std::array<uint8_t, 4> v{};
    for (int i = 0; i < 4; ++i) {
        const auto field = VersionField(Text, i + 1);
        if (!field) throw std::invalid_argument("version \"" + Text + "\" in the state file");
        v[i] = uint8_t(*field);
    }
    return v;
}

}  // namespace

bool SaveInstrument(const tSimulatedInstrument& I, const std::string& Folder) {
    std::error_code ec;
    fs::create_directories(Folder, ec);
    bool ok = WriteBytes(fs::path(Folder) / EepromFile, I.Eeprom.Bytes);
    for (const auto& m : StoredMemories)
        ok = WriteBytes(fs::path(Folder) / m.FileName, MemoryImage(I.*(m.Memory))) && ok;
    ok = WriteBytes(fs::path(Folder) / DatabaseEepromFile,
                    {I.Database.Eeprom.begin(), I.Database.Eeprom.end()}) &&
         ok;
    ok = WriteBytes(fs::path(Folder) / DatabaseFramFile, I.Database.Fram) && ok;
    ok = WriteBytes(fs::path(Folder) / DatabaseFlashFile, FlashPagesImage(I.Database)) && ok;
    ok = WriteBytes(fs::path(Folder) / DatabaseTestsFile, TestsImage(I.Database)) && ok;
    std::ostringstream state;
    const auto& s = I.MainPic.State;
    state << "powered=" << (I.PoweredOn() ? 1 : 0) << "\n"
          << "program_state=" << int(s.ProgramState) << "\n"
          << "gsn=" << s.Gsn << "\n"
          << "sign_on=" << s.SignOn << "\n"
          << "graphics_fram=" << VersionText(s.Versions.GraphicsFram) << "\n"
          << "dsp=" << VersionText(s.Versions.Dsp) << "\n"
          << "cut_off=";
    // The PICs whose programming was cut off, by their memory files.
    for (const auto& m : StoredMemories)
        if (!(I.*(m.Memory)).ProgramComplete) state << m.FileName << ",";
    state << "\n"
          << "pcb_id=";
    for (uint8_t b : s.PcbId) state << int(b) << ",";
    state << "\n";
    return ReplaceFile(fs::path(Folder) / StateFile, state.str()) && ok;
}

bool LoadInstrument(tSimulatedInstrument& I, const std::string& Folder) {
    std::vector<uint8_t> eeprom;
    if (!ReadBytes(fs::path(Folder) / EepromFile, eeprom, I.Eeprom.Bytes.size())) return false;
    I.Eeprom.Bytes = eeprom;
    std::map<std::string, std::optional<bool>> complete;
    for (const auto& m : StoredMemories) {
        tSimPicMemory& memory = I.*(m.Memory);
        std::vector<uint8_t> bytes;
        if (ReadBytesOfEitherSize(fs::path(Folder) / m.FileName, bytes, MemoryImageSize(memory)))
            (void)TakeMemoryImage(memory, bytes, complete[m.FileName]);
    }
    (void)LoadDatabase(I.Database, Folder);
    std::ifstream in(fs::path(Folder) / StateFile);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto& s = I.MainPic.State;
    try {
        if (values.count("program_state")) s.ProgramState = uint8_t(std::stoi(values["program_state"]));
        if (values.count("gsn")) s.Gsn = values["gsn"];
        if (values.count("sign_on") && values["sign_on"].size() == 7) s.SignOn = values["sign_on"];
        if (values.count("graphics_fram")) s.Versions.GraphicsFram = ParseVersion(values["graphics_fram"]);
        if (values.count("dsp")) s.Versions.Dsp = ParseVersion(values["dsp"]);
        if (values.count("pcb_id")) {
            std::istringstream bytes(values["pcb_id"]);
            std::string b;
            for (size_t k = 0; k < 6 && std::getline(bytes, b, ','); ++k) s.PcbId[k] = uint8_t(std::stoi(b));
        }
        if (values.count("powered") && values["powered"] == "0") I.PowerOff();
        for (const auto& m : StoredMemories)
            (I.*(m.Memory)).ProgramComplete =
                complete[m.FileName].value_or(values["cut_off"].find(m.FileName) == std::string::npos);
    } catch (const std::exception&) {
        // a damaged state file keeps the defaults of what it could not give
    }
    I.RefreshVersions();
    return true;
}
