/*
 * Simulates the controller behind the link. SetCbus sets its mode from the reset, boot select and
 * route lines. Receive then feeds each host byte to one of two paths, depending on that mode. The
 * boot ROM path takes a handshake, an eight-byte header and code, then switches to Running. The
 * firmware path collects carriage-return-terminated commands and, after an F command, the bytes of
 * a file it stores in SdCard. Mode, Line and the file and boot state persist between calls, so
 * bytes must arrive in the order the host sent them.
 */
#include "SimArmController.h"

#include <cstdio>

#include "Crc32.h"

namespace {
// Level bits of the lines. Each line's direction bit is the same bit shifted up four, so reset
// counts as driven high only when both 0x02 and 0x20 are set in the mask.
constexpr uint8_t CbusReset = 0x02, CbusBootSelect = 0x01, CbusRoute = 0x04;

// A line is driven high only when the chip drives it (direction bit) at level 1.
bool DrivenHigh(uint8_t Mask, uint8_t Line) {
    return (Mask & (Line << 4)) && (Mask & Line);
}

// Reads a little-endian 32-bit value from the four bytes starting at At; the bytes 0x10 0x00 0x00
// 0x00 give 16.
uint32_t Word(const std::vector<uint8_t>& B, size_t At) {
    return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}
}  // namespace

void tSimArmController::Send(const std::string& Text, uint64_t DelayUs) {
    Reply(std::vector<uint8_t>(Text.begin(), Text.end()), DelayUs);
}

void tSimArmController::SetCbus(uint8_t Mask) {
    // This is taken before the mode changes, because only leaving reset starts the boot ROM or
    // firmware. A mask that keeps the chip out of reset changes nothing but Cbus and RoutedToArm.
    const bool wasReset = FMode == tMode::Reset;
    Cbus = Mask;
    RoutedToArm = DrivenHigh(Mask, CbusRoute);
    // Reset wins over boot select: any mask driving reset high puts the controller in Reset, where
    // Receive drops every byte.
    if (DrivenHigh(Mask, CbusReset)) {
        FMode = tMode::Reset;
        return;
    }
    if (!wasReset) return;
    // Out of reset: with the boot select line high the boot ROM starts and names itself.
    Line.clear();
    // A half-typed command and an unfinished file transfer from before the reset are dropped.
    ReceivingFile = false;
    if (DrivenHigh(Mask, CbusBootSelect)) {
        FMode = tMode::BootRom;
        BootStep = tBootStep::Hello;
        Send("5", 2000);
    } else {
        FMode = tMode::Running;
    }
}

void tSimArmController::Receive(const uint8_t* Bytes, size_t Count, uint32_t BaudRate, uint8_t WordLength,
                                uint8_t StopBits, uint8_t Parity) {
    if (FMode == tMode::Reset) return;
    // The boot ROM and the upload listen at BootRomBaud and the firmware at FirmwareBaud. The
    // frame must have 8 data bits, and StopBits and Parity must both be 0.
    const bool boot = FMode == tMode::BootRom || FMode == tMode::Uploading;
    // At another rate or frame the bytes arrive as noise, which neither side acts on.
    if (BaudRate != (boot ? BootRomBaud : FirmwareBaud) || WordLength != 8 || StopBits != 0 || Parity != 0)
        return;
    for (size_t i = 0; i < Count; ++i) {
        // The mode is checked for each byte because a byte can change it. Once the last code byte
        // of an upload is taken, the mode becomes Running, and the rest of the same buffer goes to
        // the firmware parser even though the rate was checked against BootRomBaud.
        if (FMode == tMode::Running)
            TakeFirmwareByte(Bytes[i]);
        else
            TakeBootRomByte(Bytes[i]);
    }
}

void tSimArmController::TakeFirmwareByte(uint8_t Byte) {
    // While a file is announced, every byte, carriage returns included, counts as file data.
    if (ReceivingFile) {
        FileByte(Byte);
        return;
    }
    // A carriage return ends a command and line feeds are ignored, so both CR and CR LF endings
    // work.
    if (Byte == '\r') {
        Command(Line);
        Line.clear();
    } else if (Byte != '\n') {
        Line += char(Byte);
    }
}

