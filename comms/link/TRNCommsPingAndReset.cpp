// Two more ways to time the main PIC's answer, and holding every PIC in reset over port A.
#include <cstdio>

#include "ChannelBFrame.h"
#include "Clock.h"
#include "MainPicCommands.h"
#include "TRNCommsUnit.h"

namespace {
// Port A lines of the PIC resets, all low: every PIC held in reset.
constexpr uint16_t ResetLinesMask = 0x08FB;
constexpr uint16_t ResetAllHeld = 0x0000;
// The full-buffer ping fills one USB packet: the ping code and 63 padding bytes.
constexpr int FullBufferSize = 64;
constexpr uint8_t FullBufferPadding = CmdRunSelfTest;

std::string Decimals(double Value, int Places) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", Places, Value);
    return text;
}
}  // namespace

double tTRNComms::GetPingMilliSeconds() {
    tChannelBFrame frame(*this, tChannelBFrame::WithoutHealthTest);
    if (!frame.Ready) return 0;
    const uint64_t start = Clock().NowUs();
    SendByte(CmdPing);
    const uint8_t b = ReadByte();
    const double ms = double(Clock().NowUs() - start) / double(HighResolutionFrequency / 1000);
    frame.Close();
    if (b == MainPicAckByte) {
        DebugOutput("Ping Time = " + Decimals(ms, 1) + "ms", true);
        return ms;
    }
    DebugOutput("Error in reading AckByte! Command = PingMilliSeconds, Byte = " + std::to_string(b) +
                    ", Ping Time = " + Decimals(ms, 1) + "ms",
                true);
    return 0;
}

int tTRNComms::PingFullBufMilliSeconds() {
    tChannelBFrame frame(*this, tChannelBFrame::WithoutHealthTest);
    if (!frame.Ready) return 0;
    uint8_t packet[FullBufferSize];
    packet[0] = CmdPing;
    std::fill(packet + 1, packet + FullBufferSize, FullBufferPadding);
    const uint64_t start = Clock().NowUs();
    SendBytes(packet, FullBufferSize);
    const uint8_t b = ReadByte();
    const double ms = double(Clock().NowUs() - start) / double(HighResolutionFrequency / 1000);
    // The padding bytes are self-test commands the PIC answers too; their answers must not be
    // taken for the replies of the next exchange on a channel that stays open.
    (void)PollForBytes(FullBufferSize - 1, 1);
    FlushUSBPipes();
    frame.Close();
    if (b == MainPicAckByte) {
        const int result = int(ms);
        DebugOutput("  PingFullBuf() = " + std::to_string(result) + "ms", true);
        return result;
    }
    DebugOutput("Error in reading AckByte! Command = PingFullBufMilliSeconds, Byte = " + std::to_string(b) +
                    ", Ping Time = " + Decimals(ms, 2) + "ms",
                true);
    return 0;
}

void tTRNComms::HoldPicsInReset() {
    if (!USBSPIcomms->InitUSBdeviceToSPImode("", int32_t(FDevicePortAIndex))) return;
    DebugOutput("InitUSB to SPI mode", false);
    DebugOutput("  HoldPicsInReset()", false);
    USBSPIcomms->SetOutputWord(ResetAllHeld, ResetLinesMask);
    USBSPIcomms->ClosePort();
    DebugOutput("  CloseUSB (SPI mode)", false);
}
