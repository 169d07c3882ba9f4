// The database state commands against the simulated instrument: patient count, initialised,
// initialise with its confirmation bytes and its long wait, and the FRAM CRC check reset.
#include <gtest/gtest.h>

#include "MainPicCommands.h"
#include "SimStartingStates.h"
#include "support/SimFixture.h"

namespace {

// The fixture records every status text and progress value, and counts each message-pump call in
// Pumps.
class DatabaseState : public tSimulatedVeltraTest {
  protected:
    std::vector<std::string> Statuses;
    std::vector<int> Progress;
    int Pumps = 0;

    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        Bus.KeepCallNames = false;
        FindSimStartingState("healthy")->Apply(*Veltra);
        // Only the fixture's first Comms is listened to. An object made later by NewComms records
        // nothing unless Listen is called on it.
        Listen(*Comms);
    }

    void Listen(tTRNComms& C) {
        C.SetOnTRNCommsStatusEvent([this](void*, const std::string& S) { Statuses.push_back(S); });
        C.SetOnTRNCommsProgressEvent([this](void*, int N) { Progress.push_back(N); });
        C.SetOnProcessMessages([this] { ++Pumps; });
    }

    // Channel B bytes the host sent from the initialise command on.
    std::vector<uint8_t> InitialiseStream() const {
        std::vector<uint8_t> all;
        for (const auto& [channel, bytes] : Bus.Writes)
            if (channel == 1) all.insert(all.end(), bytes.begin(), bytes.end());
        // If no 0x5D was written, find returns the end, and the stream comes back empty.
        const auto at = std::find(all.begin(), all.end(), uint8_t(0x5D));
        return {at, all.end()};
    }
};

TEST_F(DatabaseState, PatientCountIsTwoBytesLowFirst) {
    Veltra->Database.SetPatientCount(300);  // sent as 0x2C 0x01
    EXPECT_EQ(Comms->GetTotalNumberOfPatients(), 300);
    EXPECT_TRUE(Logged("  TotalNumberOfPatients = 300"));
    EXPECT_TRUE(Logged("GetTotalNumberOfPatients()"));
    // 65535, the largest two-byte count, must come back whole and not negative.
    Veltra->Database.SetPatientCount(65535);
    EXPECT_EQ(Comms->GetTotalNumberOfPatients(), 65535);
    // Port B is closed again after each query.
    EXPECT_FALSE(Comms->PortBIsOpen);
}

TEST_F(DatabaseState, InitialisedFollowsTheInstrument) {
    EXPECT_TRUE(Comms->IsInitialised());
    EXPECT_TRUE(Logged("IsInitialised()"));
    // This is the byte the EEPROM reset sets to 0xFF. With it, the instrument reads as not
    // initialised.
    Veltra->Database.Eeprom[0] = 0xFF;
    EXPECT_FALSE(Comms->IsInitialised());
}

TEST_F(DatabaseState, MissingRepliesEndThroughTheException) {
    Veltra->MainPic.Faults.push_back({.Command = CmdTotalNumPatients, .Kind = tSimReplyFaultKind::Silent});
    EXPECT_THROW((void)Comms->GetTotalNumberOfPatients(), EUSBCommsTimeoutException);
    // A silent reply to the patient count waits the 1-second limit for its two bytes, then throws.
    EXPECT_TRUE(Logged(
        "USB TimeOut Error! Command = GetTotalNumPatients, Num of expected bytes = 2, Timeout given = 1sec"));

    // A fresh object keeps the second check from starting in the state the first exception left.
    Comms = NewComms();
    Veltra->MainPic.Faults = {{.Command = CmdResetFramCrcCheck, .Kind = tSimReplyFaultKind::WrongAck}};
    EXPECT_THROW((void)Comms->ResetFramCrcCheck(), EUSBCommsTimeoutException);
    // A wrong acknowledge throws the same exception type. The log names the command and the byte
    // received in place of the acknowledge.
    EXPECT_TRUE(Logged("Error in reading AckByte! Command = ResetFramCrcCheck, Byte = 85"));
}

TEST_F(DatabaseState, FramCrcCheckResetIsAcknowledged) {
    EXPECT_TRUE(Comms->ResetFramCrcCheck());
    EXPECT_EQ(Veltra->Database.FramCrcCheckResets, 1);
    EXPECT_TRUE(Logged("ResetFramCrcCheck()"));
}

TEST_F(DatabaseState, UnhealthyLinkAsksNothing) {
    // With the link marked bad, each call returns its failure value (0 or false) without sending
    // any command.
    Comms->FIsVelCommsOK = false;
    EXPECT_EQ(Comms->GetTotalNumberOfPatients(), 0);
    EXPECT_FALSE(Comms->IsInitialised());
    EXPECT_FALSE(Comms->DoInitialise());
    EXPECT_FALSE(Comms->ResetFramCrcCheck());
    EXPECT_TRUE(Veltra->MainPic.CommandsReceived.empty());
}

