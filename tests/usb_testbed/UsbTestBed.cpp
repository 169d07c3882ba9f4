#include "UsbTestBed.h"

#include <umockdev.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int BusNumber = 1;
constexpr int UsbDeviceMajor = 189;  // the kernel's usb_device character devices

std::string Hex(const std::vector<uint8_t>& Bytes) {
    std::string text;
    char digits[3];
    for (uint8_t b : Bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// printf into a string; the attribute has the compiler check each pattern against its numbers.
__attribute__((format(printf, 1, 2))) std::string Format(const char* Pattern, ...) {
    char text[64];
    va_list numbers;
    va_start(numbers, Pattern);
    std::vsnprintf(text, sizeof text, Pattern, numbers);
    va_end(numbers);
    return text;
}

}  // namespace

tUsbTestBed::tUsbTestBed() : FBed(umockdev_testbed_new()) {}

tUsbTestBed::~tUsbTestBed() {
    for (tUsbfsHandler* handler : FHandlers) handler->Stop();
    g_object_unref(FBed);
    for (tUsbfsHandler* handler : FHandlers) g_object_unref(handler->Base());
}

// umockdev's own check looks at /sys and keeps its first answer, which is no before a bed exists.
bool tUsbTestBed::InMockEnvironment() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

std::string tUsbTestBed::Root() const {
    gchar* root = umockdev_testbed_get_root_dir(FBed);
    std::string text = root;
    g_free(root);
    return text;
}

int tUsbTestBed::Add(std::shared_ptr<tSimulatedInstrument> Instrument) {
    std::lock_guard<std::recursive_mutex> hold(*FLock);
    tDevice device;
    device.Instrument = Instrument;
    device.Chip = std::make_shared<tFt2232UsbChip>(Instrument);
    device.Port = uint8_t(FDevices.size() + 1);
    device.SysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + Format("%d-%d", BusNumber, device.Port);
    const int number = int(FDevices.size());
    Instrument->Plugged = false;
    // An instrument that pulls its own plug (a test's unplug in the middle of a transfer) leaves
    // the bed the way any unplugged device does.
    Instrument->OnUnplugRequest = [this, number] { Unplug(number); };
    FDevices.push_back(std::move(device));
    return number;
}

std::string tUsbTestBed::DeviceNode(int Device) const {
    const tDevice& d = FDevices.at(size_t(Device));
    return Format("/dev/bus/usb/%03d/%03d", BusNumber, d.Address);
}

bool tUsbTestBed::Plugged(int Device) const {
    return FDevices.at(size_t(Device)).Handler != nullptr;
}

// The device as the kernel shows it, in umockdev's record format.
std::string tUsbTestBed::Describe(const tDevice& D) const {
    const std::string node = DeviceNode(int(&D - FDevices.data())).substr(5);
    const std::string minor = std::to_string((BusNumber - 1) * 128 + D.Address - 1);
    const tFt2232UsbChip& chip = *D.Chip;
    std::string text = "P: " + D.SysPath.substr(4) + "\n";
    text += "N: " + node + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    text += "E: DEVNAME=/dev/" + node + "\n";
    text += "E: PRODUCT=403/6010/500\nE: TYPE=0/0/0\n";
    text += Format("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", BusNumber, D.Address);
    text += "E: MAJOR=" + std::to_string(UsbDeviceMajor) + "\nE: MINOR=" + minor + "\n";
    text += "A: dev=" + std::to_string(UsbDeviceMajor) + ":" + minor + "\n";
    text += Format("A: busnum=%d\\n\nA: devnum=%d\\n\n", BusNumber, D.Address);
    text += Format("A: devpath=%d\\n\n", D.Port);
    text += "A: speed=12\\n\nA: idVendor=0403\\n\nA: idProduct=6010\\n\nA: bcdDevice=0500\\n\n";
    text += "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 2\\n\n";
    text += "A: bMaxPacketSize0=8\\n\nA: maxchild=0\\n\n";
    text += "A: manufacturer=" + chip.Manufacturer() + "\\n\n";
    text += "A: product=" + chip.Product() + "\\n\n";
    if (!chip.Serial().empty()) text += "A: serial=" + chip.Serial() + "\\n\n";
    text += "H: descriptors=" + Hex(chip.Descriptors()) + "\n";
    return text;
}

void tUsbTestBed::Plug(int Device) {
    std::lock_guard<std::recursive_mutex> hold(*FLock);
    tDevice& d = FDevices.at(size_t(Device));
    if (d.Handler) return;
    d.Chip->PowerUp();
    d.Address = FNextAddress++;
    d.Handler = tUsbfsHandler::Create(FLock, d.Chip);
    FHandlers.push_back(d.Handler);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(FBed, DeviceNode(Device).c_str(), d.Handler->Base(), &error) ||
        !umockdev_testbed_add_from_string(FBed, Describe(d).c_str(), &error)) {
        const std::string problem = error ? error->message : "unknown";
        if (error) g_error_free(error);
        throw std::runtime_error("the test bed refused the device: " + problem);
    }
    // Under the preload umockdev announces the device itself. Outside it (the launcher, before its
    // command starts) nobody could hear a notice, and umockdev could not send one.
    d.Instrument->Plugged = true;
}

void tUsbTestBed::Unplug(int Device) {
    std::lock_guard<std::recursive_mutex> hold(*FLock);
    tDevice& d = FDevices.at(size_t(Device));
    if (!d.Handler) return;
    d.Handler->Disconnect();
    d.Handler = nullptr;
    d.Instrument->Plugged = false;
    // The notice carries the node's name from the device's properties, so it goes before them.
    if (umockdev_in_mock_environment()) umockdev_testbed_uevent(FBed, d.SysPath.c_str(), "remove");
    umockdev_testbed_remove_device(FBed, d.SysPath.c_str());
}

void tUsbTestBed::SetInFault(int Device, int Channel, tUsbInFault Fault) {
    std::lock_guard<std::recursive_mutex> hold(*FLock);
    if (tUsbfsHandler* handler = FDevices.at(size_t(Device)).Handler) handler->SetInFault(Channel, Fault);
}
