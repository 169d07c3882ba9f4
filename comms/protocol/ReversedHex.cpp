// The instrument's ids as reversed hexadecimal text.
#include "ReversedHex.h"

std::string ReversedHex(const uint8_t* Bytes, size_t Count) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * Count);
    for (size_t k = Count; k-- > 0;) {
        text += Digits[Bytes[k] & 0x0F];
        text += Digits[Bytes[k] >> 4];
    }
    return text;
}
