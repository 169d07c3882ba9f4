// A stored test's data block to the bytes of a test file and the file itself: the block's length
// picks the measurement form, a block of the wrong kind or length is a clear failure, and the
// file holds exactly the packed record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFileExport.h"
#include "TestFilePacking.h"
#include "support/RecordBytes.h"
#include "support/TempDir.h"

// gtest shows the form by its name in a failed comparison, instead of the enum's raw bytes.
static void PrintTo(tMeasurementForm Form, std::ostream* Out) {
    *Out << MeasurementFormKey(Form);
}

// The four lengths are the sizes of the four measurement records: 1498 for tScratchPadDataRecord,
// 1996 for tScratchPadDataRecordAdvance, 1786 for tScratchPadDataRecordDP and 2008 for
// tScratchPadDataRecordAdvanceDP.
TEST(TestFileExport, BlockLengthNamesTheMeasurementForm) {
    EXPECT_EQ(MeasurementFormOfBlock(1498), tMeasurementForm::Transient);
    EXPECT_EQ(MeasurementFormOfBlock(1996), tMeasurementForm::TransientAdvance);
    EXPECT_EQ(MeasurementFormOfBlock(1786), tMeasurementForm::DP);
    EXPECT_EQ(MeasurementFormOfBlock(2008), tMeasurementForm::DPAdvance);
    // Lengths one byte either side of a real size, such as 1497 and 1499, also give Unknown, so
    // the form is found only on an exact length match.
    for (size_t n : {size_t(0), size_t(1497), size_t(1499), size_t(2007), size_t(65535)})
        EXPECT_EQ(MeasurementFormOfBlock(n), tMeasurementForm::Unknown) << n;
}

// PackStoredTest chooses the packing from the block length: this 2008-byte block is packed as the
// advance DP form into a 17614-byte DPG file, the size of tDPGrecord.
TEST(TestFileExport, PacksTheBlockAsTheRecordOfItsLength) {
    tPatientRecord patient{};
    PutText(patient.FamilyName, "SMITH");
    tTestDataRecord test{};
    test.TestDuration = 30;

    tScratchPadDataRecordAdvanceDP dp{};
    dp.TestType = 1;
    dp.PickedOctaveValues = 0x0005;
    dp.StartFreq = 1;
    std::vector<uint8_t> block(RecordBytes(dp), RecordBytes(dp) + sizeof dp);
    std::vector<uint8_t> file;
    uint8_t points = 0;
    std::string problem;
    ASSERT_TRUE(PackStoredTest(tTestFileKind::Dpg, patient, test, block.data(), block.size(), "", file,
                               points, problem))
        << problem;
    EXPECT_EQ(file.size(), 17614u);
    // PickedOctaveValues 0x0005 has two bits set, and two points are expected.
    EXPECT_EQ(points, 2);

    // Packing the same record directly with PackDataInDPGFormatAdvance must give the very same
    // bytes, so for this length PackStoredTest only dispatches.
    tDPGrecord direct{};
    uint8_t directPoints = 0;
    ASSERT_TRUE(PackDataInDPGFormatAdvance(patient, test, dp, direct, directPoints, problem));
    EXPECT_EQ(file, std::vector<uint8_t>(RecordBytes(direct), RecordBytes(direct) + sizeof direct));

    // A zeroed 1996-byte block with a version string takes the DTA route; the file is then 3072
    // bytes, the size of tDTArecord, and no points are counted.
    tScratchPadDataRecordAdvance oae{};
    block.assign(RecordBytes(oae), RecordBytes(oae) + sizeof oae);
    ASSERT_TRUE(PackStoredTest(tTestFileKind::Dta, patient, test, block.data(), block.size(), "1.10.0.2",
                               file, points, problem))
        << problem;
    EXPECT_EQ(file.size(), 3072u);
    EXPECT_EQ(points, 0);
    // The 20-character short string at offset 0 holds the family name, padding, and then TRN.
    EXPECT_EQ(ShortStringAt(file.data(), 0), "SMITH            TRN");
}

// Lengths that fit no record name the byte count in the message, while a length that fits the
// other kind names that measurement instead.
TEST(TestFileExport, RefusesABlockThatFitsNoRecordOrTheOtherKind) {
    struct Row {
        tTestFileKind Kind;
        size_t Length;
        const char* Expect;
    };
    const Row Rows[] = {
        {tTestFileKind::Dta, 1500, "1500 bytes"},
        {tTestFileKind::Dpg, 0, "0 bytes"},
        {tTestFileKind::Dta, 1786, "a DP measurement"},
        {tTestFileKind::Dta, 2008, "a DP measurement"},
        {tTestFileKind::Dpg, 1498, "a transient measurement"},
        {tTestFileKind::Dpg, 1996, "a transient measurement"},
    };
    for (const Row& R : Rows) {
        // The buffer is one byte longer than Length, so even the zero-length row has a valid
        // pointer to pass.
        const std::vector<uint8_t> block(R.Length + 1, 0);
        // The file and the points are filled with sentinels so the test can show that a refusal
        // leaves both untouched.
        std::vector<uint8_t> file = {1, 2, 3};
        uint8_t points = 99;
        std::string problem;
        tPatientRecord patient{};
        tTestDataRecord test{};
        EXPECT_FALSE(
            PackStoredTest(R.Kind, patient, test, block.data(), R.Length, "1.10.0.2", file, points, problem));
        EXPECT_NE(problem.find(R.Expect), std::string::npos) << problem;
        EXPECT_EQ(file, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(points, 99);
    }
}

// 0x5A is ASCII Z, so every one of the 3072 bytes read back as Z shows that the file holds the
// record and nothing else.
TEST(TestFileExport, WritesTheRecordAsTheWholeFile) {
    tTempDir dir;
    tDTArecord record{};
    std::memset(&record, 0x5A, sizeof record);
    std::string problem;
    const std::string path = dir / "TEST.DTA";
    ASSERT_TRUE(WriteRecordToFile(path, record, problem)) << problem;
    EXPECT_EQ(ReadFileText(path), std::string(3072, 'Z'));

    // Writing again replaces the file rather than adding to it.
    std::memset(&record, 0x41, sizeof record);
    ASSERT_TRUE(WriteRecordToFile(path, record, problem));
    EXPECT_EQ(ReadFileText(path), std::string(3072, 'A'));
}

// A path inside a missing folder must fail, with that folder named in the message.
TEST(TestFileExport, WriteFailureIsReported) {
    tTempDir dir;
    tDTArecord record{};
    std::string problem;
    EXPECT_FALSE(WriteRecordToFile(dir / "no-such-folder/TEST.DTA", record, problem));
    EXPECT_NE(problem.find("no-such-folder"), std::string::npos) << problem;
    // A folder where the file should go.
    std::filesystem::create_directory(dir.Path / "TEST.DPG");
    // A directory in place of the file must also fail; here the test checks only that some reason
    // is given.
    problem.clear();
    EXPECT_FALSE(WriteRecordToFile(dir / "TEST.DPG", record, problem));
    EXPECT_FALSE(problem.empty());
}
