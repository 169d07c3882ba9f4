// The full support download of an instrument's database (EEPROM, FRAM and flash) through the
// simulated instrument: how long it takes on a full-speed FT2232D at a given latency timer,
// counting everything the host waits for (the transfers, channel B's 245 FIFO link, the latency
// timer, the host's 1 ms sleeps between polls and, with libftdi1 (second argument 1), its blocking
// status polls), beside the transfers alone and the bus's bandwidth floor; and the host's CPU time
// per flash page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "Clock.h"
#include "D2XXUnit.h"
#include "SimStartingStates.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
#include "USBLatency.h"
#include "support/TempDir.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_SupportDownload(benchmark::State& state) {
    const auto latencyMs = uint8_t(state.range(0));
    tTempDir dir;
    tSimUsbTiming timing;
    double elapsedUs = 0;
    double flashCpuS = 0;
    int runs = 0;
    for (auto _ : state) {
        tVirtualClock clock;
        tScopedClock useClock(clock);
        tSimulatedBus bus;
        bus.KeepCallNames = false;
        bus.Timing.Enabled = true;
        bus.Timing.HostReads = state.range(1) ? tSimHostReads::OnlyWhenAsked : tSimHostReads::Always;
        auto veltra = bus.AddInstrument();
        FindSimStartingState("healthy")->Apply(*veltra);
        bus.Plug(veltra);
        Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
        tTRNComms comms;
        comms.FDevicePortBIndex = 1;
        USBLatency.PortBMs = latencyMs;
        if (!comms.OpenUSBDataPort()) state.SkipWithError("channel B did not open");
        USBLatency = DefaultUSBLatency;
        bus.Timing = {.Enabled = true, .HostReads = bus.Timing.HostReads};  // the download alone
        const uint64_t start = clock.NowUs();
        bool ok = comms.DownloadDatabaseEeprom(dir / "Settings_PIC.DAT");
        ok = comms.DownloadDatabaseFRAM(dir / "Cache_PIC.DAT") && ok;
        const double cpuBefore = CpuSeconds();
        ok = comms.DownloadDatabaseFlash(dir / "Flash_PIC.DAT") && ok;
        flashCpuS += CpuSeconds() - cpuBefore;
        ++runs;
        if (!ok) state.SkipWithError("download failed");
        timing = bus.Timing;
        elapsedUs = double(clock.NowUs() - start);
        comms.CloseUSBConnection();
        Unload_USB_Driver_Library();
    }
    state.counters["latency_ms"] = latencyMs;
    state.counters["usb_writes"] = double(timing.Writes);
    state.counters["bytes_in"] = double(timing.BytesIn);
    state.counters["libftdi"] = double(state.range(1));
    state.counters["modeled_hw_s"] = elapsedUs / 1e6;
    state.counters["transfers_s"] = timing.TransfersUs / 1e6;
    state.counters["usb_floor_s"] = timing.FloorUs / 1e6;
    state.counters["host_cpu_us_per_page"] = flashCpuS / runs / DatabaseFlashPageCount * 1e6;
}
BENCHMARK(BM_SupportDownload)
    ->ArgsProduct({{16, 2, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
