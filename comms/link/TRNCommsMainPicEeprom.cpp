// The main PIC's EEPROMs: the 16 KB configuration EEPROM moved in 64-byte blocks with every written
// block read back, the battery board's EEPROM, and the PIC's own 1 KB EEPROM.
#include <algorithm>
#include <cstring>

#include "ChannelBFrame.h"
#include "MainPicCommands.h"
#include "TRNCommsUnit.h"

namespace {
constexpr int Blocks = MainPicEepromSize / MainPicEepromBlockSize;  // 256
// Seconds allowed for each 64-byte block reply.
constexpr int BlockTimeout = 2;

// Low byte first, so address 8128 (block 128) gives 0xC0, 0x1F.
std::vector<uint8_t> AddressBytes(int Address) {
    return {uint8_t(Address), uint8_t(Address >> 8)};
}
}  // namespace

// Reads the 256 blocks in address order into data, block n covering addresses 64(n-1) to 64n-1.
// The waits are told to throw, so a failure leaves by exception. Progress receives the block
// number 1 to 256, and FOnProcessMessages runs after each block when set.
void tTRNComms::ReadMainPicEEPROM(uint8_t (&data)[MainPicEepromSize]) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    Status("Downloading VeltRa configuration");
    for (int block = 1; block <= Blocks; ++block) {
        const int address = MainPicEepromBlockSize * (block - 1);
        const std::vector<uint8_t> message{CmdReadMainPicEeprom, uint8_t(address), uint8_t(address >> 8)};
        SendBytes(message.data(), DWORD(message.size()));
        if (!WaitForBytes(MainPicEepromBlockSize, BlockTimeout, "ReadMainPicEEPROM", true)) break;
        ReadBytes(data + address, MainPicEepromBlockSize);
        if (!WaitForAckByte("ReadMainPicEEPROM", true, 1)) break;
        Progress(block);
        if (FOnProcessMessages) FOnProcessMessages();
    }
}

// Each block is written and then read back with RaiseOnFail false, so a failure stops the loop and
// returns false instead of throwing. written records the last verified block, and only 256
// verified blocks give true.
bool tTRNComms::WriteMainPicEEPROM(const uint8_t (&data)[MainPicEepromSize]) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    Status("Uploading VeltRa configuration");
    int written = 0;
    for (int block = 1; block <= Blocks; ++block) {
        const int address = MainPicEepromBlockSize * (block - 1);
        std::vector<uint8_t> arguments = AddressBytes(address);
        arguments.insert(arguments.end(), data + address, data + address + MainPicEepromBlockSize);
        if (!Exchange(CmdWriteMainPicEeprom, arguments, nullptr, 0, 1, "WriteMainPicEEPROM", false)) break;
        uint8_t readBack[MainPicEepromBlockSize] = {};
        if (!Exchange(CmdReadMainPicEeprom, AddressBytes(address), readBack, MainPicEepromBlockSize,
                      BlockTimeout, "ReadMainPicEEPROM", false))
            break;
        // A block that did not take is a failed write, not a finished one.
        if (std::memcmp(readBack, data + address, MainPicEepromBlockSize) != 0) {
            const auto differs = std::mismatch(readBack, readBack + MainPicEepromBlockSize, data + address);
            // The logged address is absolute: a first difference at offset 5 of block 128 logs
            // 8128 + 5 = 8133.
            DebugOutput("WriteMainPicEEPROM: read-back differs at address " +
                            std::to_string(address + (differs.first - readBack)),
                        true);
            break;
        }
        Progress(block);
        if (FOnProcessMessages) FOnProcessMessages();
        written = block;
    }
    return written == Blocks;
}

// Writes one 64-byte block at address 0. Shorter data is padded with zeros and longer data is cut
// to 64 bytes, so 10 bytes gain 54 zeros. The padded block is what is read back and compared.
bool tTRNComms::WriteBatteryPCBEeprom(const std::vector<uint8_t>& data) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    Status("Uploading Battery Eeprom");
    std::vector<uint8_t> arguments = AddressBytes(0);
    std::vector<uint8_t> block(MainPicEepromBlockSize, 0);
    std::copy_n(data.begin(), std::min<size_t>(data.size(), block.size()), block.begin());
    arguments.insert(arguments.end(), block.begin(), block.end());
    bool result = Exchange(CmdWriteMainPicEeprom, arguments, nullptr, 0, 1, "WriteMainPicEEPROM_BAT");
    uint8_t readBack[MainPicEepromBlockSize] = {};
    if (result)
        result = Exchange(CmdReadMainPicEeprom, AddressBytes(0), readBack, MainPicEepromBlockSize,
                          BlockTimeout, "ReadMainPicEEPROM_BAT");
    if (result && std::memcmp(readBack, block.data(), block.size()) != 0) {
        DebugOutput("WriteBatteryPCBEeprom: read-back differs", true);
        result = false;
    }
    return result;
}

// One exchange fills all of data, with a two-second wait for the reply. Its return value is
// discarded.
void tTRNComms::ReadMainPicInternalEEPROM(uint8_t (&data)[MainPicInternalEepromSize]) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("ReadMainPicInternalEeprom()", false);
    (void)Exchange(CmdReadMainPicInternalEeprom, {}, data, MainPicInternalEepromSize, 2,
                   "ReadMainPicInternalEEPROM");
}

// Sends the whole internal EEPROM image after the command code as one block and waits one second
// for the acknowledge. There is no read-back.
void tTRNComms::WriteMainPicInternalEEPROM(const uint8_t (&data)[MainPicInternalEepromSize]) {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return;
    DebugOutput("WriteMainPicInternalEeprom()", false);
    (void)Exchange(CmdWriteMainPicInternalEeprom,
                   std::vector<uint8_t>(data, data + MainPicInternalEepromSize), nullptr, 0, 1,
                   "WriteMainPicInternalEEPROM");
}
