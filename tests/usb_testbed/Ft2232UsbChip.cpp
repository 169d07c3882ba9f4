#include "Ft2232UsbChip.h"

#include <algorithm>
#include <cerrno>

#include "Clock.h"

namespace {

// FTDI's vendor requests (bRequest) and the bits of their values, as FTDI's drivers send them.
enum : uint8_t {
    SioReset = 0x00,
    SioModemCtrl = 0x01,
    SioSetFlowCtrl = 0x02,
    SioSetBaudRate = 0x03,
    SioSetData = 0x04,
    SioPollModemStatus = 0x05,
    SioSetEventChar = 0x06,
    SioSetErrorChar = 0x07,
    SioSetLatencyTimer = 0x09,
    SioGetLatencyTimer = 0x0A,
    SioSetBitMode = 0x0B,
    SioReadPins = 0x0C,
    SioReadEeprom = 0x90,
    SioWriteEeprom = 0x91,
    SioEraseEeprom = 0x92,
};
// SIO_RESET's value: the whole port, or one of the chip's two buffers. 1 empties what the host
// sent and the chip has not passed on yet, 2 what waits to go to the host.
constexpr uint16_t ResetPort = 0, PurgeFromHost = 1, PurgeToHost = 2;

constexpr uint8_t VendorOut = 0x40, VendorIn = 0xC0, StandardIn = 0x80, StandardOut = 0x00;
constexpr uint8_t GetStatus = 0x00, GetDescriptor = 0x06, GetConfiguration = 0x08, SetConfiguration = 0x09;
constexpr uint8_t DeviceDescriptor = 1, ConfigurationDescriptor = 2, StringDescriptor = 3;

// The idle status: CTS and DSR up (with the reserved low bit the chip sets), then an empty
// transmitter.
constexpr uint8_t ModemStatus = 0x31, LineStatus = 0x60;
constexpr uint8_t ChipDefaultLatencyMs = 16;
// The FT2232D's baud-rate generator: 3 MHz divided by an integer plus an eighth-step fraction.
constexpr uint32_t BaudBase = 3'000'000;
constexpr double BaudFractions[8] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
// What an FT2232D with a blank or unreadable EEPROM calls itself.
const char* const BlankManufacturer = "FTDI";
const char* const BlankProduct = "Dual RS232";
// A 93C46: 64 words; the part ignores address bits above them.
constexpr uint16_t EepromWordMask = 0x3F;
constexpr uint16_t LanguageEnglishUs = 0x0409;

const char ChannelLetter[] = "AB";

// The port a request names in the low byte of its index: 1 A, 2 B; 0 is the chip's first port.
int PortOf(uint16_t Index) {
    const uint8_t port = uint8_t(Index & 0xFF);
    return port == 2 ? 1 : port <= 1 ? 0 : -1;
}

void PutWord(std::vector<uint8_t>& Bytes, uint16_t Value) {
    Bytes.push_back(uint8_t(Value));
    Bytes.push_back(uint8_t(Value >> 8));
}

std::vector<uint8_t> StringDescriptorOf(const std::string& Text) {
    std::vector<uint8_t> d = {uint8_t(2 + 2 * Text.size()), StringDescriptor};
    for (char c : Text) PutWord(d, uint8_t(c));
    return d;
}

uint32_t BaudOf(uint16_t Value, uint16_t Index) {
    const uint32_t divisor = Value & 0x3FFF;
    const unsigned fraction = (Value >> 14) | ((Index >> 8) & 1) << 2;
    if (divisor == 0 && fraction == 0) return BaudBase;
    if (divisor == 1 && fraction == 0) return 2'000'000;
    return uint32_t(BaudBase / (divisor + BaudFractions[fraction]) + 0.5);
}

}  // namespace

tFt2232UsbChip::tFt2232UsbChip(std::shared_ptr<tSimulatedInstrument> TheInstrument)
    : Instrument(std::move(TheInstrument)) {
    PowerUp();
}

int tFt2232UsbChip::ChannelOfEndpoint(uint8_t Endpoint) {
    switch (Endpoint) {
        case 0x81:
        case 0x02:
            return 0;
        case 0x83:
        case 0x04:
            return 1;
        default:
            return -1;
    }
}

