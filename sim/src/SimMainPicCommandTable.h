// The rows of the simulated main PIC's command table: a command's code, the argument bytes the host
// sends after it, and what the firmware does with them. Adding a command is adding a row (identity
// and sub-PIC programming in SimMainPic.cpp, the services in SimMainPicServices.cpp); a code in no
// row and not the database PIC's is ignored, as the firmware ignores it.
#pragma once

#include <cstdint>
#include <vector>

#include "SimMainPic.h"

// A command being carried out: the PIC, its code and the argument bytes that came with it.
struct tSimMainPic::tCall {
    tSimMainPic& Pic;
    uint8_t Command;
    const std::vector<uint8_t>& Arguments;

    tSimDeviceData& Data() const { return Pic.State.Data; }
    const tSimVersions& Versions() const { return Pic.State.Versions; }
    void Answer(std::vector<uint8_t> Bytes) const { Pic.Answer(Command, std::move(Bytes)); }
    void Ack(std::vector<uint8_t> Bytes = {}) const {
        Bytes.push_back(AckByte);
        Pic.Answer(Command, std::move(Bytes));
    }
    // The firmware answers nothing at all to a request it cannot serve; the host times out.
    void Refuse(const char* /*Why*/) const {}
    uint16_t Word(size_t At) const { return uint16_t(Arguments[At] | Arguments[At + 1] << 8); }
};

struct tSimMainPic::tCommand {
    uint8_t Code;
    // The argument bytes, given those that came so far (some commands carry their own length).
    int (*Arguments)(const std::vector<uint8_t>& SoFar);
    void (*Run)(const tCall& Call);
    // A block transfer instead of arguments: Blocks blocks of BlockSize bytes, each acknowledged,
    // then one acknowledge for the end.
    size_t BlockSize = 0;
    int Blocks = 0;
};

// The argument count of a command that always takes N bytes.
template <int N>
int FixedArguments(const std::vector<uint8_t>&) {
    return N;
}
