// The simulated main PIC's commands besides identity, programming and the database: processor
// versions, probe and board data, the GSN, clock and database date, battery, the board ids, data
// records, the RFID reader, its EEPROMs, the graphics FRAM and the DSP. Each answers from the
// instrument's state and keeps the firmware's rules (addresses inside their memory, a GSN of three
// characters, the DSP spoken to only in its EEPROM mode and programmed only where erased).
#include <algorithm>

#include "MainPicCommands.h"
#include "SimMainPic.h"

namespace {

constexpr size_t EepromBlock = 64, GraphicsBlock = 1024, DspBlock = 256;
constexpr size_t FirstCopyBlock = 512, GraphicsBlocks = 1024;
constexpr uint8_t DirectionWrite = 1;

uint16_t Word(const uint8_t* At) { return uint16_t(At[0] | At[1] << 8); }

// A version as the version commands send it: seven bytes digit "." digit "." digit "." digit, each
// number n as the byte "0" + n.
std::vector<uint8_t> VersionBytes(const std::array<uint8_t, 4>& V) {
    return {uint8_t('0' + V[0]), '.', uint8_t('0' + V[1]), '.', uint8_t('0' + V[2]), '.', uint8_t('0' + V[3])};
}

}  // namespace

int tSimMainPic::ServiceArgumentCount(uint8_t Command, const std::vector<uint8_t>& SoFar) const {
    switch (Command) {
        case CmdProbeId:
        case CmdMainPicVersion:
        case CmdRunSelfTest:
        case CmdReadDateTime:
        case CmdDatabaseStatus:
        case CmdChargePercentage:
        case CmdBatteryVolts:
        case CmdDatabaseVersion:
        case CmdGraphicsVersion:
        case CmdScreenerId:
        case CmdOdsVersion:
        case CmdKeypadVersion:
        case CmdDosePicVersion:
        case CmdAllPcbIds:
        case CmdCurrentDataRecord:
        case CmdReadDatabaseDate:
        case CmdIsDatabaseAlive:
        case CmdReadMainPicInternalEeprom:
        case CmdDspEepromCommMode:
        case CmdDspNormalMode:
        case CmdDspBulkErase: return 0;
        case CmdBasicIORecallRecord: return 1;
        case CmdReadMainPicEeprom:
        case CmdDspReadBlock: return 2;
        case CmdReadProbeData:
        case CmdReadPCBData:
        case CmdSetGsn: return 3;
        case CmdWriteDateTime:
        case CmdWriteDatabaseDate: return 4;
        case CmdWriteMainPicEeprom: return 2 + int(EepromBlock);
        case CmdWriteMainPicInternalEeprom: return 1024;
        case CmdWriteGraphicFram: return 1 + int(GraphicsBlock);
        case CmdDspSendBlock: return 2 + int(DspBlock);
        case CmdWriteProbeData:
        case CmdWritePCBData: return SoFar.size() < 3 ? 3 : 3 + SoFar[2];
        case CmdRfid: return SoFar.empty() ? 1 : 1 + SoFar[0];
        case CmdGraphicFramCopy: return SoFar.size() < 3 ? 3 : 3 + (SoFar[2] == DirectionWrite ? int(GraphicsBlock) : 0);
        default: return -1;
    }
}

