// The simulator's timing model on virtual time: the host's own waits are charged (its 1 ms sleeps
// between polls, libftdi1's status polls that block until the chip's latency timer expires), and
// channel B's link runs as the chip's EEPROM configures it: a 245 FIFO at 1 MB/s or a UART at its
// baud rate. Expected durations are worked out from the hardware's figures, not from the model.
#include "support/SimFixture.h"

#include "USBLatency.h"

namespace {

class LinkTiming : public tSimulatedVeltraTest {
  protected:
    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        Bus.Timing.Enabled = true;
    }

    void SetChannelBType(uint8_t Type) {
        tFtdiEepromSettings settings;
        ASSERT_TRUE(Veltra->Eeprom.Decode(settings));
        settings.ChannelBType = Type;
        ASSERT_TRUE(Veltra->Eeprom.Encode(settings));
    }

    // Opens channel B at the given latency timer, afresh.
    void Open(uint8_t LatencyMs) {
        if (Comms->PortBIsOpen) {
            Comms->CloseUSBConnection();
            Comms = NewComms();
        }
        USBLatency.PortBMs = LatencyMs;
        ASSERT_TRUE(Comms->OpenUSBDataPort());
        USBLatency = DefaultUSBLatency;
    }

    // Virtual microseconds one flash page download takes from here.
    uint64_t PageDownloadUs() {
        const uint64_t start = VirtualClock.NowUs();
        tflashpagebuf page{};
        EXPECT_TRUE(Comms->DownloadDatabaseFlashPage(page, 7));
        return VirtualClock.NowUs() - start;
    }
};

constexpr double ReplyBytes = 528 + 1;      // the page and its acknowledge
constexpr double UartByteUs = 10e6 / 9600;  // start bit, 8 data bits, stop bit at 9600 baud

TEST_F(LinkTiming, FifoPageCostsTheOutFrameTheLatencyTailAndTheHostsSleepBeforeTheAck) {
    Open(2);
    // 0-1 ms: the 3-byte command's OUT frame. The device has it at 1 ms and the 529 reply bytes
    // cross the FIFO at 1 us each; eight full packets leave as they fill, the last at 1.496 ms,
    // and the 33-byte tail waits for the 2 ms latency timer that this packet restarted: sent at
    // 3.496 ms, seen by the host when that frame ends at 4 ms, where its 1 ms poll finds the page.
    // Then the host sleeps 1 ms before it checks for the acknowledge that came with the page: 5 ms.
    EXPECT_EQ(PageDownloadUs(), 5000u);
}

TEST_F(LinkTiming, ChannelBLinkAsTheEepromSetsIt) {
    // At the chip's default latency of 16 ms, the one the support download's "approximately 10
    // minutes" was written for, the 16,384 pages take minutes over a FIFO and hours over a UART at
    // its default 9600 baud, whose link alone needs 529 x 10 bits per page.
    struct tCase {
        uint8_t Type;
        double AtLeastUs, AtMostUs;
    };
    const double uartLinkUs = (3 + ReplyBytes) * UartByteUs;  // command in, page and acknowledge out
    const tCase cases[] = {
        // OUT frame, 16 ms latency tail, the frame it travels in, the 1 ms sleep before the ack.
        {1, 1000 + 16000 + 1000, 1000 + 16000 + 1000 + 1000 + 1000},
        // The link, then at most one latency period, a frame and the host's two 1 ms sleeps.
        {0, uartLinkUs, uartLinkUs + 16000 + 1000 + 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Type));
        SetChannelBType(c.Type);
        Open(16);
        (void)PageDownloadUs();  // the chip's timer now runs in step with the exchanges
        const double us = double(PageDownloadUs());
        EXPECT_GE(us, c.AtLeastUs);
        EXPECT_LE(us, c.AtMostUs);
        const double downloadMinutes = us * DatabaseFlashPageCount / 60e6;
        if (c.Type == 1) {
            EXPECT_LT(downloadMinutes, 20);
        } else {
            EXPECT_GT(downloadMinutes, 120);
        }
    }
}

TEST_F(LinkTiming, LibFtdiStatusPollBlocksUntilTheLatencyTimerExpires) {
    // FTDI's own driver keeps reading in the background: its count costs the host nothing.
    Open(16);
    uint64_t before = VirtualClock.NowUs();
    EXPECT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(VirtualClock.NowUs(), before);

    // libftdi1 reads until the chip sends a packet without data. The open's own queue query ended
    // on such a packet, sent when the chip's timer expired and seen at the end of its frame, 1 ms
    // before the open returned; the timer restarted with it.
    Bus.Timing.HostReads = tSimHostReads::OnlyWhenAsked;
    Open(16);
    const uint64_t opened = VirtualClock.NowUs();
    VirtualClock.SleepMs(5);
    // Nothing to send: the answer waits for the timer, 16 ms after that packet, and the end of its
    // frame: 16 ms after the open returned, the host's own 5 ms sleep included.
    EXPECT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(USBRxQueueBytes, 0u);
    EXPECT_EQ(VirtualClock.NowUs() - opened, 16000u);
    // The next poll waits out a whole period from that packet.
    before = VirtualClock.NowUs();
    EXPECT_EQ(Query_USB_Receive_Queue(), FT_OK);
    EXPECT_EQ(VirtualClock.NowUs() - before, 16000u);
}

TEST_F(LinkTiming, OffTheModelRepliesComeAtOnce) {
    // Without the model a reply is there at the host's first poll: tests' virtual time stays short.
    Bus.Timing.Enabled = false;
    Open(16);
    EXPECT_EQ(PageDownloadUs(), 2000u);  // the two 1 ms sleeps before the two polls
}

}  // namespace

namespace {

TEST_F(tSimulatedVeltraTest, ChannelBSettingsLoggedForTheTechnician) {
    // The simulated chip's EEPROM gives channel B a 245 FIFO; the program opens it at 2 ms.
    ASSERT_TRUE(Comms->OpenUSBDataPort());
    Comms->LogChannelBSettings();
    EXPECT_EQ(LogLines().back(), "USB chip channel B: 245 FIFO, latency timer 2 ms");

    tFtdiEepromSettings settings;
    ASSERT_TRUE(Veltra->Eeprom.Decode(settings));
    settings.ChannelBType = 0;
    ASSERT_TRUE(Veltra->Eeprom.Encode(settings));
    Comms->LogChannelBSettings();
    EXPECT_EQ(LogLines().back(), "USB chip channel B: UART, latency timer 2 ms");

    Bus.DriverFaults.push_back({.Call = "FT_EE_Read", .Status = FT_EEPROM_READ_FAILED, .Times = 1});
    Comms->LogChannelBSettings();
    EXPECT_EQ(LogLines().back(),
              "USB chip channel B: interface type unknown (chip EEPROM not read), latency timer 2 ms");
    EXPECT_TRUE(Comms->IsVelCommsOK());
}

}  // namespace
