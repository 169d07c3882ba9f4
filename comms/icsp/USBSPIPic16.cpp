// The PIC16F877 family's erase, write and read paths: carried for those parts, which the update
// never selects.
#include <algorithm>
#include <cstdio>

#include "Clock.h"
#include "D2XXUnit.h"
#include "USBSPI.h"

namespace {

// PIC16 six-bit commands.
constexpr uint8_t LoadConfiguration = 0x00, LoadData = 0x02, ReadData = 0x04, IncrementAddressCmd = 0x06;
constexpr uint8_t BeginEraseProgramming = 0x08, BulkEraseProgram = 0x09, EndProgramming = 0x17;
constexpr uint8_t BeginProgrammingOnly = 0x18, ChipErase = 0x1F;
constexpr int CommandBits = 6;
// The number of load, program and read-back cycles a word may take before a verified write gives
// up.
constexpr int WriteAttempts = 5;
constexpr int LatchWords = 8;  // the 877A's write latches
constexpr int ProgressEveryWords = 32;
// ReadProgramDataPic16 flushes and waits once per 512 words, which is 1024 answer bytes.
constexpr int ReadBlockWords = 512;
constexpr uint64_t ReadTimeoutMs = 1000;
constexpr int ConfigWordIndex = 7;  // 0x2007 in the configuration layout

// Unpacks a read word, whose 14 data bits sit one bit up across the two received bytes. b0 = 0x02,
// b1 = 0x00 gives 1, and b0 = 0xFE, b1 = 0x7F gives 0x3FFF.
uint16_t Pic16Word(uint8_t b0, uint8_t b1) {
    return uint16_t(((b1 & 0x7F) << 7) | ((b0 >> 1) & 0x7F));
}
// Packs a word for sending: shifted up one bit and masked so bits 0 and 15 are zero, which turns
// 0x3FFF into 0x7FFE.
uint16_t Pic16Payload(uint16_t w) {
    return uint16_t((w * 2) & 0x7FFE);
}

// The text goes to USBSPIMessageHook when one is set, otherwise to standard error.
void ShowMessage(const std::string& Text) {
    if (USBSPIMessageHook)
        USBSPIMessageHook(Text);
    else
        std::fprintf(stderr, "%s\n", Text.c_str());
}

}  // namespace

// Runs inside the programming mode that BulkErase entered.
void tUSBSPIcomms::BulkErasePic16(bool CodeProtected) {
    // The PIC16f877 needs an all-ones data word loaded before the bulk erase, and a 15 ms wait.
    if (FPicType == PIC16f877) {
        LoadProgramWord(0x3FFF);
        SendCommandBits(BulkEraseProgram, CommandBits, false, true);
        SendCommandBits(BeginProgrammingOnly, CommandBits, false, true);
        DelayMs(15);
        return;
    }
    if (!CodeProtected) {
        SendCommandBits(BulkEraseProgram, CommandBits, false, true);
        SendCommandBits(BeginProgrammingOnly, CommandBits, false, true);
    } else {
        // A code-protected erase uses the chip-erase command instead of bulk erase plus
        // begin-programming.
        SendCommandBits(ChipErase, CommandBits, false, true);
    }
    DelayMs(10);
}

void tUSBSPIcomms::WriteProgramDataPic16(std::span<const uint16_t> Data, int32_t n, int32_t Count) {
    // BulkErase enters and leaves programming mode itself, so it is entered again here.
    BulkErase(false, 0x2000);
    EnterProgramMode();
    for (int32_t k = 1; k <= n; ++k) {
        const uint16_t wanted = Data[size_t(k - 1)];
        uint16_t read = 0;
        bool written = false;
        // Each word is loaded, programmed with a 5 ms wait and read back at the same address, up
        // to five times, until the read matches.
        for (int attempt = 0; attempt < WriteAttempts && !written; ++attempt) {
            LoadProgramWord(wanted);
            SendCommandBits(BeginProgrammingOnly, CommandBits, false, true);
            DelayMs(5);
            read = ReadProgramWord();
            written = read == wanted;
        }
        // A word that never verifies stops the write with a message naming its zero-based address.
        // The address is not advanced, and final progress is still reported as Count.
        if (!written) {
            char text[96];
            std::snprintf(text, sizeof text, "Failed @ address:%d;  Wrote: %04X, Read: %04X", int(k - 1),
                          wanted, read);
            ShowMessage(text);
            break;
        }
        IncrementAddress();
        if (k % ProgressEveryWords == 0) Progress(k);
    }
    ExitProgramMode();
    Progress(Count);
}

void tUSBSPIcomms::WriteProgramDataPic16a(std::span<const uint16_t> Data, int32_t n, int32_t Count) {
    // Passing true makes BulkErasePic16 use the chip-erase command for these parts.
    BulkErase(true, 0x2000);
    EnterProgramMode();
    int latched = 0;
    // Programs whatever is latched: begin-programming is flushed before the 1 ms wait, then
    // end-programming is queued.
    auto programLatches = [&] {
        SendCommandBits(BeginProgrammingOnly, CommandBits, false, true);
        DelayMs(1);
        SendCommandBits(EndProgramming, CommandBits, false, false);
    };
    for (int32_t k = 1; k <= n; ++k) {
        SendCommandBits(LoadData, CommandBits, false, false);
        SendDataWord(Pic16Payload(Data[size_t(k - 1)]), false);
        // Words are latched in groups of eight, with an unflushed increment after each. After the
        // eighth the latches are programmed and that increment is flushed. For n = 20 the writes
        // happen at words 8 and 16, and the last four are programmed after the loop.
        if (++latched < LatchWords) {
            SendCommandBits(IncrementAddressCmd, CommandBits, false, false);
        } else {
            latched = 0;
            programLatches();
            SendCommandBits(IncrementAddressCmd, CommandBits, false, true);
        }
        if (k % ProgressEveryWords == 0) Progress(k);
    }
    if (latched > 0) {
        programLatches();
        FlushOutput();
    }
    ExitProgramMode();
    Progress(Count);
}

