// The D2XX function set on libftdi1, for machines without FTDI's own library. One libftdi context
// per open channel; a dual-channel chip is listed as two channels, as FTDI's driver lists it.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "Clock.h"
#include "D2XXBackend.h"
#include "D2XXUnit.h"
#include "LibFtdiDriver.h"

namespace {

// Product ids of FTDI chips and how many channels each has.
struct tFtdiChip {
    uint16_t ProductId;
    int Channels;
};
constexpr tFtdiChip FtdiChips[] = {
    {0x6001, 1},  // FT232B/R
    {0x6010, 2},  // FT2232C/D/H
    {0x6011, 4},  // FT4232H
    {0x6014, 1},  // FT232H
    {0x6015, 1},  // FT-X
};
constexpr uint16_t FtdiVendorId = 0x0403;
constexpr char ChannelLetters[] = "ABCD";
// How long one USB read may block when we only look for what has arrived: the chip answers every
// latency period (at most 255 ms) with at least its two status bytes.
constexpr int PollReadTimeoutMs = 300;
constexpr size_t ReadChunk = 4096;
constexpr size_t EepromReadSize = 256;
// A status query stops fetching once this much waits unread, as the receive buffer the caller
// reads into holds no more.
constexpr size_t QueueLimit = 1'048'576;
// The chip's latency timer after opening, until the program sets its own.
constexpr UCHAR ChipDefaultLatencyMs = 16;
constexpr int DefaultWriteTimeoutMs = 5000;

struct tLibFtdiChannel {
    ftdi_context* Context = nullptr;
    std::deque<uint8_t> Received;  // bytes fetched from the chip but not yet read by the caller
    ULONG ReadTimeoutMs = 0;       // 0: wait without end, as D2XX does
    ULONG WriteTimeoutMs = 0;
    UCHAR LatencyMs = ChipDefaultLatencyMs;  // restored after libftdi's EEPROM write changes it
};

struct tListedChannel {
    tD2XXChannelInfo Info;
    libusb_device* Device = nullptr;
    int Interface = 0;
};

int ChannelCount(uint16_t ProductId) {
    for (const auto& chip : FtdiChips)
        if (chip.ProductId == ProductId) return chip.Channels;
    return 1;
}

// The location id: bus in the top byte, the port path as nibbles below it, the channel number
// (1 for A, 2 for B ...) in the lowest bits.
uint32_t LocationOf(libusb_device* Device, int Interface) {
    uint8_t ports[7] = {};
    const int depth = libusb_get_port_numbers(Device, ports, sizeof ports);
    uint32_t path = 0;
    for (int i = 0; i < depth && i < 5; ++i) path = (path << 4) | (ports[i] & 0x0F);
    return (uint32_t(libusb_get_bus_number(Device)) << 24) | (path << 4) | uint32_t(Interface + 1);
}

FT_STATUS FromLibFtdi(int Result) {
    return Result < 0 ? FT_IO_ERROR : FT_OK;
}

class tLibFtdiBackend : public tD2XXBackend {
  public:
    tLibFtdiBackend() : Lister(ftdi_new()) {}
    ~tLibFtdiBackend() override {
        ReleaseList();
        if (Lister) ftdi_free(Lister);
    }

    FT_STATUS ListChannels(std::vector<tD2XXChannelInfo>& Channels) override {
        FT_STATUS status = Enumerate();
        Channels.clear();
        for (const auto& c : Listed) Channels.push_back(c.Info);
        return status;
    }

    FT_STATUS OpenChannel(size_t Index, FT_HANDLE* Handle) override {
        FT_STATUS status = Enumerate();
        if (status != FT_OK) return status;
        if (Index >= Listed.size()) return FT_DEVICE_NOT_FOUND;
        auto channel = std::make_unique<tLibFtdiChannel>();
        channel->Context = ftdi_new();
        if (!channel->Context) return FT_INSUFFICIENT_RESOURCES;
        const auto& listed = Listed[Index];
        // Opening detaches the kernel's serial driver from this interface, as users expect.
        if (ftdi_set_interface(channel->Context, ftdi_interface(INTERFACE_A + listed.Interface)) < 0 ||
            ftdi_usb_open_dev(channel->Context, listed.Device) < 0) {
            ftdi_free(channel->Context);
            return FT_DEVICE_NOT_OPENED;
        }
        channel->Context->usb_read_timeout = PollReadTimeoutMs;
        *Handle = channel.release();
        return FT_OK;
    }

