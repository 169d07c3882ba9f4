// The seeded fault decorator over a loopback driver (what is written comes back to be read): the
// same seed replays the same faults, and each kind of fault does to the traffic what it claims at
// the byte it names.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "Clock.h"
#include "SeededFaultBackend.h"
#include "support/SettledBackend.h"

namespace {

// Every byte written is queued for reading; the EEPROM is a plain image.
class tLoopbackBackend : public tSettledBackend {
  public:
    // Bytes written and not yet read, oldest first; Read drains from the front and an RX purge
    // empties it.
    std::deque<uint8_t> Queue;
    // Every byte that reached Write, kept after it is read; the tests compare its length with
    // where a fault struck.
    std::vector<uint8_t> Received;
    tFtdiEepromImage Eeprom{std::vector<uint8_t>(128, 0xFF)};
    // Counts the EEPROM writes that got through the decorator; a swallowed write leaves it at
    // zero.
    int EepromWrites = 0;

    FT_STATUS ListChannels(std::vector<tD2XXChannelInfo>& Channels) override {
        Channels = {{"LOOPA", "Loop A", 0x11}};
        return FT_OK;
    }
    // The handle is the backend's own address; no call here reads it back.
    FT_STATUS OpenChannel(size_t, FT_HANDLE* Handle) override {
        *Handle = this;
        return FT_OK;
    }
    // Returns whatever is queued, up to Count, without waiting and with FT_OK even when nothing is
    // queued: 3 queued and Count 10 gives 3.
    FT_STATUS Read(FT_HANDLE, uint8_t* Buffer, DWORD Count, DWORD* Returned) override {
        *Returned = 0;
        while (*Returned < Count && !Queue.empty()) {
            Buffer[(*Returned)++] = Queue.front();
            Queue.pop_front();
        }
        return FT_OK;
    }
    // Takes every byte, so any shortfall the tests see comes from the decorator.
    FT_STATUS Write(FT_HANDLE, const uint8_t* Buffer, DWORD Count, DWORD* Written) override {
        Queue.insert(Queue.end(), Buffer, Buffer + Count);
        Received.insert(Received.end(), Buffer, Buffer + Count);
        *Written = Count;
        return FT_OK;
    }
    // Only the RX bit has anything to clear; a TX purge does nothing.
    FT_STATUS Purge(FT_HANDLE, ULONG Mask) override {
        if (Mask & FT_PURGE_RX) Queue.clear();
        return FT_OK;
    }
    FT_STATUS GetQueueStatus(FT_HANDLE, DWORD* RxBytes) override {
        *RxBytes = DWORD(Queue.size());
        return FT_OK;
    }
    FT_STATUS ReadEeprom(FT_HANDLE, tFtdiEepromImage& Image) override {
        Image = Eeprom;
        return FT_OK;
    }
    FT_STATUS WriteEeprom(FT_HANDLE, const tFtdiEepromImage&, const tFtdiEepromImage& New) override {
        Eeprom = New;
        ++EepromWrites;
        return FT_OK;
    }
};

// Consecutive values from Start that wrap at 256: Pattern(4, 254) gives 254, 255, 0, 1.
std::vector<uint8_t> Pattern(size_t Count, uint8_t Start = 0) {
    std::vector<uint8_t> bytes(Count);
    std::iota(bytes.begin(), bytes.end(), Start);
    return bytes;
}

class SeededFaults : public ::testing::Test {
  protected:
    // Declared before UseVirtualClock so that it is built first and destroyed last.
    tVirtualClock VirtualClock;
    tScopedClock UseVirtualClock{VirtualClock};
    tLoopbackBackend Loop;
    FT_HANDLE Handle = nullptr;

    std::unique_ptr<tSeededFaultBackend> Make(uint64_t Seed, double Rate,
                                              std::vector<tInjectedFaultKind> Only = {}) {
        // The decorator wraps Loop, so Loop must outlive it; resetting Loop with Loop = {} clears
        // the queue and counters between runs.
        auto faulty = std::make_unique<tSeededFaultBackend>(Loop, tSeededFaultPlan{Seed, Rate});
        faulty->OnlyKinds = std::move(Only);
        // Open and SetTimeouts go through the decorator, so they count against its call budget and
        // can draw faults like any other call; the 500 ms timeouts are what a short read waits out
        // on the virtual clock.
        EXPECT_EQ(faulty->OpenChannel(0, &Handle), FT_OK);
        EXPECT_EQ(faulty->SetTimeouts(Handle, 500, 500), FT_OK);
        return faulty;
    }
    // Writes Count bytes, then reads them back in one read; returns what the read gave.
    std::vector<uint8_t> Echo(tSeededFaultBackend& Faulty, const std::vector<uint8_t>& Bytes,
                              DWORD* Written = nullptr, FT_STATUS* ReadStatus = nullptr) {
        // The write's status is ignored; only its reported count and the read's status come back
        // to the caller.
        DWORD written = 0, got = 0;
        (void)Faulty.Write(Handle, Bytes.data(), DWORD(Bytes.size()), &written);
        std::vector<uint8_t> back(Bytes.size());
        const FT_STATUS status = Faulty.Read(Handle, back.data(), DWORD(back.size()), &got);
        // A short read shrinks the result, so its length shows how much came back.
        back.resize(got);
        if (Written) *Written = written;
        if (ReadStatus) *ReadStatus = status;
        return back;
    }
};

}  // namespace

