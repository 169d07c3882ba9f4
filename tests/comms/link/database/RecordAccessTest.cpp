// Patients and tests record by record through the simulated instrument: added, found, listed and
// read back with their data blocks, in both forms of the patient record, and what a reply that
// lies about its length or a stream of the wrong form does.
#include <gtest/gtest.h>

#include <cstring>

#include "DatabaseRecords.h"
#include "MainPicCommands.h"
#include "SimDatabase.h"
#include "support/SimFixture.h"

namespace {

// Zeroes the whole record first so no field keeps stray bytes, then sets the file name, the packed
// time stamp and an OAELevel of 12, which TestsAddedCarryTheirDataBlocks reads back. Callers build
// When as a number shifted left by 17 with low bits added.
tTestDataRecord MakeTest(const std::string& FileName, uint32_t When) {
    tTestDataRecord t;
    std::memset(&t, 0, sizeof t);
    PutSimText(t.FileName, sizeof t.FileName, FileName);
    t.DateAndTimeOfTest = When;
    t.OAELevel = 12;
    return t;
}

// Byte i is Seed + 3i cut to eight bits, so Seed 1 gives 1, 4, 7, … and wraps to 0 at i = 85 (1 +
// 255 = 256). A block that comes back shifted, cut short or padded then fails the std::equal
// checks.
std::vector<uint8_t> Blob(size_t Size, uint8_t Seed) {
    std::vector<uint8_t> b(Size);
    for (size_t i = 0; i < Size; ++i) b[i] = uint8_t(Seed + i * 3);
    return b;
}

// Each test starts from a formatted, empty database and a link that has already read every
// processor's version.
class RecordAccess : public tSimulatedVeltraTest {
  protected:
    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        Veltra->Database.Format();
        std::string v[8];
        // Called only for its effect. A link that has not read the database PIC's version sends
        // the short patient record, and AShortRecordSentToNewerFirmwareIsNeverAcknowledged shows
        // the newer firmware never acknowledges that.
        Comms->GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
    // Counts how often a command byte reached the simulated main PIC since CommandsReceived was
    // last cleared, so callers clear it before the step they measure.
    size_t Received(uint8_t Command) const {
        return size_t(std::count(Veltra->MainPic.CommandsReceived.begin(),
                                 Veltra->MainPic.CommandsReceived.end(), Command));
    }
    // Two surnames share the prefix MOR and one does not. By name the order is BAKER, MORLAND,
    // MORRISON; by ID it is A100 (MORRISON), A200, B300. Each sort order therefore puts a
    // different patient first.
    void AddThree() {
        Comms->AddPatient(MakeSimPatient("MORRISON", "Eve", "A100"));
        Comms->AddPatient(MakeSimPatient("MORLAND", "Ivo", "A200"));
        Comms->AddPatient(MakeSimPatient("BAKER", "Una", "B300"));
    }
};

}  // namespace

TEST_F(RecordAccess, PatientsAddedAreFoundListedAndReadBack) {
    AddThree();
    EXPECT_EQ(Comms->GetTotalNumberOfPatients(), 3);
    std::vector<std::string> list;
    Comms->GetListOfMatchingPatients("MOR", "", list);
    // Entries read NAME,ID. The prefix MOR matches two surnames, and MORLAND sorts before
    // MORRISON.
    EXPECT_EQ(list, (std::vector<std::string>{"MORLAND,A200", "MORRISON,A100"}));
    Comms->GetListOfMatchingPatients("", "", list);
    EXPECT_EQ(list.size(), 3u);

    // The search record holds the surname from byte 0 and the ID from byte 20, with the rest zero.
    // Replacing the ID's first byte with X below turns B300 into X300, which no patient has.
    uint8_t search[SearchRecordSize] = {};
    std::memcpy(search, "BAKER", 5);
    std::memcpy(search + 20, "B300", 4);
    EXPECT_TRUE(Comms->DoesPatientExist(search));
    search[20] = 'X';
    EXPECT_FALSE(Comms->DoesPatientExist(search));

    tPatientRecord p{};
    Comms->GetPatient("BAKER", "B300", p);
    const tPatientRecord expected = MakeSimPatient("BAKER", "Una", "B300");
    // The whole record is compared byte for byte, so every field GetPatient fills must match what
    // was added, not only the names.
    EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
    tPatientRecord current{};
    // BAKER is both the last patient added and the last one read, so the current patient is
    // expected to be that record.
    Comms->GetCurrentPatient(current);
    EXPECT_EQ(std::memcmp(&current, &expected, sizeof p), 0);
}

