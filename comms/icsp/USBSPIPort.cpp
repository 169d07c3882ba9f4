// Opening channel A in MPSSE mode, the pin words and the transmit queue of the programmer.
#include <cstring>

#include "BrammUtils.h"
#include "Clock.h"
#include "D2XXUnit.h"
#include "LogTime.h"
#include "MpsseCommands.h"
#include "USBLatency.h"
#include "USBSPI.h"

// SetPicControlPins sets both masks. SetPicType reads the MCLR mask, and the ICSP idle pin word
// R() includes the PGM mask.
uint16_t CurrentMclrPinMask = PinMclrAtStart;
uint16_t CurrentProgPinMask = PinPgmAtStart;

namespace {

// Bad commands whose echo proves the engine is in step with us.
constexpr uint8_t SyncProbeFirst = 0xAA, SyncProbeSecond = 0xAB;

constexpr uint16_t ClockAndDataOut = PinClock | PinDataOut;  // always outputs
constexpr uint32_t MpsseBaudRate = 115200;
// How long SyncToMPSSE waits for each probe's echo.
constexpr uint64_t SyncTimeoutMs = 2000;

// Clock divisor per PIC type: 2 MHz for the two large PIC18 parts, 3 MHz for the rest
// (TCK = 12 MHz / ((1 + divisor) * 2)).
uint16_t DivisorFor(tPicType Type) {
    return (Type == PIC18f8722 || Type == PIC18f4620) ? 2 : 1;
}

}  // namespace

// The pins start with the start-up MCLR and PGM masks and no static level, and the type starts as
// PIC16f877a.
tUSBSPIcomms::tUSBSPIcomms() {
    SetPicControlPins(PinMclrAtStart, PinPgmAtStart, PinMclrAtStart | PinPgmAtStart, 0);
    SetPicType(PIC16f877a);
}

void tUSBSPIcomms::SetPicControlPins(uint16_t MClrPinMask, uint16_t ProgPinMask, uint16_t AllIOMask,
                                     uint16_t AllIOStaticState) {
    CurrentProgPinMask = ProgPinMask;
    CurrentMclrPinMask = MClrPinMask;
    TotalIOStaticState = AllIOStaticState;
    // The clock and data-out pins always join both control pins and every listed I/O pin in the
    // direction mask.
    TotalIOMask = uint16_t(MClrPinMask | AllIOMask | ProgPinMask | ClockAndDataOut);
    // Re-applying the current type recomputes the MCLR run and reset levels from the new mask.
    SetPicType(FPicType);
}

void tUSBSPIcomms::SetPicType(tPicType Value) {
    FPicType = Value;
    if (Value == DLP16f877a) {  // an inverting MCLR driver
        MclrPicRun = 0;
        MclrPicReset = CurrentMclrPinMask;
    } else if (Value <= PIC18f4321) {
        MclrPicRun = CurrentMclrPinMask;
        MclrPicReset = 0;
    }
}

// Writes only when an application directory, file logging and a file name are all set, and
// prefixes each line with the time.
void tUSBSPIcomms::DebugLog(const std::string& txt) {
    if (FApplicationDirectory.empty() || !FDebugLogToFile || FDebugLogFileName.empty()) return;
    AppendLineToFile(FDebugLogFileName, LongTimeText() + ": " + txt, true);
}

void tUSBSPIcomms::QueueByte(uint8_t b) {
    // The queue is the transmit buffer; a full one goes out first so nothing is written past it.
    if (OutIndex >= int32_t(USBOutBufferSize)) FlushOutput();
    if (OutIndex >= int32_t(USBOutBufferSize)) return;  // the channel takes nothing: the byte is lost
    USBOutBuffer[OutIndex++] = b;
}

void tUSBSPIcomms::FlushOutput() {
    if (OutIndex <= 0) return;
    const DWORD written = Send_USB_Out_Buffer(DWORD(OutIndex));
    // A short write keeps the unsent tail at the front, so the next flush sends what was left. A
    // channel that takes nothing at all is broken: its queue is dropped rather than sent stale later.
    const int32_t left = OutIndex - int32_t(written);
    // For example, 100 queued bytes with 60 written moves the last 40 bytes to the front and sets
    // OutIndex to 40.
    if (written == 0 || left <= 0) {
        OutIndex = 0;
        return;
    }
    std::memmove(USBOutBuffer, USBOutBuffer + written, size_t(left));
    OutIndex = left;
}

