// Programming the chosen processor: the main, graphics and database PIC in-circuit over channel A,
// the keypad and dosimeter PIC through the main PIC's commands on channel B.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ChannelBFrame.h"
#include "CurrentErrorText.h"
#include "TRNCommsSubPic.h"
#include "TRNCommsText.h"
#include "TRNCommsUnit.h"

namespace {
// Size of the read-back buffer in 16-bit words, which also caps how many words are verified.
constexpr size_t ReadBackWords = 65536;
// Number of configuration words written and compared over SPI.
constexpr int ConfigWordsWritten = 15;

}  // namespace

int32_t tTRNComms::ImageWordsToVerify() const {
    // TopAddress is the index of the image's last word, and the write covers it; an image whose
    // top is 0 gets nothing written.
    const int32_t top = HexFile->TopAddress();
    // A top of 0x1FFF verifies 0x2000 words; a top of 70000 is capped at 65536.
    return top > 0 ? std::min<int32_t>(top + 1, int32_t(ReadBackWords)) : 0;
}

// Runs the health test first. SPI-programmed processors go through channel A, the dosimeter and
// keypad PICs through their channel B protocols, and any other CPU returns false.
bool tTRNComms::ProgramDevice(bool SkipVerify, bool IgnoreFlush) {
    if (!GetIsVelCommsOK()) return false;
    if (IsSPIProcessor()) return ProgramSPIDevice(SkipVerify);
    if (FWhichCPU == DosimeterPic) return ProgramSubPic(DosimeterProtocol, SkipVerify, IgnoreFlush);
    if (FWhichCPU == KeypadPic) return ProgramSubPic(KeypadProtocol, SkipVerify, IgnoreFlush);
    return false;
}

// Sequence on channel A: SPI mode, write the image up to its top, read it back and compare, then
// write and compare the configuration, then close the port. The catch turns any exception into a
// false result.
bool tTRNComms::ProgramSPIDevice(bool SkipVerify) {
    bool result = false;
    std::vector<uint16_t> readBack(ReadBackWords, 0);
    try {
        if (!USBSPIcomms->InitUSBdeviceToSPImode("", int32_t(FDevicePortAIndex))) return false;
        DebugOutput("InitUSB to SPI mode", false);
        DebugOutput("Program device: " + HexFile->FileName(), false);
        const int32_t top = HexFile->TopAddress();
        // The processor name and word count are logged only when an application directory is set.
        if (!FApplicationDirectory.empty()) {
            DebugOutput(std::string("Programming ") + ProcessorName(), true);
            DebugOutput(std::to_string(top) + " words", true);
        }
        USBSPIcomms->WriteProgramData(HexFile->HexData, top);
        int mismatch = -1;
        // With SkipVerify nothing is read back, and the image counts as written.
        if (SkipVerify) {
            result = true;
        } else {
            const int32_t words = ImageWordsToVerify();
            USBSPIcomms->ReadProgramData(readBack, words);
            DebugOutput("Comparing Hex Data", true);
            result = CompareWords(HexFile->HexData.data(), readBack.data(), mismatch, words);
        }
        if (!result) {
            LogVerifyFailure(mismatch, HexFile->HexData.data(), readBack.data());
        } else if (HexFile->IsValidConfiguration()) {
            const auto block = ConfigurationBlock();
            USBSPIcomms->WriteConfigurationData(block, ConfigWordsWritten);
            if (!SkipVerify) {
                // Clearing the buffer keeps image words left over from the read-back out of the
                // configuration compare.
                std::fill(readBack.begin(), readBack.end(), 0);
                USBSPIcomms->ReadConfigurationData(readBack);
                DebugOutput("Comparing Config Data", true);
                result = CompareWords(block.data(), readBack.data(), mismatch, ConfigWordsWritten);
                if (!result) LogVerifyFailure(mismatch, block.data(), readBack.data());
            }
        }
        USBSPIcomms->ClosePort();
        DebugOutput("CloseUSB (SPI mode)", false);
        Status("Complete!");
    } catch (...) {
        // The path ends without raising, but channel A is closed so that either channel can open
        // again, and the log says why it ended.
        DebugOutput("Programming ended by an error: " + CurrentErrorText(), true);
        USBSPIcomms->ClosePort();
    }
    return result;
}

