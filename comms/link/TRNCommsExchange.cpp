// The two waits every command exchange rests on, and the exchange of one command with its reply.
#include "Clock.h"
#include "MainPicCommands.h"
#include "TRNCommsUnit.h"

namespace {
constexpr uint8_t AckByte = MainPicAckByte;
constexpr const char* CommsProblemMessage =
    "Veltra communication problem detected. Pellar must now close. Unplug and re-plug the Veltra and then restart Pellar software.";

// Elapsed time is compared strictly against the limit in milliseconds. With StartMs 5000 and
// TimeoutSecs 2 it turns true only once NowMs passes 7000.
bool TimedOut(uint64_t StartMs, int TimeoutSecs) {
    return Clock().NowMs() - StartMs > uint64_t(TimeoutSecs) * 1000;
}
}  // namespace

// Waits for one byte and checks that it is the acknowledge byte. The timeout test runs before each
// 1 ms sleep and poll, so at least one millisecond passes before the first check. Both kinds of
// failure clear FIsVelCommsOK and are always logged. With RaiseOnFail set, a wrong byte throws
// with CommsProblemMessage and a timeout throws with CommsStoppedMessage.
bool tTRNComms::WaitForAckByte(const std::string& CommandName, bool RaiseOnFail, int TimeoutSecs) {
    const uint64_t start = Clock().NowMs();
    bool ok = true;
    for (;;) {
        if (TimedOut(start, TimeoutSecs)) {
            ok = false;
            FIsVelCommsOK = false;
            DebugOutput("ACKBYTE_USB TimeOut Error! Command = " + CommandName +
                            ", Num of expected bytes = 1" +
                            ", Timeout given = " + std::to_string(TimeoutSecs) + "sec",
                        true);
            break;
        }
        Clock().SleepMs(1);
        if (BytesAvailable(1)) break;
    }
    if (ok) {
        const uint8_t b = ReadByte();
        if (b != AckByte) {
            FIsVelCommsOK = false;
            DebugOutput(
                "Error in reading AckByte! Command = " + CommandName + ", Byte = " + std::to_string(b), true);
            if (RaiseOnFail) {
                DebugOutput("Pellar shut down due to error in reading ackbyte.", true);
                throw EUSBCommsTimeoutException(CommsProblemMessage);
            }
            return false;
        }
        return true;
    }
    if (RaiseOnFail) {
        DebugOutput("Pellar shut down due to timeout when reading ackbyte.", true);
        throw EUSBCommsTimeoutException(CommsStoppedMessage);
    }
    return false;
}

// Polls like WaitForAckByte, but for Count bytes, and leaves them unread for the caller to fetch.
// A timeout clears FIsVelCommsOK, which GetIsVelCommsOK then reports.
bool tTRNComms::WaitForBytes(DWORD Count, int TimeoutSecs, const std::string& CommandName, bool RaiseOnFail) {
    const uint64_t start = Clock().NowMs();
    for (;;) {
        if (TimedOut(start, TimeoutSecs)) {
            FIsVelCommsOK = false;
            DebugOutput("USB TimeOut Error! Command = " + CommandName +
                            ", Num of expected bytes = " + std::to_string(Count) +
                            ", Timeout given = " + std::to_string(TimeoutSecs) + "sec",
                        true);
            if (RaiseOnFail) {
                DebugOutput("Pellar shut down due to timeout.", true);
                throw EUSBCommsTimeoutException(CommsStoppedMessage);
            }
            return false;
        }
        Clock().SleepMs(1);
        if (BytesAvailable(Count)) return true;
    }
}

// Same polling with no logging, no change to FIsVelCommsOK and no throw. Callers such as the
// sign-on check and the ping decide for themselves how to report a timeout.
bool tTRNComms::PollForBytes(DWORD Count, int TimeoutSecs) {
    const uint64_t start = Clock().NowMs();
    for (;;) {
        if (TimedOut(start, TimeoutSecs)) return false;
        Clock().SleepMs(1);
        if (BytesAvailable(Count)) return true;
    }
}

// Sends the code byte followed by all arguments as one block, reads the reply when ReplyLength is
// above zero, then waits up to one second for the acknowledge byte. The reply comes before the
// ack, so Reply must hold ReplyLength bytes. With ReplyLength 0, Reply is not touched and may be
// null. A 64-byte write with its two address bytes goes out as 1 + 2 + 64 = 67 bytes.
bool tTRNComms::Exchange(uint8_t Code, const std::vector<uint8_t>& Arguments, uint8_t* Reply,
                         DWORD ReplyLength, int ReplySecs, const std::string& Name, bool RaiseOnFail) {
    std::vector<uint8_t> message{Code};
    message.insert(message.end(), Arguments.begin(), Arguments.end());
    SendBytes(message.data(), DWORD(message.size()));
    if (ReplyLength > 0) {
        if (!WaitForBytes(ReplyLength, ReplySecs, Name, RaiseOnFail)) return false;
        ReadBytes(Reply, ReplyLength);
    }
    return WaitForAckByte(Name, RaiseOnFail, 1);
}