TEST_F(RecordAccess, SearchWalksForwardAndBackInTheSortOrder) {
    AddThree();
    uint8_t record[SearchRecordSize] = {};
    // The start returns the number of matches, 3, and fills the record with the first patient in
    // name order.
    EXPECT_EQ(Comms->SearchStartPatients("", "", record), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "BAKER");
    // Each step returns the new position counting from 0: 1 for MORLAND, then 2 for MORRISON. The
    // step back below returns to 1.
    EXPECT_EQ(Comms->SearchNextPatients(record), 1);
    EXPECT_EQ(Comms->SearchNextPatients(record), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "MORRISON");
    EXPECT_EQ(Comms->SearchPrevPatients(record), 1);
    Comms->SetSortOrder(1);  // by ID
    std::vector<std::string> list;
    Comms->GetListOfMatchingPatients("", "", list);
    // In ID order A100 comes first, so MORRISON now heads the list that BAKER headed by name.
    EXPECT_EQ(list.front(), "MORRISON,A100");
}

TEST_F(RecordAccess, SortOrderOutsideItsRangeSendsZero) {
    // -1 and 3 fall outside 0..2 and are sent as 0. 1 and 2 reach the instrument unchanged.
    const struct {
        int Asked;
        uint8_t Sent;
    } cases[] = {{-1, 0}, {3, 0}, {2, 2}, {1, 1}};
    for (const auto& c : cases) {
        Veltra->Database.SortOrder = 7;  // not a value the firmware would keep: shows that a byte came
        Comms->SetSortOrder(c.Asked);
        EXPECT_EQ(Veltra->Database.SortOrder, c.Sent) << c.Asked;
    }
}

TEST_F(RecordAccess, AListOfOnePatientAsksForNoNext) {
    AddThree();
    std::vector<std::string> list;
    // Cleared after AddThree so that only this listing's commands are counted. With a single match
    // the listing ends after the first find and never asks for a next one.
    Veltra->MainPic.CommandsReceived.clear();
    Comms->GetListOfMatchingPatients("BAK", "", list);
    EXPECT_EQ(list, std::vector<std::string>{"BAKER,B300"});
    EXPECT_EQ(Received(CmdFindNextPatient), 0u);
}

