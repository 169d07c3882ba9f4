#include "SimMainPic.h"

#include <algorithm>

#include "MainPicCommands.h"
#include "SimDatabase.h"
#include "SimMainPicCommandTable.h"

namespace {

// Erase acknowledges (one per erased row pair) and read-back blocks of the two sub-PICs.
constexpr int DoseEraseAcks = 512, KeypadEraseAcks = 256;
constexpr int DoseReadBlocks = 256, KeypadReadBlocks = 128, ReadBlockBytes = 64;

std::vector<uint8_t> WithAck(std::vector<uint8_t> Bytes) {
    Bytes.push_back(tSimMainPic::AckByte);
    return Bytes;
}

}  // namespace

void tSimMainPic::Restart() {
    HaveCommand = false;
    PendingArguments.clear();
    State.PCMasterMode = false;
}

void tSimMainPic::Receive(const uint8_t* Bytes, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
        if (!Answering) continue;
        if (!HaveCommand) {
            HaveCommand = true;
            PendingCommand = Bytes[i];
            PendingArguments.clear();
            CommandsReceived.push_back(Bytes[i]);
            const tCommand* command = CommandOf(Bytes[i]);
            BlockSize = command ? command->BlockSize : 0;
            BlocksLeft = command ? command->Blocks : 0;
            BlockIndex = 0;
            ArgumentsNeeded = ArgumentsFor(Bytes[i], PendingArguments);
        } else {
            PendingArguments.push_back(Bytes[i]);
            if (BlocksLeft == 0) ArgumentsNeeded = ArgumentsFor(PendingCommand, PendingArguments);
        }
        if (BlocksLeft > 0) {
            if (PendingArguments.size() < BlockSize) continue;
            ProgramBlock(PendingCommand, PendingArguments, BlockIndex++);
            PendingArguments.clear();
            if (--BlocksLeft == 0) {
                HaveCommand = false;
                Answer(PendingCommand, {AckByte});  // the end of the transfer
            }
            continue;
        }
        if (PendingArguments.size() >= ArgumentsNeeded) {
            HaveCommand = false;
            Execute(PendingCommand, PendingArguments);
        }
    }
}

void tSimMainPic::ProgramBlock(uint8_t Command, const std::vector<uint8_t>& Block, int Index) {
    tSimPicMemory* memory = Command == CmdKeypadProgram ? Keypad : Dosimeter;
    if (memory)
        for (size_t i = 0; i < Block.size(); ++i)
            memory->Program(uint32_t(Index * Block.size() + i), Block[i]);
    Answer(Command, {AckByte});
    if (OnProgramBlock) OnProgramBlock();
}

std::vector<uint8_t> tSimMainPic::ConfigurationBlock(const tSimPicMemory& Memory) const {
    std::vector<uint8_t> block(32, 0);
    for (int i = 0; i < 8; ++i) block[size_t(2 * i)] = Memory.Read(tSimPicMemory::IdAddress + uint32_t(i));
    for (int i = 0; i < 14; ++i)
        block[size_t(16 + i)] = Memory.Read(tSimPicMemory::ConfigAddress + uint32_t(i));
    block[30] = uint8_t(Memory.Part.DeviceId);
    block[31] = uint8_t(Memory.Part.DeviceId >> 8);
    return block;
}

void tSimMainPic::TakeConfiguration(tSimPicMemory& Memory, const std::vector<uint8_t>& Block) {
    for (size_t i = 0; i < 8; ++i) Memory.Id[i] = Block[2 * i];
    for (size_t i = 0; i < 14 && 16 + i < Block.size(); ++i) Memory.Config[i] = Block[16 + i];
    Memory.ProgramComplete = true;  // the configuration block ends the sub-PIC's programming
}

const tSimMainPic::tCommand* tSimMainPic::CommandOf(uint8_t Command) {
    for (auto table : {IdentityAndProgrammingCommands(), ServiceCommands()})
        for (const auto& command : table)
            if (command.Code == Command) return &command;
    return nullptr;
}

size_t tSimMainPic::ArgumentsFor(uint8_t Command, const std::vector<uint8_t>& SoFar) const {
    if (Database) Database->DatabasePicVersion = State.Versions.DatabasePic;
    if (const tCommand* command = CommandOf(Command)) return size_t(std::max(0, command->Arguments(SoFar)));
    if (Database) {
        const int n = Database->ArgumentCount(Command, SoFar, State.Versions.Project);
        if (n >= 0) return size_t(n);
    }
    return 0;  // a code the firmware does not know takes nothing more
}

void tSimMainPic::Execute(uint8_t Command, const std::vector<uint8_t>& Arguments) {
    if (const tCommand* command = CommandOf(Command)) {
        if (command->Run) command->Run(tCall{*this, Command, Arguments});
        return;
    }
    if (Database && Database->ArgumentCount(Command, Arguments, State.Versions.Project) >= 0) {
        Database->Execute(Command, Arguments, State.Versions.Project,
                          [&](std::vector<uint8_t> Bytes, uint64_t ExtraDelayUs) {
                              Answer(Command, std::move(Bytes), ExtraDelayUs);
                          });
        return;
    }
    // the firmware ignores codes it does not know
}

