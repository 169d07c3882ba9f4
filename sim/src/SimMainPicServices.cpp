// The simulated main PIC's commands besides identity, programming and the database: processor
// versions, probe and board data, the GSN, clock and database date, battery, the board ids, data
// records, the RFID reader, its EEPROMs, the graphics FRAM and the DSP. Each answers from the
// instrument's state and keeps the firmware's rules (addresses inside their memory, a GSN of three
// characters, the DSP spoken to only in its EEPROM mode and programmed only where erased).
#include <algorithm>

#include "MainPicCommands.h"
#include "SimMainPicCommandTable.h"

namespace {

constexpr size_t EepromBlock = 64, GraphicsBlock = 1024, DspBlock = 256;
constexpr size_t FirstCopyBlock = 512, GraphicsBlocks = 1024;
constexpr uint8_t DirectionWrite = 1;

// A version as the version commands send it: seven bytes digit "." digit "." digit "." digit, each
// number n as the byte "0" + n.
std::vector<uint8_t> VersionBytes(const std::array<uint8_t, 4>& V) {
    return {uint8_t('0' + V[0]), '.', uint8_t('0' + V[1]), '.',
            uint8_t('0' + V[2]), '.', uint8_t('0' + V[3])};
}

std::vector<uint8_t> StampBytes(uint32_t V) {
    return {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
}

uint32_t StampOf(const std::vector<uint8_t>& A) {
    return uint32_t(A[0] | A[1] << 8 | A[2] << 16 | uint32_t(A[3]) << 24);
}

// Commands that carry their own length: address (2), count (1), then count bytes.
int AddressCountAndBytes(const std::vector<uint8_t>& SoFar) {
    return SoFar.size() < 3 ? 3 : 3 + SoFar[2];
}
// A count (1), then count bytes.
int CountAndBytes(const std::vector<uint8_t>& SoFar) {
    return SoFar.empty() ? 1 : 1 + SoFar[0];
}
// A block (2) and a direction (1), then the block's bytes when writing.
int BlockDirectionAndBytes(const std::vector<uint8_t>& SoFar) {
    return SoFar.size() < 3 ? 3 : 3 + (SoFar[2] == DirectionWrite ? int(GraphicsBlock) : 0);
}

}  // namespace

std::span<const tSimMainPic::tCommand> tSimMainPic::ServiceCommands() {
    static constexpr auto memoryRead = [](const tCall& c, const std::vector<uint8_t>& Memory) {
        const size_t at = c.Word(0), count = c.Arguments[2];
        if (at + count > Memory.size()) return c.Refuse("past the end");
        c.Ack({Memory.begin() + long(at), Memory.begin() + long(at + count)});
    };
    static constexpr auto memoryWrite = [](const tCall& c, std::vector<uint8_t>& Memory) {
        const size_t at = c.Word(0), count = c.Arguments[2];
        if (at + count > Memory.size()) return c.Refuse("past the end");
        std::copy_n(c.Arguments.begin() + 3, count, Memory.begin() + long(at));
        c.Ack({});
    };
    // The EEPROM is read and written in aligned blocks inside its size.
    static constexpr auto eepromBlockAt = [](const tCall& c, size_t& At) {
        At = c.Word(0);
        return At % EepromBlock == 0 && At + EepromBlock <= c.Data().Eeprom.size();
    };
    static constexpr auto dspBlock = [](const tCall& c) {
        const size_t block = c.Word(0);
        tSimDeviceData& d = c.Data();
        if (!d.DspCommMode || (block + 1) * DspBlock > d.DspFirmware.size())
            return c.Refuse("block"), d.DspFirmware.end();
        return d.DspFirmware.begin() + long(block * DspBlock);
    };
    static const tCommand Commands[] = {
        {CmdProbeId, FixedArguments<0>,
         [](const tCall& c) {
             c.Answer({c.Data().ProbeId.begin(), c.Data().ProbeId.end()});
         }},
        {CmdMainPicVersion, FixedArguments<0>,
         [](const tCall& c) { c.Ack(VersionBytes(c.Versions().MainPic)); }},
        {CmdDatabaseVersion, FixedArguments<0>,
         [](const tCall& c) { c.Ack(VersionBytes(c.Versions().DatabasePic)); }},
        {CmdGraphicsVersion, FixedArguments<0>,
         [](const tCall& c) { c.Ack(VersionBytes(c.Versions().GraphicsPic)); }},
        {CmdKeypadVersion, FixedArguments<0>,
         [](const tCall& c) { c.Ack(VersionBytes(c.Versions().KeypadPic)); }},
        {CmdDosePicVersion, FixedArguments<0>,
         [](const tCall& c) { c.Ack(VersionBytes(c.Versions().DosePic)); }},
        {CmdRunSelfTest, FixedArguments<0>,
         [](const tCall& c) {
             ++c.Data().SelfTests;
             c.Ack({});
         }},
        {CmdReadProbeData, FixedArguments<3>, [](const tCall& c) { memoryRead(c, c.Data().ProbeMemory); }},
        {CmdWriteProbeData, AddressCountAndBytes,
         [](const tCall& c) { memoryWrite(c, c.Data().ProbeMemory); }},
        {CmdReadPCBData, FixedArguments<3>, [](const tCall& c) { memoryRead(c, c.Data().PcbMemory); }},
        {CmdWritePCBData, AddressCountAndBytes, [](const tCall& c) { memoryWrite(c, c.Data().PcbMemory); }},
        {CmdSetGsn, FixedArguments<3>,
         [](const tCall& c) {
             c.Pic.State.Gsn.assign(c.Arguments.begin(), c.Arguments.end());
             c.Ack({});
         }},
        {CmdReadDateTime, FixedArguments<0>, [](const tCall& c) { c.Ack(StampBytes(c.Data().Clock)); }},
        {CmdWriteDateTime, FixedArguments<4>,
         [](const tCall& c) {
             c.Data().Clock = StampOf(c.Arguments);
             c.Ack({});
         }},
        {CmdReadDatabaseDate, FixedArguments<0>,
         [](const tCall& c) { c.Ack(StampBytes(c.Data().DatabaseDate)); }},
        {CmdWriteDatabaseDate, FixedArguments<4>,
         [](const tCall& c) {
             c.Data().DatabaseDate = StampOf(c.Arguments);
             c.Ack({});
         }},
        {CmdDatabaseStatus, FixedArguments<0>, [](const tCall& c) { c.Ack({c.Data().DatabaseStatus}); }},
        {CmdChargePercentage, FixedArguments<0>, [](const tCall& c) { c.Ack({c.Data().ChargePercent}); }},
        {CmdBatteryVolts, FixedArguments<0>, [](const tCall& c) { c.Ack({c.Data().BatteryTenthsOfVolt}); }},
        {CmdScreenerId, FixedArguments<0>,
         [](const tCall& c) {
             c.Ack({c.Data().ScreenerId.begin(), c.Data().ScreenerId.end()});
         }},
        {CmdOdsVersion, FixedArguments<0>, [](const tCall& c) { c.Ack({c.Data().OdsVersion}); }},
        {CmdIsDatabaseAlive, FixedArguments<0>,
         [](const tCall& c) { c.Ack({uint8_t(c.Data().DatabaseAlive ? 1 : 0)}); }},
        {CmdAllPcbIds, FixedArguments<0>,
         [](const tCall& c) {
             std::vector<uint8_t> reply;
             for (const auto& id : c.Data().BoardIds) {
                 std::string field = id;
                 field.resize(16, ' ');
                 reply.insert(reply.end(), field.begin(), field.end());
             }
             c.Ack(reply);
         }},
        {CmdCurrentDataRecord, FixedArguments<0>, [](const tCall& c) { c.Ack(c.Data().CurrentDataRecord); }},
        {CmdBasicIORecallRecord, FixedArguments<1>,
         [](const tCall& c) { c.Ack(std::vector<uint8_t>(2048, c.Arguments[0])); }},
        {CmdRfid, CountAndBytes,
         [](const tCall& c) {
             tSimDeviceData& d = c.Data();
             d.RfidCommands.emplace_back(c.Arguments.begin() + 1, c.Arguments.end());
             std::vector<uint8_t> reply{0x00, uint8_t(d.RfidAnswer.size())};
             reply.insert(reply.end(), d.RfidAnswer.begin(), d.RfidAnswer.end());
             c.Ack(reply);
         }},
        {CmdReadMainPicEeprom, FixedArguments<2>,
         [](const tCall& c) {
             size_t at = 0;
             if (!eepromBlockAt(c, at)) return c.Refuse("address");
             const auto& eeprom = c.Data().Eeprom;
             c.Ack({eeprom.begin() + long(at), eeprom.begin() + long(at + EepromBlock)});
         }},
        {CmdWriteMainPicEeprom, FixedArguments<2 + int(EepromBlock)>,
         [](const tCall& c) {
             size_t at = 0;
             if (!eepromBlockAt(c, at)) return c.Refuse("address");
             std::copy_n(c.Arguments.begin() + 2, EepromBlock, c.Data().Eeprom.begin() + long(at));
             c.Ack({});
         }},
        {CmdReadMainPicInternalEeprom, FixedArguments<0>,
         [](const tCall& c) { c.Ack(c.Data().InternalEeprom); }},
        {CmdWriteMainPicInternalEeprom, FixedArguments<1024>,
         [](const tCall& c) {
             c.Data().InternalEeprom = c.Arguments;
             c.Ack({});
         }},
        {CmdWriteGraphicFram, FixedArguments<1 + int(GraphicsBlock)>,
         [](const tCall& c) {
             const size_t block = c.Arguments[0];
             std::copy_n(c.Arguments.begin() + 1, GraphicsBlock,
                         c.Data().GraphicsFram.begin() + long(block * GraphicsBlock));
             c.Ack({});
         }},
        {CmdGraphicFramCopy, BlockDirectionAndBytes,
         [](const tCall& c) {
             const size_t block = c.Word(0);
             // The database copy lives in the upper half; the images below it are not to be touched.
             if (block < FirstCopyBlock || block >= GraphicsBlocks) return c.Refuse("block");
             const auto at = c.Data().GraphicsFram.begin() + long(block * GraphicsBlock);
             if (c.Arguments[2] == DirectionWrite) {
                 std::copy_n(c.Arguments.begin() + 3, GraphicsBlock, at);
                 c.Ack({});
             } else {
                 c.Ack({at, at + long(GraphicsBlock)});
             }
         }},
        {CmdDspEepromCommMode, FixedArguments<0>,
         [](const tCall& c) {
             c.Data().DspCommMode = true;
             c.Ack({c.Data().DspChipId});
         }},
        {CmdDspReadBlock, FixedArguments<2>,
         [](const tCall& c) {
             const auto at = dspBlock(c);
             if (at != c.Data().DspFirmware.end()) c.Ack({at, at + long(DspBlock)});
         }},
        {CmdDspSendBlock, FixedArguments<2 + int(DspBlock)>,
         [](const tCall& c) {
             const auto at = dspBlock(c);
             if (at == c.Data().DspFirmware.end()) return;
             // Flash programs only erased bytes: a block written over old firmware reports failure.
             const bool erased = std::all_of(at, at + long(DspBlock), [](uint8_t b) { return b == 0xFF; });
             if (erased) std::copy_n(c.Arguments.begin() + 2, DspBlock, at);
             c.Ack({uint8_t(erased ? 0 : 1)});
         }},
        {CmdDspBulkErase, FixedArguments<0>,
         [](const tCall& c) {
             if (!c.Data().DspCommMode) return c.Refuse("mode");
             std::fill(c.Data().DspFirmware.begin(), c.Data().DspFirmware.end(), uint8_t(0xFF));
             c.Ack({});
         }},
        {CmdDspNormalMode, FixedArguments<0>,
         [](const tCall& c) {
             c.Data().DspCommMode = false;
             c.Ack({0});
         }},
    };
    return Commands;
}
