// A deliberate variation of the programmer's real byte stream: what the host writes to channel A is
// cut into whole MPSSE commands (FTDI AN_108), each handed to the test to change or drop, and what
// is left goes on to the simulated instrument. Plug it in as the bus's EditHostWrites.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

using tMpsseCommand = std::vector<uint8_t>;

class tMpsseStreamEdit {
  public:
    // Gets every whole command; what it leaves in Command is sent (an empty command is dropped).
    explicit tMpsseStreamEdit(std::function<void(tMpsseCommand& Command)> Edit)
        : EditCommand(std::move(Edit)) {}

    std::vector<uint8_t> operator()(int Channel, std::vector<uint8_t> Bytes) {
        if (Channel != 0) return Bytes;  // channel B carries no MPSSE commands
        Carry.insert(Carry.end(), Bytes.begin(), Bytes.end());
        std::vector<uint8_t> out;
        size_t at = 0;
        for (;;) {
            const size_t length = CommandLength(at);
            if (length == 0 || at + length > Carry.size()) break;
            tMpsseCommand command(Carry.begin() + long(at), Carry.begin() + long(at + length));
            EditCommand(command);
            out.insert(out.end(), command.begin(), command.end());
            at += length;
        }
        Carry.erase(Carry.begin(), Carry.begin() + long(at));
        return out;
    }

  private:
    // Bytes of the command that starts at Carry[At]; 0 when more bytes are needed to tell.
    size_t CommandLength(size_t At) const {
        if (At >= Carry.size()) return 0;
        const uint8_t opcode = Carry[At];
        if (opcode == 0x80 || opcode == 0x82 || opcode == 0x86) return 3;  // two argument bytes
        if (opcode & 0x80) return 1;  // no arguments, or a bad command answered on its own
        const bool writes = opcode & 0x10;
        if (opcode & 0x02) return writes ? 3 : 2;  // bits: length - 1, then the data byte
        if (Carry.size() - At < 3) return 0;
        const size_t count = size_t(Carry[At + 1] | (Carry[At + 2] << 8)) + 1;  // bytes: length - 1
        return 3 + (writes ? count : 0);
    }

    std::function<void(tMpsseCommand&)> EditCommand;
    std::vector<uint8_t> Carry;
};
