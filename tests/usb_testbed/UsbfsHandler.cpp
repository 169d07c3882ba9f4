/*
 * Answers the usbfs ioctls that umockdev forwards from a program's open files of the emulated
 * node, keeping one tClient per file in a map keyed by umockdev's client object. OnIoctl takes the
 * shared recursive mutex, starts the 1 ms frame timer on first use and dispatches through Ioctl.
 * Each request is answered at once with Complete, except a reap that finds nothing done: that one
 * is held and answered by a later Frame. URBs go from submission either into InFlight (bulk IN) or
 * straight into Done (control and bulk OUT). They leave InFlight for Done when ServeIn fills them,
 * when a fault ends them, or when Discard or Disconnect gives them back, and reaps hand out Done
 * in order. Interface claims are tracked per file and in ClaimedAnywhere, checked against
 * DriverBound for the two interfaces.
 */
#include "UsbfsHandler.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>

namespace {

// What a full-speed host controller does in one 1 ms frame: at most 19 bulk packets.
constexpr int PacketsPerFrame = 19;
// Interval of the frame timer; together with PacketsPerFrame it caps each URB at 19 packets per
// millisecond.
constexpr guint FrameMs = 1;
// Reported as is by USBDEVFS_GET_CAPABILITIES, which is answered even after an unplug.
constexpr uint32_t Capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
// Length of a USB setup packet; a control URB's buffer starts with these bytes.
constexpr size_t SetupBytes = 8;
const char* const KernelDriver = "ftdi_sio";  // what the kernel binds to both interfaces at plug-in
// Key under which the handler is stored on umockdev's object; OnIoctl and OnTick look it up there,
// so once the object has dropped it they do nothing.
const char* const HandlerKey = "veltra-usbfs-handler";

// One submitted URB: umockdev's copies of the caller's URB and of its buffer, written back to the
// caller when it is reaped.
struct tUrb {
    UMockdevIoctlData* Urb = nullptr;
    UMockdevIoctlData* Buffer = nullptr;
    // Bytes written into Buffer so far; Finish reports it to the caller as actual_length.
    int Filled = 0;

    // Writes through this reference, such as status and actual_length, are what the caller sees
    // after the reap.
    usbdevfs_urb& Fields() const { return *reinterpret_cast<usbdevfs_urb*>(Urb->data); }
    // Null when no buffer was resolved, as for a zero-length URB.
    uint8_t* Data() const { return Buffer ? Buffer->data : nullptr; }
    // Copies of a tUrb share the same two references, so only one copy may be released; a URB
    // moved between deques is copied across and the old entry is dropped without Release.
    void Release() {
        if (Buffer) g_object_unref(Buffer);
        if (Urb) g_object_unref(Urb);
        Buffer = Urb = nullptr;
    }
};

// One open file of the node: a program's libusb device handle.
struct tClient {
    // Reference taken by ClientOf and dropped by Forget.
    UMockdevIoctlClient* Client = nullptr;
    std::deque<tUrb> InFlight;  // bulk IN URBs waiting for packets, in the order submitted
    std::deque<tUrb> Done;      // completed, to be reaped in this order
    bool ReapHeld = false;      // a reap waits for the next frame
    bool ReapBlocks = false;    // ... and for a URB, however long
    unsigned Claimed = 0;       // interface bits
};

// Maps the caller's pointer found at Offset in Data to a child of Length bytes; on failure the
// GError is dropped and null comes back, and the caller picks the errno.
UMockdevIoctlData* Resolve(UMockdevIoctlData* Data, size_t Offset, size_t Length) {
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(Data, Offset, Length, &error);
    if (error) g_error_free(error);
    return child;
}

}  // namespace

struct tUsbfsHandler::tImpl {
    tUsbfsHandler& Owner;
    std::shared_ptr<std::recursive_mutex> Lock;
    std::shared_ptr<tFt2232UsbChip> Chip;
    std::map<UMockdevIoctlClient*, tClient> Clients;
    // Union of the Claimed bits of every file; Claim, Submit and Forget keep it in step.
    unsigned ClaimedAnywhere = 0;
    // Both interfaces start bound to the kernel driver, so claims fail with EBUSY until a
    // USBDEVFS_DISCONNECT sent through USBDEVFS_IOCTL unbinds one.
    bool DriverBound[2] = {true, true};
    // Frame timer, created by the first ioctl and destroyed by Stop.
    GSource* Tick = nullptr;
    // Set by Stop so that a later ioctl cannot start the timer again.
    bool Stopped = false;

