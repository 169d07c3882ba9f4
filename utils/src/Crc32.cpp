#include "Crc32.h"

uint32_t Crc32(const uint8_t* Data, size_t Count) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < Count; ++i) {
        crc ^= Data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}
