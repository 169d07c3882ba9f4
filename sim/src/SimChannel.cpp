#include "SimChannel.h"

#include <algorithm>
#include <cmath>

#include "Clock.h"
#include "SimUsbFigures.h"

void tSimChannel::SendToHost(const std::vector<uint8_t>& Bytes, uint64_t DelayUs) {
    const uint64_t at = Clock().NowUs() + DelayUs;
    // Bytes never overtake each other on the wire.
    const uint64_t after = Queue.empty() ? 0 : Queue.back().ArrivalUs;
    for (uint8_t b : Bytes) Queue.push_back({b, at > after ? at : after});
}

size_t tSimChannel::Arrived() const {
    if (TimingOn) {
        if (Reads == tSimHostReads::Always) CatchUp();
        return Delivered;
    }
    const uint64_t now = Clock().NowUs();
    size_t n = 0;
    for (const auto& b : Queue) {
        if (b.ArrivalUs > now) break;
        ++n;
    }
    return n;
}

uint64_t tSimChannel::NextArrivalUs() const {
    if (TimingOn) {
        // Without a read outstanding nothing comes on its own.
        if (Reads == tSimHostReads::OnlyWhenAsked) return 0;
        CatchUp();
        if (!OnTheWay.empty()) return OnTheWay.front().SeenUs;
        const tPacket next = NextPacket(0);
        if (next.Count == 0) return 0;
        return SimUsb::FrameEndUs(std::max(double(next.SentUs), BusFreeUs));
    }
    const uint64_t now = Clock().NowUs();
    for (const auto& b : Queue)
        if (b.ArrivalUs > now) return b.ArrivalUs;
    return 0;
}

size_t tSimChannel::Take(uint8_t* Buffer, size_t Count) {
    const size_t n = std::min(Count, Arrived());
    for (size_t i = 0; i < n; ++i) {
        Buffer[i] = Queue.front().Value;
        Queue.pop_front();
    }
    if (TimingOn) {
        Delivered -= n;
        Sent -= n;
    }
    return n;
}

void tSimChannel::PurgeReceive() {
    Queue.clear();
    Sent = Delivered = 0;
    OnTheWay.clear();
}

void tSimChannel::StartTiming(tSimHostReads HostReads) {
    TimingOn = true;
    Reads = HostReads;
    LastPacketUs = Clock().NowUs();
    BusFreeUs = double(LastPacketUs);
    Sent = Delivered = Queue.size();
}

tSimChannel::tPacket tSimChannel::NextPacket(uint64_t AskedUs) const {
    const uint64_t latencyUs = uint64_t(LatencyMs) * 1000;
    const size_t waiting = Queue.size() - Sent;
    uint64_t expiry = LastPacketUs + latencyUs;
    uint64_t at;
    if (Reads == tSimHostReads::Always) {
        if (waiting == 0) return {UINT64_MAX, UINT64_MAX, 0};
        // The timer has gone round with a status packet at every expiry since the last data; the
        // first byte waits for the next one.
        const uint64_t first = Queue[Sent].ArrivalUs;
        if (first > LastPacketUs)
            expiry = LastPacketUs + (first - LastPacketUs + latencyUs - 1) / latencyUs * latencyUs;
        at = expiry;
    } else {
        // Expired while nobody asked: the chip answers the request at once.
        at = std::max(expiry, AskedUs);
    }
    if (waiting >= SimUsb::InPacketDataBytes) {
        const uint64_t full = std::max(Queue[Sent + SimUsb::InPacketDataBytes - 1].ArrivalUs, AskedUs);
        at = std::min(at, std::max(full, LastPacketUs));
    }
    size_t count = 0;
    while (count < waiting && count < SimUsb::InPacketDataBytes && Queue[Sent + count].ArrivalUs <= at)
        ++count;
    const double onBus = std::max(double(at), BusFreeUs);
    return {at, SimUsb::FrameEndUs(onBus), count};
}

void tSimChannel::Send(const tPacket& Packet) const {
    BusFreeUs = std::max(double(Packet.SentUs), BusFreeUs) + SimUsb::PacketUs;
    LastPacketUs = Packet.SentUs;
    Sent += Packet.Count;
    if (Packet.Count) OnTheWay.push_back(Packet);
}

void tSimChannel::CatchUp() const {
    const uint64_t now = Clock().NowUs();
    for (;;) {
        const tPacket next = NextPacket(0);
        if (next.Count == 0 || next.SentUs > now) break;
        Send(next);
    }
    while (!OnTheWay.empty() && OnTheWay.front().SeenUs <= now) {
        Delivered += OnTheWay.front().Count;
        OnTheWay.pop_front();
    }
}

uint64_t tSimChannel::FetchFromUs(uint64_t NowUs, size_t Count) {
    uint64_t asked = NowUs, seen = NowUs;
    for (;;) {
        const tPacket packet = NextPacket(asked);
        Send(packet);
        seen = packet.SeenUs;
        Delivered += packet.Count;
        OnTheWay.clear();
        // A packet without data ends the read; a short one ends the USB transfer, and the next
        // transfer starts once the host has it; a full one is followed at once.
        if (packet.Count == 0 || Delivered >= Count) break;
        asked = packet.Count < SimUsb::InPacketDataBytes ? seen : uint64_t(std::ceil(BusFreeUs));
    }
    return seen;
}