    tImpl(tUsbfsHandler& O, std::shared_ptr<std::recursive_mutex> L, std::shared_ptr<tFt2232UsbChip> C)
        : Owner(O), Lock(std::move(L)), Chip(std::move(C)) {}

    // operator[] creates the entry on a file's first ioctl; the reference taken here keeps the map
    // key alive until Frame sees the file closed.
    tClient& ClientOf(UMockdevIoctlClient* Client) {
        auto& c = Clients[Client];
        if (!c.Client) c.Client = UMOCKDEV_IOCTL_CLIENT(g_object_ref(Client));
        return c;
    }

    void StartTicks(UMockdevIoctlBase* Base) {
        if (Tick || Stopped) return;
        // The handler runs on the test bed's worker thread, whose context is the thread default.
        Tick = g_timeout_source_new(FrameMs);
        // The source holds a reference on Base, released when the source is destroyed, so a
        // pending tick never outlives the object.
        g_source_set_callback(Tick, &tImpl::OnTick, g_object_ref(Base), g_object_unref);
        g_source_attach(Tick, g_main_context_get_thread_default());
    }

    // Returns G_SOURCE_REMOVE once the handler is no longer attached to Base, which ends the
    // timer.
    static gboolean OnTick(gpointer Base) {
        auto* self = static_cast<tUsbfsHandler*>(g_object_get_data(G_OBJECT(Base), HandlerKey));
        if (!self) return G_SOURCE_REMOVE;
        std::lock_guard<std::recursive_mutex> hold(*self->FImpl->Lock);
        self->FImpl->Frame();
        return G_SOURCE_CONTINUE;
    }

    // TRUE tells umockdev the ioctl is taken; the actual answer goes through Complete, either now
    // or on a later frame.
    static gboolean OnIoctl(UMockdevIoctlBase* Base, UMockdevIoctlClient* Client, gpointer) {
        auto* self = static_cast<tUsbfsHandler*>(g_object_get_data(G_OBJECT(Base), HandlerKey));
        if (!self) return FALSE;
        std::lock_guard<std::recursive_mutex> hold(*self->FImpl->Lock);
        self->FImpl->StartTicks(Base);
        self->FImpl->Ioctl(Client);
        return TRUE;
    }

    // One frame: IN URBs take what the chip sends, held reaps get their answer, closed files go.
    void Frame() {
        // erase returns the next iterator, so dropping a closed file does not skip the file after
        // it.
        for (auto it = Clients.begin(); it != Clients.end();) {
            tClient& c = it->second;
            if (!umockdev_ioctl_client_get_connected(c.Client)) {
                Forget(c);
                it = Clients.erase(it);
                continue;
            }
            // Serving first lets a URB completed in this frame answer a held reap at once.
            ServeIn(c);
            // A blocking reap stays held while nothing is done and either the device is present or
            // URBs are in flight. A non-blocking reap gets EAGAIN on the first frame with nothing
            // done. After an unplug, with nothing in flight, the answer is ENODEV.
            if (c.ReapHeld) {
                if (!c.Done.empty())
                    AnswerReap(c);
                else if (!Owner.FConnected && c.InFlight.empty())
                    Complete(c, -1, ENODEV), c.ReapHeld = false;
                else if (!c.ReapBlocks)
                    Complete(c, -1, EAGAIN), c.ReapHeld = false;
            }
            ++it;
        }
    }

    // Drops everything a closed file held: its URBs, its claims (which frees those interfaces for
    // other files) and its client reference.
    void Forget(tClient& C) {
        for (auto& u : C.InFlight) u.Release();
        for (auto& u : C.Done) u.Release();
        ClaimedAnywhere &= ~C.Claimed;
        g_object_unref(C.Client);
    }

    // Result and Errno become the ioctl's return value and errno for the caller; failures pass -1
    // with an errno.
    void Complete(tClient& C, long Result, int Errno) {
        umockdev_ioctl_client_complete(C.Client, Result, Errno);
    }

