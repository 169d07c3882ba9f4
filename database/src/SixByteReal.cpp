// The 6-byte real of the PC program's records.
#include <cmath>

#include "PCRecordFields.h"

namespace {
constexpr int ExponentBias = 129;
constexpr int FractionBits = 39;
constexpr uint8_t SignBit = 0x80;
}  // namespace

std::optional<tSixByteReal> ToSixByteReal(double Value) {
    if (!std::isfinite(Value)) return std::nullopt;
    tSixByteReal real{};
    if (Value == 0) return real;
    int exponent2;
    const double mantissa = std::frexp(std::fabs(Value), &exponent2);  // in [0.5, 1)
    // |Value| = (2 * mantissa) * 2^(exponent2 - 1), the leading 1 of 2 * mantissa being implied.
    int exponent = exponent2 - 1 + ExponentBias;
    double fraction = std::nearbyint((2 * mantissa - 1) * std::ldexp(1.0, FractionBits));
    if (fraction >= std::ldexp(1.0, FractionBits)) {
        fraction = 0;
        ++exponent;
    }
    if (exponent > 255) return std::nullopt;
    if (exponent < 1) return real;
    real.Bytes[0] = uint8_t(exponent);
    uint64_t f = uint64_t(fraction);
    for (int i = 1; i <= 5; ++i, f >>= 8) real.Bytes[i] = uint8_t(f & 0xFF);
    if (Value < 0) real.Bytes[5] |= SignBit;
    return real;
}

double SixByteRealValue(const tSixByteReal& Real) {
    if (Real.Bytes[0] == 0) return 0;
    uint64_t f = 0;
    for (int i = 5; i >= 1; --i) f = (f << 8) | Real.Bytes[i];
    f &= ~(uint64_t(SignBit) << 32);
    const double magnitude =
        std::ldexp(1.0 + std::ldexp(double(f), -FractionBits), int(Real.Bytes[0]) - ExponentBias);
    return (Real.Bytes[5] & SignBit) ? -magnitude : magnitude;
}
