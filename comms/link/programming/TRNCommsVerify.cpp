// Reading a PIC back without programming it: verification against the loaded image with a text
// report, the version from the ID locations and the type from the device id.
#include <cstdio>
#include <ctime>
#include <vector>

#include "ChannelBFrame.h"
#include "TRNCommsSubPic.h"
#include "TRNCommsText.h"
#include "TRNCommsUnit.h"

namespace {

// The read-back buffer is 65536 words, more than the 8192 words either sub-PIC sends.
constexpr size_t ReadBackWords = 65536;
// The SPI configuration compare covers words 0 to 14. Word 15, which ReadDeviceType treats as the
// device id, is never compared.
constexpr int ConfigWordsCompared = 15;

// Device ids (DEVID2:DEVID1 without the revision bits) of the parts the programmer knows.
struct tDeviceType {
    uint16_t Id;
    const char* Name;
};
// A part matches after the low five bits, the revision, are cleared from the read word.
constexpr tDeviceType DeviceTypes[] = {
    {0x1420, "PIC18f8722"},
    {0x0C00, "PIC18f4620"},
    {0x0A40, "PIC18f2420"},
};

}  // namespace

// Returns false without opening the port for a processor that isn't on SPI, or when initialising
// SPI mode fails. Otherwise the port is closed after the read, and the result depends only on
// whether every word arrived.
bool tTRNComms::ReadSPIConfiguration(const char* Line, std::array<uint16_t, 16>& Config) {
    if (!IsSPIProcessor() || !USBSPIcomms->InitUSBdeviceToSPImode("", int32_t(FDevicePortAIndex)))
        return false;
    DebugOutput("InitUSB to SPI mode", false);
    DebugOutput(Line, false);
    USBSPIcomms->ReadConfigurationData(Config);
    USBSPIcomms->ClosePort();
    DebugOutput("CloseUSB (SPI mode)", false);
    // Words the chip never sent are not a version or a device id.
    return USBSPIcomms->LastReadComplete();
}

std::string tTRNComms::ReadDeviceVersionString() {
    std::string result = "no CPU";
    std::array<uint16_t, 16> config{};
    const std::string line = std::string("ReadingDeviceVersion(") + ProcessorName() + ")-MPSSE";
    if (!ReadSPIConfiguration(line.c_str(), config)) return result;
    result = std::to_string(config[0]) + "." + std::to_string(config[2]) + "." + std::to_string(config[4]) +
             "." + std::to_string(config[6]);
    DebugOutput(std::string("ReadDeviceVersion(") + ProcessorName() + ")-MPSSE = " + result, false);
    return result;
}

std::string tTRNComms::ReadDeviceType() {
    std::array<uint16_t, 16> config{};
    if (!ReadSPIConfiguration("ReadDeviceType()", config)) return "";
    // 0x1423 masks to 0x1420 with revision 3, giving "PIC18f8722, rev=3". An unknown id comes back
    // in hex with its revision, and a failed read gives an empty string.
    const uint16_t d = config[15];
    const std::string rev = ", rev=" + std::to_string(d & 0x1F);
    for (const auto& type : DeviceTypes) {
        if ((d & 0xFFE0) == type.Id) {
            DebugOutput(std::string("DeviceType = ") + type.Name, false);
            return type.Name + rev;
        }
    }
    return Hex4(d) + rev;
}

// ErrorTxt is appended to, never cleared. A dead link, or any CPU other than an SPI part, the
// dosimeter or the keypad, returns false with nothing added.
bool tTRNComms::VerifyDevice(std::string& ErrorTxt) {
    if (!GetIsVelCommsOK()) return false;
    if (IsSPIProcessor()) return VerifySPIDevice(ErrorTxt);
    if (FWhichCPU == DosimeterPic) return VerifySubPic(DosimeterProtocol, ErrorTxt);
    if (FWhichCPU == KeypadPic) return VerifySubPic(KeypadProtocol, ErrorTxt);
    return false;
}

