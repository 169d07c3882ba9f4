// umockdev's test bed with simulated instruments plugged in as FT2232D chips. Each gets the sysfs
// device the kernel would show (bus 1, a port of its own, a new device number at every plug-in,
// its descriptors and strings), its /dev/bus/usb/BBB/DDD node and the usbfs handler on that node,
// and arrives and leaves with "add" and "remove" uevents. A program in this process under
// umockdev's preload, or one started with the preload and Root() as UMOCKDEV_DIR, finds it through
// the real libudev, libusb and libftdi1.
//
// The handler runs on umockdev's worker thread and the instrument behind it on real time: look at
// or change an instrument while a program may be talking to it only inside With().
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Ft2232UsbChip.h"
#include "UsbfsHandler.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

class tUsbTestBed {
  public:
    tUsbTestBed();
    ~tUsbTestBed();
    tUsbTestBed(const tUsbTestBed&) = delete;
    tUsbTestBed& operator=(const tUsbTestBed&) = delete;

    // True when this process runs under umockdev's preload, so that its own libusb sees the bed.
    static bool InMockEnvironment();

    // Adds an instrument, unplugged, on the next free port of bus 1; returns its number.
    int Add(std::shared_ptr<tSimulatedInstrument> Instrument);
    void Plug(int Device = 0);
    void Unplug(int Device = 0);
    bool Plugged(int Device = 0) const;

    tFt2232UsbChip& Chip(int Device = 0) { return *FDevices.at(size_t(Device)).Chip; }
    // Arms a fault on the bulk IN endpoint of a channel of a plugged device.
    void SetInFault(int Device, int Channel, tUsbInFault Fault);
    // The device node of the device while plugged ("/dev/bus/usb/001/002").
    std::string DeviceNode(int Device = 0) const;
    // The test bed's folder: UMOCKDEV_DIR for programs started on it.
    std::string Root() const;

    // Runs Body with the USB side held off.
    template <class F>
    auto With(F&& Body) {
        std::lock_guard<std::recursive_mutex> hold(*FLock);
        return Body();
    }

  private:
    struct tDevice {
        std::shared_ptr<tSimulatedInstrument> Instrument;
        std::shared_ptr<tFt2232UsbChip> Chip;
        tUsbfsHandler* Handler = nullptr;  // of the present plug-in
        uint8_t Port = 0;
        uint8_t Address = 0;
        std::string SysPath;
    };
    std::string Describe(const tDevice& Device) const;

    UMockdevTestbed* FBed = nullptr;
    std::shared_ptr<std::recursive_mutex> FLock = std::make_shared<std::recursive_mutex>();
    std::vector<tDevice> FDevices;
    std::vector<tUsbfsHandler*> FHandlers;  // every plug-in's, kept for files still open on it
    uint8_t FNextAddress = 2;               // the root hub is device 1
};
