// How the main PIC programs the keypad and dosimeter PICs for the host: command codes, block
// sizes, timeouts, the names of the waits and the log texts of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TRNCommsUnit.h"

struct tMaskedConfigWord {
    size_t Word;
    uint16_t Mask;
};

struct tSubPicProtocol {
    const char* ProcessorName;  // "Programming ..." line
    const char* LinkName;       // in "ProgramMemory(...)" and the other command lines
    const char* EraseLinePrefix;
    // The main PIC's command bytes for this PIC.
    uint8_t EraseCommand;
    uint8_t ProgramCommand;
    uint8_t ReadCommand;
    uint8_t ConfigCommand;
    uint8_t ReadConfigCommand;
    uint8_t ResetCommand;
    int TimeoutSecs;
    int EraseAcks;  // the main PIC acknowledges each erased row
    int ProgramBlocks;
    int ProgramBlockBytes;
    int ProgramProgressStep;
    int ReadBlocks;
    int ReadBlockBytes;
    int ReadProgressStep;
    int ConfigBytesSent;
    int ConfigWordsCompared;                 // the leading words compared whole
    tMaskedConfigWord MaskedConfigWords[3];  // words after those, compared only under a mask (mask 0: none)
    bool FlushBeforeRead;
    bool LogWordsToCompare;
    const char* EraseAckName;
    const char* EraseEndAckName;
    std::string (*ProgramBlockAckName)(int Block);
    const char* ProgramEndAckName;
    std::string (*ReadBlockName)(int Block);
    const char* ReadEndAckName;
    const char* ConfigAckName;
    const char* ReadConfigName;
    const char* ResetAckName;
    std::string (*ConfigDetailPrefix)(int Word);
};

extern const tSubPicProtocol DosimeterProtocol;
extern const tSubPicProtocol KeypadProtocol;

// Whether the configuration block read back from a sub-PIC matches the one written: the leading
// words whole, the masked words only in the bits the part implements (its other bits read back as
// the part pleases). Mismatch is the first differing leading word, -1 when they all agree.
bool SubPicConfigMatches(const tSubPicProtocol& P, const uint16_t* Written, const uint16_t* Read,
                         int& Mismatch);

// The lines that tell of a failed configuration compare, word by word; the programming path logs
// them and the verify path adds them to its report.
std::vector<std::string> SubPicConfigFailureLines(const tSubPicProtocol& P, int Mismatch,
                                                  const uint16_t* Written, const uint16_t* Read);
