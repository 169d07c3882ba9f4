// Taking a fuzzer's bytes apart into the pieces a target needs; past the end every piece reads as
// zeros, so any input is a whole case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class tFuzzInput {
  public:
    tFuzzInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();
        return uint16_t(low | (Byte() << 8));
    }
    // Count bytes into Out (zeros behind what is left).
    void Fill(void* Out, size_t Count) {
        if (Count == 0) return;
        const size_t n = std::min(Count, Remaining());
        if (n) std::memcpy(Out, FData + FAt, n);
        std::memset(static_cast<uint8_t*>(Out) + n, 0, Count - n);
        FAt += n;
    }
    template <class tRecord>
    void FillRecord(tRecord& R) {
        Fill(&R, sizeof R);
    }
    // A text of at most MaxLength bytes, its length taken from the input first.
    std::string Text(size_t MaxLength) {
        std::string s(std::min<size_t>(Byte() % (MaxLength + 1), Remaining()), '\0');
        Fill(s.data(), s.size());
        return s;
    }
    size_t Remaining() const { return FSize - FAt; }
    const uint8_t* Rest() const { return FData + FAt; }

  private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt = 0;
};

// Stops the fuzzer with a report when a promise of the code under test does not hold.
#define FUZZ_REQUIRE(Condition)                                                            \
    do {                                                                                   \
        if (!(Condition)) {                                                                \
            __builtin_printf("%s:%d: %s does not hold\n", __FILE__, __LINE__, #Condition); \
            __builtin_trap();                                                              \
        }                                                                                  \
    } while (0)