TEST_F(RecordAccess, TestsAddedCarryTheirDataBlocks) {
    AddThree();
    const tPatientRecord eve = MakeSimPatient("MORRISON", "Eve", "A100");
    // Blocks of 700, 0 and 2048 bytes. The empty one checks that a zero length still stores a
    // test.
    const auto blobA = Blob(700, 1), blobB = Blob(0, 0), blobC = Blob(2048, 9);
    ASSERT_TRUE(
        Comms->AddTestData(eve, MakeTest("T0001", (9000u << 17) | 100), blobA.data(), int(blobA.size())));
    ASSERT_TRUE(Comms->AddTestData(eve, MakeTest("T0002", (9100u << 17) | 100), blobB.data(), 0));
    ASSERT_TRUE(
        Comms->AddTestData(eve, MakeTest("T0003", (9050u << 17) | 100), blobC.data(), int(blobC.size())));
    EXPECT_EQ(Comms->GetTotalNumberOfTests(), 3);

    std::vector<std::string> files;
    Comms->GetListOfMatchingTestData("MORRISON", "A100", files);
    // The listing comes back as T0001, T0002, T0003, which is not time order: T0003's stamp, 9050,
    // lies between the other two.
    EXPECT_EQ(files, (std::vector<std::string>{"T0001", "T0002", "T0003"}));
    tTestDataRecord first{};
    // 3 is the number of tests the patient has. Each next step returns 1 while it fills a record,
    // and 0 once the third test has been passed.
    EXPECT_EQ(Comms->SearchStartTestData("MORRISON", "A100", first), 3);
    EXPECT_STREQ(first.FileName, "T0001");
    EXPECT_EQ(Comms->SearchNextTestData(first), 1);
    EXPECT_EQ(Comms->SearchNextTestData(first), 1);
    EXPECT_EQ(Comms->SearchNextTestData(first), 0);

    tTestDataRecord t{};
    // The buffer starts filled with 0xEE and size at -1, so a read that writes neither cannot pass
    // by chance. 4096 bytes leaves room beyond the 2048-byte block.
    std::vector<uint8_t> buffer(4096, 0xEE);
    int size = -1;
    ASSERT_TRUE(Comms->GetTestData("MORRISON", "A100", "T0003", t, buffer.data(), int(buffer.size()), size));
    EXPECT_EQ(size, 2048);
    EXPECT_TRUE(std::equal(blobC.begin(), blobC.end(), buffer.begin()));
    EXPECT_EQ(int(t.OAELevel), 12);
    // T0002's stamp has the largest shifted part, 9100, so its date is the most recent. Only the
    // first ten characters of each text are compared.
    EXPECT_EQ(PCDateTimeText(Comms->GetMostRecentTestDate()).substr(0, 10),
              PCDateTimeText(PCDateTimeFromPicTimeStamp((9100u << 17) | 100)).substr(0, 10));
    Comms->GetListOfMatchingTestData("MORRISON", "", files);  // no ID: nothing asked
    EXPECT_TRUE(files.empty());
}

