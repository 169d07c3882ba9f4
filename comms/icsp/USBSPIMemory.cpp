// Erase, write and read of the selected PIC18's program memory, ID and configuration locations.
#include <algorithm>

#include "Clock.h"
#include "D2XXUnit.h"
#include "MpsseCommands.h"
#include "USBSPI.h"

namespace {

// PIC18 four-bit ICSP commands.
constexpr uint8_t TableReadPostIncrement = 0x9;
constexpr uint8_t TableWritePostIncrement = 0xD;
// The four-bit command that loads the last word of a block, or a single configuration byte, and
// starts the write. Each use is followed by ProgrammingHold and a zero data word.
constexpr uint8_t TableWriteStartProgramming = 0xF;

// PIC18 core instructions on EECON1.
constexpr uint16_t BsfEepgd = 0x8EA6, BsfCfgs = 0x8CA6, BsfWren = 0x84A6, BsfFree = 0x88A6, BsfWr = 0x82A6;
constexpr uint16_t BcfCfgs = 0x9CA6, BcfWren = 0x94A6;

// These are the table-pointer bases of the ID, configuration and device-id regions. IdBytes,
// ConfigBytes and DeviceIdBytes give how many bytes ReadConfigurationData reads from each, 24 in
// all.
constexpr uint32_t IdAddress = 0x200000;
constexpr uint32_t ConfigAddress = 0x300000;
constexpr uint32_t DeviceIdAddress = 0x3FFFFE;
constexpr int IdBytes = 8, ConfigBytes = 14, DeviceIdBytes = 2;
constexpr int EraseStepBytes = 32;   // each 64-byte row is erased twice
constexpr int WriteBlockWords = 32;  // one 64-byte write buffer
// ReadProgramData sets the table pointer once per 64 bytes. It then waits for that block's 128
// answer bytes, two per memory byte, before starting the next.
constexpr int ReadBlockBytes = 64;
constexpr uint64_t ReadTimeoutMs = 1000;
// The configuration block: eight ID words, seven configuration words, the device id.
constexpr size_t ConfigBlockWords = 16, ConfigBlockWritten = 15;

// Flash size of each PIC18 part, in bytes.
uint32_t FlashBytes(tPicType Type) {
    // Zero for any type not listed, which makes BulkErase skip the row erases and erase only the
    // ID area.
    switch (Type) {
        case PIC18f8722:
            return 128 * 1024;
        case PIC18f4620:
            return 64 * 1024;
        case PIC18f2420:
            return 16 * 1024;
        case PIC18f4321:
            return 8 * 1024;
        default:
            return 0;
    }
}

// Configuration written after an erase: word n holds CONFIGn+1 (low byte L, high byte H). CONFIG4L
// 0x85 keeps low-voltage programming on; CONFIG5 to CONFIG7 leave every block unprotected.
struct tConfigurationDefaults {
    tPicType Type;
    uint16_t Words[7];
};
constexpr tConfigurationDefaults ConfigurationDefaults[] = {
    {PIC18f8722, {0x07FF, 0x1F1F, 0x83F3, 0xFF85, 0xC0FF, 0xE0FF, 0x40FF}},
    {PIC18f4620, {0x07FF, 0x1F1F, 0x83FF, 0xFF85, 0xC00F, 0xE00F, 0x400F}},
    {PIC18f2420, {0x07FF, 0x1F1F, 0x83FF, 0xFF85, 0xC00F, 0xE00F, 0x400F}},
    {PIC18f4321, {0x07FF, 0x1F1F, 0x83FF, 0xFF85, 0xC003, 0xE003, 0x4003}},
};

// Returns the part's seven default configuration words, or nullptr when the type has no row, in
// which case BulkErase leaves configuration unwritten.
const uint16_t* DefaultsFor(tPicType Type) {
    for (const auto& row : ConfigurationDefaults)
        if (row.Type == Type) return row.Words;
    return nullptr;
}

}  // namespace