bool tSimMainPic::ExecuteServices(uint8_t Command, const std::vector<uint8_t>& Arguments) {
    if (ServiceArgumentCount(Command, Arguments) < 0) return false;
    tSimDeviceData& d = State.Data;
    auto ack = [&](std::vector<uint8_t> Bytes) {
        Bytes.push_back(AckByte);
        Answer(Command, std::move(Bytes));
    };
    auto refuse = [&](const std::string&) {};  // the firmware answers nothing to a request it cannot serve
    auto stamp = [](uint32_t V) {
        return std::vector<uint8_t>{uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    };
    auto memoryRead = [&](const std::vector<uint8_t>& Memory) {
        const size_t at = Word(Arguments.data()), count = Arguments[2];
        if (at + count > Memory.size()) return refuse("past the end");
        ack({Memory.begin() + long(at), Memory.begin() + long(at + count)});
    };
    auto memoryWrite = [&](std::vector<uint8_t>& Memory) {
        const size_t at = Word(Arguments.data()), count = Arguments[2];
        if (at + count > Memory.size()) return refuse("past the end");
        std::copy_n(Arguments.begin() + 3, count, Memory.begin() + long(at));
        ack({});
    };
    const auto& v = State.Versions;
    switch (Command) {
        case CmdProbeId: Answer(Command, {d.ProbeId.begin(), d.ProbeId.end()}); break;
        case CmdMainPicVersion: ack(VersionBytes(v.MainPic)); break;
        case CmdDatabaseVersion: ack(VersionBytes(v.DatabasePic)); break;
        case CmdGraphicsVersion: ack(VersionBytes(v.GraphicsPic)); break;
        case CmdKeypadVersion: ack(VersionBytes(v.KeypadPic)); break;
        case CmdDosePicVersion: ack(VersionBytes(v.DosePic)); break;
        case CmdRunSelfTest: ++d.SelfTests; ack({}); break;
        case CmdReadProbeData: memoryRead(d.ProbeMemory); break;
        case CmdWriteProbeData: memoryWrite(d.ProbeMemory); break;
        case CmdReadPCBData: memoryRead(d.PcbMemory); break;
        case CmdWritePCBData: memoryWrite(d.PcbMemory); break;
        case CmdSetGsn: State.Gsn.assign(Arguments.begin(), Arguments.end()); ack({}); break;
        case CmdReadDateTime: ack(stamp(d.Clock)); break;
        case CmdWriteDateTime: d.Clock = uint32_t(Arguments[0] | Arguments[1] << 8 | Arguments[2] << 16 | uint32_t(Arguments[3]) << 24); ack({}); break;
        case CmdReadDatabaseDate: ack(stamp(d.DatabaseDate)); break;
        case CmdWriteDatabaseDate: d.DatabaseDate = uint32_t(Arguments[0] | Arguments[1] << 8 | Arguments[2] << 16 | uint32_t(Arguments[3]) << 24); ack({}); break;
        case CmdDatabaseStatus: ack({d.DatabaseStatus}); break;
        case CmdChargePercentage: ack({d.ChargePercent}); break;
        case CmdBatteryVolts: ack({d.BatteryTenthsOfVolt}); break;
        case CmdScreenerId: ack({d.ScreenerId.begin(), d.ScreenerId.end()}); break;
        case CmdOdsVersion: ack({d.OdsVersion}); break;
        case CmdIsDatabaseAlive: ack({uint8_t(d.DatabaseAlive ? 1 : 0)}); break;
        case CmdAllPcbIds: {
            std::vector<uint8_t> reply;
            for (const auto& id : d.BoardIds) {
                std::string field = id;
                field.resize(16, ' ');
                reply.insert(reply.end(), field.begin(), field.end());
            }
            ack(reply);
            break;
        }
        case CmdCurrentDataRecord: ack(d.CurrentDataRecord); break;
        case CmdBasicIORecallRecord: {
            std::vector<uint8_t> record(2048, Arguments[0]);
            ack(record);
            break;
        }
        case CmdRfid:
            d.RfidCommands.emplace_back(Arguments.begin() + 1, Arguments.end());
            ack([&] {
                std::vector<uint8_t> reply{0x00, uint8_t(d.RfidAnswer.size())};
                reply.insert(reply.end(), d.RfidAnswer.begin(), d.RfidAnswer.end());
                return reply;
            }());
            break;
        case CmdReadMainPicEeprom: {
            const size_t at = Word(Arguments.data());
            if (at % EepromBlock != 0 || at + EepromBlock > d.Eeprom.size()) return refuse("address"), true;
            ack({d.Eeprom.begin() + long(at), d.Eeprom.begin() + long(at + EepromBlock)});
            break;
        }
        case CmdWriteMainPicEeprom: {
            const size_t at = Word(Arguments.data());
            if (at % EepromBlock != 0 || at + EepromBlock > d.Eeprom.size()) return refuse("address"), true;
            std::copy_n(Arguments.begin() + 2, EepromBlock, d.Eeprom.begin() + long(at));
            ack({});
            break;
        }
        case CmdReadMainPicInternalEeprom: ack(d.InternalEeprom); break;
        case CmdWriteMainPicInternalEeprom: d.InternalEeprom = Arguments; ack({}); break;
        case CmdWriteGraphicFram: {
            const size_t block = Arguments[0];
            std::copy_n(Arguments.begin() + 1, GraphicsBlock, d.GraphicsFram.begin() + long(block * GraphicsBlock));
            ack({});
            break;
        }
        case CmdGraphicFramCopy: {
            const size_t block = Word(Arguments.data());
            // The database copy lives in the upper half; the images below it are not to be touched.
            if (block < FirstCopyBlock || block >= GraphicsBlocks) return refuse("block"), true;
            const auto at = d.GraphicsFram.begin() + long(block * GraphicsBlock);
            if (Arguments[2] == DirectionWrite) {
                std::copy_n(Arguments.begin() + 3, GraphicsBlock, at);
                ack({});
            } else {
                ack({at, at + long(GraphicsBlock)});
            }
            break;
        }
        case CmdDspEepromCommMode: d.DspCommMode = true; ack({d.DspChipId}); break;
        case CmdDspReadBlock:
        case CmdDspSendBlock: {
            const size_t block = Word(Arguments.data());
            if (!d.DspCommMode || (block + 1) * DspBlock > d.DspFirmware.size()) return refuse("block"), true;
            const auto at = d.DspFirmware.begin() + long(block * DspBlock);
            if (Command == CmdDspReadBlock) {
                ack({at, at + long(DspBlock)});
                break;
            }
            // Flash programs only erased bytes: a block written over old firmware reports failure.
            const bool erased = std::all_of(at, at + long(DspBlock), [](uint8_t b) { return b == 0xFF; });
            if (erased) std::copy_n(Arguments.begin() + 2, DspBlock, at);
            ack({uint8_t(erased ? 0 : 1)});
            break;
        }
        case CmdDspBulkErase:
            if (!d.DspCommMode) return refuse("mode"), true;
            std::fill(d.DspFirmware.begin(), d.DspFirmware.end(), uint8_t(0xFF));
            ack({});
            break;
        case CmdDspNormalMode: d.DspCommMode = false; ack({0}); break;
        default: return false;
    }
    return true;
}