    // Pushes a copy into Done and with it the ownership of its references; Status is 0, a negative
    // errno such as -EPIPE, or the chip's negative result.
    void Finish(tClient& C, tUrb& Urb, int Status) {
        Urb.Fields().status = Status;
        Urb.Fields().actual_length = Urb.Filled;
        C.Done.push_back(Urb);
    }

    // Moves packets from the chip into the IN URBs of each endpoint, in order; a short packet or
    // a full buffer ends a URB.
    void ServeIn(tClient& C) {
        // i advances only when the URB stays, because after an erase the next URB slides into slot
        // i.
        for (size_t i = 0; i < C.InFlight.size();) {
            tUrb& urb = C.InFlight[i];
            const uint8_t endpoint = urb.Fields().endpoint;
            const int channel = tFt2232UsbChip::ChannelOfEndpoint(endpoint);
            bool ended = false;
            // Only the oldest URB of an endpoint receives.
            const bool oldest = std::none_of(C.InFlight.begin(), C.InFlight.begin() + long(i),
                                             [&](const tUrb& u) { return u.Fields().endpoint == endpoint; });
            tUsbInFault& fault = Owner.FInFault[channel];
            // A stall is used up by the first URB it ends.
            if (oldest && fault == tUsbInFault::Stall) {
                fault = tUsbInFault::None;
                Finish(C, urb, -EPIPE);
                ended = true;
            }
            // Silent leaves the URB untouched, so it waits until it is discarded or the device is
            // unplugged; the loop also stops as soon as the chip has no packet.
            for (int n = 0; oldest && !ended && fault != tUsbInFault::Silent && n < PacketsPerFrame; ++n) {
                std::vector<uint8_t> packet;
                if (!Chip->NextInPacket(endpoint, packet)) break;
                // One byte is less than PacketSize, so this packet always ends the URB below.
                if (fault == tUsbInFault::Short) {
                    fault = tUsbInFault::None;
                    packet.resize(1);
                }
                // At most the room left is copied. For example, with buffer_length 10, Filled 8
                // and a 5-byte packet, n_copy is 2, Filled becomes 10 and the URB finishes.
                const int room = urb.Fields().buffer_length - urb.Filled;
                const int n_copy = std::min<int>(room, int(packet.size()));
                if (n_copy > 0) std::memcpy(urb.Data() + urb.Filled, packet.data(), size_t(n_copy));
                urb.Filled += n_copy;
                // Only a full-size packet into a buffer that still has room keeps the URB open for
                // the next packet.
                if (packet.size() < tFt2232UsbChip::PacketSize || urb.Filled == urb.Fields().buffer_length) {
                    Finish(C, urb, 0);
                    ended = true;
                }
            }
            if (ended)
                C.InFlight.erase(C.InFlight.begin() + long(i));
            else
                ++i;
        }
    }

    // The reap argument is a pointer slot; set_ptr stores umockdev's copy of the oldest done URB
    // there for umockdev to hand back to the caller.
    void AnswerReap(tClient& C) {
        tUrb urb = C.Done.front();
        C.Done.pop_front();
        // Cleared before completing, so Frame cannot answer the same request a second time.
        C.ReapHeld = false;
        UMockdevIoctlData* slot = Resolve(umockdev_ioctl_client_get_arg(C.Client), 0, sizeof(void*));
        if (!slot) {
            urb.Release();
            Complete(C, -1, EFAULT);
            return;
        }
        umockdev_ioctl_data_set_ptr(slot, 0, urb.Urb);
        Complete(C, 0, 0);
        g_object_unref(slot);
        // The handler's references are dropped only after the slot holds the URB and the request
        // is complete.
        urb.Release();
    }

