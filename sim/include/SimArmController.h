// The main processor of the maker's ARM-based instrument, behind a single-channel FTDI chip: its
// running firmware answers text commands and takes files for its SD card; its serial boot ROM,
// selected through the chip's CBUS lines, takes a new boot loader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class tSimArmController {
  public:
    using tReplySink = std::function<void(const std::vector<uint8_t>& Bytes, uint64_t DelayUs)>;
    explicit tSimArmController(tReplySink Sink) : Reply(std::move(Sink)) {}

    // Bytes from the host at the chip's current serial setting; the ARM only understands its own.
    void Receive(const uint8_t* Bytes, size_t Count, uint32_t BaudRate, uint8_t WordLength, uint8_t StopBits,
                 uint8_t Parity);
    // The chip's CBUS bit-bang byte: directions in the high nibble (1 = driven by the chip), levels
    // in the low nibble. CBUS1 holds the ARM in reset while driven high; CBUS0 high as reset ends
    // starts its boot ROM; CBUS2 high routes the chip's serial line to the ARM.
    void SetCbus(uint8_t Mask);
    // The chip leaves CBUS bit-bang mode: every line is released.
    void ReleaseCbus() { SetCbus(0x00); }

    enum class tMode { Running, Reset, BootRom, Uploading };
    tMode Mode() const { return FMode; }

    std::map<std::string, std::vector<uint8_t>> SdCard;
    std::vector<uint8_t> BootLoader;
    uint32_t BootLoaderStart = 0;
    std::string FirmwareVersion = "4.1.0.7";
    bool RoutedToArm = false;
    // What the boot ROM answers to "U3" before it takes the boot loader (a test may spoil it).
    uint8_t UploadReadyByte = 'R';

    // The settings each side talks at.
    static constexpr uint32_t FirmwareBaud = 460800, BootRomBaud = 115200;
    static constexpr size_t FileChunkBytes = 4096;

  private:
    void Send(const std::string& Text, uint64_t DelayUs = 200);
    void TakeFirmwareByte(uint8_t Byte);
    void TakeBootRomByte(uint8_t Byte);
    void Command(const std::string& Line);
    void FileByte(uint8_t Byte);

    tReplySink Reply;
    tMode FMode = tMode::Running;
    uint8_t Cbus = 0;
    std::string Line;
    // The file upload under way.
    bool ReceivingFile = false;
    std::string FileName;
    uint32_t FileSize = 0, FileCrc = 0;
    std::vector<uint8_t> FileData;
    // The boot ROM's exchange: which byte it waits for next.
    enum class tBootStep { Hello, U, Three, Header, Code } BootStep = tBootStep::Hello;
    std::vector<uint8_t> Header;
    uint32_t CodeSize = 0;
};
