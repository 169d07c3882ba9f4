// The kernel's usbfs for one emulated device node, /dev/bus/usb/BBB/DDD: umockdev's preload hands
// every ioctl a program makes on the node to this handler (a UMockdevIoctlBase on the test bed's
// worker thread), which answers them as the kernel would for the chip behind it: capabilities,
// interface claims and kernel-driver detach, control transfers, and URBs submitted, reaped with or
// without delay, and discarded. Bulk IN URBs fill from the chip's packets frame by frame and end
// on a short packet, as on a host controller. After an unplug every URB in flight comes back with
// -ESHUTDOWN and every later call fails with ENODEV.
#pragma once

#include <memory>
#include <mutex>

#include "Ft2232UsbChip.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

// A fault on the bulk IN endpoint of one channel, for the tests of broken links.
enum class tUsbInFault {
    None,
    Stall,   // the next IN URB ends with -EPIPE
    Short,   // the next IN packet carries a single byte, less than its status header
    Silent,  // the chip answers no IN token at all: URBs wait until the host's timeout
};

class tUsbfsHandler {
  public:
    // The handler lives as long as umockdev's object; Base() holds one reference for the caller.
    static tUsbfsHandler* Create(std::shared_ptr<std::recursive_mutex> Lock,
                                 std::shared_ptr<tFt2232UsbChip> Chip);
    UMockdevIoctlBase* Base() const { return FBase; }

    // The device leaves the bus: URBs in flight end with -ESHUTDOWN, then every call fails.
    void Disconnect();
    bool Connected() const { return FConnected; }
    // Arms a fault on a channel's IN endpoint (kept until used; Silent until cleared with None).
    void SetInFault(int Channel, tUsbInFault Fault) { FInFault[Channel] = Fault; }
    // Stops the frame clock; umockdev's object, and with it the handler, can then go.
    void Stop();

    ~tUsbfsHandler();

  private:
    struct tImpl;
    tUsbfsHandler(std::shared_ptr<std::recursive_mutex> Lock, std::shared_ptr<tFt2232UsbChip> Chip);

    UMockdevIoctlBase* FBase = nullptr;
    std::unique_ptr<tImpl> FImpl;
    bool FConnected = true;
    tUsbInFault FInFault[2] = {tUsbInFault::None, tUsbInFault::None};
};
