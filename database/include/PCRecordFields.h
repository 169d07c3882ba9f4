// Field types of the PC program's test files: the length-prefixed short string and the 6-byte real.
// Both are plain bytes, so a file record can be written and compared byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#pragma pack(push, 1)

// A length byte followed by N character bytes; the characters after the length are not part of it.
template <int N>
struct tShortString {
    uint8_t Length;
    char Chars[N];
};

// Byte 0 the exponent biased by 129 (0: the value 0); bytes 1 to 5 a 39-bit fraction, low byte
// first, with the sign in the top bit of byte 5. Value: +-2^(e-129) * (1 + f / 2^39).
struct tSixByteReal {
    uint8_t Bytes[6];
};

#pragma pack(pop)

static_assert(sizeof(tShortString<20>) == 21);
static_assert(sizeof(tSixByteReal) == 6);

// Writes the length byte and the characters of Text, cut to N; the bytes behind them keep what
// they held, as the PC program's own writer leaves them.
template <int N>
void SetShortString(tShortString<N>& Field, std::string_view Text) {
    const size_t length = Text.size() < size_t(N) ? Text.size() : size_t(N);
    Field.Length = uint8_t(length);
    std::memcpy(Field.Chars, Text.data(), length);
}

// The nearest 6-byte real; values below the smallest exponent become 0. Nothing for NaN, an
// infinity or a magnitude the 8-bit exponent cannot hold (2^127 and more).
std::optional<tSixByteReal> ToSixByteReal(double Value);

// The value the six bytes stand for.
double SixByteRealValue(const tSixByteReal& Real);