TEST_F(SeededFaults, TheSameSeedAndRateReplayTheSameFaults) {
    auto traffic = [&](uint64_t Seed) {
        // Each run starts from an empty loopback, so two runs with one seed see the same traffic.
        Loop = {};
        auto faulty = Make(Seed, 0.002);
        std::vector<uint8_t> seen;
        for (int i = 0; i < 50; ++i) {
            const auto back = Echo(*faulty, Pattern(64, uint8_t(i)));
            seen.insert(seen.end(), back.begin(), back.end());
        }
        return std::pair{faulty->DescribeInjected(), seen};
    };
    const auto first = traffic(1234);
    // 50 echoes of 64 bytes cross 6,400 bytes in all, 3,200 out and 3,200 back.
    EXPECT_NE(first.first, "no fault");  // 6,400 bytes at 1 in 500
    // The pair compares the fault description and every byte read back.
    EXPECT_EQ(traffic(1234), first);
    EXPECT_NE(traffic(1235).first, first.first);
    EXPECT_EQ(tSeededFaultPlan({1234, 0.001}).ReplayLine(), "replay: --seed=1234 --rate=0.001");
}

TEST_F(SeededFaults, NoRateOrDisabledPassesEverythingThrough) {
    for (bool disabled : {false, true}) {
        Loop = {};
        auto faulty = Make(7, disabled ? 1.0 : 0.0);
        // Disabled with a rate of 1.0 must still inject nothing; Enabled wins over the rate.
        faulty->Enabled = !disabled;
        const auto bytes = Pattern(4096);
        EXPECT_EQ(Echo(*faulty, bytes), bytes);
        EXPECT_TRUE(faulty->Injected().empty());
        // Both directions count: 4096 written plus 4096 read.
        EXPECT_EQ(faulty->BytesCrossed(), 8192u);
    }
}

// Each kind on its own, with faults close enough that one lands in the first few transfers; what
// the traffic shows must agree with the kind and the byte the decorator reports.
TEST_F(SeededFaults, EachKindDoesWhatItSaysAtTheByteItNames) {
    const std::vector<uint8_t> bytes = Pattern(200);
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));

        Loop = {};
        auto flips = Make(seed, 0.004, {tInjectedFaultKind::BitFlip});
        std::vector<uint8_t> back;
        while (flips->Injected().empty()) back = Echo(*flips, bytes);
        // The loop above keeps echoing until the first fault, so back holds the echo in which it
        // struck.
        ASSERT_EQ(back.size(), bytes.size());
        // Each echo crosses 400 bytes, the 200 written then the 200 read; AtByte 1037 gives 237 in
        // its echo, byte 37 of the read.
        const uint64_t at = flips->Injected()[0].AtByte % 400 - 200;  // where in the read it fell
        int differing = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            differing += back[i] != bytes[i];
            if (i == at) {
                EXPECT_EQ(__builtin_popcount(back[i] ^ bytes[i]), 1);
            }
        }
        // Together with the check above: one byte changed, and in it one bit.
        EXPECT_EQ(differing, 1);

        Loop = {};
        auto shortReads = Make(seed, 0.004, {tInjectedFaultKind::ShortRead});
        const uint64_t before = VirtualClock.NowMs();
        while (shortReads->Injected().empty()) back = Echo(*shortReads, bytes);
        // The read stops just before the fault byte, so its length is that byte's place in the
        // read.
        EXPECT_EQ(back.size(), shortReads->Injected()[0].AtByte % 400 - 200);
        EXPECT_GE(VirtualClock.NowMs() - before, 500u);  // the read waited out its timeout
        DWORD queued = 0;
        ASSERT_EQ(shortReads->GetQueueStatus(Handle, &queued), FT_OK);
        // The bytes the short read left behind are still queued.
        EXPECT_EQ(queued, bytes.size() - back.size());
        std::vector<uint8_t> rest(queued);
        DWORD got = 0;
        // Disabled so that collecting the rest cannot be faulted again.
        shortReads->Enabled = false;
        ASSERT_EQ(shortReads->Read(Handle, rest.data(), queued, &got), FT_OK);
        back.insert(back.end(), rest.begin(), rest.begin() + got);
        EXPECT_EQ(back, bytes);  // nothing was lost, only late

        Loop = {};
        auto lying = Make(seed, 0.004, {tInjectedFaultKind::OverReportedWrite});
        DWORD written = 0;
        while (lying->Injected().empty()) {
            Loop.Received.clear();
            back = Echo(*lying, bytes, &written);
        }
        // The caller is told all 200 bytes went out.
        EXPECT_EQ(written, bytes.size());
        // Received is cleared before each echo, so it holds only the last write, cut at the fault
        // byte.
        EXPECT_EQ(Loop.Received.size(), lying->Injected()[0].AtByte % 400);
        // The read returns just what actually arrived.
        EXPECT_EQ(back.size(), Loop.Received.size());
    }
}

