#include "LibFtdiDouble.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "Clock.h"

// libftdi keeps its EEPROM state behind an incomplete type; the double has its own.
struct ftdi_eeprom {
    uint8_t buf[256] = {};
    int size = 0;
    int chip = 0;
    int strings = 0;  // characters of the three strings, as decoded
    bool initialized_for_connected_device = false;
};

namespace {

constexpr int EepromBufferSize = 256;  // libftdi 1.5's FTDI_MAX_EEPROM_SIZE
constexpr int LibusbErrorIo = -1, LibusbErrorNoDevice = -4, LibusbErrorAccess = -3;
constexpr uint8_t LatencyAfterEepromWrite = 0x77;

struct tOpenChannel {
    std::shared_ptr<tDoubleChip> Chip;
    int Channel;
};

tDoubleChip* ChipOf(libusb_device* Device) {
    return reinterpret_cast<tDoubleChip*>(Device);
}
tOpenChannel* OpenOf(ftdi_context* Ftdi) {
    return Ftdi ? reinterpret_cast<tOpenChannel*>(Ftdi->usb_dev) : nullptr;
}

const char Letters[] = "AB";

void Record(ftdi_context* Ftdi, const std::string& Call, int Value) {
    tOpenChannel* open = OpenOf(Ftdi);
    LibFtdiDouble().Calls.push_back(Call + " " + (open ? Letters[open->Channel] : '?') + " " +
                                    std::to_string(Value));
}

bool Present(const tDoubleChip& Chip) {
    return Chip.Instrument && Chip.Instrument->Plugged;
}

// One failure from the counter of scripted failures, if one is due.
bool Due(int& Counter) {
    if (Counter == 0) return false;
    if (Counter > 0) --Counter;
    return true;
}

uint16_t ReadWord(const tDoubleChip& Chip, int Address) {
    return Chip.Eeprom.empty() ? 0xFFFF : Chip.Eeprom[size_t(Address) % Chip.Eeprom.size()];
}

// What the chip says in its string descriptors: read from its EEPROM at power-up, so a changed
// EEPROM shows only after the next plug-in.
void PowerUp(tDoubleChip& Chip) {
    tFtdiEepromImage image;
    image.Bytes.resize(Chip.Eeprom.size() > 64 ? 256 : 128);
    for (size_t i = 0; i < image.Bytes.size() / 2; ++i) {
        image.Bytes[2 * i] = uint8_t(Chip.Eeprom[i]);
        image.Bytes[2 * i + 1] = uint8_t(Chip.Eeprom[i] >> 8);
    }
    tFtdiEepromSettings settings;
    if (!image.Decode(settings))
        settings = {.Manufacturer = "FTDI", .Description = "Dual RS232", .SerialNumber = ""};
    Chip.Manufacturer = settings.Manufacturer;
    Chip.Description = settings.Description;
    Chip.Serial = settings.SerialNumber;
}

void CopyText(char* Target, int Length, const std::string& Text) {
    if (!Target || Length <= 0) return;
    const size_t n = std::min(Text.size(), size_t(Length - 1));
    std::memcpy(Target, Text.data(), n);
    Target[n] = '\0';
}

}  // namespace

tLibFtdiDouble& LibFtdiDouble() {
    static tLibFtdiDouble instance;
    return instance;
}

size_t tLibFtdiDouble::NextPiece() {
    if (ReadPieces.empty()) return 62;
    const size_t piece = ReadPieces[PieceIndex++ % ReadPieces.size()];
    return std::max<size_t>(piece, 1);
}

std::vector<uint16_t> EepromWordsFor(const tFtdiEepromImage& Image, tEepromPart Part) {
    tFtdiEepromImage laidOut = Image;
    if (Part != tEepromPart::C46) {
        // The larger parts carry the settings in their first 128 words, checksum in word 127.
        tFtdiEepromSettings settings;
        if (Image.Decode(settings)) tFtdiEepromImage::Build(settings, laidOut, 256);
        laidOut.Bytes.resize(256, 0xFF);
        laidOut.Bytes[0x14] = Part == tEepromPart::C56 ? 0x56 : 0x66;
        laidOut.UpdateChecksum();
    }
    std::vector<uint16_t> words(size_t(Part), 0xFFFF);
    for (size_t i = 0; i < words.size() && 2 * i + 1 < laidOut.Bytes.size(); ++i)
        words[i] = uint16_t(laidOut.Bytes[2 * i] | (laidOut.Bytes[2 * i + 1] << 8));
    return words;
}

