#include "SeededFaultBackend.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "Clock.h"

namespace {
constexpr uint64_t Never = std::numeric_limits<uint64_t>::max();

struct tFaultName {
    tInjectedFaultKind Kind;
    const char* Name;
};
constexpr tFaultName FaultNames[] = {
    {tInjectedFaultKind::BitFlip, "bit flip"},
    {tInjectedFaultKind::ShortRead, "short read"},
    {tInjectedFaultKind::ReadTimeout, "read timeout"},
    {tInjectedFaultKind::OverReportedWrite, "write reported longer than sent"},
    {tInjectedFaultKind::Unplug, "unplug"},
    {tInjectedFaultKind::PowerOff, "power off"},
    {tInjectedFaultKind::EepromWriteFails, "EEPROM write fails"},
    {tInjectedFaultKind::EepromWriteLies, "EEPROM write lies"},
};
}  // namespace

const char* InjectedFaultName(tInjectedFaultKind Kind) {
    for (const tFaultName& f : FaultNames)
        if (f.Kind == Kind) return f.Name;
    return "?";
}

std::string tSeededFaultPlan::ReplayLine() const {
    std::ostringstream line;
    line << "replay: --seed=" << Seed << " --rate=" << std::setprecision(17) << Rate;
    return line.str();
}

tSeededFaultBackend::tSeededFaultBackend(tD2XXBackend& InnerBackend, const tSeededFaultPlan& FaultPlan)
    : Inner(InnerBackend), Plan(FaultPlan), Random(FaultPlan.Seed), StartMs(Clock().NowMs()) {
    ScheduleFrom(0);
}

// Bytes up to the next fault, counting it: geometric, as if every byte were spoiled with
// probability Rate, without drawing a number for each byte of a multi-megabyte transfer.
uint64_t tSeededFaultBackend::DrawGap() {
    if (Plan.Rate <= 0) return Never;
    if (Plan.Rate >= 1) return 1;
    const double u = double((Random() >> 11) + 1) * 0x1p-53;  // (0, 1]
    const double g = std::floor(std::log(u) / std::log1p(-Plan.Rate));
    return g >= 1e18 ? Never : uint64_t(g) + 1;
}

void tSeededFaultBackend::ScheduleFrom(uint64_t First) {
    const uint64_t gap = DrawGap();
    NextFaultAt = gap == Never || gap - 1 > Never - First ? Never : First + gap - 1;
}

int64_t tSeededFaultBackend::FaultWithin(uint64_t Count, std::initializer_list<tInjectedFaultKind> Kinds,
                                         tInjectedFaultKind& Kind) {
    const uint64_t first = Crossed;
    Crossed += Count;
    if (!Enabled || NextFaultAt >= Crossed) return -1;
    // One fault per call: a second one due inside the same transfer waits for a later call.
    const uint64_t at = std::max(NextFaultAt, first);
    ScheduleFrom(Crossed);
    std::vector<tInjectedFaultKind> candidates;
    for (tInjectedFaultKind k : Kinds)
        if (OnlyKinds.empty() || std::find(OnlyKinds.begin(), OnlyKinds.end(), k) != OnlyKinds.end())
            candidates.push_back(k);
    if (candidates.empty()) return -1;
    Kind = candidates[Random() % candidates.size()];
    return int64_t(at - first);
}

void tSeededFaultBackend::Record(tInjectedFaultKind Kind, uint64_t AtByte, const char* Call) {
    Faults.push_back({Kind, AtByte, Call});
}

std::string tSeededFaultBackend::DescribeInjected() const {
    std::ostringstream text;
    for (const tInjectedFault& f : Faults)
        text << (text.tellp() > 0 ? ", " : "") << InjectedFaultName(f.Kind) << " at byte " << f.AtByte
             << " in " << f.Call;
    if (Faults.empty()) text << "no fault";
    return text.str();
}

FT_STATUS tSeededFaultBackend::Admit() {
    ++Calls;
    if ((CallBudget && Calls > CallBudget) || (TimeBudgetMs && Clock().NowMs() - StartMs > TimeBudgetMs))
        Exhausted = true;
    return Exhausted || Gone ? FT_IO_ERROR : FT_OK;
}

void tSeededFaultBackend::Unplug() {
    if (OnUnplug)
        OnUnplug();
    else
        Gone = true;
}

