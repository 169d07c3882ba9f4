// What state the instrument's database is in, and the commands that change it: the patient count,
// whether it is initialised, initialising (formatting) it, and resetting its FRAM CRC check.
#include <cstdio>

#include "ChannelBFrame.h"
#include "Clock.h"
#include "DatabaseVersionRules.h"
#include "ElapsedText.h"
#include "MainPicCommands.h"
#include "TRNCommsUnit.h"

namespace {

// Formatting the database takes the instrument minutes; past this it is taken for dead.
constexpr uint64_t InitialiseTimeoutMs = 300'000;
constexpr uint32_t InitialisePollMs = 5;

}  // namespace

int tTRNComms::GetTotalNumberOfPatients() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return 0;
    DebugOutput("GetTotalNumberOfPatients()", false);
    SendByte(CmdTotalNumPatients);
    (void)WaitForBytes(2, 1, "GetTotalNumPatients", true);
    uint8_t reply[2] = {0, 0};
    ReadBytes(reply, 2);
    const int count = reply[0] + 256 * reply[1];
    DebugOutput("  TotalNumberOfPatients = " + std::to_string(count), false);
    (void)WaitForAckByte("GetTotalNumPatients", true, 1);
    return count;
}

bool tTRNComms::IsInitialised() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("IsInitialised()", false);
    SendByte(CmdIsInitialised);
    (void)WaitForBytes(1, 2, "IsInitialised", true);
    const bool result = ReadByte() != 0;
    (void)WaitForAckByte("IsInitialised", true, 1);
    return result;
}

bool tTRNComms::ResetFramCrcCheck() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    DebugOutput("ResetFramCrcCheck()", false);
    SendByte(CmdResetFramCrcCheck);
    const bool result = WaitForAckByte("ResetFramCrcCheck", true, 2);
    return result;
}

bool tTRNComms::DoInitialise() {
    tChannelBFrame frame(*this);
    if (!frame.Ready) return false;
    // Read before anything is sent: a version we cannot read must not start a format.
    const bool confirm = InitialiseWantsConfirmation(GetTopLevelVersion());
    SendByte(CmdDoInitialise);
    if (confirm) {
        SendByte(InitialiseConfirmBytes[0]);
        SendByte(InitialiseConfirmBytes[1]);
    }
    const uint64_t start = Clock().NowMs();
    for (;;) {
        const uint64_t elapsed = Clock().NowMs() - start;
        if (elapsed > InitialiseTimeoutMs) {
            FIsVelCommsOK = false;
            DebugOutput(
                "USB TimeOut Error! Command = DoInitialise, Num of expected bytes = 1, Timeout given = 300sec",
                true);
            break;
        }
        Status("Database initialising... " + ElapsedText(elapsed));
        Progress(int(elapsed));
        if (FOnProcessMessages) FOnProcessMessages();
        Clock().SleepMs(InitialisePollMs);
        if (BytesAvailableOrFail(1)) break;
    }
    if (!FIsVelCommsOK) {
        DebugOutput("Pellar shut down due to timeout.", true);
        throw EUSBCommsTimeoutException(CommsStoppedMessage);
    }
    const bool result = WaitForAckByte("DoInitialise", true, 1);
    return result;
}
