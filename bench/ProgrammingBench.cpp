// Programming and verifying a full 128 KB PIC18F8722 image through the simulated instrument: the
// host's CPU time, the USB transfers and bytes, and the time the same transfers take on a
// full-speed FT2232D beside the bus's physical floor, at the chip's default latency timer of
// 16 ms, at the 2 ms the program sets and at 1 ms. The byte streams are the same at every latency.
#include <benchmark/benchmark.h>

#include "Clock.h"
#include "D2XXUnit.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
#include "USBLatency.h"
#include "support/PicImages.h"

namespace {

void ProgramAndVerify(benchmark::State& state, tWhichCPU Cpu, const tPicImageSpec& Spec) {
    tTempDir dir;
    const std::string path = dir.Write("Image.hex", PicImageText(Spec));
    const uint8_t latency = uint8_t(state.range(0));
    USBLatency = {latency, latency};
    tSimUsbTiming timing;
    for (auto _ : state) {
        tVirtualClock clock;
        tScopedClock useClock(clock);
        tSimulatedBus bus;
        bus.KeepCallNames = false;
        bus.Timing.Enabled = true;
        auto veltra = bus.AddInstrument();
        veltra->Mpsse.KeepPinHistory = false;
        bus.Plug(veltra);
        Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
        tTRNComms comms;
        comms.FMainPicHexFilePath = comms.FDatabasePicHexFilePath = comms.FKeypadPicHexFilePath = path;
        comms.SetWhichCPU(Cpu);
        comms.FDevicePortBIndex = 1;
        // The keypad is reached through the main PIC, over the command link the update opened.
        const bool linked = Cpu != KeypadPic || comms.OpenUSBDataPort();
        if (!linked || !comms.LoadHexFile() || !comms.ProgramDevice(false, false))
            state.SkipWithError("programming failed");
        timing = bus.Timing;
        Unload_USB_Driver_Library();
    }
    USBLatency = DefaultUSBLatency;
    state.counters["latency_ms"] = latency;
    state.counters["usb_writes"] = double(timing.Writes);
    state.counters["bytes_out"] = double(timing.BytesOut);
    state.counters["replies"] = double(timing.Replies);
    state.counters["bytes_in"] = double(timing.BytesIn);
    state.counters["modeled_hw_s"] = timing.ModeledUs / 1e6;
    state.counters["usb_floor_s"] = timing.FloorUs / 1e6;
    state.counters["x_floor"] = timing.ModeledUs / timing.FloorUs;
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

}  // namespace

BENCHMARK_MAIN();
