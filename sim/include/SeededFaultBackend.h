// A D2XX driver that wraps another and spoils its traffic at bytes a seed chooses: bits flipped in
// what is read, reads cut short or timed out, writes that report more than they sent, the device
// unplugged or switched off, EEPROM writes that fail or claim a success they did not have. The
// same seed and rate give the same faults at the same bytes, so one line replays a failing case.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "D2XXBackend.h"

enum class tInjectedFaultKind {
    BitFlip,            // one bit of one byte read comes back inverted
    ShortRead,          // the read returns after its timeout with the tail still on its way
    ReadTimeout,        // the read returns nothing after its timeout; the bytes come later
    OverReportedWrite,  // the tail of a write is lost but reported as written
    Unplug,             // the cable is pulled at the byte
    PowerOff,           // the instrument is switched off at the byte
    EepromWriteFails,   // the EEPROM write reports an error and changes nothing
    EepromWriteLies,    // the EEPROM write reports success and changes nothing
};

const char* InjectedFaultName(tInjectedFaultKind Kind);

struct tSeededFaultPlan {
    uint64_t Seed = 0;
    double Rate = 0;  // faults per byte crossing the link (read, written, or in an EEPROM image written)

    // "replay: --seed=1234 --rate=0.001", the line that brings the same faults back.
    std::string ReplayLine() const;
};

struct tInjectedFault {
    tInjectedFaultKind Kind;
    uint64_t AtByte;   // bytes that crossed the link before it
    std::string Call;  // the D2XX call it spoiled
};

class tSeededFaultBackend : public tD2XXBackend {
  public:
    tSeededFaultBackend(tD2XXBackend& InnerBackend, const tSeededFaultPlan& FaultPlan);

    // What pulling the cable and switching off mean for the device behind Inner. Without a hook,
    // an unplugged device fails every later call and a switched-off one answers nothing.
    std::function<void()> OnUnplug;
    std::function<void()> OnPowerOff;
    // No more faults once false; traffic still passes through.
    bool Enabled = true;
    // Only these kinds are injected when not empty; a fault due where none of them can happen is skipped.
    std::vector<tInjectedFaultKind> OnlyKinds;
    // A runaway caller is stopped: past this many calls, or this much time on the shared clock
    // since the decorator was made, every call fails as if the device were gone (0: no bound).
    uint64_t CallBudget = 0;
    uint64_t TimeBudgetMs = 0;

    const std::vector<tInjectedFault>& Injected() const { return Faults; }
    std::string DescribeInjected() const;
    uint64_t BytesCrossed() const { return Crossed; }
    uint64_t CallsMade() const { return Calls; }
    bool BudgetExhausted() const { return Exhausted; }

    FT_STATUS ListChannels(std::vector<tD2XXChannelInfo>& Channels) override;
    FT_STATUS OpenChannel(size_t Index, FT_HANDLE* Handle) override;
    FT_STATUS Close(FT_HANDLE Handle) override;
    FT_STATUS Read(FT_HANDLE Handle, uint8_t* Buffer, DWORD Count, DWORD* Returned) override;
    FT_STATUS Write(FT_HANDLE Handle, const uint8_t* Buffer, DWORD Count, DWORD* Written) override;
    FT_STATUS SetBaudRate(FT_HANDLE Handle, ULONG BaudRate) override;
    FT_STATUS SetDataCharacteristics(FT_HANDLE Handle, UCHAR WordLength, UCHAR StopBits,
                                     UCHAR Parity) override;
    FT_STATUS Purge(FT_HANDLE Handle, ULONG Mask) override;
    FT_STATUS SetTimeouts(FT_HANDLE Handle, ULONG ReadMs, ULONG WriteMs) override;
    FT_STATUS GetQueueStatus(FT_HANDLE Handle, DWORD* RxBytes) override;
    FT_STATUS SetLatencyTimer(FT_HANDLE Handle, UCHAR Ms) override;
    FT_STATUS SetBitMode(FT_HANDLE Handle, UCHAR Mask, UCHAR Mode) override;
    FT_STATUS ReadEeprom(FT_HANDLE Handle, tFtdiEepromImage& Image) override;
    FT_STATUS WriteEeprom(FT_HANDLE Handle, const tFtdiEepromImage& Old,
                          const tFtdiEepromImage& New) override;
    FT_STATUS ResetPort(FT_HANDLE Handle) override;
    FT_STATUS CyclePort(FT_HANDLE Handle) override;
    bool AccessDenied() const override { return Inner.AccessDenied(); }

  private:
    struct tChannelState {
        std::deque<uint8_t> HeldBack;  // bytes a spoiled read kept from the caller, delivered next
        ULONG ReadTimeoutMs = 0;
    };
    // FT_OK when the call may go through; counts it against the budget.
    FT_STATUS Admit();
    // Where in the next Count bytes a fault of one of Kinds falls, or -1; the bytes count as crossed.
    int64_t FaultWithin(uint64_t Count, std::initializer_list<tInjectedFaultKind> Kinds,
                        tInjectedFaultKind& Kind);
    void Record(tInjectedFaultKind Kind, uint64_t AtByte, const char* Call);
    uint64_t DrawGap();
    void ScheduleFrom(uint64_t First);
    void Unplug();
    void PowerOff();
    void WaitReadTimeout(FT_HANDLE Handle);

    tD2XXBackend& Inner;
    tSeededFaultPlan Plan;
    std::mt19937_64 Random;
    uint64_t Crossed = 0, NextFaultAt = 0, Calls = 0, StartMs = 0;
    bool Gone = false, Silent = false, Exhausted = false;
    std::map<FT_HANDLE, tChannelState> Channels;
    std::vector<tInjectedFault> Faults;
};