// CONFIG1L..CONFIG7H, one byte at a time from the seven words (low half to the even address);
// configuration access must already be selected.
void tUSBSPIcomms::WriteConfigurationBytes(const uint16_t* Words) {
    // The upper and high table-pointer bytes are set once (0x30 and 0x00), and only the low byte
    // changes per step. Byte k goes to 0x300000 + k and carries Words[k / 2], so k = 5 writes
    // address 0x300005 from Words[2]. Each word is therefore sent twice, once for its even address
    // and once for its odd one.
    SendCoreInstruction(Pic18MovlwBase | (ConfigAddress >> 16));
    SendCoreInstruction(Pic18MovwfTblptrU);
    SendCoreInstruction(Pic18MovlwBase | 0x00);
    SendCoreInstruction(Pic18MovwfTblptrH);
    for (int k = 0; k < ConfigBytes; ++k) {
        SendCoreInstruction(uint16_t(Pic18MovlwBase | k));
        SendCoreInstruction(Pic18MovwfTblptrL);
        SendPic18Command(TableWriteStartProgramming, Words[k / 2], false);
        // Every byte starts its own write, so each of the 14 writes gets the hold and the zero
        // data word.
        ProgrammingHold();
        SendDataWord(0, true);
    }
}

// Enters programming mode itself and leaves it at the end, so WriteProgramData has to enter it
// again after this returns.
void tUSBSPIcomms::BulkErase(bool CodeProtected, int32_t /*TopAddress*/) {
    EnterProgramMode();
    // Parts that are not PIC18 are erased by their own command sequence, which runs inside the
    // programming mode entered just above.
    if (!IsPic18()) {
        BulkErasePic16(CodeProtected);
        ExitProgramMode();
        return;
    }
    // Setting EEPGD and clearing CFGS selects flash memory, and WREN enables writes. The flush
    // sends all three before the first row.
    SendCoreInstruction(BsfEepgd);
    SendCoreInstruction(BcfCfgs);
    SendCoreInstruction(BsfWren, true);

    const uint32_t size = FlashBytes(FPicType);
    // There is one FREE erase step per 32 bytes at the table pointer. For the 8 KB PIC18f4321 that
    // is 256 steps, the last reporting progress 4080 words (byte 8160 / 2).
    for (uint32_t a = 0; a < size; a += EraseStepBytes) {
        SetTablePointer(a);
        SendCoreInstruction(BsfFree);
        SendCoreInstruction(BsfWr);
        // ProgrammingHold keeps PGC high through the erase, and the zero data word that follows
        // completes that command before the next step.
        ProgrammingHold();
        SendDataWord(0, true);
        Progress(int32_t(a / 2));
    }
    // The ID locations at 0x200000 are erased the same way, once, after flash.
    SetTablePointer(IdAddress);
    SendCoreInstruction(BsfFree);
    SendCoreInstruction(BsfWr);
    ProgrammingHold();
    SendDataWord(0, true);

    // Setting CFGS selects configuration space, which WriteConfigurationBytes requires. WREN is
    // set again before the defaults are written.
    if (const uint16_t* defaults = DefaultsFor(FPicType)) {
        SendCoreInstruction(BsfEepgd);
        SendCoreInstruction(BsfCfgs);
        SendCoreInstruction(BsfWren);
        WriteConfigurationBytes(defaults);
    }
    // Write enable is cleared and flushed before programming mode is left.
    SendCoreInstruction(BcfWren, true);
    ExitProgramMode();
}