void tSeededFaultBackend::PowerOff() {
    if (OnPowerOff)
        OnPowerOff();
    else
        Silent = true;
}

void tSeededFaultBackend::WaitReadTimeout(FT_HANDLE Handle) {
    Clock().SleepMs(uint32_t(Channels[Handle].ReadTimeoutMs));
}

FT_STATUS tSeededFaultBackend::ListChannels(std::vector<tD2XXChannelInfo>& List) {
    if (Admit() != FT_OK) {
        List.clear();
        return FT_OK;
    }
    return Inner.ListChannels(List);
}

FT_STATUS tSeededFaultBackend::OpenChannel(size_t Index, FT_HANDLE* Handle) {
    if (Admit() != FT_OK) return FT_DEVICE_NOT_FOUND;
    const FT_STATUS status = Inner.OpenChannel(Index, Handle);
    if (status == FT_OK) Channels[*Handle] = {};
    return status;
}

FT_STATUS tSeededFaultBackend::Close(FT_HANDLE Handle) {
    // Always reaches the inner driver, so no handle outlives a spoiled run.
    ++Calls;
    Channels.erase(Handle);
    return Inner.Close(Handle);
}

FT_STATUS tSeededFaultBackend::Read(FT_HANDLE Handle, uint8_t* Buffer, DWORD Count, DWORD* Returned) {
    *Returned = 0;
    if (FT_STATUS status = Admit()) return status;
    tChannelState& channel = Channels[Handle];
    DWORD n = 0;
    while (n < Count && !channel.HeldBack.empty()) {
        Buffer[n++] = channel.HeldBack.front();
        channel.HeldBack.pop_front();
    }
    FT_STATUS status = FT_OK;
    if (n < Count) {
        if (Silent) {
            WaitReadTimeout(Handle);
        } else {
            DWORD got = 0;
            status = Inner.Read(Handle, Buffer + n, Count - n, &got);
            n += got;
        }
    }
    tInjectedFaultKind kind{};
    const int64_t at = FaultWithin(
        n,
        {tInjectedFaultKind::BitFlip, tInjectedFaultKind::ShortRead, tInjectedFaultKind::ReadTimeout,
         tInjectedFaultKind::Unplug, tInjectedFaultKind::PowerOff},
        kind);
    if (at >= 0) {
        Record(kind, Crossed - n + uint64_t(at), "FT_Read");
        switch (kind) {
            case tInjectedFaultKind::BitFlip:
                Buffer[at] ^= uint8_t(1u << (Random() % 8));
                break;
            case tInjectedFaultKind::ShortRead:
            case tInjectedFaultKind::ReadTimeout: {
                const DWORD keep = kind == tInjectedFaultKind::ShortRead ? DWORD(at) : 0;
                channel.HeldBack.insert(channel.HeldBack.begin(), Buffer + keep, Buffer + n);
                n = keep;
                WaitReadTimeout(Handle);
                break;
            }
            case tInjectedFaultKind::Unplug:
            case tInjectedFaultKind::PowerOff:
                // What was still on its way never arrives.
                n = DWORD(at);
                if (kind == tInjectedFaultKind::Unplug)
                    Unplug();
                else
                    PowerOff();
                break;
            default:
                break;
        }
    }
    *Returned = n;
    return status;
}

FT_STATUS tSeededFaultBackend::Write(FT_HANDLE Handle, const uint8_t* Buffer, DWORD Count, DWORD* Written) {
    *Written = 0;
    if (FT_STATUS status = Admit()) return status;
    if (Silent) {
        *Written = Count;
        return FT_OK;
    }
    tInjectedFaultKind kind{};
    const int64_t at = FaultWithin(
        Count,
        {tInjectedFaultKind::OverReportedWrite, tInjectedFaultKind::Unplug, tInjectedFaultKind::PowerOff},
        kind);
    if (at < 0) return Inner.Write(Handle, Buffer, Count, Written);

    Record(kind, Crossed - Count + uint64_t(at), "FT_Write");
    DWORD first = 0;
    if (at > 0)
        if (FT_STATUS status = Inner.Write(Handle, Buffer, DWORD(at), &first)) {
            *Written = first;
            return status;
        }
    if (kind == tInjectedFaultKind::OverReportedWrite) {
        *Written = Count;
        return FT_OK;
    }
    if (kind == tInjectedFaultKind::Unplug)
        Unplug();
    else
        PowerOff();
    // The rest of the write meets the device as it is now.
    if (Gone) {
        *Written = first;
        return FT_IO_ERROR;
    }
    if (Silent) {
        *Written = Count;
        return FT_OK;
    }
    DWORD rest = 0;
    const FT_STATUS status = Inner.Write(Handle, Buffer + at, Count - DWORD(at), &rest);
    *Written = first + rest;
    return status;
}