std::span<const tSimMainPic::tCommand> tSimMainPic::IdentityAndProgrammingCommands() {
    static constexpr auto readBack = [](const tCall& c, tSimPicMemory* Memory, int Blocks) {
        for (int b = 0; b < Blocks; ++b) {
            std::vector<uint8_t> block(ReadBlockBytes, 0xFF);
            for (int i = 0; i < ReadBlockBytes && Memory; ++i)
                block[size_t(i)] = Memory->Read(uint32_t(b * ReadBlockBytes + i));
            c.Answer(block);
        }
        c.Ack();
    };
    static constexpr auto erase = [](const tCall& c, tSimPicMemory* Memory, int Acks) {
        if (Memory) Memory->EraseAll();
        for (int k = 0; k < Acks; ++k) c.Ack();
        c.Ack();  // the end of the erase
    };
    static constexpr auto takeConfiguration = [](const tCall& c, tSimPicMemory* Memory) {
        if (Memory) c.Pic.TakeConfiguration(*Memory, c.Arguments);
        c.Ack();
    };
    static constexpr auto sendConfiguration = [](const tCall& c, tSimPicMemory* Memory) {
        if (Memory) c.Answer(WithAck(c.Pic.ConfigurationBlock(*Memory)));
    };
    static constexpr auto reset = [](const tCall& c) {
        if (c.Pic.OnSubPicReset) c.Pic.OnSubPicReset();
        c.Ack();
    };
    static const tCommand Commands[] = {
        {CmdSignOn, FixedArguments<0>,
         [](const tCall& c) {
             c.Answer({c.Pic.State.SignOn.begin(), c.Pic.State.SignOn.end()});
         }},
        {CmdPcbId, FixedArguments<0>,
         [](const tCall& c) {
             c.Answer({c.Pic.State.PcbId.begin(), c.Pic.State.PcbId.end()});
         }},
        {CmdPing, FixedArguments<0>, [](const tCall& c) { c.Ack(); }},
        {CmdProgramState, FixedArguments<0>, [](const tCall& c) { c.Ack({c.Pic.State.ProgramState}); }},
        {CmdPCMasterMode, FixedArguments<1>,
         [](const tCall& c) {
             c.Pic.State.PCMasterMode = c.Arguments[0] == 1;
             c.Ack();
         }},
        {CmdTopLevelVersion, FixedArguments<0>,
         [](const tCall& c) {
             c.Ack({c.Pic.State.TopLevelVersion.begin(), c.Pic.State.TopLevelVersion.end()});
         }},
        {CmdGsn, FixedArguments<0>,
         [](const tCall& c) {
             c.Ack({c.Pic.State.Gsn.begin(), c.Pic.State.Gsn.end()});
         }},
        {CmdAllVersions, FixedArguments<0>,
         [](const tCall& c) {
             std::vector<uint8_t> record;
             const auto& v = c.Versions();
             for (const auto* version : {&v.Project, &v.MainPic, &v.GraphicsPic, &v.GraphicsFram,
                                         &v.DatabasePic, &v.DosePic, &v.Dsp, &v.KeypadPic})
                 record.insert(record.end(), version->begin(), version->end());
             c.Ack(record);
         }},
        {CmdKeypadErase, FixedArguments<0>, [](const tCall& c) { erase(c, c.Pic.Keypad, KeypadEraseAcks); }},
        {CmdDoseErase, FixedArguments<0>, [](const tCall& c) { erase(c, c.Pic.Dosimeter, DoseEraseAcks); }},
        // The program itself comes in acknowledged blocks (ProgramBlock): 8 KB of the PIC18F4321, 16 KB of
        // the PIC18F2420.
        {CmdKeypadProgram, FixedArguments<0>, nullptr, 64, 128},
        {CmdDoseProgram, FixedArguments<0>, nullptr, 32, 512},
        {CmdKeypadRead, FixedArguments<0>,
         [](const tCall& c) { readBack(c, c.Pic.Keypad, KeypadReadBlocks); }},
        {CmdDoseRead, FixedArguments<0>,
         [](const tCall& c) { readBack(c, c.Pic.Dosimeter, DoseReadBlocks); }},
        {CmdKeypadProgramConfig, FixedArguments<32>,
         [](const tCall& c) { takeConfiguration(c, c.Pic.Keypad); }},
        {CmdDoseProgramConfig, FixedArguments<30>,
         [](const tCall& c) { takeConfiguration(c, c.Pic.Dosimeter); }},
        {CmdKeypadReadConfig, FixedArguments<0>, [](const tCall& c) { sendConfiguration(c, c.Pic.Keypad); }},
        {CmdDoseReadConfig, FixedArguments<0>, [](const tCall& c) { sendConfiguration(c, c.Pic.Dosimeter); }},
        {CmdKeypadReset, FixedArguments<0>, [](const tCall& c) { reset(c); }},
        {CmdDoseReset, FixedArguments<0>, [](const tCall& c) { reset(c); }},
    };
    return Commands;
}

void tSimMainPic::Answer(uint8_t Command, std::vector<uint8_t> Bytes, uint64_t ExtraDelayUs) {
    uint64_t delay = ReplyDelayUs + ExtraDelayUs;
    for (auto& fault : Faults) {
        if (fault.Times == 0 || (fault.Command >= 0 && fault.Command != Command)) continue;
        if (fault.SkipAnswers > 0) {
            --fault.SkipAnswers;
            continue;
        }
        if (fault.Times > 0) --fault.Times;
        switch (fault.Kind) {
            case tSimReplyFaultKind::Silent:
                return;
            case tSimReplyFaultKind::Late:
                delay += uint64_t(fault.DelayMs) * 1000;
                break;
            case tSimReplyFaultKind::WrongAck:
                if (!Bytes.empty()) Bytes.back() = fault.AckByte;
                break;
            case tSimReplyFaultKind::ShortReply:
                if (Bytes.size() > fault.KeepBytes) Bytes.resize(fault.KeepBytes);
                break;
        }
        break;
    }
    Reply(Bytes, delay);
}