void tUSBSPIcomms::WriteProgramData(std::span<const uint16_t> Data, int32_t Count) {
    // A zero or negative count erases and sends nothing.
    if (Count <= 0) return;
    // n is the number of words both asked for and present. The PIC16 paths write only n words but
    // report Count as their final progress.
    const int32_t n = std::min<int32_t>(Count, int32_t(Data.size()));
    if (!IsPic18()) {
        if (FPicType == PIC16f877)
            WriteProgramDataPic16(Data, n, Count);
        else
            WriteProgramDataPic16a(Data, n, Count);
        return;
    }
    Status("Erasing...");
    // The erase also rewrites the default configuration, so configuration data has to be written
    // after this call.
    BulkErase(false, Count);
    Status("Programming...");
    EnterProgramMode();
    // This sequence leaves EEPGD set, CFGS cleared (flash selected) and WREN set. The first three
    // instructions are flushed together.
    SendCoreInstruction(BsfEepgd);
    SendCoreInstruction(BsfCfgs);
    SendCoreInstruction(BsfWren, true);
    SendCoreInstruction(BsfEepgd);
    SendCoreInstruction(BcfCfgs);
    // Whole 64-byte blocks up to and including word Count; words past the array are left blank.
    auto word = [&](int32_t i) -> uint16_t { return i < int32_t(Data.size()) ? Data[size_t(i)] : 0xFFFF; };
    // Blocks 0 to Count / 32 are written. Count = 100 gives blocks 0 to 3, words 0 to 127, at
    // table pointers 0, 64, 128 and 192; words past the end of Data are sent as 0xFFFF.
    for (int32_t b = 0; b <= Count / WriteBlockWords; ++b) {
        SetTablePointer(uint32_t(64 * b));
        // The first 31 words only fill the write buffer, each advancing the pointer by two bytes.
        // The 32nd, sent with the start command, writes the whole block.
        for (int j = 0; j < WriteBlockWords - 1; ++j)
            SendPic18Command(TableWritePostIncrement, word(WriteBlockWords * b + j), false);
        SendPic18Command(TableWriteStartProgramming, word(WriteBlockWords * b + WriteBlockWords - 1), false);
        ProgrammingHold();
        SendDataWord(0, true);
        // Progress counts whole blocks, so on the last block it can exceed Count.
        Progress(WriteBlockWords * (b + 1));
    }
    SendCoreInstruction(BcfWren, true);
    ExitProgramMode();
}

void tUSBSPIcomms::ReadProgramData(std::span<uint16_t> Data, int32_t Count) {
    if (Count <= 0) return;
    const int32_t n = std::min<int32_t>(Count, int32_t(Data.size()));
    // The read is marked complete up front. AbandonRead clears the flag if a wait times out, which
    // is how a caller can tell the data is partial.
    FLastReadComplete = true;
    EnterProgramMode();
    if (!IsPic18()) {
        ReadProgramDataPic16(Data, n);
        ExitProgramMode();
        return;
    }
    Status("Reading...");
    // Each 64-byte block sets the pointer to its own byte address, and the last block may be
    // short: n = 40 gives 80 bytes, read as 64 then 16.
    const int32_t totalBytes = 2 * n;
    int32_t stored = 0;  // bytes stored so far
    for (int32_t start = 0, block = 1; start < totalBytes; start += ReadBlockBytes, ++block) {
        const int32_t bytes = std::min(ReadBlockBytes, totalBytes - start);
        SetTablePointer(uint32_t(start));
        for (int32_t i = 0; i < bytes; ++i) {
            // Each post-increment read releases PGD and queues a two-byte read. Nothing goes out
            // until FlushOutput.
            SendCommandBits(TableReadPostIncrement, 4, true, false);
            QueueReadTwoBytes();
        }
        FlushOutput();
        const DWORD expected = DWORD(2 * bytes);
        if (!WaitForQueued(expected, ReadTimeoutMs)) {
            Status("Stuck reading, " + std::to_string(USBRxQueueBytes) + "/" + std::to_string(expected) +
                   "  Loop num=" + std::to_string(block));
            // On timeout programming mode is left, and Data keeps only the blocks stored before
            // the stall.
            AbandonRead();
            ExitProgramMode();
            return;
        }
        Fetch_USB_In_Buffer(expected);
        // Bytes are packed low byte first. An even byte count fills the low half of Data[stored /
        // 2] and an odd one the high half, each keeping the other half.
        for (int32_t i = 0; i < bytes; ++i, ++stored) {
            const uint8_t memoryByte = USBInBuffer[2 * i + 1];  // the second of each pair
            uint16_t& w = Data[size_t(stored / 2)];
            w = (stored % 2 == 0) ? uint16_t((w & 0xFF00) | memoryByte)
                                  : uint16_t((w & 0x00FF) | (memoryByte << 8));
        }
        Progress(stored / 2);
    }
    ExitProgramMode();
}