TEST_F(SeededFaults, UnplugAndPowerOffAtAByteWithAndWithoutAHook) {
    const std::vector<uint8_t> bytes = Pattern(200);
    for (auto kind : {tInjectedFaultKind::Unplug, tInjectedFaultKind::PowerOff}) {
        for (bool hooked : {true, false}) {
            SCOPED_TRACE(std::string(InjectedFaultName(kind)) + (hooked ? " with hook" : " without hook"));
            Loop = {};
            auto faulty = Make(9, 0.003, {kind});
            uint64_t hookAt = 0;
            bool hookCalled = false;
            if (hooked) {
                auto hook = [&] {
                    hookCalled = true;
                    // Received's length at the moment the hook runs is how far the write got.
                    hookAt = Loop.Received.size();
                };
                (kind == tInjectedFaultKind::Unplug ? faulty->OnUnplug : faulty->OnPowerOff) = hook;
            }
            FT_STATUS readStatus = FT_OK;
            while (faulty->Injected().empty()) (void)Echo(*faulty, bytes, nullptr, &readStatus);
            const tInjectedFault& f = faulty->Injected()[0];
            EXPECT_EQ(hookCalled, hooked);
            // Only a fault on a write call cuts the traffic at a byte.
            if (f.Call == "FT_Write") {
                // Exactly the bytes before the fault reached the device before the hook ran.
                const uint64_t reached = hooked ? hookAt : Loop.Received.size() % 200;
                EXPECT_EQ(reached, f.AtByte % 400);
            }
            // A hooked case ends here; the rest checks what the decorator does when no hook takes
            // over.
            if (hooked) continue;
            DWORD n = 0;
            uint8_t one = 0x5A;
            std::vector<uint8_t> in(10);
            if (kind == tInjectedFaultKind::Unplug) {
                // After an unplug writes fail and the channel disappears from the list, while
                // listing itself still succeeds.
                EXPECT_EQ(faulty->Write(Handle, &one, 1, &n), FT_IO_ERROR);
                std::vector<tD2XXChannelInfo> list;
                EXPECT_EQ(faulty->ListChannels(list), FT_OK);
                EXPECT_TRUE(list.empty());
            } else {
                // A switched-off instrument takes bytes and answers nothing.
                EXPECT_EQ(faulty->Write(Handle, &one, 1, &n), FT_OK);
                EXPECT_EQ(faulty->Read(Handle, in.data(), 10, &n), FT_OK);
                EXPECT_EQ(n, 0u);
            }
        }
    }
}

TEST_F(SeededFaults, EepromWritesThatFailOrLieLeaveTheImage) {
    tFtdiEepromImage next{std::vector<uint8_t>(128, 0x12)};
    for (auto kind : {tInjectedFaultKind::EepromWriteFails, tInjectedFaultKind::EepromWriteLies}) {
        Loop = {};
        // A rate of 1.0 makes the first EEPROM write draw the fault.
        auto faulty = Make(3, 1.0, {kind});
        const tFtdiEepromImage old = Loop.Eeprom;
        EXPECT_EQ(faulty->WriteEeprom(Handle, old, next),
                  kind == tInjectedFaultKind::EepromWriteFails ? FT_STATUS(12) : FT_STATUS(0));
        // Whether the write fails or claims success, nothing reaches the loopback's image.
        EXPECT_EQ(Loop.EepromWrites, 0);
        tFtdiEepromImage read;
        ASSERT_EQ(faulty->ReadEeprom(Handle, read), FT_OK);
        EXPECT_EQ(read.Bytes, old.Bytes);
        // Exactly one fault: the read-back drew none.
        ASSERT_EQ(faulty->Injected().size(), 1u);
        EXPECT_EQ(faulty->Injected()[0].Kind, kind);
    }
}

TEST_F(SeededFaults, ARunawayCallerIsStoppedByTheBudgets) {
    auto byCalls = Make(1, 0);
    byCalls->CallBudget = 10;
    uint8_t b = 0;
    DWORD n = 0;
    int ok = 0;
    for (int i = 0; i < 20; ++i) ok += byCalls->Write(Handle, &b, 1, &n) == FT_OK;
    // With a budget of 10, the two calls made by Make leave 8 of the 20 writes.
    EXPECT_EQ(ok, 8);  // the open and the timeouts were calls too
    EXPECT_TRUE(byCalls->BudgetExhausted());

    auto byTime = Make(1, 0);
    byTime->TimeBudgetMs = 1000;
    EXPECT_EQ(byTime->Write(Handle, &b, 1, &n), FT_OK);
    // 1001 ms on the virtual clock is past the 1000 ms budget, so the next call fails.
    VirtualClock.SleepMs(1001);
    EXPECT_EQ(byTime->Write(Handle, &b, 1, &n), FT_IO_ERROR);
    EXPECT_TRUE(byTime->BudgetExhausted());
}
