// Programming and verifying full PIC images through the simulated instrument, one PIC at a time and
// the three embedded images a full update installs: the host's CPU time, the USB transfers and
// bytes, and the time the same transfers take on a full-speed FT2232D beside the bus's physical
// floor, at the chip's default latency timer of 16 ms, at the 2 ms the program sets and at 1 ms.
// The byte streams are the same at every latency.
#include <benchmark/benchmark.h>

#include "Clock.h"
#include "D2XXUnit.h"
#include "EmbeddedFirmware.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
#include "USBLatency.h"
#include "support/PicImages.h"

namespace {

// One programming session on a fresh simulated instrument on the USB timing model, virtual time;
// Program returns false when it failed. Gives the modelled transfers of the session.
template <typename F>
tSimUsbTiming OnSimulatedInstrument(benchmark::State& state, F Program) {
    tVirtualClock clock;
    tScopedClock useClock(clock);
    tSimulatedBus bus;
    bus.KeepCallNames = false;
    bus.Timing.Enabled = true;
    auto veltra = bus.AddInstrument();
    veltra->Mpsse.KeepPinHistory = false;
    bus.Plug(veltra);
    Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
    {
        tTRNComms comms;
        comms.FDevicePortBIndex = 1;
        if (!Program(comms)) state.SkipWithError("programming failed");
    }
    Unload_USB_Driver_Library();
    return bus.Timing;
}

void ReportTiming(benchmark::State& state, const tSimUsbTiming& Timing, uint8_t Latency) {
    state.counters["latency_ms"] = Latency;
    state.counters["usb_writes"] = double(Timing.Writes);
    state.counters["bytes_out"] = double(Timing.BytesOut);
    state.counters["replies"] = double(Timing.Replies);
    state.counters["bytes_in"] = double(Timing.BytesIn);
    state.counters["modeled_hw_s"] = Timing.ModeledUs / 1e6;
    state.counters["usb_floor_s"] = Timing.FloorUs / 1e6;
    state.counters["x_floor"] = Timing.ModeledUs / Timing.FloorUs;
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
    tSimUsbTiming timing;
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
    ->Arg(16)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_ProgramAndVerifyFullDatabasePic(benchmark::State& state) {
    ProgramAndVerify(state, DatabasePic,
                     {.Device = "PIC18F4620", .Words = PatternWords(32768), .Config = Pic18F4620Config});
}
BENCHMARK(BM_ProgramAndVerifyFullDatabasePic)
    ->Arg(16)
    ->Arg(2)
    ->Arg(1)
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
    ->Arg(16)
    ->Arg(2)
    ->Arg(1)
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
    const tStage stages[] = {{KeypadPic, "KeypadPic"}, {MainPic, "MainPic"}, {DatabasePic, "DatabasePic31034"}};
    tTempDir dir;
    std::string paths[std::size(stages)];
    for (size_t i = 0; i < std::size(stages); ++i) {
        const auto text = FindEmbeddedFirmware(stages[i].Image);
        if (!text) return state.SkipWithError("image missing");
        paths[i] = dir.Write(std::string(stages[i].Image) + ".HEX", std::string(*text));
    }
    const uint8_t latency = uint8_t(state.range(0));
    USBLatency = {latency, latency};
    tSimUsbTiming timing;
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
    ->Arg(16)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
