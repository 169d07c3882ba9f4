// Building and reading the bytes of packed records in tests, at literal offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

template <class tRecord>
const uint8_t* RecordBytes(const tRecord& R) {
    return reinterpret_cast<const uint8_t*>(&R);
}
template <class tRecord>
uint8_t* RecordBytes(tRecord& R) {
    return reinterpret_cast<uint8_t*>(&R);
}

inline int16_t SmallIntAt(const uint8_t* Bytes, int Offset) {
    return int16_t(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}
inline void PutSmallInt(uint8_t* Bytes, int Offset, int Value) {
    Bytes[Offset] = uint8_t(Value & 0xFF);
    Bytes[Offset + 1] = uint8_t((Value >> 8) & 0xFF);
}
inline std::vector<int> BytesAt(const uint8_t* Bytes, int Offset, int Count) {
    return std::vector<int>(Bytes + Offset, Bytes + Offset + Count);
}
// A short string as its length byte and characters.
inline std::string ShortStringAt(const uint8_t* Bytes, int Offset) {
    return std::string(reinterpret_cast<const char*>(Bytes) + Offset + 1, Bytes[Offset]);
}
inline void PutText(char* Field, const std::string& Text) {
    std::memcpy(Field, Text.data(), Text.size());
}
