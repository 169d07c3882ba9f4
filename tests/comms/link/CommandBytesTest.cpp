// The bytes each of the instrument's other commands puts on channel B: the device queries and
// settings, record-level access to patients and tests, and the remaining database operations,
// each pinned against the command's written layout rather than against the simulated instrument,
// which decodes them the way the host encodes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>

#include "DatabaseRecords.h"
#include "SimStartingStates.h"
#include "support/SimFixture.h"

namespace {

using tBytes = std::vector<uint8_t>;

tBytes Cat(std::initializer_list<tBytes> Parts) {
    tBytes all;
    for (const auto& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

tBytes Fill(size_t Count, uint8_t Value) {
    return tBytes(Count, Value);
}

// A text field: the text's bytes, then zeros to the field's length.
tBytes Field(const std::string& Text, size_t Length) {
    tBytes b(Length, 0);
    std::copy(Text.begin(), Text.end(), b.begin());
    return b;
}

tBytes Slice(const tBytes& From, size_t At, size_t Count) {
    return tBytes(From.begin() + long(At), From.begin() + long(At + Count));
}

// A 139-byte patient record whose every byte shows its offset (0x80 + offset), with the family
// name "SMITH" at offset 0 and the ID "42" at offset 60, so that the instrument can find it.
tBytes PatientBytes() {
    tBytes b(139);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0x80 + i);
    const tBytes name = Field("SMITH", 20), id = Field("42", 12);
    std::copy(name.begin(), name.end(), b.begin());
    std::copy(id.begin(), id.end(), b.begin() + 60);
    return b;
}

// A 51-byte test record named "T1" (file name at offset 0, 8 bytes), its other bytes 0x20 + offset.
tBytes TestBytes() {
    tBytes b(51);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0x20 + i);
    const tBytes name = Field("T1", 8);
    std::copy(name.begin(), name.end(), b.begin());
    return b;
}

template <typename tRecord>
tRecord RecordOf(const tBytes& Bytes) {
    tRecord r;
    std::memcpy(&r, Bytes.data(), sizeof r);
    return r;
}

struct tBytesCase {
    const char* Operation;
    std::function<void(tTRNComms&)> Run;
    tBytes Expected;    // the whole stream; with Length set, the bytes it begins with
    size_t Length = 0;  // the whole stream's length, for the long transfers
    std::vector<std::pair<size_t, tBytes>> Later = {};  // further bytes at their offsets
};

class CommandBytes : public tSimulatedVeltraTest {
  protected:
    void SetUp() override {
        tSimulatedVeltraTest::SetUp();
        FindSimStartingState("healthy")->Apply(*Veltra);
        Bus.KeepCallNames = false;
        Bus.RecordWrites = true;
    }

    tBytes ChannelB() const {
        tBytes all;
        for (const auto& [channel, bytes] : Bus.Writes)
            if (channel == 1) all.insert(all.end(), bytes.begin(), bytes.end());
        return all;
    }

