// A dual-channel FT2232D as the host's USB stack sees it: its descriptors, the vendor control
// requests FTDI's drivers send (reset and purge, baud rate, data characteristics, flow and modem
// control, modem status, latency timer, bit mode, EEPROM read, write and erase), and the bulk
// endpoints of both channels. IN packets carry the two modem-status bytes at their head and leave
// the chip by its own rules: a full packet as soon as 62 bytes wait, a short one when the latency
// timer runs out. Behind it sits a simulated instrument, the same one the other drivers reach; the
// chip's 93C46 is that instrument's EEPROM image, word for word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimulatedInstrument.h"

struct tUsbSetup {
    uint8_t RequestType = 0, Request = 0;
    uint16_t Value = 0, Index = 0, Length = 0;
};

class tFt2232UsbChip {
  public:
    static constexpr size_t PacketSize = 64;  // full-speed bulk packets
    static constexpr size_t StatusBytes = 2;  // modem and line status at the head of every IN packet

    explicit tFt2232UsbChip(std::shared_ptr<tSimulatedInstrument> Instrument);

    // Reads the EEPROM as the chip does at power-up: the descriptors below follow from it until
    // the next plug-in.
    void PowerUp();
    // The device descriptor followed by the configuration descriptor, as the kernel shows them in
    // the "descriptors" attribute.
    const std::vector<uint8_t>& Descriptors() const { return FDescriptors; }
    // The string descriptors' text as read at power-up (the kernel's sysfs attributes).
    const std::string& Manufacturer() const { return FManufacturer; }
    const std::string& Product() const { return FProduct; }
    const std::string& Serial() const { return FSerial; }

    // A control transfer. Data holds the OUT data stage, or receives the IN data stage (at most
    // Setup.Length bytes). Returns the bytes of the data stage, or -EPIPE when the chip stalls.
    int Control(const tUsbSetup& Setup, std::vector<uint8_t>& Data);
    // A bulk OUT transfer; -EPIPE for an endpoint the chip does not have.
    int BulkOut(uint8_t Endpoint, const uint8_t* Bytes, size_t Count);
    // The IN packet the chip sends on Endpoint now, if any (false: the chip NAKs).
    bool NextInPacket(uint8_t Endpoint, std::vector<uint8_t>& Packet);
    // A USB bus reset: both channels back to their power-up state.
    void BusReset();

    static int ChannelOfEndpoint(uint8_t Endpoint);  // 0 A, 1 B, -1 none

    std::shared_ptr<tSimulatedInstrument> Instrument;
    // Faults: the next EEPROM reads stall (-1: every one).
    int StallEepromReads = 0;
    // Vendor requests seen, as "SET_LATENCY_TIMER B 2", for tests that pin what went over the wire.
    std::vector<std::string> Requests;

  private:
    int Vendor(const tUsbSetup& Setup, std::vector<uint8_t>& Data);
    int Standard(const tUsbSetup& Setup, std::vector<uint8_t>& Data);
    void Note(const char* Name, int Channel, unsigned Value);

    std::vector<uint8_t> FDescriptors;
    std::vector<std::vector<uint8_t>> FStrings;  // string descriptors by index (0: languages)
    std::string FManufacturer, FProduct, FSerial;
    uint64_t FLastInPacketUs[2] = {0, 0};  // the latency timer restarts with every IN packet
};
