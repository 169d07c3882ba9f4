// Programming and verifying full PIC images through the simulated instrument, one PIC at a time and
// the three embedded images a full update installs: the host's CPU time, the USB transfers and
// bytes, and how long the same work takes on a full-speed FT2232D, counting everything the host
// waits for (the transfers, channel B's own link, the latency timer, the host's 1 ms sleeps between
// polls and, with libftdi1, its blocking status polls), beside the transfers alone and the bus's
// physical floor; at the chip's default latency timer of 16 ms, at the 2 ms the program sets and
// at 1 ms, with FTDI's driver (reads 0) and with libftdi1 (reads 1). The byte streams are the same
// at every setting.
#include <benchmark/benchmark.h>

#include "Clock.h"
#include "D2XXUnit.h"
#include "EmbeddedFirmware.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
#include "USBLatency.h"
#include "support/PicImages.h"

namespace {

struct tSessionTiming {
    tSimUsbTiming Usb;
    double ElapsedUs = 0;  // virtual time of the whole session: everything the host waited for
};

// The host driver's reading habits of the benchmark's second argument.
tSimHostReads HostReadsOf(const benchmark::State& state) {
    return state.range(1) ? tSimHostReads::OnlyWhenAsked : tSimHostReads::Always;
}

// One programming session on a fresh simulated instrument on the USB timing model, virtual time;
// Program returns false when it failed. Gives the modelled transfers and time of the session.
template <typename F>
tSessionTiming OnSimulatedInstrument(benchmark::State& state, F Program) {
    tVirtualClock clock;
    tScopedClock useClock(clock);
    tSimulatedBus bus;
    bus.KeepCallNames = false;
    bus.Timing.Enabled = true;
    bus.Timing.HostReads = HostReadsOf(state);
    auto veltra = bus.AddInstrument();
    veltra->Mpsse.KeepPinHistory = false;
    bus.Plug(veltra);
    Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
    const uint64_t start = clock.NowUs();
    {
        tTRNComms comms;
        comms.FDevicePortBIndex = 1;
        if (!Program(comms)) state.SkipWithError("programming failed");
    }
    Unload_USB_Driver_Library();
    return {bus.Timing, double(clock.NowUs() - start)};
}

void ReportTiming(benchmark::State& state, const tSessionTiming& Timing, uint8_t Latency) {
    state.counters["latency_ms"] = Latency;
    state.counters["libftdi"] = double(state.range(1));
    state.counters["usb_writes"] = double(Timing.Usb.Writes);
    state.counters["bytes_out"] = double(Timing.Usb.BytesOut);
    state.counters["replies"] = double(Timing.Usb.Replies);
    state.counters["bytes_in"] = double(Timing.Usb.BytesIn);
    state.counters["modeled_hw_s"] = Timing.ElapsedUs / 1e6;
    state.counters["transfers_s"] = Timing.Usb.TransfersUs / 1e6;
    state.counters["usb_floor_s"] = Timing.Usb.FloorUs / 1e6;
    state.counters["x_floor"] = Timing.ElapsedUs / Timing.Usb.FloorUs;
}

// The keypad is reached through the main PIC, over the command link the update opened; the other
// PICs over channel A.
bool ProgramLoadedImage(tTRNComms& Comms, tWhichCPU Cpu) {
    Comms.SetWhichCPU(Cpu);
    if (Cpu == KeypadPic && !Comms.OpenUSBDataPort()) return false;
    return Comms.LoadHexFile() && Comms.ProgramDevice(false, false);
}

void ProgramAndVerify(benchmark::State& state, tWhichCPU Cpu, const tPicImageSpec& Spec) {
    tTempDir dir;
    const std::string path = dir.Write("Image.hex", PicImageText(Spec));
    const uint8_t latency = uint8_t(state.range(0));
    USBLatency = {latency, latency};
    tSessionTiming timing;
    for (auto _ : state) {
        timing = OnSimulatedInstrument(state, [&](tTRNComms& comms) {
            comms.FMainPicHexFilePath = comms.FDatabasePicHexFilePath = comms.FKeypadPicHexFilePath = path;
            return ProgramLoadedImage(comms, Cpu);
        });
    }
    USBLatency = DefaultUSBLatency;
    ReportTiming(state, timing, latency);
}

void BM_ProgramAndVerifyFullMainPic(benchmark::State& state) {
    ProgramAndVerify(state, MainPic, {.Words = PatternWords(65536)});
}
BENCHMARK(BM_ProgramAndVerifyFullMainPic)
    ->ArgsProduct({{16, 2, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_ProgramAndVerifyFullDatabasePic(benchmark::State& state) {
    ProgramAndVerify(state, DatabasePic,
                     {.Device = "PIC18F4620", .Words = PatternWords(32768), .Config = Pic18F4620Config});
}
BENCHMARK(BM_ProgramAndVerifyFullDatabasePic)
    ->ArgsProduct({{16, 2, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The keypad PIC is programmed by the main PIC, block by block over the command link (channel B).
void BM_ProgramAndVerifyFullKeypadPic(benchmark::State& state) {
    ProgramAndVerify(state, KeypadPic,
                     {.Device = "PIC18F4321",
                      .Words = PatternWords(4096),
                      .Version = {5, 0, 0, 12},
                      .Config = Pic18F4321Config});
}
BENCHMARK(BM_ProgramAndVerifyFullKeypadPic)
    ->ArgsProduct({{16, 2, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The three PICs a full update programs, from the images the program carries, on one instrument in
// the order of the update run: keypad (stage 2), main (stage 4), database (stage 5). Each image is
// saved to a .HEX file and loaded as the update step does, and the PICs are restarted after each.
void BM_ProgramFullUpdateFromEmbeddedImages(benchmark::State& state) {
    struct tStage {
        tWhichCPU Cpu;
        const char* Image;
    };
    const tStage stages[] = {
        {KeypadPic, "KeypadPic"}, {MainPic, "MainPic"}, {DatabasePic, "DatabasePic31034"}};
    tTempDir dir;
    std::string paths[std::size(stages)];
    for (size_t i = 0; i < std::size(stages); ++i) {
        const auto text = FindEmbeddedFirmware(stages[i].Image);
        if (!text) return state.SkipWithError("image missing");
        paths[i] = dir.Write(std::string(stages[i].Image) + ".HEX", std::string(*text));
    }
    const uint8_t latency = uint8_t(state.range(0));
    USBLatency = {latency, latency};
    tSessionTiming timing;
    for (auto _ : state) {
        timing = OnSimulatedInstrument(state, [&](tTRNComms& comms) {
            comms.FKeypadPicHexFilePath = paths[0];
            comms.FMainPicHexFilePath = paths[1];
            comms.FDatabasePicHexFilePath = paths[2];
            for (const auto& stage : stages) {
                if (!ProgramLoadedImage(comms, stage.Cpu)) return false;
                comms.CloseUSBConnection();
                comms.ResetAllPics();
            }
            return true;
        });
    }
    USBLatency = DefaultUSBLatency;
    ReportTiming(state, timing, latency);
}
BENCHMARK(BM_ProgramFullUpdateFromEmbeddedImages)
    ->ArgsProduct({{16, 2, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
