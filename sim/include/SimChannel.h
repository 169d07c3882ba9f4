// One channel of the simulated FTDI chip as the host sees it: a receive queue whose bytes become
// readable at their arrival time on the shared clock, the read and write timeouts, latency timer,
// baud rate, bit mode and the interface type its EEPROM configures. With the timing model on, the
// bytes wait in the chip's buffer until a USB packet carries them to the host, by the chip's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct tSimQueuedByte {
    uint8_t Value;
    uint64_t ArrivalUs;  // timing model on: when the byte reaches the chip's buffer instead
};

// How the host driver takes the chip's IN packets. FTDI's own driver keeps a request outstanding
// all the time, so the chip sends whenever its rules allow; libftdi1 asks only inside a read, and
// each read goes on until a packet without data comes back.
enum class tSimHostReads { Always, OnlyWhenAsked };

class tSimChannel {
  public:
    // Bytes the device side sends to the host, readable DelayUs from now.
    void SendToHost(const std::vector<uint8_t>& Bytes, uint64_t DelayUs);
    // Bytes that have arrived by now.
    size_t Arrived() const;
    // Arrival time of the next byte not yet arrived; 0 when none is on its way.
    uint64_t NextArrivalUs() const;
    // Bytes queued for the host, arrived or still on their way.
    size_t Pending() const { return Queue.size(); }
    // Takes up to Count arrived bytes.
    size_t Take(uint8_t* Buffer, size_t Count);
    void PurgeReceive();

    // The timing model. From now on queued bytes carry the time they reach the chip's buffer, and
    // the chip sends them to the host in packets: a full one (62 data bytes) at once, a shorter one
    // when its latency timer expires. The timer restarts with every packet, also the status-only
    // packets it sends while it has nothing, so a short reply waits for the next expiry.
    void StartTiming(tSimHostReads Reads);
    bool Timed() const { return TimingOn; }
    tSimHostReads HostReads() const { return Reads; }
    // When the queued byte at Index reaches the chip's buffer.
    uint64_t ReadyUs(size_t Index) const { return Queue[Index].ArrivalUs; }
    void SetReadyUs(size_t Index, uint64_t Us) { Queue[Index].ArrivalUs = Us; }
    // A libftdi1 read from the time NowUs: the host asks for packets until Count bytes have come
    // or a packet brings no data. Returns when the last packet reached the host.
    uint64_t FetchFromUs(uint64_t NowUs, size_t Count);

    uint32_t ReadTimeoutMs = 0;
    uint32_t WriteTimeoutMs = 0;
    uint8_t LatencyMs = 16;
    uint32_t BaudRate = 9600;
    uint8_t WordLength = 8, StopBits = 0, Parity = 0;
    uint8_t BitMode = 0, BitMask = 0;
    // The interface type the chip's EEPROM gives the channel: 0 UART, 1 245 FIFO (as the EEPROM
    // image encodes it).
    uint8_t InterfaceType = 0;
    bool Open = false;

  private:
    struct tPacket {
        uint64_t SentUs;  // when the chip put it on the bus
        uint64_t SeenUs;  // when the host driver has it
        size_t Count;     // data bytes
    };
    // The packet the chip sends next to a host that asks from AskedUs on; Count 0 for status only.
    tPacket NextPacket(uint64_t AskedUs) const;
    void Send(const tPacket& Packet) const;
    // Timing model, host always asking: hands over every packet the chip has sent that the host
    // has by now.
    void CatchUp() const;

    std::deque<tSimQueuedByte> Queue;
    bool TimingOn = false;
    tSimHostReads Reads = tSimHostReads::Always;
    // Timing model: the leading queue bytes the chip has sent and those the host has; the packets
    // between; when the chip sent its last packet; when the bus is free for the next.
    mutable size_t Sent = 0, Delivered = 0;
    mutable std::deque<tPacket> OnTheWay;
    mutable uint64_t LastPacketUs = 0;
    mutable double BusFreeUs = 0;
};
