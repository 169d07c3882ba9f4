// The instrument's record layouts against the sizes and offsets it uses on the link and in its
// memories, written out as numbers here so that a changed field shows up.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "DatabaseRecords.h"

// The odd sizes 139 and 51 can only hold if the records carry no alignment padding, so a change in
// packing fails here as well as a changed field.
TEST(DatabaseRecords, SizesMatchTheInstrument) {
    EXPECT_EQ(sizeof(tFlashAddress), 4u);
    EXPECT_EQ(sizeof(tDateStamp), 4u);
    EXPECT_EQ(sizeof(tTimeStamp), 4u);
    EXPECT_EQ(sizeof(tPatientRecord), 139u);
    EXPECT_EQ(sizeof(tTestDataRecord), 51u);
    EXPECT_EQ(sizeof(tPatientSearchRecord), 32u);
    // 528 is one flash page; MemoryGeometry counts the flash image in these pages.
    EXPECT_EQ(sizeof(tflashpagebuf), 528u);
    EXPECT_EQ(sizeof(tIDIndexEntry), 16u);
    EXPECT_EQ(sizeof(tNameIndexEntry), 24u);
}

TEST(DatabaseRecords, PatientRecordOffsets) {
    // Each row carries the compiler's offset, the instrument's offset and the field's name for the
    // failure message.
    struct Row {
        size_t Actual, Expected;
        const char* Field;
    };
    const Row Rows[] = {
        {offsetof(tPatientRecord, FamilyName), 0, "FamilyName"},
        {offsetof(tPatientRecord, ForeName), 20, "ForeName"},
        {offsetof(tPatientRecord, MiddleName), 40, "MiddleName"},
        {offsetof(tPatientRecord, IDNumber), 60, "IDNumber"},
        {offsetof(tPatientRecord, DateOfBirth), 72, "DateOfBirth"},
        {offsetof(tPatientRecord, Status), 76, "Status"},
        {offsetof(tPatientRecord, Notes), 77, "Notes"},
        {offsetof(tPatientRecord, MothersName), 92, "MothersName"},
        {offsetof(tPatientRecord, LeftTestResults), 112, "LeftTestResults"},
        {offsetof(tPatientRecord, RightTestResults), 113, "RightTestResults"},
        {offsetof(tPatientRecord, UserID), 114, "UserID"},
        {offsetof(tPatientRecord, Risks), 117, "Risks"},
        {offsetof(tPatientRecord, FirstTestDataPtr), 132, "FirstTestDataPtr"},
        {offsetof(tPatientRecord, flags), 136, "flags"},
        {offsetof(tPatientRecord, DayOfLastTest), 137, "DayOfLastTest"},
    };
    // Fields sit back to back. Status at 76 is followed directly by Notes at 77, and DayOfLastTest
    // at 137 is two bytes short of the 139-byte record.
    for (const Row& R : Rows) EXPECT_EQ(R.Actual, R.Expected) << R.Field;
}

TEST(DatabaseRecords, TestDataRecordOffsets) {
    struct Row {
        size_t Actual, Expected;
        const char* Field;
    };
    const Row Rows[] = {
        {offsetof(tTestDataRecord, FileName), 0, "FileName"},
        {offsetof(tTestDataRecord, flags), 8, "flags"},
        {offsetof(tTestDataRecord, Results), 9, "Results"},
        {offsetof(tTestDataRecord, FileExt), 10, "FileExt"},
        {offsetof(tTestDataRecord, DateAndTimeOfTest), 13, "DateAndTimeOfTest"},
        {offsetof(tTestDataRecord, UserID), 17, "UserID"},
        {offsetof(tTestDataRecord, ProbeID), 20, "ProbeID"},
        {offsetof(tTestDataRecord, StopReason), 32, "StopReason"},
        {offsetof(tTestDataRecord, TestDuration), 33, "TestDuration"},
        {offsetof(tTestDataRecord, OAELevel), 35, "OAELevel"},
        {offsetof(tTestDataRecord, NoiseLevel), 37, "NoiseLevel"},
        {offsetof(tTestDataRecord, NextTestDataPtr), 39, "NextTestDataPtr"},
        {offsetof(tTestDataRecord, PrevTestDataPtr), 43, "PrevTestDataPtr"},
        {offsetof(tTestDataRecord, BlobAddress), 47, "BlobAddress"},
    };
    // The three 4-byte addresses at 39, 43 and 47 end exactly at 51, the record's size.
    for (const Row& R : Rows) EXPECT_EQ(R.Actual, R.Expected) << R.Field;
}

TEST(DatabaseRecords, SearchAndIndexEntryOffsets) {
    // Offset at 2 means Page fills the first two bytes of a flash address. The 12-byte ID plus a
    // 4-byte address make 16, and the 20-byte name plus one make 24, matching the entry sizes.
    EXPECT_EQ(offsetof(tPatientSearchRecord, IDNumber), 20u);
    EXPECT_EQ(offsetof(tIDIndexEntry, Address), 12u);
    EXPECT_EQ(offsetof(tNameIndexEntry, Address), 20u);
    EXPECT_EQ(offsetof(tFlashAddress, Offset), 2u);
}

TEST(DatabaseRecords, WordsAreLowByteFirst) {
    // Bytes 12–15 are the address: 0xF3, 0x05 gives 0x05F3 = 1523, and 0x9B, 0x00 gives 155. The
    // expectations hold only on a host that also stores words low byte first.
    const unsigned char Bytes[16] = {'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF3, 0x05, 0x9B, 0x00};
    tIDIndexEntry Entry;
    // Makes the memcpy fill the entry exactly, with no byte left over or missing.
    static_assert(sizeof(Entry) == sizeof(Bytes));
    std::memcpy(&Entry, Bytes, sizeof(Bytes));
    EXPECT_EQ(Entry.Address.Page, 1523);
    EXPECT_EQ(Entry.Address.Offset, 155);
}

TEST(DatabaseRecords, MemoryGeometry) {
    // 8650752 is 16384 pages × 528 bytes.
    EXPECT_EQ(FlashImageSize, 8650752);
    EXPECT_EQ(FramImageSize, 65536);
    EXPECT_EQ(FramIDIndexEntryOffset(1), 0x4000);
    // Entries count from 1. Entry 1024 starts at 32752 and ends at 32768 = 0x8000, exactly where
    // the name table begins.
    EXPECT_EQ(FramIDIndexEntryOffset(1024), 0x4000 + 1023 * 16);
    EXPECT_EQ(FramNameIndexEntryOffset(1), 0x8000);
    EXPECT_EQ(FramNameIndexEntryOffset(1024), 0x8000 + 1023 * 24);
    // Both tables lie inside the FRAM image.
    EXPECT_LE(FramNameIndexEntryOffset(1024) + 24, 65536);
    // Three header words two bytes apart, at bytes 15–16, 17–18 and 19–20, which are the bytes the
    // repair tests fill before calling EepromHeaderPageNumber.
    EXPECT_EQ(EepromHeaderPageOffsets[0], 15);
    EXPECT_EQ(EepromHeaderPageOffsets[1], 17);
    EXPECT_EQ(EepromHeaderPageOffsets[2], 19);
}