void tUSBSPIcomms::ReadProgramDataPic16(std::span<uint16_t> Data, int32_t n) {
    // ReadProgramData enters and leaves programming mode around this. On timeout it returns with
    // Data filled only up to the last whole block.
    int32_t stored = 0;
    while (stored < n) {
        // For n = 1000 two blocks are read, of 512 and 488 words.
        const int32_t words = std::min(ReadBlockWords, n - stored);
        for (int32_t i = 0; i < words; ++i) {
            SendCommandBits(ReadData, CommandBits, true, false);
            QueueReadTwoBytes();
            SendCommandBits(IncrementAddressCmd, CommandBits, false, false);
        }
        FlushOutput();
        if (!WaitForQueued(DWORD(2 * words), ReadTimeoutMs)) {
            Status("Stuck reading, " + std::to_string(USBRxQueueBytes) + "/" + std::to_string(2 * words));
            AbandonRead();
            return;
        }
        Fetch_USB_In_Buffer(DWORD(2 * words));
        for (int32_t i = 0; i < words; ++i, ++stored)
            Data[size_t(stored)] = Pic16Word(USBInBuffer[2 * i], USBInBuffer[2 * i + 1]);
        Progress(stored);
    }
}

void tUSBSPIcomms::ReadConfigurationPic16(std::span<uint16_t> Data) {
    constexpr int Words = 8;
    if (Data.size() < size_t(Words)) return;
    EnterProgramMode();
    // Loading configuration moves the address to the configuration area. The eight reads then
    // cover indexes 0 to 7, with index 7 being the configuration word.
    LoadConfigurationWord(0);
    for (int i = 0; i < Words; ++i) {
        SendCommandBits(ReadData, CommandBits, true, false);
        QueueReadTwoBytes();
        SendCommandBits(IncrementAddressCmd, CommandBits, false, false);
    }
    FlushOutput();
    if (WaitForQueued(2 * Words, ReadTimeoutMs)) {
        Fetch_USB_In_Buffer(2 * Words);
        for (int i = 0; i < Words; ++i)
            Data[size_t(i)] = Pic16Word(USBInBuffer[2 * i], USBInBuffer[2 * i + 1]);
    } else {
        Status("Stuck reading configuration, " + std::to_string(USBRxQueueBytes) + "/" +
               std::to_string(2 * Words));
        AbandonRead();
    }
    ExitProgramMode();
}

void tUSBSPIcomms::WriteConfigurationPic16(std::span<const uint16_t> Data) {
    EnterProgramMode();
    SendCommandBits(LoadConfiguration, CommandBits, false, true);
    SendDataWord(0, true);
    // Loads, programs with a 10 ms wait and reads back. After five mismatches it returns without
    // reporting anything.
    auto writeVerified = [&](uint16_t wanted, bool flushLoad) {
        for (int attempt = 0; attempt < WriteAttempts; ++attempt) {
            SendCommandBits(LoadData, CommandBits, false, flushLoad);
            SendDataWord(Pic16Payload(wanted), flushLoad);
            SendCommandBits(BeginEraseProgramming, CommandBits, false, true);
            DelayMs(10);
            if (ReadProgramWord() == wanted) return;
        }
    };
    // The four ID words are each written, verified and followed by an increment, which leaves the
    // address at index 4. Three more increments reach index 7.
    for (int k = 0; k < 4; ++k) {
        writeVerified(Data[size_t(k)], true);
        SendCommandBits(IncrementAddressCmd, CommandBits, false, true);
    }
    for (int k = 0; k < 3; ++k) SendCommandBits(IncrementAddressCmd, CommandBits, false, true);
    // Passing false leaves the load queued, and the begin command's flush sends it.
    writeVerified(Data[ConfigWordIndex], false);
    ExitProgramMode();
}

void tUSBSPIcomms::WriteConfigurationPic16a(std::span<const uint16_t> Data) {
    EnterProgramMode();
    SendCommandBits(LoadConfiguration, CommandBits, false, false);
    SendDataWord(0, false);
    // The four ID words are loaded with three increments between them, so the address ends at
    // index 3 and one program command writes them all without read-back.
    for (int k = 0; k < 4; ++k) {
        SendCommandBits(LoadData, CommandBits, false, false);
        SendDataWord(Pic16Payload(Data[size_t(k)]), false);
        if (k < 3) SendCommandBits(IncrementAddressCmd, CommandBits, false, false);
    }
    SendCommandBits(BeginEraseProgramming, CommandBits, false, true);
    DelayMs(8);
    // Four increments from index 3 reach index 7 for the configuration word.
    for (int k = 0; k < 4; ++k) SendCommandBits(IncrementAddressCmd, CommandBits, false, true);
    SendCommandBits(LoadData, CommandBits, false, false);
    SendDataWord(Pic16Payload(Data[ConfigWordIndex]), false);
    SendCommandBits(BeginEraseProgramming, CommandBits, false, true);
    DelayMs(8);
    ExitProgramMode();
}