void tFt2232UsbChip::PowerUp() {
    tFtdiEepromSettings s;
    const bool programmed = Instrument->Eeprom.Decode(s);
    if (!programmed)
        s = tFtdiEepromSettings{
            .Manufacturer = BlankManufacturer, .Description = BlankProduct, .SerialNumber = ""};
    const bool serial = programmed && s.SerNumEnable && !s.SerialNumber.empty();
    FManufacturer = s.Manufacturer;
    FProduct = s.Description;
    FSerial = serial ? s.SerialNumber : "";

    std::vector<uint8_t>& d = FDescriptors;
    d = {18, DeviceDescriptor};
    PutWord(d, s.USBVersionEnable ? s.USBVersion : 0x0200);
    d.insert(d.end(), {0x00, 0x00, 0x00, 8});  // class per interface, 8-byte control endpoint
    PutWord(d, s.VendorId);
    PutWord(d, s.ProductId);
    PutWord(d, 0x0500);  // FT2232C/D: the release number drivers tell the chip by
    d.insert(d.end(), {1, 2, uint8_t(serial ? 3 : 0), 1});

    // One configuration, one vendor-specific interface per channel with its two bulk endpoints.
    const uint8_t attributes = uint8_t(0x80 | (s.SelfPowered ? 0x40 : 0) | (s.RemoteWakeup ? 0x20 : 0));
    const std::vector<uint8_t> config = {
        9,
        ConfigurationDescriptor,
        55,
        0,
        2,
        1,
        0,
        attributes,
        uint8_t(s.MaxPowerMa / 2),
        9,
        4,
        0,
        0,
        2,
        0xFF,
        0xFF,
        0xFF,
        2,
        7,
        5,
        0x81,
        0x02,
        64,
        0,
        0,
        7,
        5,
        0x02,
        0x02,
        64,
        0,
        0,
        9,
        4,
        1,
        0,
        2,
        0xFF,
        0xFF,
        0xFF,
        2,
        7,
        5,
        0x83,
        0x02,
        64,
        0,
        0,
        7,
        5,
        0x04,
        0x02,
        64,
        0,
        0,
    };
    d.insert(d.end(), config.begin(), config.end());

    FStrings = {{4, StringDescriptor, uint8_t(LanguageEnglishUs), uint8_t(LanguageEnglishUs >> 8)},
                StringDescriptorOf(FManufacturer),
                StringDescriptorOf(FProduct)};
    if (serial) FStrings.push_back(StringDescriptorOf(FSerial));
    FLastInPacketUs[0] = FLastInPacketUs[1] = Clock().NowUs();
}

void tFt2232UsbChip::BusReset() {
    for (int k = 0; k < 2; ++k) {
        Instrument->Channels[k].PurgeReceive();
        Instrument->Channels[k].LatencyMs = ChipDefaultLatencyMs;
        Instrument->SetBitMode(k, 0, 0);
    }
}

void tFt2232UsbChip::Note(const char* Name, int Channel, unsigned Value) {
    Requests.push_back(std::string(Name) + " " + (Channel >= 0 ? ChannelLetter[Channel] : '-') + " " +
                       std::to_string(Value));
}

int tFt2232UsbChip::Control(const tUsbSetup& Setup, std::vector<uint8_t>& Data) {
    if ((Setup.RequestType & 0x60) == 0x40) return Vendor(Setup, Data);
    if ((Setup.RequestType & 0x60) == 0x00) return Standard(Setup, Data);
    return -EPIPE;
}

int tFt2232UsbChip::Standard(const tUsbSetup& Setup, std::vector<uint8_t>& Data) {
    auto answer = [&](std::vector<uint8_t> Bytes) {
        if (Bytes.size() > Setup.Length) Bytes.resize(Setup.Length);
        Data = std::move(Bytes);
        return int(Data.size());
    };
    if (Setup.RequestType == StandardIn && Setup.Request == GetDescriptor) {
        const uint8_t type = uint8_t(Setup.Value >> 8), index = uint8_t(Setup.Value);
        if (type == DeviceDescriptor) return answer({FDescriptors.begin(), FDescriptors.begin() + 18});
        if (type == ConfigurationDescriptor && index == 0)
            return answer({FDescriptors.begin() + 18, FDescriptors.end()});
        if (type == StringDescriptor && index < FStrings.size()) return answer(FStrings[index]);
        return -EPIPE;
    }
    if (Setup.RequestType == StandardIn && Setup.Request == GetStatus) return answer({0, 0});
    if (Setup.RequestType == StandardIn && Setup.Request == GetConfiguration) return answer({1});
    if (Setup.RequestType == StandardOut && Setup.Request == SetConfiguration && Setup.Value <= 1) return 0;
    return -EPIPE;
}