// Sets all 16 pins, the low byte's value and direction first. TotalIOMask is the direction, so
// pins outside it are left as inputs.
void tUSBSPIcomms::QueueSetPins(uint16_t V) {
    QueueByte(MpsseSetLowByte);
    QueueByte(uint8_t(V));
    QueueByte(uint8_t(TotalIOMask));
    QueueByte(MpsseSetHighByte);
    QueueByte(uint8_t(V >> 8));
    QueueByte(uint8_t(TotalIOMask >> 8));
}

void tUSBSPIcomms::DelayMs(uint32_t ms) {
    Clock().SleepMs(ms);
}

void tUSBSPIcomms::AbandonRead() {
    FLastReadComplete = false;
    // Bytes that come after the wait gave up would be taken for the answer to the next read.
    (void)Flush_USB_Receive_Queue();
}

// Returns true once the open succeeds, even if the receive-queue query then fails. PortAIsOpen
// records that query's result.
bool tUSBSPIcomms::OpenPortABySerial(const std::string& DName) {
    ShowUSBErrors = false;
    FDeviceCount = 0;
    PortAIsOpen = false;
    if (GetFTDeviceCount(0, 0) != FT_OK || USBDeviceCount == 0) return false;
    bool found = false;
    // Stops at the first device whose serial number equals DName.
    for (DWORD i = 0; i < USBDeviceCount && !found; ++i)
        found = GetFTDeviceSerialNo(i) == FT_OK && USBNameString == DName;
    if (!found || Open_USB_Device_By_Serial_Number(DName) != FT_OK) return false;
    PortAIsOpen = Query_USB_Receive_Queue() == FT_OK;
    return true;
}

bool tUSBSPIcomms::OpenPortAByIndex(int32_t DeviceIndex) {
    ShowUSBErrors = false;
    FDeviceCount = 0;
    PortAIsOpen = false;
    if (GetFTDeviceCount(0, 0) != FT_OK || USBDeviceCount == 0) return false;
    if (Open_USB_Device_By_Index(DWORD(DeviceIndex)) != FT_OK) return false;
    PortAIsOpen = Query_USB_Receive_Queue() == FT_OK;
    return true;
}

// Polls the receive queue every millisecond. Returns false on a driver error, or once TimeoutMs
// passes without Count bytes arriving.
bool tUSBSPIcomms::WaitForQueued(DWORD Count, uint64_t TimeoutMs) {
    const uint64_t start = Clock().NowMs();
    for (;;) {
        if (Query_USB_Receive_Queue() != FT_OK) return false;
        if (USBRxQueueBytes >= Count) return true;
        if (Clock().NowMs() - start > TimeoutMs) return false;
        Clock().SleepMs(1);
    }
}

bool tUSBSPIcomms::SyncToMPSSE() {
    DebugLog("Syncing to MPSSE");
    if (Query_USB_Receive_Queue() != FT_OK) return false;
    // Stale input is drained first so that old bytes cannot be taken for the probe's echo.
    if (USBRxQueueBytes > 0) Fetch_USB_In_Buffer(USBRxQueueBytes);

    DebugLog("Syncing to MPSSE 1");
    const uint64_t start = Clock().NowMs();
    // The first probe is resent every millisecond until at least two bytes answer or two seconds
    // pass. Each pass discards anything already queued.
    for (;;) {
        OutIndex = 0;
        QueueByte(SyncProbeFirst);
        FlushOutput();
        if (Query_USB_Receive_Queue() != FT_OK) return false;
        if (Clock().NowMs() - start > SyncTimeoutMs) return false;
        if (USBRxQueueBytes >= 2) break;
        Clock().SleepMs(1);
    }
    DWORD n = Fetch_USB_In_Buffer(USBRxQueueBytes);
    DebugLog("Num Read = " + std::to_string(n));
    DebugLog("Syncing to MPSSE 2");
    // Looks for the bad-command marker followed by the first probe. The position found is only
    // logged.
    DWORD index = 0;
    while (index + 1 < n &&
           !(USBInBuffer[index] == MpsseBadCommand && USBInBuffer[index + 1] == SyncProbeFirst))
        ++index;
    DebugLog("Index = " + std::to_string(index));

    // After 2 ms the extra echoes of repeated probes are drained, so the second probe's answer
    // stands alone.
    DelayMs(2);
    if (Query_USB_Receive_Queue() != FT_OK) return false;
    const DWORD extra = USBRxQueueBytes > 0 ? Fetch_USB_In_Buffer(USBRxQueueBytes) : 0;
    DebugLog("Num Error Bytes Read = " + std::to_string(extra));

    OutIndex = 0;
    QueueByte(SyncProbeSecond);
    FlushOutput();
    if (!WaitForQueued(2, SyncTimeoutMs)) return false;
    n = Fetch_USB_In_Buffer(USBRxQueueBytes);
    DebugLog("Num Read = " + std::to_string(n));
    DebugLog("Syncing to MPSSE 3");
    bool synced = false;
    // Only the second probe's echo decides the result.
    for (index = 0; index + 1 < n; ++index) {
        if (USBInBuffer[index] == MpsseBadCommand && USBInBuffer[index + 1] == SyncProbeSecond) {
            synced = true;
            break;
        }
    }
    DebugLog("Index = " + std::to_string(index));
    return synced;
}

