// The latency timer of each channel of the instrument's chip: how long the chip holds a reply
// shorter than a USB packet before it passes it to the host. Every exchange with the instrument
// ends on such a tail, so this decides most of the link's speed; the instrument itself never
// sees it. 2 ms is what well-used MPSSE programmers set; at the chip's default of 16 ms a full
// main PIC program and verify takes five times as long on the same bytes.
#pragma once

#include <cstdint>

struct tUSBLatency {
    uint8_t PortAMs;  // the PIC programmer (MPSSE)
    uint8_t PortBMs;  // the command link to the main PIC
};

inline constexpr tUSBLatency DefaultUSBLatency{2, 2};

// The values the channels are opened with: the defaults, unless a benchmark compares others.
extern tUSBLatency USBLatency;