// A firmware version and the channel B bytes the host is expected to send from the initialise
// command on.
struct tConfirmCase {
    std::array<uint8_t, 4> Firmware;
    std::vector<uint8_t> Stream;
};

TEST_F(DatabaseState, InitialiseSendsConfirmationBytesByVersionAndFormats) {
    const tConfirmCase cases[] = {
        {{1, 8, 0, 10}, {0x5D}},
        {{1, 8, 0, 11}, {0x5D, 0x55, 0xAA}},
        {{1, 9, 0, 0}, {0x5D, 0x55, 0xAA}},
        {{2, 3, 0, 2}, {0x5D, 0x55, 0xAA}},
        {{2, 3, 0, 1}, {0x5D}},
        {{3, 12, 0, 1}, {0x5D, 0x55, 0xAA}},
        {{3, 11, 0, 9}, {0x5D}},
        {{4, 0, 0, 0}, {0x5D}},
    };
    Bus.RecordWrites = true;
    for (const auto& c : cases) {
        // The label leaves out the third version byte, which is 0 in every case.
        const std::string label = std::to_string(c.Firmware[0]) + "." + std::to_string(c.Firmware[1]) + "." +
                                  std::to_string(c.Firmware[3]);
        Veltra->SeedMainPic(c.Firmware, c.Firmware);
        // The starting state is applied again after each seeding, so every case starts from the
        // same database. A 2,000 ms initialise keeps each case short.
        FindSimStartingState("healthy")->Apply(*Veltra);
        Veltra->Database.InitialiseMs = 2000;
        Bus.Writes.clear();
        EXPECT_TRUE(Comms->DoInitialise()) << label;
        EXPECT_EQ(InitialiseStream(), c.Stream) << label;
        EXPECT_EQ(Veltra->Database.PatientCount(), 0) << label;
        // Refused stays empty when the simulator turned down none of the bytes sent.
        EXPECT_TRUE(Veltra->Database.Refused.empty()) << label;
    }
}

TEST_F(DatabaseState, InitialiseAnsweredAfterFourMinutesSucceedsAndKeepsTheWindowAlive) {
    // 240,000 ms is four minutes, under the 300-second limit the silent case hits.
    Veltra->Database.InitialiseMs = 240'000;
    EXPECT_TRUE(Comms->DoInitialise());
    EXPECT_EQ(Veltra->Database.PatientCount(), 0);
    ASSERT_FALSE(Statuses.empty());
    EXPECT_EQ(Statuses.front(), "Database initialising... 00:00:00");
    EXPECT_TRUE(std::find(Statuses.begin(), Statuses.end(), "Database initialising... 00:03:59") !=
                Statuses.end());
    EXPECT_EQ(Progress.size(), Statuses.size());
    EXPECT_EQ(Progress.front(), 0);
    // For a 240,000 ms wait, the last progress value is at least 239,000, so progress carries
    // elapsed milliseconds.
    EXPECT_GE(Progress.back(), 239'000);
    EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
    // The message pump runs once for each status update, which keeps the window alive during the
    // long wait.
    EXPECT_EQ(Pumps, int(Statuses.size()));
    EXPECT_FALSE(Comms->PortBIsOpen);
}

TEST_F(DatabaseState, InitialiseSilentForFiveMinutesEndsThroughTheException) {
    // 301,000 ms is past the 300-second limit, so the wait gives up at 00:05:00 and throws with
    // the message checked below.
    Veltra->Database.InitialiseMs = 301'000;
    try {
        (void)Comms->DoInitialise();
        ADD_FAILURE() << "no exception";
    } catch (const EUSBCommsTimeoutException& e) {
        EXPECT_STREQ(
            e.what(),
            "Veltra communication appears to have stopped. Please terminate the current activity, unplug and re-plug the veltra to re-initiate communication.");
    }
    EXPECT_TRUE(Logged(
        "USB TimeOut Error! Command = DoInitialise, Num of expected bytes = 1, Timeout given = 300sec"));
    EXPECT_TRUE(Logged("Pellar shut down due to timeout."));
    EXPECT_EQ(Statuses.back(), "Database initialising... 00:05:00");
}

TEST_F(DatabaseState, InstrumentUnpluggedDuringInitialiseEndsTheWait) {
    // The instrument is unplugged on the 100th pump. A count of exactly 100 shows the wait stopped
    // pumping as soon as it noticed.
    Comms->SetOnProcessMessages([this] {
        if (++Pumps == 100) Bus.Unplug(Veltra);
    });
    EXPECT_THROW((void)Comms->DoInitialise(), EUSBCommsTimeoutException);
    EXPECT_EQ(Pumps, 100);
}

}  // namespace