std::shared_ptr<tDoubleChip> tLibFtdiDouble::AddChip(std::shared_ptr<tSimulatedInstrument> Instrument,
                                                     tEepromPart Part, uint8_t Port) {
    auto chip = std::make_shared<tDoubleChip>();
    chip->Instrument = std::move(Instrument);
    chip->Ports = {uint8_t(Port + 1)};
    chip->Eeprom = EepromWordsFor(chip->Instrument->Eeprom, Part);
    PowerUp(*chip);
    Chips.push_back(chip);
    return chip;
}

void tLibFtdiDouble::Reset() {
    *this = tLibFtdiDouble{};
}

extern "C" {

// ---- libusb ----------------------------------------------------------------------------------

int libusb_get_device_descriptor(libusb_device* Device, libusb_device_descriptor* Descriptor) {
    *Descriptor = {};
    Descriptor->bLength = sizeof *Descriptor;
    Descriptor->idVendor = 0x0403;
    Descriptor->idProduct = ChipOf(Device)->ProductId;
    Descriptor->bcdDevice = 0x0500;
    return 0;
}

uint8_t libusb_get_bus_number(libusb_device* Device) {
    return ChipOf(Device)->Bus;
}

int libusb_get_port_numbers(libusb_device* Device, uint8_t* Ports, int Length) {
    const auto& ports = ChipOf(Device)->Ports;
    const int n = std::min(int(ports.size()), Length);
    std::copy_n(ports.begin(), n, Ports);
    return n;
}

int libusb_open(libusb_device* Device, libusb_device_handle** Handle) {
    *Handle = nullptr;
    if (ChipOf(Device)->AccessDenied) return LibusbErrorAccess;
    if (!Present(*ChipOf(Device))) return LibusbErrorNoDevice;
    *Handle = reinterpret_cast<libusb_device_handle*>(Device);
    return 0;
}

void libusb_close(libusb_device_handle*) {}

int libusb_reset_device(libusb_device_handle* Handle) {
    auto* open = reinterpret_cast<tOpenChannel*>(Handle);
    if (!open || !Present(*open->Chip)) return LibusbErrorNoDevice;
    LibFtdiDouble().Calls.push_back(std::string("libusb_reset_device ") + Letters[open->Channel]);
    return 0;
}

// ---- libftdi: context, listing, opening --------------------------------------------------------

ftdi_context* ftdi_new(void) {
    auto* ftdi = new ftdi_context{};
    ftdi->eeprom = new ftdi_eeprom{};
    ftdi->usb_read_timeout = 5000;
    ftdi->usb_write_timeout = 5000;
    ftdi->interface = 0;
    ftdi->index = INTERFACE_A;
    ftdi->max_packet_size = 64;
    return ftdi;
}

int ftdi_usb_close(ftdi_context* Ftdi) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -3;
    open->Chip->Channels[open->Channel].Claimed = false;
    open->Chip->Instrument->Channels[open->Channel].Open = false;
    delete open;
    Ftdi->usb_dev = nullptr;
    return 0;
}

void ftdi_free(ftdi_context* Ftdi) {
    if (!Ftdi) return;
    if (Ftdi->usb_dev) ftdi_usb_close(Ftdi);
    delete Ftdi->eeprom;
    delete Ftdi;
}

int ftdi_set_interface(ftdi_context* Ftdi, enum ftdi_interface Interface) {
    if (!Ftdi) return -2;
    if (Ftdi->usb_dev) return -3;  // not on an open device
    switch (Interface) {
        case INTERFACE_ANY:
        case INTERFACE_A:
            Ftdi->interface = 0;
            Ftdi->index = INTERFACE_A;
            return 0;
        case INTERFACE_B:
            Ftdi->interface = 1;
            Ftdi->index = INTERFACE_B;
            return 0;
        default:
            return -1;  // the FT2232 has two
    }
}