TEST_F(RecordAccess, ADataBlockLongerThanTheBufferIsRefused) {
    AddThree();
    const tPatientRecord una = MakeSimPatient("BAKER", "Una", "B300");
    const auto blob = Blob(300, 4);
    ASSERT_TRUE(Comms->AddTestData(una, MakeTest("T9", (9000u << 17) | 5), blob.data(), int(blob.size())));
    tTestDataRecord t{};
    std::vector<uint8_t> buffer(100);
    int size = -1;
    // A 300-byte block against a 100-byte buffer: the read fails, reports a size of 0 and marks
    // the link as not OK.
    EXPECT_FALSE(Comms->GetTestData("BAKER", "B300", "T9", t, buffer.data(), int(buffer.size()), size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(Comms->FIsVelCommsOK);
    EXPECT_TRUE(
        Logged("Error! Command = GetTestData, data block of 300 bytes does not fit the buffer of 100 bytes"));
}

// A block goes out in one write of at most the link's 32,768-byte buffer: a longer one is refused
// before its header could leave the instrument waiting for it.
TEST_F(RecordAccess, ADataBlockLongerThanTheLinksBufferIsRefusedBeforeAnythingIsSent) {
    AddThree();
    const tPatientRecord eve = MakeSimPatient("MORRISON", "Eve", "A100");
    const auto tooLong = Blob(32769, 3), longest = Blob(32768, 5);
    Bus.RecordWrites = true;
    const size_t commands = Veltra->MainPic.CommandsReceived.size();
    // One byte over the link's 32,768 is refused with no write on the bus and no command at the
    // PIC. Unlike the buffer case above, the link stays OK.
    EXPECT_FALSE(Comms->AddTestData(eve, MakeTest("T1", 9000u << 17), tooLong.data(), int(tooLong.size())));
    EXPECT_TRUE(Bus.Writes.empty());
    EXPECT_EQ(Veltra->MainPic.CommandsReceived.size(), commands);
    EXPECT_TRUE(Comms->FIsVelCommsOK);
    EXPECT_TRUE(Logged(
        "Error! Command = AddTestData, data block of 32769 bytes is longer than the link's buffer of 32768 bytes; nothing sent"));

    // Exactly 32,768 bytes is accepted and comes back whole into a 40,000-byte buffer.
    ASSERT_TRUE(Comms->AddTestData(eve, MakeTest("T2", 9001u << 17), longest.data(), int(longest.size())));
    tTestDataRecord t{};
    std::vector<uint8_t> buffer(40000);
    int size = -1;
    ASSERT_TRUE(Comms->GetTestData("MORRISON", "A100", "T2", t, buffer.data(), int(buffer.size()), size));
    ASSERT_EQ(size, 32768);
    EXPECT_TRUE(std::equal(longest.begin(), longest.end(), buffer.begin()));
}

TEST_F(RecordAccess, TheFirmwareRefusesATestForAPatientItDoesNotHold) {
    const tPatientRecord nobody = MakeSimPatient("NOBODY", "", "Z9");
    // The firmware holds no such patient and never acknowledges, so the link raises a timeout. A
    // null block of length 0 is accepted as an empty one.
    EXPECT_THROW((void)Comms->AddTestData(nobody, MakeTest("T1", 1 << 17), nullptr, 0),
                 EUSBCommsTimeoutException);
    EXPECT_EQ(Veltra->Database.TestCount(), 0);
}

TEST_F(RecordAccess, OlderDatabaseFirmwareTakesTheShortRecord) {
    Veltra->MainPic.State.Versions.DatabasePic = {3, 1, 0, 20};
    auto comms = NewComms();
    std::string v[8];
    comms->GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    tPatientRecord p = MakeSimPatient("OLDFORM", "Ann", "C1");
    // Risks is filled with 0x33 and the read-back target with 0x77. Risks[9] comes back as 0x33,
    // while Risks[10] and Risks[14] come back as 0 rather than 0x77, so GetPatient clears the
    // bytes the short form leaves out.
    std::memset(p.Risks, 0x33, sizeof p.Risks);
    p.flags = 0x42;
    p.DayOfLastTest = 0x1234;
    comms->AddPatient(p);
    tPatientRecord back{};
    std::memset(&back, 0x77, sizeof back);
    comms->GetPatient("OLDFORM", "C1", back);
    EXPECT_EQ(back.Risks[9], 0x33);
    EXPECT_EQ(back.Risks[10], 0);  // not carried by the short form
    EXPECT_EQ(back.Risks[14], 0);
    EXPECT_EQ(back.flags, 0x42);
    EXPECT_EQ(int(back.DayOfLastTest), 0x1234);
    // The short form against older firmware: the flag byte, then the first test without a count.
    tTestDataRecord t{};
    ASSERT_TRUE(comms->AddTestData(p, MakeTest("OLD1", 3 << 17), nullptr, 0));
    // 0 is returned here even though the patient has one test, yet the record is still filled with
    // that test.
    EXPECT_EQ(comms->SearchStartTestData("OLDFORM", "C1", t), 0);
    EXPECT_STREQ(t.FileName, "OLD1");
    std::vector<std::string> files;
    comms->GetListOfMatchingTestData("OLDFORM", "C1", files);
    EXPECT_EQ(files, std::vector<std::string>{"OLD1"});
}

TEST_F(RecordAccess, AShortRecordSentToNewerFirmwareIsNeverAcknowledged) {
    auto comms = NewComms();  // has not read the database PIC's version: takes the short form
    EXPECT_THROW(comms->AddPatient(MakeSimPatient("SHORT", "", "S1")), EUSBCommsTimeoutException);
    // Nothing is stored, because the short record is not taken as a patient.
    EXPECT_EQ(Veltra->Database.PatientCount(), 0);
}

TEST_F(RecordAccess, DeleteAllPatientsEmptiesTheDatabase) {
    AddThree();
    EXPECT_TRUE(Comms->DeleteAllPatients());
    EXPECT_EQ(Comms->GetTotalNumberOfPatients(), 0);
    // The list starts with one entry, so the empty result shows that the listing clears its
    // output.
    std::vector<std::string> list{"x"};
    Comms->GetListOfMatchingPatients("", "", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(RecordAccess, UnplugInTheMiddleOfAListingRaises) {
    AddThree();
    Veltra->UnplugAfterHostBytes = 1 + 32 + 1;  // the first request and the command byte of the next
    std::vector<std::string> list;
    EXPECT_THROW(Comms->GetListOfMatchingPatients("", "", list), EUSBCommsTimeoutException);
    // The first patient, read before the unplug, stays in the list when the exception is raised.
    EXPECT_EQ(list.size(), 1u);
}