    // Runs each case in order on the one object, and compares what went out on channel B.
    void Check(const std::vector<tBytesCase>& Cases) {
        for (const auto& c : Cases) {
            Bus.Writes.clear();
            EXPECT_NO_THROW(c.Run(*Comms)) << c.Operation;
            EXPECT_TRUE(Comms->FIsVelCommsOK) << c.Operation;  // the instrument took it: the stream is whole
            const tBytes sent = ChannelB();
            if (c.Length == 0) {
                EXPECT_EQ(sent, c.Expected) << c.Operation;
                continue;
            }
            ASSERT_EQ(sent.size(), c.Length) << c.Operation;
            EXPECT_EQ(Slice(sent, 0, c.Expected.size()), c.Expected) << c.Operation;
            for (const auto& [at, bytes] : c.Later)
                EXPECT_EQ(Slice(sent, at, bytes.size()), bytes) << c.Operation << " at " << at;
        }
    }
};

TEST_F(CommandBytes, DeviceQueriesAndSettings) {
    static uint8_t data[5] = {1, 2, 3, 4, 5}, back[5];
    static uint8_t record[DataRecordSize];
    static uint8_t eeprom[MainPicEepromSize], internal[MainPicInternalEepromSize],
        internalBack[MainPicInternalEepromSize];
    static uint8_t written[MainPicEepromSize];
    std::memset(written, 0x5A, sizeof written);
    for (int i = 0; i < MainPicInternalEepromSize; ++i) internal[i] = uint8_t(255 - i);
    using tC = tTRNComms;
    Check({
        {"GetProbeID", [](tC& C) { (void)C.GetProbeID(); }, {0x01}},
        {"GetMainPicVersion", [](tC& C) { (void)C.GetMainPicVersion(); }, {0x03}},
        {"RunSelfTest", [](tC& C) { C.RunSelfTest(); }, {0x04}},
        // Address low byte first, then the count.
        {"StoreProbeData",
         [](tC& C) { C.StoreProbeData(data, 0x1234, 5); },
         {0x08, 0x34, 0x12, 0x05, 1, 2, 3, 4, 5}},
        {"GetProbeData", [](tC& C) { C.GetProbeData(back, 0x1234, 5); }, {0x07, 0x34, 0x12, 0x05}},
        {"StorePCBData",
         [](tC& C) { (void)C.StorePCBData(data, 0x0010, 5); },
         {0x0A, 0x10, 0x00, 0x05, 1, 2, 3, 4, 5}},
        {"GetPCBData", [](tC& C) { C.GetPCBData(back, 0x0010, 5); }, {0x09, 0x10, 0x00, 0x05}},
        {"SetGSN", [](tC& C) { (void)C.SetGSN("Q7X"); }, {0x0C, 'Q', '7', 'X'}},
        {"SetGSN of four characters", [](tC& C) { (void)C.SetGSN("Q7XY"); }, {}},
        // 2 January 2000, 12:00:00: one day (bit 17 up) and 43,200 seconds, 0x0002A8C0 low byte first.
        {"SetDate",
         [](tC& C) { C.SetDate(PCDateTimeFromCalendar(2000, 1, 2, 12, 0, 0)); },
         {0x0E, 0xC0, 0xA8, 0x02, 0x00}},
        {"GetDate", [](tC& C) { (void)C.GetDate(); }, {0x0D}},
        {"GetDatabaseStatus", [](tC& C) { (void)C.GetDatabaseStatus(); }, {0x11}},
        {"GetChargePercentage", [](tC& C) { (void)C.GetChargePercentage(); }, {0x12}},
        {"GetBatteryVolts", [](tC& C) { (void)C.GetBatteryVolts(); }, {0x13}},
        {"GetDatabaseVersion", [](tC& C) { (void)C.GetDatabaseVersion(); }, {0x17}},
        {"GetGraphicsVersion", [](tC& C) { (void)C.GetGraphicsVersion(); }, {0x18}},
        {"GetScreenerID", [](tC& C) { (void)C.GetScreenerID(); }, {0x1A}},
        {"GetODSversion", [](tC& C) { (void)C.GetODSversion(); }, {0x1B}},
        {"GetKeypadVersion", [](tC& C) { (void)C.GetKeypadVersion(); }, {0x1C}},
        {"GetDosePicVersion", [](tC& C) { (void)C.GetDosePicVersion(); }, {0x1D}},
        {"GetAllPCBIDs",
         [](tC& C) {
             tAllPCBRecord ids;
             C.GetAllPCBIDs(ids);
         },
         {0x1F}},
        {"GetCurrentDataRecord", [](tC& C) { (void)C.GetCurrentDataRecord(record); }, {0x41}},
        // The database date goes out as given, low byte first.
        {"SetDataBaseDate", [](tC& C) { C.SetDataBaseDate(0x11223344); }, {0x5F, 0x44, 0x33, 0x22, 0x11}},
        {"GetDataBaseDate", [](tC& C) { (void)C.GetDataBaseDate(); }, {0x5E}},
        {"DoRFIDcommand", [](tC& C) { (void)C.DoRFIDcommand("RD01"); }, {0x60, 0x04, 'R', 'D', '0', '1'}},
        {"IsDatabaseAlive", [](tC& C) { (void)C.IsDatabaseAlive(); }, {0x61}},
        {"WriteMainPicInternalEEPROM",
         [](tC& C) { C.WriteMainPicInternalEEPROM(internal); },
         {0x67, 0xFF, 0xFE, 0xFD},
         1025,
         {{1023, {0x01, 0x00}}}},
        {"ReadMainPicInternalEEPROM", [](tC& C) { C.ReadMainPicInternalEEPROM(internalBack); }, {0x66}},
        {"ResetKeypadPic", [](tC& C) { C.ResetKeypadPic(); }, {0x73}},
        {"GetBasicIODataRecord", [](tC& C) { C.GetBasicIODataRecord(record, 7); }, {0x8E, 0x07}},
        // 256 blocks: the code and the block's address, 64 × (block − 1), low byte first.
        {"ReadMainPicEEPROM",
         [](tC& C) { C.ReadMainPicEEPROM(eeprom); },
         {0x64, 0x00, 0x00, 0x64, 0x40, 0x00, 0x64, 0x80, 0x00, 0x64, 0xC0, 0x00, 0x64, 0x00, 0x01},
         768,
         {{765, {0x64, 0xC0, 0x3F}}}},
        // Each block written, then read back from the same address.
        {"WriteMainPicEEPROM",
         [](tC& C) { (void)C.WriteMainPicEEPROM(written); },
         Cat({{0x65, 0x00, 0x00}, Fill(64, 0x5A), {0x64, 0x00, 0x00}, {0x65, 0x40, 0x00}}),
         256 * 70,
         {{70 + 67, {0x64, 0x40, 0x00}},
          {255 * 70, Cat({{0x65, 0xC0, 0x3F}, Fill(64, 0x5A), {0x64, 0xC0, 0x3F}})}}},
        {"WriteBatteryPCBEeprom",
         [](tC& C) {
             (void)C.WriteBatteryPCBEeprom({9, 8, 7});
         },
         Cat({{0x65, 0x00, 0x00, 9, 8, 7}, Fill(61, 0x00), {0x64, 0x00, 0x00}})},
        {"GetPingMilliSeconds", [](tC& C) { (void)C.GetPingMilliSeconds(); }, {0x0B}},
        {"PingFullBufMilliSeconds", [](tC& C) { (void)C.PingFullBufMilliSeconds(); },
         Cat({{0x0B}, Fill(63, 0x04)})},
    });
}

TEST_F(CommandBytes, PatientAndTestRecords) {
    Veltra->Database.Format();
    std::string v[8];
    Comms->GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    ASSERT_GT(Comms->FDatabaseVersion & 0xFF, 20u);  // the firmware keeps the whole patient record
    const tBytes patient = PatientBytes(), test = TestBytes();
    const tBytes search = Cat({Field("SMITH", 20), Field("42", 12)});
    static uint8_t searchRecord[SearchRecordSize], found[SearchRecordSize];
    std::memcpy(searchRecord, search.data(), search.size());
    static tPatientRecord p;
    static tTestDataRecord t;
    static std::vector<uint8_t> blob(4096);
    using tC = tTRNComms;
    Check({
        {"AddPatient", [&](tC& C) { C.AddPatient(RecordOf<tPatientRecord>(patient)); },
         Cat({{0x59}, patient})},
        // The block's length, low byte first, then the block.
        {"AddTestData",
         [&](tC& C) {
             const uint8_t block[3] = {0xB1, 0xB2, 0xB3};
             (void)C.AddTestData(RecordOf<tPatientRecord>(patient), RecordOf<tTestDataRecord>(test), block,
                                 3);
         },
         Cat({{0x5A}, patient, test, {0x03, 0x00, 0xB1, 0xB2, 0xB3}})},
        {"DoesPatientExist", [](tC& C) { (void)C.DoesPatientExist(searchRecord); }, Cat({{0x5B}, search})},
        {"GetPatient", [](tC& C) { C.GetPatient("SMITH", "42", p); }, Cat({{0x42}, search})},
        {"GetCurrentPatient", [](tC& C) { C.GetCurrentPatient(p); }, {0x4B}},
        {"GetTestData",
         [](tC& C) {
             int size = 0;
             (void)C.GetTestData("SMITH", "42", "T1", t, blob.data(), int(blob.size()), size);
         },
         Cat({{0x43}, search, Field("T1", 8)})},
        {"GetCurrentTestData", [](tC& C) { C.GetCurrentTestData(t); }, {0x4C}},
        {"SearchStartPatients", [](tC& C) { (void)C.SearchStartPatients("SMI", "4", found); },
         Cat({{0x44}, Field("SMI", 20), Field("4", 12)})},
        {"SearchNextPatients", [](tC& C) { (void)C.SearchNextPatients(found); }, {0x45}},
        {"SearchPrevPatients", [](tC& C) { (void)C.SearchPrevPatients(found); }, {0x46}},
        {"SearchStartTestData", [](tC& C) { (void)C.SearchStartTestData("SMITH", "42", t); },
         Cat({{0x47}, search})},
        {"SearchNextTestData", [](tC& C) { (void)C.SearchNextTestData(t); }, {0x48}},
        {"SearchPrevTestData", [](tC& C) { (void)C.SearchPrevTestData(t); }, {0x49}},
        {"SetSortOrder(2)", [](tC& C) { C.SetSortOrder(2); }, {0x4D, 0x02}},
        {"SetSortOrder(3)", [](tC& C) { C.SetSortOrder(3); }, {0x4D, 0x00}},
        {"SetSortOrder(-1)", [](tC& C) { C.SetSortOrder(-1); }, {0x4D, 0x00}},
        {"GetMostRecentTestDate", [](tC& C) { (void)C.GetMostRecentTestDate(); }, {0x4E}},
        // One patient found: no request for the next.
        {"GetListOfMatchingPatients",
         [](tC& C) {
             std::vector<std::string> list;
             C.GetListOfMatchingPatients("SMITH", "", list);
         },
         Cat({{0x44}, Field("SMITH", 20), Field("", 12)})},
        // One test found, then the next answers that there is none.
        {"GetListOfMatchingTestData",
         [](tC& C) {
             std::vector<std::string> list;
             C.GetListOfMatchingTestData("SMITH", "42", list);
         },
         Cat({{0x47}, search, {0x48}})},
        {"GetListOfMatchingTestData without an ID",
         [](tC& C) {
             std::vector<std::string> list;
             C.GetListOfMatchingTestData("SMITH", "", list);
         },
         {}},
        {"DeleteAllPatients", [](tC& C) { (void)C.DeleteAllPatients(); }, {0x4A}},
    });
}

TEST_F(CommandBytes, PatientRecordsInTheOlderForm) {
    Veltra->Database.Format();
    Veltra->MainPic.State.Versions.DatabasePic = {3, 1, 0, 20};
    std::string v[8];
    Comms->GetAllVersions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    const tBytes patient = PatientBytes(), test = TestBytes();
    // Bytes 0 to 126 (up to the tenth byte of Risks), then FirstTestDataPtr, flags and DayOfLastTest
    // (offsets 132 to 138).
    const tBytes older = Cat({Slice(patient, 0, 127), Slice(patient, 132, 7)});
    ASSERT_EQ(older.size(), 134u);
    using tC = tTRNComms;
    Check({
        {"AddPatient", [&](tC& C) { C.AddPatient(RecordOf<tPatientRecord>(patient)); }, Cat({{0x59}, older})},
        {"AddTestData",
         [&](tC& C) {
             (void)C.AddTestData(RecordOf<tPatientRecord>(patient), RecordOf<tTestDataRecord>(test), nullptr,
                                 0);
         },
         Cat({{0x5A}, older, test, {0x00, 0x00}})},
    });
}

TEST_F(CommandBytes, OtherDatabaseOperations) {
    static uint8_t wear[WearLevelImageSize], fill[PageFillImageSize];
    for (int i = 0; i < 32; ++i) Veltra->Database.Eeprom[size_t(i)] = uint8_t(0x40 + i);
    // The database copy: block k of the file (graphics FRAM block 512 + k) filled with the byte k.
    std::string copy(512 * 1024, '\0');
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = char(i / 1024);
    const std::string copyFile = Dir.Write("copy.GRBMP", copy), copyBack = Dir / "back.GRBMP";
    const std::string images = Dir.Write("images.bin", std::string(3 * 1024, 'g'));
    const std::string manyImages = Dir.Write("many.bin", std::string(300 * 1024, 'h'));  // 300 blocks
    const std::string eepromFile = Dir / "eeprom.bin";
    // A DSP image of 720 bytes, byte k holding k's low byte: two whole blocks and a partial third.
    std::string dspText = "; Version 2.0.0.1\r\n";
    for (int k = 0; k < 720; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", k & 0xFF);
        dspText += hex;
        if (k % 24 == 23) dspText += "\r\n";
    }
    const std::string dspFile = Dir.Write("dsp.txt", dspText);
    tBytes dspTail;  // the third block: bytes 512 to 719 of the image, then padding
    for (int k = 512; k < 720; ++k) dspTail.push_back(uint8_t(k));
    dspTail.insert(dspTail.end(), 48, 0xFF);
    using tC = tTRNComms;
    Check({
        {"GetTotalNumberOfTests", [](tC& C) { (void)C.GetTotalNumberOfTests(); }, {0x3E}},
        {"GetFillPercentage", [](tC& C) { (void)C.GetFillPercentage(); }, {0x3C}},
        {"CheckAndRestoreDatabaseFRAM", [](tC& C) { (void)C.CheckAndRestoreDatabaseFRAM(); }, {0x68}},
        {"CheckFRAMDataIntegrity", [](tC& C) { (void)C.CheckFRAMDataIntegrity(); }, {0x58}},
        {"ReadWearLevels", [](tC& C) { C.ReadWearLevels(wear); }, {0x50}},
        {"GetPageFillLevels", [](tC& C) { C.GetPageFillLevels(fill); }, {0x57}},
        {"DownloadDatabaseEeprom1024",
         [&](tC& C) { (void)C.DownloadDatabaseEeprom1024(eepromFile); },
         {0x74}},
        // The code once, then the 32 blocks of 32 bytes back to back.
        {"UploadDatabaseEeprom1024",
         [&](tC& C) { (void)C.UploadDatabaseEeprom1024(eepromFile); },
         {0x75, 0x40, 0x41, 0x42},
         1025,
         {{32, {0x5F}}}},
        // The 32 bytes read, sent back with only byte 0 changed to 0xFF.
        {"ResetDatabaseEeprom",
         [](tC& C) { (void)C.ResetDatabaseEeprom(); },
         {0x53, 0x56, 0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
          0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55,
          0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F}},
        // Block number 512 + k (low byte first), direction 1, then the block.
        {"ReadWriteDBCopy_GraphicsFRAM, writing",
         [&](tC& C) { C.ReadWriteDBCopy_GraphicsFRAM(copyFile, true); },
         Cat({{0x63, 0x00, 0x02, 0x01}, Fill(1024, 0x00), {0x63, 0x01, 0x02, 0x01, 0x01}}),
         512 * 1028,
         {{511 * 1028, Cat({{0x63, 0xFF, 0x03, 0x01}, Fill(1024, 0xFF)})}}},
        // Block numbers 512 to 1,023, direction 0.
        {"ReadWriteDBCopy_GraphicsFRAM, reading",
         [&](tC& C) { C.ReadWriteDBCopy_GraphicsFRAM(copyBack, false); },
         {0x63, 0x00, 0x02, 0x00, 0x63, 0x01, 0x02, 0x00},
         512 * 4,
         {{511 * 4, {0x63, 0xFF, 0x03, 0x00}}}},
        // Blocks numbered from 1 in one byte.
        {"LoadGraphicsFRAM", [&](tC& C) { (void)C.LoadGraphicsFRAM(images); },
         Cat({{0x10, 0x01}, Fill(1024, 'g'), {0x10, 0x02}, Fill(1024, 'g'), {0x10, 0x03}, Fill(1024, 'g')})},
        // Past 255 the one-byte number wraps: blocks 256 to 300 go out as 0 to 44.
        {"LoadGraphicsFRAM of 300 blocks",
         [&](tC& C) { (void)C.LoadGraphicsFRAM(manyImages); },
         {0x10, 0x01, 'h'},
         300 * 1026,
         {{254 * 1026, {0x10, 0xFF, 'h'}}, {255 * 1026, {0x10, 0x00, 'h'}}, {299 * 1026, {0x10, 0x2C, 'h'}}}},
        // The chip id asked, the 512 old blocks read (number low byte first), the erase, the new blocks
        // with their numbers, and the return to normal mode.
        {"UploadDspFirmware",
         [&](tC& C) { (void)C.UploadDspFirmware(dspFile, false); },
         {0x34, 0x33, 0x00, 0x00, 0x33, 0x01, 0x00},
         1 + 512 * 3 + 1 + 3 * 259 + 1,
         {{1 + 511 * 3, {0x33, 0xFF, 0x01, 0x36, 0x32, 0x00, 0x00, 0x00, 0x01, 0x02}},
          {1 + 512 * 3 + 1 + 259, {0x32, 0x01, 0x00, 0x00, 0x01}},
          {1 + 512 * 3 + 1 + 2 * 259, Cat({{0x32, 0x02, 0x00}, dspTail, {0x35}})}}},
        {"NukeDB", [](tC& C) { C.NukeDB(); }, {0x3F}},
    });
}

}  // namespace