FT_STATUS tSeededFaultBackend::SetBaudRate(FT_HANDLE Handle, ULONG BaudRate) {
    if (FT_STATUS status = Admit()) return status;
    return Inner.SetBaudRate(Handle, BaudRate);
}

FT_STATUS tSeededFaultBackend::SetDataCharacteristics(FT_HANDLE Handle, UCHAR WordLength, UCHAR StopBits,
                                                      UCHAR Parity) {
    if (FT_STATUS status = Admit()) return status;
    return Inner.SetDataCharacteristics(Handle, WordLength, StopBits, Parity);
}

FT_STATUS tSeededFaultBackend::Purge(FT_HANDLE Handle, ULONG Mask) {
    if (FT_STATUS status = Admit()) return status;
    if (Mask & FT_PURGE_RX) Channels[Handle].HeldBack.clear();
    return Inner.Purge(Handle, Mask);
}

FT_STATUS tSeededFaultBackend::SetTimeouts(FT_HANDLE Handle, ULONG ReadMs, ULONG WriteMs) {
    if (FT_STATUS status = Admit()) return status;
    Channels[Handle].ReadTimeoutMs = ReadMs;
    return Inner.SetTimeouts(Handle, ReadMs, WriteMs);
}

FT_STATUS tSeededFaultBackend::GetQueueStatus(FT_HANDLE Handle, DWORD* RxBytes) {
    *RxBytes = 0;
    if (FT_STATUS status = Admit()) return status;
    DWORD inner = 0;
    const FT_STATUS status = Silent ? FT_OK : Inner.GetQueueStatus(Handle, &inner);
    *RxBytes = inner + DWORD(Channels[Handle].HeldBack.size());
    return status;
}

FT_STATUS tSeededFaultBackend::SetLatencyTimer(FT_HANDLE Handle, UCHAR Ms) {
    if (FT_STATUS status = Admit()) return status;
    return Inner.SetLatencyTimer(Handle, Ms);
}

FT_STATUS tSeededFaultBackend::SetBitMode(FT_HANDLE Handle, UCHAR Mask, UCHAR Mode) {
    if (FT_STATUS status = Admit()) return status;
    return Inner.SetBitMode(Handle, Mask, Mode);
}

FT_STATUS tSeededFaultBackend::ReadEeprom(FT_HANDLE Handle, tFtdiEepromImage& Image) {
    if (FT_STATUS status = Admit()) return status;
    return Inner.ReadEeprom(Handle, Image);
}

FT_STATUS tSeededFaultBackend::WriteEeprom(FT_HANDLE Handle, const tFtdiEepromImage& Old,
                                           const tFtdiEepromImage& New) {
    if (FT_STATUS status = Admit()) return status;
    // The EEPROM is powered from USB: a switched-off instrument still takes the write.
    tInjectedFaultKind kind{};
    if (FaultWithin(New.Bytes.size(),
                    {tInjectedFaultKind::EepromWriteFails, tInjectedFaultKind::EepromWriteLies}, kind) < 0)
        return Inner.WriteEeprom(Handle, Old, New);
    Record(kind, Crossed - New.Bytes.size(), "EEPROM write");
    return kind == tInjectedFaultKind::EepromWriteFails ? FT_EEPROM_WRITE_FAILED : FT_OK;
}

FT_STATUS tSeededFaultBackend::ResetPort(FT_HANDLE Handle) {
    if (FT_STATUS status = Admit()) return status;
    return Inner.ResetPort(Handle);
}

FT_STATUS tSeededFaultBackend::CyclePort(FT_HANDLE Handle) {
    if (FT_STATUS status = Admit()) return status;
    return Inner.CyclePort(Handle);
}