void tSimArmController::Command(const std::string& Text) {
    if (Text == "VER") {
        Send("V " + FirmwareVersion + "\r\n");
    } else if (Text == "PING") {
        Send("OK\r\n");
    } else if (Text.rfind("F ", 0) == 0) {
        // "F name size crc": the size and CRC-32 as eight hexadecimal digits each.
        const size_t crcAt = Text.rfind(' '), sizeAt = Text.rfind(' ', crcAt - 1);
        unsigned size = 0, crc = 0;
        // The field widths must be exact. In "F a 0000000A 1234ABCD" the last space is followed by
        // 8 characters and the two last spaces are 9 apart. An empty name leaves sizeAt at 2 and
        // is refused.
        if (sizeAt <= 2 || Text.size() - crcAt != 9 || crcAt - sizeAt != 9 ||
            std::sscanf(Text.c_str() + sizeAt + 1, "%8x", &size) != 1 ||
            std::sscanf(Text.c_str() + crcAt + 1, "%8x", &crc) != 1) {
            Send("FAIL F\r\n");
            return;
        }
        FileName = Text.substr(2, sizeAt - 2);
        FileSize = size;
        FileCrc = crc;
        FileData.clear();
        ReceivingFile = true;
        // An empty file gets no bytes from the host, so the check runs at once: FileByte skips the
        // byte because FileSize is 0 and checks the CRC of empty data.
        if (FileSize == 0) FileByte(0);
    } else {
        Send("NO COMMAND\r\n");
    }
}

void tSimArmController::FileByte(uint8_t Byte) {
    if (FileSize > 0) {
        FileData.push_back(Byte);
        // Every full chunk is acknowledged once it is on the card; a last shorter one is not.
        if (FileData.size() % FileChunkBytes == 0) Send("A", 500);
        // Suppose FileChunkBytes were 512 and the file 1000 bytes: one A goes out after byte 512,
        // then OK or FAIL CRC after byte 1000.
        if (FileData.size() < FileSize) return;
    }
    ReceivingFile = false;
    // A CRC mismatch stores nothing and leaves any earlier file of that name on the card.
    if (Crc32(FileData) != FileCrc) {
        Send("FAIL CRC\r\n", 1000);
        return;
    }
    SdCard[FileName] = FileData;
    Send("OK\r\n", 1000);
}

void tSimArmController::TakeBootRomByte(uint8_t Byte) {
    switch (BootStep) {
        case tBootStep::Hello:
            if (Byte == 'A') {
                Send("5");
                BootStep = tBootStep::U;
            }
            break;
        case tBootStep::U:
            // A wrong byte anywhere in the sequence sends the machine back to waiting for A, with
            // no reply.
            BootStep = Byte == 'U' ? tBootStep::Three : tBootStep::Hello;
            break;
        case tBootStep::Three:
            if (Byte == '3') {
                Send(std::string(1, char(UploadReadyByte)));
                BootStep = tBootStep::Header;
                Header.clear();
                // From here Receive still expects BootRomBaud, since it counts Uploading as a boot
                // mode.
                FMode = tMode::Uploading;
            } else {
                BootStep = tBootStep::Hello;
            }
            break;
        case tBootStep::Header:
            Header.push_back(Byte);
            if (Header.size() == 8) {
                // Header bytes 4 to 7 give the code length. Bytes 0 to 3 become BootLoaderStart
                // once the code is complete.
                CodeSize = Word(Header, 4);
                BootLoader.clear();
                BootStep = tBootStep::Code;
                // For zero-length code the recursive call lands in Code, stores nothing because
                // CodeSize is 0, and finishes the upload at once.
                if (CodeSize == 0) TakeBootRomByte(0);
            }
            break;
        case tBootStep::Code:
            if (CodeSize > 0) BootLoader.push_back(Byte);
            if (BootLoader.size() < CodeSize) break;
            BootLoaderStart = Word(Header, 0);
            Send("S", 5000);
            FMode = tMode::Running;  // the new boot loader starts the firmware
            BootStep = tBootStep::Hello;
            break;
    }
}
