// The figures of a full-speed FT2232D on USB that the simulator's timing model runs on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SimUsb {
constexpr double FrameUs = 1000;          // one USB frame
constexpr size_t OutPacketBytes = 64;     // bulk OUT packet
constexpr size_t InPacketDataBytes = 62;  // bulk IN packet: 2 status bytes, then data
constexpr double PacketsPerFrame = 19;    // bulk packets the bus carries in one frame
constexpr double PacketUs = FrameUs / PacketsPerFrame;
// The chip takes this much from the host before it refuses more (its transmit buffer), so a
// longer write waits for the channel's own link to drain it.
constexpr size_t ChipOutBufferBytes = 384;
// A channel in 245 FIFO mode at its rated rate of 1 MB/s.
constexpr double FifoByteUs = 1.0;
// The host sees an IN packet when the frame it travelled in ends.
inline uint64_t FrameEndUs(double OnBusUs) {
    return (uint64_t(OnBusUs / FrameUs) + 1) * uint64_t(FrameUs);
}
}  // namespace SimUsb
