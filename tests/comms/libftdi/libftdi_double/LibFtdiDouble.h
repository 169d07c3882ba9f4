// A double of the libftdi1 and libusb calls our libftdi1 driver makes, linked into a test program
// in place of the libraries: the virtual FTDI chip below the real driver code. Each chip hosts a
// simulated instrument (its two channels, what answers on them) and has an EEPROM part of its
// own. Replies reach the driver in USB transfers of a chosen size, writes go out in bulk transfers
// of a chosen size, transfers can fail, and the EEPROM calls keep libftdi's own rules (word writes
// only above 0x80 on a 93x66, the image rebuild that drops what it does not know, the port reset
// before a write and the latency left at 0x77 after it). Where this double once differed from the
// real libftdi 1.5 (found by running the libftdi1 driver over the real library on the USB test bed,
// tests/usb_testbed/), the code says what the real library does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimulatedInstrument.h"

enum class tEepromPart { C46 = 64, C56 = 128, C66 = 256 };  // size in 16-bit words

struct tDoubleChip {
    std::shared_ptr<tSimulatedInstrument> Instrument;
    uint16_t ProductId = 0x6010;  // FT2232
    uint8_t Bus = 1;
    std::vector<uint8_t> Ports;
    bool AccessDenied = false;  // no rights to the device node: it lists but does not open
    // The string descriptors the chip built from its EEPROM when it was last plugged in.
    std::string Manufacturer, Description, Serial;
    bool SeenPresent = false;
    std::vector<uint16_t> Eeprom;  // the part's words; addresses wrap as on the part
    bool EepromWriteFails = false;
    struct tChannel {
        bool Claimed = false;
        uint8_t LatencyMs = 16;  // the chip's default
        uint8_t BitMode = 0, BitMask = 0;
        int BaudRate = 0;
    } Channels[2];
};

class tLibFtdiDouble {
  public:
    // A chip on port Port of bus 1 hosting Instrument, with the instrument's EEPROM settings laid
    // out for the given part.
    std::shared_ptr<tDoubleChip> AddChip(std::shared_ptr<tSimulatedInstrument> Instrument,
                                         tEepromPart Part = tEepromPart::C46, uint8_t Port = 0);
    // Forgets every chip and setting.
    void Reset();

    std::vector<std::shared_ptr<tDoubleChip>> Chips;
    // Data bytes one USB transfer brings at most, taken in turn: a reply arrives in these pieces
    // (62 is one full-speed packet). One ftdi_read_data call goes on through transfers until it has
    // what it asked for or a transfer brings no data.
    std::vector<size_t> ReadPieces{62};
    // Bytes one bulk OUT transfer carries at most (0: all); ftdi_write_data sends them all.
    size_t WritePiece = 0;
    // The next this many USB transfers of reads or writes fail (-1: every one). A write that fails
    // has sent the transfers before the failing one.
    int FailReads = 0, FailWrites = 0;
    // A channel that never stops sending (a runaway stream): every read brings a piece of zeros
    // one millisecond later.
    bool EndlessData = false;
    // The settings calls made, as "ftdi_set_latency_timer B 2".
    std::vector<std::string> Calls;

    size_t NextPiece();

  private:
    size_t PieceIndex = 0;
};

tLibFtdiDouble& LibFtdiDouble();

// The chip's EEPROM as 16-bit words from the instrument's image, laid out for Part.
std::vector<uint16_t> EepromWordsFor(const tFtdiEepromImage& Image, tEepromPart Part);