    FT_STATUS Close(FT_HANDLE Handle) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        ftdi_usb_close(channel->Context);
        ftdi_free(channel->Context);
        delete channel;
        return FT_OK;
    }

    FT_STATUS Read(FT_HANDLE Handle, uint8_t* Buffer, DWORD Count, DWORD* Returned) override {
        *Returned = 0;
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        const uint64_t start = Clock().NowMs();
        while (channel->Received.size() < Count) {
            if (Fetch(*channel, Count - channel->Received.size()) < 0) return FT_IO_ERROR;
            if (channel->ReadTimeoutMs && Clock().NowMs() - start >= channel->ReadTimeoutMs) break;
        }
        const size_t n = std::min<size_t>(Count, channel->Received.size());
        std::copy_n(channel->Received.begin(), n, Buffer);
        channel->Received.erase(channel->Received.begin(), channel->Received.begin() + long(n));
        *Returned = DWORD(n);
        return FT_OK;
    }

    // D2XX sends every byte unless the write timeout passes first; libftdi may stop short.
    FT_STATUS Write(FT_HANDLE Handle, const uint8_t* Buffer, DWORD Count, DWORD* Written) override {
        *Written = 0;
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        const uint64_t start = Clock().NowMs();
        const uint64_t limitMs = channel->WriteTimeoutMs ? channel->WriteTimeoutMs : DefaultWriteTimeoutMs;
        DWORD sent = 0;
        while (sent < Count) {
            const int n = ftdi_write_data(channel->Context, Buffer + sent, int(Count - sent));
            if (n < 0) {
                *Written = sent;
                return FT_IO_ERROR;
            }
            sent += DWORD(n);
            if (sent < Count && Clock().NowMs() - start >= limitMs) break;
        }
        *Written = sent;
        return FT_OK;
    }