// Erases first through BlankDevice, which chooses the protocol by FWhichCPU, then opens channel B
// without a health test. Block k is sent from byte (k-1) * ProgramBlockBytes, so with 64-byte
// blocks block 3 starts at byte 128. A missing block ack ends the sending.
bool tTRNComms::ProgramSubPic(const tSubPicProtocol& P, bool SkipVerify, bool IgnoreFlush) {
    bool result = false;
    Status("Erasing...");
    DebugOutput(std::string("Programming ") + P.ProcessorName, true);
    BlankDevice();
    Status("Programming...");

    tChannelBFrame frame(*this, tChannelBFrame::WithoutHealthTest);
    if (!frame.Ready) return false;
    const uint8_t* image = reinterpret_cast<const uint8_t*>(HexFile->HexData.data());
    const int32_t top = HexFile->TopAddress();

    DebugOutput(std::string("ProgramMemory(") + P.LinkName + ")", false);
    SendByte(P.ProgramCommand);
    DebugOutput("Programming " + std::to_string(P.ProgramBlocks) + " rows", true);
    for (int k = 1; k <= P.ProgramBlocks; ++k) {
        SendBytes(image + size_t(P.ProgramBlockBytes) * size_t(k - 1), DWORD(P.ProgramBlockBytes));
        if (!WaitForAckByte(P.ProgramBlockAckName(k), false, P.TimeoutSecs)) break;
        Progress(P.ProgramProgressStep * k);
    }

    std::vector<uint16_t> readBack(ReadBackWords, 0);
    // After the last block an end ack is needed before verifying; without it the result stays
    // false.
    if (FIsVelCommsOK && WaitForAckByte(P.ProgramEndAckName, false, P.TimeoutSecs)) {
        if (SkipVerify) {
            result = true;
        } else {
            Status("Reading...");
            DebugOutput("Reading " + std::to_string(P.ReadBlocks) + " rows", true);
            DebugOutput(std::string("ReadProgramMemory(") + P.LinkName + ")", false);
            // Pipes are flushed before the read only when the protocol asks for it and the caller
            // has not said to skip it.
            if (P.FlushBeforeRead && !IgnoreFlush) FlushUSBPipes();
            SendByte(P.ReadCommand);
            // ReadSubPicBlocks fills readBack block by block. It uses the first lambda to wait for
            // each block and the second to give the progress value for block k.
            ReadSubPicBlocks(
                P, readBack,
                [&](int k) {
                    return WaitForBytes(DWORD(P.ReadBlockBytes), P.TimeoutSecs, P.ReadBlockName(k), false);
                },
                [&](int k) { return P.ReadProgressStep * k; });
            if (FIsVelCommsOK && WaitForAckByte(P.ReadEndAckName, false, P.TimeoutSecs)) {
                if (P.LogWordsToCompare)
                    DebugOutput("Verifying, number of words to compare = " + std::to_string(top), false);
                int mismatch = -1;
                // The compare covers ImageWordsToVerify words, which is one more than the top
                // logged above, capped at 65536.
                result =
                    CompareWords(HexFile->HexData.data(), readBack.data(), mismatch, ImageWordsToVerify());
                if (result)
                    DebugOutput("Program memory verified OK", true);
                else
                    LogVerifyFailure(mismatch, HexFile->HexData.data(), readBack.data());
            }
        }
    }

    if (FIsVelCommsOK) {
        if (result) {
            // The result is cleared here, so success now needs a verified configuration. An
            // invalid configuration ends false on this path, unlike the SPI path.
            result = false;
            if (HexFile->IsValidConfiguration()) {
                const auto block = ConfigurationBlock();
                DebugOutput(std::string("ProgramConfigMemory(") + P.LinkName + ")", false);
                SendByte(P.ConfigCommand);
                SendBytes(reinterpret_cast<const uint8_t*>(block.data()), DWORD(P.ConfigBytesSent));
                if (WaitForAckByte(P.ConfigAckName, false, P.TimeoutSecs)) {
                    if (SkipVerify) {
                        result = true;
                    } else {
                        DebugOutput(std::string("ReadConfigMemory(") + P.LinkName + ")", false);
                        SendByte(P.ReadConfigCommand);
                        std::array<uint16_t, 16> read{};
                        (void)WaitForBytes(32, P.TimeoutSecs, P.ReadConfigName, false);
                        ReadBytes(reinterpret_cast<uint8_t*>(read.data()), 32);
                        (void)WaitForAckByte(P.ReadConfigName, false, P.TimeoutSecs);
                        int mismatch = -1;
                        result = SubPicConfigMatches(P, block.data(), read.data(), mismatch);
                        if (result) {
                            DebugOutput("Config memory verified OK", true);
                        } else {
                            for (const auto& line :
                                 SubPicConfigFailureLines(P, mismatch, block.data(), read.data()))
                                DebugOutput(line, true);
                        }
                    }
                }
            }
        }
        // The reset is sent whenever the link is still up, whether or not programming and
        // verifying succeeded.
        if (FIsVelCommsOK) {
            DebugOutput(std::string("ResetDevice(") + P.LinkName + ")", false);
            SendByte(P.ResetCommand);
            (void)WaitForAckByte(P.ResetAckName, false, P.TimeoutSecs);
        }
    }
    return result;
}

