// Small pieces the DTA and DPG packings share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "BrammUtils.h"
#include "PCRecordFields.h"

namespace packing {

// Records why a packing refuses its input; always false.
inline bool Refuse(std::string& Problem, std::string Why) {
    Problem = std::move(Why);
    return false;
}

// Rounding to the nearest integer with halves to even, as the PC program rounds.
inline double Round(double Value) {
    return std::nearbyint(Value);
}

inline bool FitsSmallInt(double Value) {
    return Value >= std::numeric_limits<int16_t>::min() && Value <= std::numeric_limits<int16_t>::max();
}

// A text field of the instrument's records: up to its first zero byte or the end of the field.
template <size_t N>
std::string FieldText(const char (&Field)[N]) {
    return AnsiBufferToString(reinterpret_cast<const uint8_t*>(Field), int(N));
}

// Sample I of a run of little-endian SmallInts held as bytes.
inline int16_t SampleAt(const uint8_t* Samples, int I) {
    int16_t v;
    std::memcpy(&v, Samples + 2 * I, sizeof v);
    return v;
}

// The amplitude of a noise threshold t in dB, exp(t / 8.6858897) with the exponent kept to -20..40.
inline double NoiseThresholdAmplitude(int8_t Threshold) {
    constexpr double DecibelsPerNeper = 8.6858897;
    double exponent = Threshold / DecibelsPerNeper;
    if (exponent < -20) exponent = -20;
    if (exponent > 40) exponent = 40;
    return std::exp(exponent);
}

// Values the packings put in real fields are small whole numbers, levels and frequency ratios of
// checked frequencies, all far inside the 6-byte real's range.
inline tSixByteReal Real(double Value) {
    return ToSixByteReal(Value).value();
}

}  // namespace packing