bool tUSBSPIcomms::InitUSBdeviceToSPImode(const std::string& DName, int32_t DeviceIndex) {
    DebugLog("Entering SPI Mode, Device Name=" + DName + ", Device Index=" + std::to_string(DeviceIndex));
    // A name of at least two characters selects the device by serial number, otherwise DeviceIndex
    // is used.
    const bool opened = DName.size() >= 2 ? OpenPortABySerial(DName) : OpenPortAByIndex(DeviceIndex);
    bool synced = false;
    if (opened) {
        DebugLog("Port A opened for SPI");
        (void)Apply_USB_Latency_Timer(USBLatency.PortAMs);
        (void)Apply_USB_Bit_Mode(0, FT_BITMODE_RESET);
        (void)Apply_USB_Bit_Mode(0, FT_BITMODE_MPSSE);
        // The channel is reset, put in MPSSE mode and given its baud rate before the sync probes
        // are sent.
        USBBaudRate = MpsseBaudRate;
        (void)Apply_USB_Baud_Rate();
        synced = SyncToMPSSE();
        // A channel that opened but would not synchronise is closed again, or no channel could
        // open after it.
        if (!synced) {
            (void)Close_Current_USB_Device();
            PortAIsOpen = false;
        }
    }
    if (!opened || !synced) return false;

    DebugLog("Syncd to MPSSE");
    // Once synchronised, the static pin levels, the clock divisor for the current type (low byte
    // first) and loopback off go out together.
    OutIndex = 0;
    QueueSetPins(TotalIOStaticState);
    const uint16_t divisor = DivisorFor(FPicType);
    QueueByte(MpsseSetDivisor);
    QueueByte(uint8_t(divisor));
    QueueByte(uint8_t(divisor >> 8));
    QueueByte(MpsseLoopbackOff);
    FlushOutput();
    return true;
}

void tUSBSPIcomms::ClosePort() {
    if (PortAIsOpen) (void)Close_Current_USB_Device();
    PortAIsOpen = false;
}

// Holds MCLR at its reset level for 10 ms, then at its run level. PGM is left out of both pin
// words.
void tUSBSPIcomms::ApplyResetPulse() {
    QueueSetPins(uint16_t(MclrPicReset | TotalIOStaticState));
    FlushOutput();
    DelayMs(10);
    QueueSetPins(uint16_t(MclrPicRun | TotalIOStaticState));
    FlushOutput();
}

// Unlike QueueSetPins, this uses the caller's mask as the direction and flushes at once.
void tUSBSPIcomms::SetOutputWord(uint16_t data, uint16_t mask) {
    QueueByte(MpsseSetLowByte);
    QueueByte(uint8_t(data));
    QueueByte(uint8_t(mask));
    QueueByte(MpsseSetHighByte);
    QueueByte(uint8_t(data >> 8));
    QueueByte(uint8_t(mask >> 8));
    FlushOutput();
}

// ld_Desc_Num_Location picks the list: 0 for descriptions, 1 for serial numbers, 2 for locations
// as four hex digits. N is cleared only when devices are found, so a failed count leaves it as it
// was.
void tUSBSPIcomms::ListDevices(std::vector<std::string>& N, int32_t ld_Desc_Num_Location) {
    if (GetFTDeviceCount(0, 0) != FT_OK || USBDeviceCount == 0) return;
    N.clear();
    for (DWORD i = 0; i < USBDeviceCount; ++i) {
        if (ld_Desc_Num_Location == 0 && GetFTDeviceDescription(i) == FT_OK) N.push_back(USBNameString);
        if (ld_Desc_Num_Location == 1 && GetFTDeviceSerialNo(i) == FT_OK) N.push_back(USBNameString);
        if (ld_Desc_Num_Location == 2 && GetFTDeviceLocation(i) == FT_OK) {
            char text[16];
            std::snprintf(text, sizeof text, "%04X", USBLocationValue);
            N.push_back(text);
        }
    }
}
