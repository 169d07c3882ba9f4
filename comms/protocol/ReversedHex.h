// The form in which the instrument's ids are read out as text: the PCB id (from the main PIC and
// from the update-status record) and the probe id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Upper-case hexadecimal digits of Bytes[0..Count-1] read as one number with its lowest digit first:
// the last byte comes first in the text, and each byte gives its low digit before its high one.
// {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB} gives "BA9876543210".
std::string ReversedHex(const uint8_t* Bytes, size_t Count);