    // Reap, discard and capabilities are handled before the connection check, so a program can
    // still collect and discard its URBs after an unplug; every other request then fails with
    // ENODEV.
    void Ioctl(UMockdevIoctlClient* Client) {
        tClient& c = ClientOf(Client);
        const gulong request = umockdev_ioctl_client_get_request(Client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(Client);
        if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
            // Serving first lets a reap pick up data the chip already holds without waiting for a
            // frame.
            ServeIn(c);
            if (!c.Done.empty()) return AnswerReap(c);
            if (!Owner.FConnected && c.InFlight.empty()) return Complete(c, -1, ENODEV);
            // Nothing yet: the answer waits for the next frame, as a caller polling the node would.
            c.ReapHeld = true;
            c.ReapBlocks = request == USBDEVFS_REAPURB;
            return;
        }
        // The argument carries the caller's URB address by value, which is matched against
        // client_addr.
        if (request == USBDEVFS_DISCARDURB) return Discard(c, *reinterpret_cast<gulong*>(arg->data));
        if (request == USBDEVFS_GET_CAPABILITIES) {
            UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(uint32_t));
            if (!caps) return Complete(c, -1, EFAULT);
            std::memcpy(caps->data, &Capabilities, sizeof Capabilities);
            g_object_unref(caps);
            return Complete(c, 0, 0);
        }
        if (!Owner.FConnected) return Complete(c, -1, ENODEV);
        switch (request) {
            case USBDEVFS_SUBMITURB:
                return Submit(c, arg);
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE:
                return Claim(c, arg, request == USBDEVFS_CLAIMINTERFACE);
            case USBDEVFS_GETDRIVER:
                return GetDriver(c, arg);
            case USBDEVFS_IOCTL:
                return DriverIoctl(c, arg);
            case USBDEVFS_CONTROL:
                return SyncControl(c, arg);
            case USBDEVFS_SETCONFIGURATION:
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESETEP:
                // Accepted without doing anything.
                return Complete(c, 0, 0);
            case USBDEVFS_RESET:
                Chip->BusReset();
                return Complete(c, 0, 0);
            default:
                return Complete(c, -1, ENOTTY);
        }
    }

    // Only interfaces 0 and 1 exist, each one bit in Claimed and ClaimedAnywhere. A file that
    // claims twice succeeds both times, and releasing an interface the file does not hold gives
    // EINVAL.
    void Claim(tClient& C, UMockdevIoctlData* Arg, bool Take) {
        UMockdevIoctlData* number = Resolve(Arg, 0, sizeof(unsigned));
        if (!number) return Complete(C, -1, EFAULT);
        unsigned ifno = 0;
        std::memcpy(&ifno, number->data, sizeof ifno);
        g_object_unref(number);
        if (ifno > 1) return Complete(C, -1, ENOENT);
        const unsigned bit = 1u << ifno;
        if (Take) {
            if (C.Claimed & bit) return Complete(C, 0, 0);
            // Another file holds it, or the kernel's serial driver still does.
            if ((ClaimedAnywhere & bit) || DriverBound[ifno]) return Complete(C, -1, EBUSY);
            C.Claimed |= bit;
            ClaimedAnywhere |= bit;
        } else {
            if (!(C.Claimed & bit)) return Complete(C, -1, EINVAL);
            C.Claimed &= ~bit;
            ClaimedAnywhere &= ~bit;
        }
        Complete(C, 0, 0);
    }

    // Reports usbfs while any file claims the interface, otherwise the kernel driver if it is
    // still bound, otherwise ENODATA.
    void GetDriver(tClient& C, UMockdevIoctlData* Arg) {
        UMockdevIoctlData* query = Resolve(Arg, 0, sizeof(usbdevfs_getdriver));
        if (!query) return Complete(C, -1, EFAULT);
        auto* q = reinterpret_cast<usbdevfs_getdriver*>(query->data);
        int error = 0;
        if (q->interface > 1)
            error = EINVAL;
        else if (ClaimedAnywhere & (1u << q->interface))
            std::strcpy(q->driver, "usbfs");
        else if (DriverBound[q->interface])
            std::strcpy(q->driver, KernelDriver);
        else
            error = ENODATA;
        g_object_unref(query);
        Complete(C, error ? -1 : 0, error);
    }

    // Only the kernel driver's DISCONNECT and CONNECT are handled; CONNECT succeeds but leaves the
    // driver unbound while a file claims the interface.
    void DriverIoctl(tClient& C, UMockdevIoctlData* Arg) {
        UMockdevIoctlData* command = Resolve(Arg, 0, sizeof(usbdevfs_ioctl));
        if (!command) return Complete(C, -1, EFAULT);
        const auto* cmd = reinterpret_cast<const usbdevfs_ioctl*>(command->data);
        const int ifno = cmd->ifno;
        const int code = cmd->ioctl_code;
        g_object_unref(command);
        if (ifno < 0 || ifno > 1) return Complete(C, -1, EINVAL);
        if (code == int(USBDEVFS_DISCONNECT)) {
            if (!DriverBound[ifno]) return Complete(C, -1, ENODATA);
            DriverBound[ifno] = false;
            return Complete(C, 0, 0);
        }
        if (code == int(USBDEVFS_CONNECT)) {
            if (!(ClaimedAnywhere & (1u << ifno))) DriverBound[ifno] = true;
            return Complete(C, 0, 0);
        }
        Complete(C, -1, ENOTTY);
    }

    // Value, Index and Length are read little-endian, so bytes 0x34 and 0x12 at 2 and 3 give Value
    // 0x1234. With bit 7 of RequestType clear, Length bytes of Data go to the chip; with it set,
    // the first n bytes the chip returns are copied into Data. A negative n is a negated errno.
    int RunControl(const uint8_t* Setup, uint8_t* Data) {
        tUsbSetup s;
        s.RequestType = Setup[0];
        s.Request = Setup[1];
        s.Value = uint16_t(Setup[2] | (Setup[3] << 8));
        s.Index = uint16_t(Setup[4] | (Setup[5] << 8));
        s.Length = uint16_t(Setup[6] | (Setup[7] << 8));
        std::vector<uint8_t> stage;
        if (!(s.RequestType & 0x80) && Data) stage.assign(Data, Data + s.Length);
        const int n = Chip->Control(s, stage);
        if (n > 0 && (s.RequestType & 0x80) && Data) std::memcpy(Data, stage.data(), size_t(n));
        return n;
    }

    void SyncControl(tClient& C, UMockdevIoctlData* Arg) {
        UMockdevIoctlData* transfer = Resolve(Arg, 0, sizeof(usbdevfs_ctrltransfer));
        if (!transfer) return Complete(C, -1, EFAULT);
        auto* t = reinterpret_cast<usbdevfs_ctrltransfer*>(transfer->data);
        uint8_t setup[SetupBytes] = {t->bRequestType,     t->bRequest,
                                     uint8_t(t->wValue),  uint8_t(t->wValue >> 8),
                                     uint8_t(t->wIndex),  uint8_t(t->wIndex >> 8),
                                     uint8_t(t->wLength), uint8_t(t->wLength >> 8)};
        // A zero wLength means there is no data stage, so RunControl gets null.
        UMockdevIoctlData* data =
            t->wLength ? Resolve(transfer, offsetof(usbdevfs_ctrltransfer, data), t->wLength) : nullptr;
        const int n = RunControl(setup, data ? data->data : nullptr);
        if (data) g_object_unref(data);
        g_object_unref(transfer);
        // Success returns the chip's byte count; a negative n becomes -1 with errno -n.
        Complete(C, n < 0 ? -1 : n, n < 0 ? -n : 0);
    }

    // The submit succeeds whenever the URB is accepted; its outcome comes later through a reap.
    void Submit(tClient& C, UMockdevIoctlData* Arg) {
        tUrb urb;
        urb.Urb = Resolve(Arg, 0, sizeof(usbdevfs_urb));
        if (!urb.Urb) return Complete(C, -1, EFAULT);
        const usbdevfs_urb& f = urb.Fields();
        if (f.buffer_length < 0) {
            urb.Release();
            return Complete(C, -1, EINVAL);
        }
        if (f.buffer_length > 0)
            urb.Buffer = Resolve(urb.Urb, offsetof(usbdevfs_urb, buffer), size_t(f.buffer_length));
        if (f.type == USBDEVFS_URB_TYPE_CONTROL) {
            // The data stage follows the setup bytes in the same buffer.
            if (f.buffer_length < int(SetupBytes) || !urb.Buffer) {
                urb.Release();
                return Complete(C, -1, EINVAL);
            }
            const int n = RunControl(urb.Data(), urb.Data() + SetupBytes);
            // A negative result counts no bytes and becomes the URB's status.
            urb.Filled = std::max(n, 0);
            Finish(C, urb, n < 0 ? n : 0);
            return Complete(C, 0, 0);
        }
        const int channel = tFt2232UsbChip::ChannelOfEndpoint(f.endpoint);
        // Only endpoints the chip maps to a channel are accepted; that channel also serves as the
        // interface number in the claim checks.
        if (f.type != USBDEVFS_URB_TYPE_BULK || channel < 0) {
            urb.Release();
            return Complete(C, -1, EINVAL);
        }
        // usbfs claims the interface for a file that did not, unless another holds it.
        const unsigned bit = 1u << channel;
        if (!(C.Claimed & bit)) {
            if ((ClaimedAnywhere & bit) || DriverBound[channel]) {
                urb.Release();
                return Complete(C, -1, EBUSY);
            }
            C.Claimed |= bit;
            ClaimedAnywhere |= bit;
        }
        if (f.endpoint & 0x80) {
            C.InFlight.push_back(urb);
            // Called at once so that packets the chip already holds start filling the URB before
            // the next frame.
            ServeIn(C);
            return Complete(C, 0, 0);
        }
        // A zero-length OUT URB never reaches the chip and finishes with 0 bytes.
        const int n = f.buffer_length ? Chip->BulkOut(f.endpoint, urb.Data(), size_t(f.buffer_length)) : 0;
        urb.Filled = std::max(n, 0);
        // The write may have pulled the plug: then this URB is given back like the rest.
        Finish(C, urb, !Owner.FConnected ? -ESHUTDOWN : n < 0 ? n : 0);
        Complete(C, 0, 0);
    }

    void Discard(tClient& C, gulong Address) {
        for (auto it = C.InFlight.begin(); it != C.InFlight.end(); ++it) {
            // Only URBs still in flight can be discarded; a URB already in Done stays there and
            // the request gets EINVAL.
            if (it->Urb->client_addr != Address) continue;
            tUrb urb = *it;
            C.InFlight.erase(it);
            // Ending it with -ENOENT lets the caller reap it like any other URB.
            Finish(C, urb, -ENOENT);
            return Complete(C, 0, 0);
        }
        Complete(C, -1, EINVAL);
    }

    void Disconnect() {
        for (auto& [client, c] : Clients) {
            while (!c.InFlight.empty()) {
                // Ownership moves to Done, so the front entry is popped without Release.
                Finish(c, c.InFlight.front(), -ESHUTDOWN);
                c.InFlight.pop_front();
            }
        }
    }
};