void tUSBSPIcomms::ReadConfigurationData(std::span<uint16_t> Data) {
    FLastReadComplete = true;
    // Non-PIC18 parts read eight words and do their own size check.
    if (!IsPic18()) {
        ReadConfigurationPic16(Data);
        return;
    }
    // With fewer than 16 words, Data is left untouched and programming mode is never entered.
    if (Data.size() < ConfigBlockWords) return;
    EnterProgramMode();
    const struct {
        uint32_t Address;
        int Bytes;
    } regions[] = {{IdAddress, IdBytes}, {ConfigAddress, ConfigBytes}, {DeviceIdAddress, DeviceIdBytes}};
    // All 24 reads of the three regions go out in one batch and are answered with 48 bytes.
    int reads = 0;
    for (const auto& region : regions) {
        SetTablePointer(region.Address);
        for (int i = 0; i < region.Bytes; ++i, ++reads) {
            SendCommandBits(TableReadPostIncrement, 4, true, false);
            QueueReadTwoBytes();
        }
    }
    FlushOutput();
    const DWORD expected = DWORD(2 * reads);
    if (!WaitForQueued(expected, ReadTimeoutMs)) {
        Status("Stuck reading configuration, " + std::to_string(USBRxQueueBytes) + "/" +
               std::to_string(expected));
        AbandonRead();
        ExitProgramMode();
        return;
    }
    Fetch_USB_In_Buffer(expected);
    auto byteAt = [](int i) { return USBInBuffer[2 * i + 1]; };
    // The layout is Data[0..7] holding one ID byte each, Data[8..14] the seven configuration words
    // built low byte first, and Data[15] the device id.
    for (int i = 0; i < IdBytes; ++i) Data[size_t(i)] = byteAt(i);
    for (int k = 0; k < ConfigBytes / 2; ++k)
        Data[size_t(8 + k)] = uint16_t(byteAt(IdBytes + 2 * k) | (byteAt(IdBytes + 2 * k + 1) << 8));
    Data[15] = uint16_t(byteAt(IdBytes + ConfigBytes) | (byteAt(IdBytes + ConfigBytes + 1) << 8));
    ExitProgramMode();
}

void tUSBSPIcomms::WriteConfigurationData(std::span<const uint16_t> Data, int32_t Count) {
    // Count must cover at least the eight ID entries and must not exceed Data, otherwise nothing
    // is written.
    if (Count < 8 || Count > int32_t(Data.size())) return;
    if (!IsPic18()) {
        if (FPicType == PIC16f877)
            WriteConfigurationPic16(Data);
        else
            WriteConfigurationPic16a(Data);
        return;
    }
    // The configuration words follow the ID words: the block must hold them all.
    if (Data.size() < ConfigBlockWritten) return;
    EnterProgramMode();
    SendCoreInstruction(BsfEepgd);
    SendCoreInstruction(BsfCfgs);
    SendCoreInstruction(BsfWren);
    SendCoreInstruction(BsfEepgd);
    SendCoreInstruction(BcfCfgs);
    SetTablePointer(IdAddress);
    // ID bytes are held one per element, so pair(k) joins Data[k] as the low byte and Data[k + 1]
    // as the high byte. Four table writes cover the eight ID bytes at 0x200000, and the last one
    // starts the write.
    auto pair = [&](int k) { return uint16_t((Data[size_t(k + 1)] << 8) | (Data[size_t(k)] & 0xFF)); };
    SendPic18Command(TableWritePostIncrement, pair(0), false);
    SendPic18Command(TableWritePostIncrement, pair(2), false);
    SendPic18Command(TableWritePostIncrement, pair(4), false);
    SendPic18Command(TableWriteStartProgramming, pair(6), false);
    ProgrammingHold();
    SendDataWord(0, true);

    // CFGS is set again to switch to configuration space before the seven words at Data[8] are
    // written byte by byte.
    SendCoreInstruction(BsfEepgd);
    SendCoreInstruction(BsfCfgs);
    WriteConfigurationBytes(Data.data() + 8);
    SendCoreInstruction(BcfWren, true);
    ExitProgramMode();
}