int ftdi_usb_find_all(ftdi_context*, ftdi_device_list** List, int, int) {
    ftdi_device_list** tail = List;
    *List = nullptr;
    int count = 0;
    for (auto& chip : LibFtdiDouble().Chips) {
        if (!Present(*chip)) {
            chip->SeenPresent = false;
            continue;
        }
        if (!chip->SeenPresent) PowerUp(*chip);
        chip->SeenPresent = true;
        // Called with no vendor and product, libftdi lists FTDI's own product ids only.
        if (chip->ProductId != 0x6001 && chip->ProductId != 0x6010 && chip->ProductId != 0x6011 &&
            chip->ProductId != 0x6014 && chip->ProductId != 0x6015)
            continue;
        *tail = new ftdi_device_list{nullptr, reinterpret_cast<libusb_device*>(chip.get())};
        tail = &(*tail)->next;
        ++count;
    }
    return count;
}

void ftdi_list_free(ftdi_device_list** List) {
    while (*List) {
        ftdi_device_list* next = (*List)->next;
        delete *List;
        *List = next;
    }
}

int ftdi_usb_get_strings2(ftdi_context*, libusb_device* Device, char* Manufacturer, int ManufacturerLength,
                          char* Description, int DescriptionLength, char* Serial, int SerialLength) {
    tDoubleChip* chip = ChipOf(Device);
    if (chip->AccessDenied || !Present(*chip)) return -4;  // libusb_open() failed
    // The real library asks the chip for its USB string descriptors, not its EEPROM; a
    // dual-channel chip's serial carries no channel letter.
    CopyText(Manufacturer, ManufacturerLength, chip->Manufacturer);
    CopyText(Description, DescriptionLength, chip->Description);
    CopyText(Serial, SerialLength, chip->Serial);
    return 0;
}

int ftdi_usb_open_dev(ftdi_context* Ftdi, libusb_device* Device) {
    if (!Ftdi) return -8;
    tDoubleChip* chip = ChipOf(Device);
    if (chip->AccessDenied || !Present(*chip)) return -4;  // unable to open the device
    auto& state = chip->Channels[Ftdi->interface];
    if (state.Claimed) return -5;  // unable to claim the interface
    std::shared_ptr<tDoubleChip> owner;
    for (auto& c : LibFtdiDouble().Chips)
        if (c.get() == chip) owner = c;
    state.Claimed = true;
    // libftdi resets the channel when it opens it: what was waiting is gone, the UART is back.
    auto& channel = chip->Instrument->Channels[Ftdi->interface];
    channel.PurgeReceive();
    channel.Open = true;
    channel.LatencyMs = state.LatencyMs;
    chip->Instrument->SetBitMode(Ftdi->interface, 0, 0);
    state.BitMode = state.BitMask = 0;
    // Opening sets 9600 baud, by the request that on an FT2232C/D always reaches channel A (see
    // ftdi_set_baudrate).
    chip->Channels[0].BaudRate = 9600;
    Ftdi->usb_dev = reinterpret_cast<libusb_device_handle*>(new tOpenChannel{owner, Ftdi->interface});
    Ftdi->type = TYPE_2232C;
    return 0;
}

// ---- libftdi: data ------------------------------------------------------------------------------

int ftdi_read_data(ftdi_context* Ftdi, unsigned char* Buffer, int Size) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -666;
    auto& dbl = LibFtdiDouble();
    if (Size <= 0) return 0;
    // The real library goes on through USB transfers until it has Size bytes or a transfer brings
    // only the chip's two status bytes: one call can return a reply that came in many packets.
    int got = 0;
    while (got < Size) {
        if (!Present(*open->Chip)) return LibusbErrorNoDevice;
        if (Due(dbl.FailReads)) return LibusbErrorIo;
        const size_t piece = std::min(dbl.NextPiece(), size_t(Size - got));
        if (dbl.EndlessData) {
            Clock().SleepMs(1);
            std::memset(Buffer + got, 0, piece);
            got += int(piece);
            continue;
        }
        auto& channel = open->Chip->Instrument->Channels[open->Channel];
        if (channel.Arrived() == 0) {
            // Nothing in the chip: the next transfer is the status-only packet of the latency
            // timer, or the first bytes if they come sooner.
            const uint64_t now = Clock().NowUs();
            const uint64_t tick = now + uint64_t(open->Chip->Channels[open->Channel].LatencyMs) * 1000;
            const uint64_t next = channel.NextArrivalUs();
            const uint64_t until = next && next < tick ? next : tick;
            Clock().SleepMs(uint32_t(std::max<uint64_t>(1, (until - now + 999) / 1000)));
            if (!Present(*open->Chip)) return LibusbErrorNoDevice;
        }
        const size_t taken = channel.Take(Buffer + got, piece);
        if (taken == 0) break;  // a transfer with the status bytes alone
        got += int(taken);
    }
    return got;
}