tUsbfsHandler::tUsbfsHandler(std::shared_ptr<std::recursive_mutex> Lock, std::shared_ptr<tFt2232UsbChip> Chip)
    : FImpl(std::make_unique<tImpl>(*this, std::move(Lock), std::move(Chip))) {}

// Stop comes first so no further tick runs; then every remaining file's URBs and client reference
// are released.
tUsbfsHandler::~tUsbfsHandler() {
    Stop();
    for (auto& [client, c] : FImpl->Clients) FImpl->Forget(c);
}

tUsbfsHandler* tUsbfsHandler::Create(std::shared_ptr<std::recursive_mutex> Lock,
                                     std::shared_ptr<tFt2232UsbChip> Chip) {
    auto* handler = new tUsbfsHandler(std::move(Lock), std::move(Chip));
    handler->FBase = umockdev_ioctl_base_new();
    // umockdev's object owns the handler: the worker thread may still call it after the test bed
    // has let go.
    g_object_set_data_full(G_OBJECT(handler->FBase), HandlerKey, handler,
                           [](gpointer H) { delete static_cast<tUsbfsHandler*>(H); });
    // OnIoctl finds the handler through the object data; the signal's user data is null.
    g_signal_connect(handler->FBase, "handle-ioctl", G_CALLBACK(&tImpl::OnIoctl), nullptr);
    return handler;
}

// Can be called more than once: after the first call Tick is null and only Stopped is set again.
void tUsbfsHandler::Stop() {
    std::lock_guard<std::recursive_mutex> hold(*FImpl->Lock);
    FImpl->Stopped = true;
    if (!FImpl->Tick) return;
    g_source_destroy(FImpl->Tick);
    g_source_unref(FImpl->Tick);
    FImpl->Tick = nullptr;
}

void tUsbfsHandler::Disconnect() {
    std::lock_guard<std::recursive_mutex> hold(*FImpl->Lock);
    // Cleared before the URBs are finished, under the shared lock, so no frame or ioctl runs in
    // between and the unplug is seen by every later call.
    FConnected = false;
    FImpl->Disconnect();
}
