#include "SimulatedInstrument.h"

#include <algorithm>

#include "MpsseCommands.h"

namespace {
constexpr uint8_t MpsseMode = 0x02;
constexpr uint8_t CbusBitBangMode = 0x20;
// The FT2232D's MPSSE clock: PGC = 12 MHz / ((1 + divisor) * 2).
constexpr uint32_t MpsseBaseClockHz = 12'000'000;

// The firmware a simulated instrument leaves the factory with.
constexpr std::array<uint8_t, 4> FactoryMainPic{2, 5, 0, 1}, FactoryProject{2, 5, 0, 1};
constexpr std::array<uint8_t, 4> FactoryGraphicsPic{1, 4, 0, 2}, FactoryDatabasePic{3, 1, 0, 34};
constexpr std::array<uint8_t, 4> FactoryKeypadPic{5, 0, 0, 11}, FactoryDosimeterPic{1, 0, 0, 7};

std::string TopLevelText(const std::array<uint8_t, 4>& V) {
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
        if (i) text.push_back('.');
        text.push_back(char(V[i] + 48));  // each number one character from '0' on, as the firmware sends it
    }
    return text;
}
}  // namespace

tSimulatedInstrument::tSimulatedInstrument(const tSimInstrumentOptions& Options)
    : SerialStem(Options.SerialStem),
      Description(Options.Description),
      ArmModel(Options.ArmModel),
      DatabasePicMemory(*Options.DatabasePicPart),
      MainPic([this](const std::vector<uint8_t>& Bytes, uint64_t DelayUs) {
          Channels[ChannelB].SendToHost(Bytes, DelayUs);
      }),
      Arm([this](const std::vector<uint8_t>& Bytes, uint64_t DelayUs) {
          Channels[ChannelB].SendToHost(Bytes, DelayUs);
      }),
      Mpsse([this](const std::vector<uint8_t>& Bytes, uint64_t DelayUs) {
          Channels[ChannelA].SendToHost(Bytes, DelayUs);
      }) {
    tFtdiEepromSettings settings;
    settings.Manufacturer = Options.Manufacturer;
    settings.Description = Options.Description;
    settings.SerialNumber = Options.SerialStem;
    settings.BIsHighCurrent = Options.ChannelBHighCurrent;
    settings.ChannelBType = Options.ChannelBType;
    tFtdiEepromImage::Build(settings, Eeprom);

    MainPic.Keypad = &KeypadPicMemory;
    MainPic.Dosimeter = &DosimeterPicMemory;
    MainPic.Database = &Database;
    MainPic.OnSubPicReset = [this] { RefreshVersions(); };
    MainPic.OnProgramBlock = [this] { BlocksWritten(1); };
    Mpsse.Lines = this;
    MainPicTarget.OnRun = [this] {
        MainPic.Restart();
        RefreshVersions();
    };

    GraphicsPicMemory.SeedVersion(FactoryGraphicsPic);
    DatabasePicMemory.SeedVersion(FactoryDatabasePic);
    KeypadPicMemory.SeedVersion(FactoryKeypadPic);
    DosimeterPicMemory.SeedVersion(FactoryDosimeterPic);
    SeedMainPic(FactoryMainPic, FactoryProject);
}

void tSimulatedInstrument::SeedMainPic(const std::array<uint8_t, 4>& Version,
                                       const std::array<uint8_t, 4>& Project) {
    MainPicMemory.SeedVersion(Version);
    for (uint32_t i = 0; i < 4; ++i) MainPicMemory.Flash[SimProjectVersionAddress + i] = Project[i];
    RefreshVersions();
}

void tSimulatedInstrument::RefreshVersions() {
    auto& v = MainPic.State.Versions;
    for (uint32_t i = 0; i < 4; ++i) v.Project[i] = MainPicMemory.Flash[SimProjectVersionAddress + i];
    // A PIC whose programming was cut off does not run, and the main PIC hears no version from it.
    auto running = [](const tSimPicMemory& M) {
        return M.ProgramComplete ? M.IdVersion() : std::array<uint8_t, 4>{};
    };
    v.MainPic = running(MainPicMemory);
    v.GraphicsPic = running(GraphicsPicMemory);
    v.DatabasePic = running(DatabasePicMemory);
    v.KeypadPic = running(KeypadPicMemory);
    v.DosePic = running(DosimeterPicMemory);
    MainPic.State.TopLevelVersion = TopLevelText(v.Project);
    MainFirmwarePresent =
        MainPicMemory.ProgramComplete && std::any_of(MainPicMemory.Flash.begin(), MainPicMemory.Flash.end(),
                                                     [](uint8_t b) { return b != 0xFF; });
    UpdateMainPicAnswering();
}

tSimulatedInstrument::tLastingState tSimulatedInstrument::LastingStateNow() const {
    return {
        Eeprom.Bytes,
        {MainPicMemory.ProgramComplete, GraphicsPicMemory.ProgramComplete, DatabasePicMemory.ProgramComplete,
         KeypadPicMemory.ProgramComplete, DosimeterPicMemory.ProgramComplete},
        Database.Writes};
}

void tSimulatedInstrument::SetOnLastingChange(std::function<void(tSimLastingChange Change)> Handler) {
    OnLastingChange = std::move(Handler);
    LastSeen = LastingStateNow();
}