int ftdi_write_data(ftdi_context* Ftdi, const unsigned char* Buffer, int Size) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -666;
    auto& dbl = LibFtdiDouble();
    // The real library sends every byte in bulk transfers and returns the whole count; a failed
    // transfer fails the call after the transfers before it went out.
    auto instrument = open->Chip->Instrument;  // the write may unplug it
    int sent = 0;
    while (sent < Size) {
        if (!Present(*open->Chip)) return -1;
        if (Due(dbl.FailWrites)) return -1;
        const int n = dbl.WritePiece ? std::min(Size - sent, int(dbl.WritePiece)) : Size - sent;
        instrument->HostWrite(open->Channel, Buffer + sent, size_t(n));
        sent += n;
    }
    return sent;
}

int ftdi_tciflush(ftdi_context* Ftdi) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -3;
    if (!Present(*open->Chip)) return -1;
    open->Chip->Instrument->Channels[open->Channel].PurgeReceive();
    return 0;
}

int ftdi_tcoflush(ftdi_context* Ftdi) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -3;
    return Present(*open->Chip) ? 0 : -1;
}

// ---- libftdi: settings --------------------------------------------------------------------------

int ftdi_set_baudrate(ftdi_context* Ftdi, int BaudRate) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -3;
    if (BaudRate <= 0) return -1;
    Record(Ftdi, "ftdi_set_baudrate", BaudRate);
    // libftdi 1.5 puts the interface into the request's index only for the H chips; for an
    // FT2232C/D the index carries just the divisor's top bit, which the chip reads as its first
    // port. Whichever channel was opened, the rate lands on channel A.
    open->Chip->Channels[0].BaudRate = BaudRate;
    open->Chip->Instrument->Channels[0].BaudRate = uint32_t(BaudRate);
    return 0;
}

int ftdi_set_line_property(ftdi_context* Ftdi, enum ftdi_bits_type Bits, enum ftdi_stopbits_type StopBits,
                           enum ftdi_parity_type Parity) {
    if (!OpenOf(Ftdi)) return -3;
    Record(Ftdi, "ftdi_set_line_property", int(Bits) * 100 + int(StopBits) * 10 + int(Parity));
    return 0;
}

int ftdi_set_latency_timer(ftdi_context* Ftdi, unsigned char Latency) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -3;
    if (Latency < 1) return -1;  // latency out of range
    Record(Ftdi, "ftdi_set_latency_timer", Latency);
    open->Chip->Channels[open->Channel].LatencyMs = Latency;
    open->Chip->Instrument->Channels[open->Channel].LatencyMs = Latency;
    return 0;
}

int ftdi_set_bitmode(ftdi_context* Ftdi, unsigned char Mask, unsigned char Mode) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -2;
    if (!Present(*open->Chip)) return -1;
    Record(Ftdi, "ftdi_set_bitmode", Mode);
    open->Chip->Channels[open->Channel].BitMode = Mode;
    open->Chip->Channels[open->Channel].BitMask = Mask;
    open->Chip->Instrument->SetBitMode(open->Channel, Mask, Mode);
    return 0;
}

// ---- libftdi: EEPROM ----------------------------------------------------------------------------

int ftdi_read_eeprom_location(ftdi_context* Ftdi, int Address, unsigned short* Value) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -2;
    if (!Present(*open->Chip)) return -1;
    *Value = ReadWord(*open->Chip, Address);
    return 0;
}

int ftdi_read_eeprom(ftdi_context* Ftdi) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -2;
    if (!Present(*open->Chip)) return -1;
    uint8_t* buf = Ftdi->eeprom->buf;
    for (int i = 0; i < EepromBufferSize / 2; ++i) {
        const uint16_t word = ReadWord(*open->Chip, i);
        buf[2 * i] = uint8_t(word);
        buf[2 * i + 1] = uint8_t(word >> 8);
    }
    // libftdi guesses the size from the halves: a 93C46 answers the upper half with the lower.
    if (std::all_of(buf, buf + EepromBufferSize, [](uint8_t b) { return b == 0xFF; }))
        Ftdi->eeprom->size = -1;
    else if (std::memcmp(buf, buf + 0x80, 0x80) == 0)
        Ftdi->eeprom->size = 0x80;
    else
        Ftdi->eeprom->size = 0x100;
    return 0;
}