// If SPI mode can't be entered, nothing is reported. Past that point the port is closed on every
// path. Configuration is checked only after program memory matches. A hex file without a valid
// configuration ends with the program result alone and adds no line about it.
bool tTRNComms::VerifySPIDevice(std::string& Report) {
    auto report = [&](const std::string& text) { Report += text + "\r\n"; };
    auto both = [&](const std::string& text) {
        DebugOutput(text, false);
        report(text);
    };
    if (!USBSPIcomms->InitUSBdeviceToSPImode("", int32_t(FDevicePortAIndex))) return false;
    DebugOutput("InitUSB to SPI mode", false);
    DebugOutput("Verify firmware: " + HexFile->FileName(), false);
    const std::string name = std::string(ProcessorName()) + " Verification";
    DebugOutput(name, false);
    report(name + ": " + DateTimeText());
    const int32_t top = HexFile->TopAddress();
    DebugOutput(std::to_string(top) + " words", false);
    report("Number Of Words = " + std::to_string(top));

    std::vector<uint16_t> readBack(ReadBackWords, 0);
    USBSPIcomms->ReadProgramData(readBack, ImageWordsToVerify());
    DebugOutput("Comparing Hex Data", false);
    report("Comparing Hex Data...");
    int mismatch = -1;
    bool result = CompareWords(HexFile->HexData.data(), readBack.data(), mismatch, ImageWordsToVerify());
    if (result) {
        report("Program memory verified OK");
        if (HexFile->IsValidConfiguration()) {
            const auto block = ConfigurationBlock();
            // Zeroing first means words the configuration read does not fill compare as 0, not as
            // leftover program words.
            std::fill(readBack.begin(), readBack.end(), 0);
            USBSPIcomms->ReadConfigurationData(readBack);
            DebugOutput("Comparing Config Data", false);
            report("Comparing Config Data...");
            result = CompareWords(block.data(), readBack.data(), mismatch, ConfigWordsCompared);
            if (result)
                both("Config memory verified OK");
            else
                LogVerifyFailure(mismatch, block.data(), readBack.data(), &Report);
        }
    } else {
        LogVerifyFailure(mismatch, HexFile->HexData.data(), readBack.data(), &Report);
    }
    USBSPIcomms->ClosePort();
    DebugOutput("CloseUSB (SPI mode)", false);
    return result;
}

// Reads go through the main PIC inside a channel B frame opened without a health test. If the
// frame isn't ready, false is returned after the heading line has already been added to the
// report.
bool tTRNComms::VerifySubPic(const tSubPicProtocol& P, std::string& Report) {
    auto report = [&](const std::string& text) { Report += text + "\r\n"; };
    const bool keypad = &P == &KeypadProtocol;
    DebugOutput(keypad ? "Keypad Verification" : "DosimeterPic Verification", false);
    report(std::string(keypad ? "KeypadPic Verification: " : "DosimetePic Verification: ") + DateTimeText());
    tChannelBFrame frame(*this, tChannelBFrame::WithoutHealthTest);
    if (!frame.Ready) return false;

    DebugOutput("Reading " + std::to_string(P.ReadBlocks) + " rows", false);
    Status("Reading...");
    report("  Reading " + std::to_string(P.ReadBlocks) + " rows");
    DebugOutput(std::string("ReadProgramMemory(") + P.LinkName + ")", false);
    // The read command goes out before any block is awaited. The two PICs wait for each block with
    // different arguments and names.
    SendByte(P.ReadCommand);
    std::vector<uint16_t> readBack(ReadBackWords, 0);
    ReadSubPicBlocks(
        P, readBack,
        [&](int) {
            const bool arrived = keypad ? WaitForBytes(DWORD(P.ReadBlockBytes), 1, "", true)
                                        : WaitForBytes(DWORD(P.ReadBlockBytes), 2, "DosePicRead", false);
            if (!arrived) report("Timeout during reading");
            return arrived;
        },
        [&](int k) { return keypad ? (k / 2) * 16 : 32 * k; });
    // After a read timeout, the unread blocks stay zero and the compare still runs, so a mismatch
    // is reported too. A bad final acknowledge is only noted and never changes the result.
    bool result = false;
    if (FIsVelCommsOK) {
        const bool acked =
            keypad ? WaitForAckByte("KeyPadPicRead", true, 1) : WaitForAckByte("DosePicRead", false, 1);
        if (!acked) report("Ackbyte error after reading");
    }
    int mismatch = -1;
    result = CompareWords(HexFile->HexData.data(), readBack.data(), mismatch, ImageWordsToVerify());
    if (!result) {
        LogVerifyFailure(mismatch, HexFile->HexData.data(), readBack.data(), &Report);
    } else {
        report("Program memory verified OK");
        // An invalid configuration in the hex file is reported, but the result stays true from the
        // program compare.
        if (!HexFile->IsValidConfiguration()) {
            report("Hex file config not valid");
        } else {
            const auto block = ConfigurationBlock();
            std::array<uint16_t, 16> read{};
            SendByte(P.ReadConfigCommand);
            const bool arrived =
                keypad ? WaitForBytes(32, 1, "", true) : WaitForBytes(32, 1, "DosePicReadConfig", false);
            if (!arrived) {
                report("Timeout during reading config");
                result = false;
            } else {
                // The 32 bytes fill the 16 configuration words. As with the program read, a
                // missing acknowledge is only noted.
                ReadBytes(reinterpret_cast<uint8_t*>(read.data()), 32);
                if (!WaitForAckByte(P.ReadConfigName, keypad, 1))
                    report("Ackbyte error after reading config");
                // The per-PIC rules apply here, not the plain 15-word compare used for SPI parts.
                result = SubPicConfigMatches(P, block.data(), read.data(), mismatch);
                if (result) {
                    report("Config memory verified OK");
                } else {
                    for (const auto& line : SubPicConfigFailureLines(P, mismatch, block.data(), read.data()))
                        report(line);
                }
            }
        }
    }
    return result;
}