void tSimulatedInstrument::NoteLastingChanges() {
    if (!OnLastingChange) return;
    tLastingState now = LastingStateNow();
    const bool eeprom = now.Eeprom != LastSeen.Eeprom;
    const bool program = now.ProgramComplete != LastSeen.ProgramComplete;
    const bool database = now.DatabaseWrites != LastSeen.DatabaseWrites;
    LastSeen = std::move(now);
    if (eeprom) OnLastingChange(tSimLastingChange::ChipEeprom);
    if (program) OnLastingChange(tSimLastingChange::PicProgram);
    if (database) OnLastingChange(tSimLastingChange::Database);
}

void tSimulatedInstrument::HostWrite(int Channel, const uint8_t* Bytes, size_t Count) {
    if (Channel == ChannelA) {
        if (Channels[ChannelA].BitMode == MpsseMode) Mpsse.Receive(Bytes, Count);
        return;
    }
    if (ArmModel) {
        const tSimChannel& c = Channels[ChannelB];
        Arm.Receive(Bytes, Count, c.BaudRate, c.WordLength, c.StopBits, c.Parity);
        return;
    }
    if (UnplugAfterHostBytes > 0) {
        if (Count >= UnplugAfterHostBytes) {
            MainPic.Receive(Bytes, UnplugAfterHostBytes);
            UnplugAfterHostBytes = 0;
            if (OnUnplugRequest) OnUnplugRequest();
            return;
        }
        UnplugAfterHostBytes -= Count;
    }
    MainPic.Receive(Bytes, Count);
}

void tSimulatedInstrument::SetBitMode(int Channel, uint8_t Mask, uint8_t Mode) {
    Channels[Channel].BitMode = Mode;
    Channels[Channel].BitMask = Mask;
    if (ArmModel && Channel == ChannelB) {
        if (Mode == CbusBitBangMode)
            Arm.SetCbus(Mask);
        else
            Arm.ReleaseCbus();
    }
    if (Channel == ChannelA) Mpsse.Reset();
}

void tSimulatedInstrument::PinsSet(uint16_t Levels) {
    // The targets take PGD only on a falling PGC edge; only then does the line's level matter.
    const bool clockFalls = !(Levels & PinClock) && (LastPinLevels & PinClock);
    LastPinLevels = Levels;
    if (clockFalls) {
        const uint8_t pgd = PgdLine(Mpsse.Direction & PinDataOut, (Mpsse.Value >> 1) & 1);
        Levels = uint16_t((Levels & ~PinDataOut) | (pgd << 1));
    }
    // Without the instrument's power the PICs see nothing of the programming lines.
    if (Powered) {
        for (auto* target : Targets) target->PinsSet(Levels);
        CountRowWrites();
    }
    UpdateMainPicAnswering();
}

uint8_t tSimulatedInstrument::PgdLine(bool HostDrives, uint8_t HostLevel) {
    bool driven = HostDrives, contention = false;
    uint8_t level = HostDrives ? HostLevel : 1;  // pulled up when nothing drives it
    for (auto* target : Targets) {
        uint8_t bit = 0;
        if (target->InReset() || !target->DrivesPgd(bit)) continue;
        if (driven && bit != level) contention = true;
        driven = true;
        level = bit;
    }
    if (!contention) return level;
    // What a line fought over reads is not defined; no exchange may rely on it. The model lets the
    // low side win.
    ++PgdContentions;
    return 0;
}

uint8_t tSimulatedInstrument::ClockCycle(uint8_t DataBit, bool HostDrives) {
    uint8_t pgd = PgdLine(HostDrives, DataBit);
    // A PGC faster than a part in programming mode takes leaves the line no time to settle: both
    // sides see the level of the cycle before.
    const uint32_t clockHz = MpsseBaseClockHz / (2 * (1u + Mpsse.Divisor));
    bool tooFast = false;
    for (auto* target : Targets)
        if (target->InProgramMode() && clockHz > target->Memory.Part.MaxPgcHz) {
            ++target->ClockTooFast;
            tooFast = true;
        }
    if (tooFast)
        std::swap(pgd, LastPgdLevel);
    else
        LastPgdLevel = pgd;
    if (!Powered) return pgd;
    for (auto* target : Targets)
        if (!target->InReset()) target->ClockCycle(pgd);  // a part held in reset ignores its clock
    CountRowWrites();
    return pgd;
}

void tSimulatedInstrument::SwitchOffAtBlock(int Blocks) {
    PowerOffAtBlock = Blocks;
    RowWritesSeen = MainPicTarget.RowWrites + GraphicsPicTarget.RowWrites + DatabasePicTarget.RowWrites;
}

void tSimulatedInstrument::CountRowWrites() {
    if (PowerOffAtBlock <= 0) return;
    const int rows = MainPicTarget.RowWrites + GraphicsPicTarget.RowWrites + DatabasePicTarget.RowWrites;
    const int written = rows - RowWritesSeen;
    RowWritesSeen = rows;
    if (written > 0) BlocksWritten(written);
}

void tSimulatedInstrument::BlocksWritten(int Count) {
    if (PowerOffAtBlock <= 0) return;
    PowerOffAtBlock -= std::min(Count, PowerOffAtBlock);
    if (PowerOffAtBlock == 0) PowerOff();
}

void tSimulatedInstrument::UpdateMainPicAnswering() {
    const bool running = !MainPicTarget.InReset() && !MainPicTarget.InProgramMode();
    if (MainPic.Answering && !running) MainPic.Restart();
    MainPic.Answering = Powered && running && MainFirmwarePresent;
}

void tSimulatedInstrument::PowerOff() {
    Powered = false;
    MainPic.Restart();
    UpdateMainPicAnswering();
}

void tSimulatedInstrument::PowerOn() {
    Powered = true;
    // The main PIC starts afresh and reads the versions of what its PICs now hold.
    RefreshVersions();
}