int ftdi_get_eeprom_buf(ftdi_context* Ftdi, unsigned char* Buffer, int Size) {
    if (!Ftdi || !Buffer) return -1;
    std::memcpy(Buffer, Ftdi->eeprom->buf, size_t(std::min(Size, EepromBufferSize)));
    return 0;
}

int ftdi_set_eeprom_buf(ftdi_context* Ftdi, const unsigned char* Buffer, int Size) {
    if (!Ftdi || !Buffer) return -1;
    std::memcpy(Ftdi->eeprom->buf, Buffer, size_t(std::min(Size, EepromBufferSize)));
    return 0;
}

int ftdi_eeprom_decode(ftdi_context* Ftdi, int) {
    ftdi_eeprom* eeprom = Ftdi->eeprom;
    if (eeprom->size < 4) return -1;
    if (FtdiEepromChecksum(std::vector<uint8_t>(eeprom->buf, eeprom->buf + eeprom->size)) !=
        uint16_t(eeprom->buf[eeprom->size - 2] | (eeprom->buf[eeprom->size - 1] << 8)))
        return -1;  // EEPROM checksum error
    eeprom->chip = eeprom->buf[0x14];
    // The string descriptors' lengths in bytes (type and length byte included), at 0x0F, 0x11, 0x13.
    eeprom->strings = 0;
    for (int at : {0x0F, 0x11, 0x13}) eeprom->strings += eeprom->buf[at] / 2 ? eeprom->buf[at] / 2 - 1 : 0;
    return 0;
}

int ftdi_eeprom_build(ftdi_context* Ftdi) {
    ftdi_eeprom* eeprom = Ftdi->eeprom;
    // The size the read guessed stays; only an unknown one follows the part.
    if (eeprom->size <= 0) eeprom->size = eeprom->chip == 0x56 || eeprom->chip == 0x66 ? 0x100 : 0x80;
    // It returns the bytes the strings leave free: on an FT2232C/D 90 less two per character.
    const int free = 90 - 2 * int(eeprom->strings);
    if (free < 0) return -1;  // "eeprom size exceeded"
    // libftdi rebuilds the image from its decoded fields alone: every other byte is lost.
    std::memset(eeprom->buf, 0, sizeof eeprom->buf);
    eeprom->initialized_for_connected_device = true;
    return free;
}

int ftdi_get_eeprom_value(ftdi_context* Ftdi, enum ftdi_eeprom_value Name, int* Value) {
    if (Name != CHIP_SIZE) return -1;
    *Value = Ftdi->eeprom->size;
    return 0;
}

int ftdi_write_eeprom(ftdi_context* Ftdi) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -2;
    if (!Ftdi->eeprom->initialized_for_connected_device) return -3;
    if (!Present(*open->Chip)) return -1;
    // What libftdi sends first, as traced from FTDI's own programmer: a reset of the port (what
    // waits for the host on this channel is gone), a modem-status poll, the latency timer at 0x77.
    open->Chip->Instrument->Channels[open->Channel].PurgeReceive();
    open->Chip->Channels[open->Channel].LatencyMs = LatencyAfterEepromWrite;
    open->Chip->Instrument->Channels[open->Channel].LatencyMs = LatencyAfterEepromWrite;
    if (open->Chip->EepromWriteFails) return -1;
    auto& words = open->Chip->Eeprom;
    for (int i = 0; i < Ftdi->eeprom->size / 2; ++i)
        words[size_t(i) % words.size()] =
            uint16_t(Ftdi->eeprom->buf[2 * i] | (Ftdi->eeprom->buf[2 * i + 1] << 8));
    return 0;
}

int ftdi_write_eeprom_location(ftdi_context* Ftdi, int Address, unsigned short Value) {
    tOpenChannel* open = OpenOf(Ftdi);
    if (!open) return -2;
    // libftdi 1.5 writes single words only outside the checksummed area of a 93x66.
    if (Address < 0x80) return -2;
    if ((ReadWord(*open->Chip, 0x14 / 2) & 0xFF) != 0x66) return -6;
    if (open->Chip->EepromWriteFails) return -1;
    open->Chip->Eeprom[size_t(Address) % open->Chip->Eeprom.size()] = Value;
    return 0;
}

}  // extern "C"
