/*
 * Describes how the main PIC programs and reads back the dosimeter and keypad PICs on the host's
 * behalf. Each is given as one table that pairs its command bytes with block counts, sizes,
 * progress steps and the names used for waits and log lines. The small name functions turn a block
 * or word number into those texts. The programming and verify paths both take a protocol table.
 * They share SubPicConfigMatches and SubPicConfigFailureLines for the configuration check, and
 * ReadSubPicBlocks for bringing program memory back, with each caller supplying its own wait and
 * progress rules.
 */
#include "TRNCommsSubPic.h"

#include <cstdio>

#include "MainPicCommands.h"
#include "TRNCommsText.h"

namespace {
// The dosimeter texts carry the page number; the keypad texts ignore it.
std::string DoseBlockAck(int k) {
    return "DosePicProgram: Page number  = " + std::to_string(k);
}
std::string DoseReadBlock(int k) {
    return "DosePicRead. Page Number = " + std::to_string(k);
}
std::string KeypadBlockAck(int) {
    return "KeypadPicProgram";
}
std::string KeypadReadBlock(int) {
    return "KeypadPicRead";
}
std::string DoseConfigDetail(int j) {
    return std::to_string(j);
}
// Labels word j with the address 0x200000 + j - 1: word 1 gives "0x200000" and word 15 gives
// "0x20000E".
std::string KeypadConfigDetail(int j) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", 0x200000 + j - 1);
    return text;
}
}  // namespace

// The dosimeter PIC18F2420: 16 KB written in 512 blocks of 32 bytes, read in 256 of 64; its
// configuration words 12 to 14 compared only where the part implements bits.
const tSubPicProtocol DosimeterProtocol{
    .ProcessorName = "DosimeterPic",
    .LinkName = "DosimeterPIC",
    .EraseLinePrefix = "Dosemeter Erasing ",
    .EraseCommand = CmdDoseErase,
    .ProgramCommand = CmdDoseProgram,
    .ReadCommand = CmdDoseRead,
    .ConfigCommand = CmdDoseProgramConfig,
    .ReadConfigCommand = CmdDoseReadConfig,
    .ResetCommand = CmdDoseReset,
    .TimeoutSecs = 20,
    .EraseAcks = 512,
    .ProgramBlocks = 512,
    .ProgramBlockBytes = 32,
    .ProgramProgressStep = 16,
    .ReadBlocks = 256,
    .ReadBlockBytes = 64,
    .ReadProgressStep = 32,
    .ConfigBytesSent = 30,
    .ConfigWordsCompared = 12,
    .MaskedConfigWords = {{12, 0xC003}, {13, 0xE003}, {14, 0x4003}},
    .FlushBeforeRead = false,
    .LogWordsToCompare = false,
    .EraseAckName = "DosePicErase",
    .EraseEndAckName = "DosePicErase_End",
    .ProgramBlockAckName = DoseBlockAck,
    .ProgramEndAckName = "DosePicProgram_End",
    .ReadBlockName = DoseReadBlock,
    .ReadEndAckName = "DoesPicRead",
    .ConfigAckName = "DosePicProgramConfig",
    .ReadConfigName = "DosePicReadConfig",
    .ResetAckName = "DosePicReset",
    .ConfigDetailPrefix = DoseConfigDetail,
};

// The keypad PIC18F4321: 8 KB in 128 blocks of 64 bytes both ways; configuration compared whole.
const tSubPicProtocol KeypadProtocol{
    .ProcessorName = "KeypadPic",
    .LinkName = "KeypadPIC",
    .EraseLinePrefix = "KeypadPic Erasing ",
    .EraseCommand = CmdKeypadErase,
    .ProgramCommand = CmdKeypadProgram,
    .ReadCommand = CmdKeypadRead,
    .ConfigCommand = CmdKeypadProgramConfig,
    .ReadConfigCommand = CmdKeypadReadConfig,
    .ResetCommand = CmdKeypadReset,
    .TimeoutSecs = 1,
    .EraseAcks = 256,
    .ProgramBlocks = 128,
    .ProgramBlockBytes = 64,
    .ProgramProgressStep = 64,
    .ReadBlocks = 128,
    .ReadBlockBytes = 64,
    .ReadProgressStep = 64,
    .ConfigBytesSent = 32,
    .ConfigWordsCompared = 15,
    .MaskedConfigWords = {},  // the whole block is compared; no word is compared under a mask
    .FlushBeforeRead = true,
    .LogWordsToCompare = true,
    .EraseAckName = "KeypadPicErase",
    .EraseEndAckName = "KeypadPicErase_End",
    .ProgramBlockAckName = KeypadBlockAck,
    .ProgramEndAckName = "KeyPadPicProgram",
    .ReadBlockName = KeypadReadBlock,
    .ReadEndAckName = "KeyPadPicRead",
    .ConfigAckName = "KeypadPicProgramConfig",
    .ReadConfigName = "KeypadPicReadConfig",
    .ResetAckName = "KeypadPicReset",
    .ConfigDetailPrefix = KeypadConfigDetail,
};

// Mismatch comes only from the leading compare, so a difference found only in a masked word
// returns false with Mismatch still -1. Masked word indexes count from 0. For the dosimeter, words
// 0 to 11 are compared whole, 12 to 14 under their masks, and word 15 not at all. Entries with
// mask 0, such as all of the keypad's, are skipped.
bool SubPicConfigMatches(const tSubPicProtocol& P, const uint16_t* Written, const uint16_t* Read,
                         int& Mismatch) {
    bool same = tTRNComms::CompareWords(Written, Read, Mismatch, P.ConfigWordsCompared);
    for (const auto& masked : P.MaskedConfigWords)
        if (masked.Mask)
            same = same && (Written[masked.Word] & masked.Mask) == (Read[masked.Word] & masked.Mask);
    return same;
}

std::vector<std::string> SubPicConfigFailureLines(const tSubPicProtocol& P, int Mismatch,
                                                  const uint16_t* Written, const uint16_t* Read) {
    // Every word the programmer writes is shown, compared or not, so that a reader sees the whole block.
    constexpr int ConfigWordsShown = 15;
    // Two headline lines come first, then one line per word from 1 to 15. The word number shown
    // can be -1 when only a masked word differed.
    std::vector<std::string> lines{"Config memory verified FAILED",
                                   "Verify Error! @ word number: " + std::to_string(Mismatch)};
    for (int j = 1; j <= ConfigWordsShown; ++j)
        lines.push_back(P.ConfigDetailPrefix(j) + ":  Expecting: " + Hex4(Written[size_t(j - 1)]) +
                        ", Read: " + Hex4(Read[size_t(j - 1)]));
    return lines;
}

// ReadBack is filled as raw bytes: block k, counting from 1, lands at byte ReadBlockBytes * (k -
// 1), so dosimeter block 3 starts at byte 128. Both protocols read 16384 bytes, which the buffer
// must hold. The first failed wait stops the loop silently, leaving later blocks as they were, and
// nothing returned tells the caller.
void tTRNComms::ReadSubPicBlocks(const tSubPicProtocol& P, std::vector<uint16_t>& ReadBack,
                                 const std::function<bool(int Block)>& AwaitBlock,
                                 const std::function<int(int Block)>& ProgressAt) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(ReadBack.data());
    for (int k = 1; k <= P.ReadBlocks; ++k) {
        if (!AwaitBlock(k)) return;
        ReadBytes(bytes + size_t(P.ReadBlockBytes) * size_t(k - 1), DWORD(P.ReadBlockBytes));
        Progress(ProgressAt(k));
    }
}