int tFt2232UsbChip::Vendor(const tUsbSetup& Setup, std::vector<uint8_t>& Data) {
    const bool in = Setup.RequestType == VendorIn;
    if (!in && Setup.RequestType != VendorOut) return -EPIPE;
    auto reply = [&](std::vector<uint8_t> Bytes) {
        if (!in) return -EPIPE;
        if (Bytes.size() > Setup.Length) Bytes.resize(Setup.Length);
        Data = std::move(Bytes);
        return int(Data.size());
    };
    const int port = PortOf(Setup.Index);
    auto& image = Instrument->Eeprom.Bytes;
    switch (Setup.Request) {
        case SioReadEeprom: {
            if (StallEepromReads != 0) {
                if (StallEepromReads > 0) --StallEepromReads;
                return -EPIPE;
            }
            const size_t at = 2 * size_t(Setup.Index & EepromWordMask);
            if (at + 1 >= image.size()) return reply({0xFF, 0xFF});
            return reply({image[at], image[at + 1]});
        }
        case SioWriteEeprom: {
            Note("WRITE_EEPROM", -1, Setup.Index);
            const size_t at = 2 * size_t(Setup.Index & EepromWordMask);
            // The chip cannot tell a word that did not take; only reading it back can.
            if (!Instrument->EepromWriteFails && at + 1 < image.size()) {
                image[at] = uint8_t(Setup.Value);
                image[at + 1] = uint8_t(Setup.Value >> 8);
                Instrument->NoteLastingChanges();
            }
            return 0;
        }
        case SioEraseEeprom:
            Note("ERASE_EEPROM", -1, 0);
            if (!Instrument->EepromWriteFails) {
                std::fill(image.begin(), image.end(), 0xFF);
                Instrument->NoteLastingChanges();
            }
            return 0;
        default:
            break;
    }
    if (port < 0) return -EPIPE;
    tSimChannel& channel = Instrument->Channels[port];
    switch (Setup.Request) {
        case SioReset:
            Note("RESET", port, Setup.Value);
            // The port reset empties both buffers; the bit mode stays until the host changes it.
            if (Setup.Value == ResetPort || Setup.Value == PurgeToHost) channel.PurgeReceive();
            // Purging what the host sent is nothing to do: the model passes the host's bytes on at once.
            if (Setup.Value != ResetPort && Setup.Value != PurgeFromHost && Setup.Value != PurgeToHost)
                return -EPIPE;
            return 0;
        case SioModemCtrl:
            Note("MODEM_CTRL", port, Setup.Value);
            return 0;
        case SioSetFlowCtrl:
            Note("SET_FLOW_CTRL", port, Setup.Index >> 8);
            return 0;
        case SioSetBaudRate:
            channel.BaudRate = BaudOf(Setup.Value, Setup.Index);
            Note("SET_BAUDRATE", port, channel.BaudRate);
            return 0;
        case SioSetData:
            Note("SET_DATA", port, Setup.Value);
            channel.WordLength = uint8_t(Setup.Value & 0xFF);
            channel.Parity = uint8_t((Setup.Value >> 8) & 0x07);
            channel.StopBits = uint8_t((Setup.Value >> 11) & 0x07) == 2 ? 2 : 0;
            return 0;
        case SioPollModemStatus:
            return reply({ModemStatus, LineStatus});
        case SioSetEventChar:
            Note("SET_EVENT_CHAR", port, Setup.Value);
            return 0;
        case SioSetErrorChar:
            Note("SET_ERROR_CHAR", port, Setup.Value);
            return 0;
        case SioSetLatencyTimer:
            Note("SET_LATENCY_TIMER", port, Setup.Value & 0xFF);
            // The timer runs at least a millisecond whatever it is given.
            channel.LatencyMs = uint8_t(std::max<unsigned>(1, Setup.Value & 0xFF));
            return 0;
        case SioGetLatencyTimer:
            return reply({channel.LatencyMs});
        case SioSetBitMode:
            Note("SET_BITMODE", port, Setup.Value >> 8);
            Instrument->SetBitMode(port, uint8_t(Setup.Value), uint8_t(Setup.Value >> 8));
            return 0;
        case SioReadPins:
            return reply({0xFF});
        default:
            return -EPIPE;
    }
}

int tFt2232UsbChip::BulkOut(uint8_t Endpoint, const uint8_t* Bytes, size_t Count) {
    const int channel = ChannelOfEndpoint(Endpoint);
    if (channel < 0 || (Endpoint & 0x80)) return -EPIPE;
    auto instrument = Instrument;  // the write may unplug it
    instrument->HostWrite(channel, Bytes, Count);
    instrument->NoteLastingChanges();
    return int(Count);
}

bool tFt2232UsbChip::NextInPacket(uint8_t Endpoint, std::vector<uint8_t>& Packet) {
    const int k = ChannelOfEndpoint(Endpoint);
    if (k < 0 || !(Endpoint & 0x80)) return false;
    tSimChannel& channel = Instrument->Channels[k];
    const uint64_t now = Clock().NowUs();
    const size_t waiting = channel.Arrived();
    constexpr size_t payload = PacketSize - StatusBytes;
    size_t n = 0;
    if (waiting >= payload)
        n = payload;
    else if (now - FLastInPacketUs[k] >= uint64_t(std::max<uint8_t>(1, channel.LatencyMs)) * 1000)
        n = waiting;  // the latency timer ran out: what there is, perhaps only the status
    else
        return false;
    Packet.assign({ModemStatus, LineStatus});
    Packet.resize(StatusBytes + n);
    channel.Take(Packet.data() + StatusBytes, n);
    FLastInPacketUs[k] = now;
    return true;
}
