// CRC-32 as IEEE 802.3 and zip use it: reflected, initial value 0xFFFFFFFF, final inversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

uint32_t Crc32(const uint8_t* Data, size_t Count);
inline uint32_t Crc32(const std::vector<uint8_t>& Data) {
    return Crc32(Data.data(), Data.size());
}