// The sub PICs are erased over channel B. SPI processors are bulk erased over channel A: 0x8000
// for the database PIC, 0x10000 for the others. Any other CPU is left alone.
void tTRNComms::BlankDevice() {
    if (!GetIsVelCommsOK()) return;
    if (FWhichCPU == DosimeterPic) return BlankSubPic(DosimeterProtocol);
    if (FWhichCPU == KeypadPic) return BlankSubPic(KeypadProtocol);
    if (!IsSPIProcessor()) return;
    if (!USBSPIcomms->InitUSBdeviceToSPImode("", int32_t(FDevicePortAIndex))) return;
    DebugOutput("InitUSB to SPI mode", false);
    DebugOutput(std::string("EraseMemory(") + ProcessorName() + ")", true);
    Status("Erasing...");
    FSizeOfCurrentHexFile = FWhichCPU == DatabasePic ? 0x8000 : 0x10000;
    USBSPIcomms->BulkErase(false, FSizeOfCurrentHexFile);
    USBSPIcomms->ClosePort();
    DebugOutput("CloseUSB (SPI mode)", false);
    Status("Complete!");
}

// One erase command, then EraseAcks acks. A missing ack does not stop the loop, and the final ack
// is awaited only while the link is up.
void tTRNComms::BlankSubPic(const tSubPicProtocol& P) {
    tChannelBFrame frame(*this, tChannelBFrame::WithoutHealthTest);
    if (!frame.Ready) return;
    DebugOutput(std::string("EraseMemory(") + P.LinkName + ")", false);
    DebugOutput(std::string(P.EraseLinePrefix) + std::to_string(P.EraseAcks) + " rows", true);
    SendByte(P.EraseCommand);
    for (int k = 1; k <= P.EraseAcks; ++k) {
        (void)WaitForAckByte(P.EraseAckName, true, P.TimeoutSecs);
        // Integer halving: k of 1, 2, 3 and 4 gives 0, 32, 32 and 64.
        Progress((k / 2) * 32);
    }
    if (FIsVelCommsOK) (void)WaitForAckByte(P.EraseEndAckName, true, P.TimeoutSecs);
}
