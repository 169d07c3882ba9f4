// The full support download of an instrument's database (EEPROM, FRAM and flash) through the
// simulated instrument: the time the same USB transfers take on a full-speed FT2232D at a given
// latency timer, beside the bus's bandwidth floor, and the host's CPU time per flash page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "Clock.h"
#include "D2XXUnit.h"
#include "SimStartingStates.h"
#include "SimulatedBus.h"
#include "TRNCommsUnit.h"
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
    double flashCpuS = 0;
    int runs = 0;
    for (auto _ : state) {
        tVirtualClock clock;
        tScopedClock useClock(clock);
        tSimulatedBus bus;
        bus.KeepCallNames = false;
        auto veltra = bus.AddInstrument();
        FindSimStartingState("healthy")->Apply(*veltra);
        bus.Plug(veltra);
        Load_Backend_USB_Driver(&bus, tUSBDriverKind::Simulated);
        tTRNComms comms;
        comms.FDevicePortBIndex = 1;
        if (!comms.OpenUSBDataPort()) state.SkipWithError("channel B did not open");
        veltra->Channels[tSimulatedInstrument::ChannelB].LatencyMs = latencyMs;
        bus.Timing.Enabled = true;
        bool ok = comms.DownloadDatabaseEeprom(dir / "Settings_PIC.DAT");
        ok = comms.DownloadDatabaseFRAM(dir / "Cache_PIC.DAT") && ok;
        const double cpuBefore = CpuSeconds();
        ok = comms.DownloadDatabaseFlash(dir / "Flash_PIC.DAT") && ok;
        flashCpuS += CpuSeconds() - cpuBefore;
        ++runs;
        if (!ok) state.SkipWithError("download failed");
        timing = bus.Timing;
        comms.CloseUSBConnection();
        Unload_USB_Driver_Library();
    }
    state.counters["latency_ms"] = latencyMs;
    state.counters["usb_writes"] = double(timing.Writes);
    state.counters["bytes_in"] = double(timing.BytesIn);
    state.counters["modeled_hw_s"] = timing.ModeledUs / 1e6;
    state.counters["usb_floor_s"] = timing.FloorUs / 1e6;
    state.counters["host_cpu_us_per_page"] = flashCpuS / runs / DatabaseFlashPageCount * 1e6;
}
BENCHMARK(BM_SupportDownload)->Arg(16)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