    FT_STATUS SetBaudRate(FT_HANDLE Handle, ULONG BaudRate) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        return ftdi_set_baudrate(channel->Context, int(BaudRate)) < 0 ? FT_INVALID_BAUD_RATE : FT_OK;
    }

    FT_STATUS SetDataCharacteristics(FT_HANDLE Handle, UCHAR WordLength, UCHAR StopBits,
                                     UCHAR Parity) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        if ((WordLength != 7 && WordLength != 8) || (StopBits != 0 && StopBits != 2) || Parity > 4)
            return FT_INVALID_PARAMETER;
        // The line-property numbers of libftdi are those of D2XX.
        return FromLibFtdi(ftdi_set_line_property(channel->Context, ftdi_bits_type(WordLength),
                                                  ftdi_stopbits_type(StopBits), ftdi_parity_type(Parity)));
    }

    FT_STATUS Purge(FT_HANDLE Handle, ULONG Mask) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        if (Mask & FT_PURGE_RX) {
            channel->Received.clear();
            if (ftdi_tciflush(channel->Context) < 0) return FT_IO_ERROR;
        }
        if ((Mask & FT_PURGE_TX) && ftdi_tcoflush(channel->Context) < 0) return FT_IO_ERROR;
        return FT_OK;
    }

    FT_STATUS SetTimeouts(FT_HANDLE Handle, ULONG ReadMs, ULONG WriteMs) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        channel->ReadTimeoutMs = ReadMs;
        channel->WriteTimeoutMs = WriteMs;
        // One USB transfer never outlasts the caller's own timeouts.
        channel->Context->usb_read_timeout =
            ReadMs ? int(std::min<ULONG>(ReadMs, PollReadTimeoutMs)) : PollReadTimeoutMs;
        channel->Context->usb_write_timeout = WriteMs ? int(WriteMs) : DefaultWriteTimeoutMs;
        return FT_OK;
    }

    FT_STATUS GetQueueStatus(FT_HANDLE Handle, DWORD* RxBytes) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        // The count must be what a read would return now, so it takes in whatever the chip has
        // sent since the last query, not only when nothing was waiting: a reply that arrives in
        // several USB packets must make the count grow. libftdi returns 0 once a transfer
        // carries no data, which ends the loop within one latency period.
        const uint64_t start = Clock().NowMs();
        while (channel->Received.size() < QueueLimit) {
            const size_t want = std::min(QueueLimit - channel->Received.size(), ReadChunk);
            const int n = Fetch(*channel, want);
            if (n < 0) return FT_IO_ERROR;
            // Short: libftdi met a transfer without data, so the chip has nothing more just now.
            if (size_t(n) < want) break;
            if (channel->ReadTimeoutMs && Clock().NowMs() - start >= channel->ReadTimeoutMs) break;
        }
        *RxBytes = DWORD(channel->Received.size());
        return FT_OK;
    }

    FT_STATUS SetLatencyTimer(FT_HANDLE Handle, UCHAR Ms) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        if (Ms == 0) return FT_INVALID_PARAMETER;
        if (ftdi_set_latency_timer(channel->Context, Ms) < 0) return FT_IO_ERROR;
        channel->LatencyMs = Ms;
        return FT_OK;
    }

    FT_STATUS SetBitMode(FT_HANDLE Handle, UCHAR Mask, UCHAR Mode) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        return FromLibFtdi(ftdi_set_bitmode(channel->Context, Mask, Mode));
    }

    FT_STATUS ReadEeprom(FT_HANDLE Handle, tFtdiEepromImage& Image) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        if (ftdi_read_eeprom(channel->Context) < 0) return FT_EEPROM_READ_FAILED;
        std::vector<uint8_t> raw(EepromReadSize);
        if (ftdi_get_eeprom_buf(channel->Context, raw.data(), int(raw.size())) < 0)
            return FT_EEPROM_READ_FAILED;
        // A 93C46 answers the upper half with the lower one again.
        constexpr long half = long(tFtdiEepromImage::Size93C46);
        const bool mirrored = std::equal(raw.begin(), raw.begin() + half, raw.begin() + half);
        if (mirrored) raw.resize(tFtdiEepromImage::Size93C46);
        Image.Bytes = std::move(raw);
        return FT_OK;
    }

    // The whole image at once. libftdi writes single words only above word 0x80 of a 93C66, so
    // the image goes in through its buffer; its own image rebuild would drop every byte it does
    // not know about (the user area among them), so the rebuild only readies the write and our
    // raw image replaces what it built. The caller reads the image back to check it.
    FT_STATUS WriteEeprom(FT_HANDLE Handle, const tFtdiEepromImage& Old,
                          const tFtdiEepromImage& New) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        if (Old.Bytes.size() != New.Bytes.size() || New.Bytes.size() > EepromReadSize)
            return FT_INVALID_PARAMETER;
        ftdi_context* context = channel->Context;
        if (ftdi_read_eeprom(context) < 0 || ftdi_eeprom_decode(context, 0) < 0 ||
            ftdi_eeprom_build(context) < 0)
            return FT_EEPROM_WRITE_FAILED;
        int size = 0;
        // libftdi writes as many bytes as it takes the part to hold; they must be ours exactly.
        if (ftdi_get_eeprom_value(context, CHIP_SIZE, &size) < 0 || size != int(New.Bytes.size()))
            return FT_EEPROM_WRITE_FAILED;
        if (ftdi_set_eeprom_buf(context, New.Bytes.data(), int(New.Bytes.size())) < 0)
            return FT_EEPROM_WRITE_FAILED;
        const int written = ftdi_write_eeprom(context);
        // The write leaves the chip's latency timer at 0x77 ms.
        (void)ftdi_set_latency_timer(context, channel->LatencyMs);
        return written < 0 ? FT_EEPROM_WRITE_FAILED : FT_OK;
    }

    FT_STATUS ResetPort(FT_HANDLE Handle) override {
        auto* channel = Of(Handle);
        if (!channel) return FT_INVALID_HANDLE;
        return libusb_reset_device(channel->Context->usb_dev) < 0 ? FT_IO_ERROR : FT_OK;
    }

    // Nothing in libusb re-enumerates a port the way FTDI's Windows driver does.
    FT_STATUS CyclePort(FT_HANDLE) override { return FT_NOT_SUPPORTED; }

    bool AccessDenied() const override { return Denied; }

  private:
    static tLibFtdiChannel* Of(FT_HANDLE Handle) { return static_cast<tLibFtdiChannel*>(Handle); }

    // Moves what the chip has sent, up to Most bytes, into the channel's own queue; negative on a
    // USB error. A full-speed chip sends 62 data bytes a packet, so asking for no more than the
    // caller needs keeps libftdi from waiting on transfers that bring nothing.
    static int Fetch(tLibFtdiChannel& Channel, size_t Most) {
        uint8_t chunk[ReadChunk];
        const int n = ftdi_read_data(Channel.Context, chunk, int(std::min(Most, sizeof chunk)));
        if (n > 0) Channel.Received.insert(Channel.Received.end(), chunk, chunk + n);
        return n;
    }

    void ReleaseList() {
        if (DeviceList) ftdi_list_free(&DeviceList);
        DeviceList = nullptr;
        Listed.clear();
    }

    FT_STATUS Enumerate() {
        ReleaseList();
        Denied = false;
        if (!Lister) return FT_OK;  // no USB at all: no devices
        const int found = ftdi_usb_find_all(Lister, &DeviceList, 0, 0);
        if (found < 0) return FT_OK;
        for (ftdi_device_list* item = DeviceList; item; item = item->next) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(item->dev, &descriptor) < 0 ||
                descriptor.idVendor != FtdiVendorId)
                continue;
            char manufacturer[128] = {}, description[128] = {}, serial[128] = {};
            if (ftdi_usb_get_strings2(Lister, item->dev, manufacturer, sizeof manufacturer, description,
                                      sizeof description, serial, sizeof serial) < 0) {
                // The strings need the device opened: without the rights to it, it cannot be named.
                libusb_device_handle* probe = nullptr;
                const int opened = libusb_open(item->dev, &probe);
                if (opened == LIBUSB_ERROR_ACCESS) Denied = true;
                if (probe) libusb_close(probe);
                continue;
            }
            const int channels = ChannelCount(descriptor.idProduct);
            for (int k = 0; k < channels; ++k) {
                tListedChannel c;
                c.Device = item->dev;
                c.Interface = k;
                c.Info.SerialNumber = serial;
                c.Info.Description = description;
                if (channels > 1) {
                    c.Info.SerialNumber += ChannelLetters[k];
                    c.Info.Description += std::string(" ") + ChannelLetters[k];
                }
                c.Info.LocationId = LocationOf(item->dev, k);
                Listed.push_back(c);
            }
        }
        return FT_OK;
    }

    ftdi_context* Lister;
    ftdi_device_list* DeviceList = nullptr;
    bool Denied = false;
    std::vector<tListedChannel> Listed;
};

std::unique_ptr<tD2XXBackend> MakeLibFtdiBackend() {
    return std::make_unique<tLibFtdiBackend>();
}

}  // namespace

bool Load_LibFtdi_USB_Driver() {
    Unload_USB_Driver_Library();
    USBSupportedByOS = true;
    Load_Owned_Backend_USB_Driver(MakeLibFtdiBackend(), tUSBDriverKind::LibFtdi);
    return true;
}

void Load_USB_Driver_Library() {
    // Every Linux system this builds on has USB support.
    USBSupportedByOS = true;
    if (Load_Vendor_USB_Driver_Library()) return;
    Load_LibFtdi_USB_Driver();
}
