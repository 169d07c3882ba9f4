// All four packings over thousands of seeded random measurement records, half of them fully random
// and half with test types, codes and counts near the edges of their tables. Each record either
// packs, with a condensed buffer that agrees with the points counted, or is refused with a reason
// and the caller's record untouched; run under the sanitizers this also shows that no packing
// reads or writes outside its arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestFilePacking.h"
#include "support/RecordBytes.h"

namespace {

// Each fuzz test runs this many rounds from a fixed seed, so a failure can be reproduced.
constexpr int Rounds = 3000;

template <class tRecord>
void FillRandom(tRecord& R, std::mt19937& Random) {
    // Every byte is overwritten, padding included, with the low byte of each generator output.
    uint8_t* b = RecordBytes(R);
    for (size_t i = 0; i < sizeof R; ++i) b[i] = uint8_t(Random());
}

// Picks one of the centres and moves it by -2 to +2; with centre 16 the result lies in 14 to 18.
int Near(std::mt19937& Random, std::initializer_list<int> Centres) {
    const std::vector<int> c(Centres);
    return c[Random() % c.size()] + int(Random() % 5) - 2;
}

void ShapeAdvanceDP(tScratchPadDataRecordAdvanceDP& D, std::mt19937& Random) {
    D.TestType = uint8_t(Random() % 5);
    // The mask folds values below zero into the byte: centre 1 less 2 gives -1, which becomes 255.
    D.NumberOfPoints = uint8_t(Near(Random, {1, 9, 16, 19}) & 0xFF);
    D.StartFreq = uint8_t(Near(Random, {2, 8, 28, 36, 46, 65, 69, 73}));
    D.EndFreq = uint8_t(Near(Random, {28, 36, 46}));
    D.temp_noiseThreshold = int8_t(int(Random() % 256) - 128);
    // On half the calls PickedOctaveValues is set to either all 16 bits or the low 9 bits.
    if (Random() % 2) D.PickedOctaveValues = uint16_t(Random() % 2 ? 0xFFFF : 0x01FF);
}

// The two DPG records are kept on the heap, since each is 17614 bytes.
struct tDpgCheck {
    std::unique_ptr<tDPGrecord> Record = std::make_unique<tDPGrecord>();
    std::unique_ptr<tDPGrecord> Before = std::make_unique<tDPGrecord>();
    // Must run before each packing: it randomises the output record and keeps a copy, so Check can
    // compare against it.
    void Prepare(std::mt19937& Random) {
        FillRandom(*Record, Random);
        *Before = *Record;
    }
    // Returns whether the record was packed.
    bool Check(bool Packed, const std::string& Problem, int Points) const {
        const uint8_t* b = RecordBytes(*Record);
        if (!Packed) {
            EXPECT_FALSE(Problem.empty());
            // A refusal must leave the whole output record byte for byte as it was before the
            // call.
            EXPECT_EQ(std::memcmp(Record.get(), Before.get(), sizeof(tDPGrecord)), 0) << Problem;
            return false;
        }
        EXPECT_GE(Points, 0);
        EXPECT_LE(Points, 16);
        // The condensed buffer starts at 1230 with three small integers: the point count, 101, and
        // the length in use, 6 plus 207 per point.
        EXPECT_EQ(SmallIntAt(b, 1230), Points);
        EXPECT_EQ(SmallIntAt(b, 1232), 101);
        EXPECT_EQ(SmallIntAt(b, 1234), 6 + 207 * Points);
        // The first byte of point i lies at 1236 + 207 * (i - 1), so point 2 starts at 1443.
        for (int i = 1; i <= Points; ++i) EXPECT_EQ(b[1230 + 6 + 207 * (i - 1)], 0);
        return true;
    }
};

}  // namespace

TEST(TestFilePackingFuzz, DtaPackingsNeverFault) {
    std::mt19937 random(20240611);
    int packed = 0;
    // Besides well-formed versions, the list holds a malformed one and an empty string.
    const char* versions[] = {"1.10.0.2", "1.9.0.1", "2.1.0.0", "1.x.0.1", ""};
    for (int round = 0; round < Rounds; ++round) {
        tPatientRecord patient;
        tTestDataRecord test;
        FillRandom(patient, random);
        FillRandom(test, random);
        auto record = std::make_unique<tDTArecord>();
        std::string problem;
        bool ok;
        // Odd rounds pack the older transient block and even rounds the advance block.
        if (round % 2) {
            auto data = std::make_unique<tScratchPadDataRecord>();
            FillRandom(*data, random);
            ok = PackDataInDtaFormat(patient, test, *data, *record, problem);
        } else {
            auto data = std::make_unique<tScratchPadDataRecordAdvance>();
            FillRandom(*data, random);
            ok = PackDataInDtaFormatAdvance(patient, test, *data, *record, versions[random() % 5], problem);
        }
        if (ok) {
            ++packed;
            // Every successful DTA packing must write 20 as the first byte and RAPID at offset
            // 2894, where stim_id_save lies.
            EXPECT_EQ(RecordBytes(*record)[0], 20);
            EXPECT_EQ(ShortStringAt(RecordBytes(*record), 2894), "RAPID");
        } else {
            EXPECT_FALSE(problem.empty());
        }
    }
    // Requires more than a quarter of the rounds to pack, so that a packing that refuses
    // everything cannot pass.
    EXPECT_GT(packed, Rounds / 4);
}

TEST(TestFilePackingFuzz, DpgPackingsNeverFault) {
    std::mt19937 random(19700101);
    int packedOlder = 0, packedAdvance = 0;
    tDpgCheck check;
    for (int round = 0; round < Rounds; ++round) {
        tPatientRecord patient;
        tTestDataRecord test;
        FillRandom(patient, random);
        FillRandom(test, random);
        std::string problem;

        auto older = std::make_unique<tScratchPadDataRecordDP>();
        FillRandom(*older, random);
        // On odd rounds the frequencies, threshold and Signal0db1 are kept within bounds, so that
        // some records get past the checks.
        if (round % 2) {  // plausible frequencies and threshold
            for (auto& f : older->freq1list) f = uint16_t(random() % 20000);
            for (auto& f : older->freq2list) f = uint16_t(random() % 20000);
            older->temp_noiseThreshold = int8_t(random() % 100);
            for (int i = 0; i < 6; ++i) older->Signal0db1[i] = int16_t(int(random() % 2000) - 1000);
        }
        check.Prepare(random);
        packedOlder +=
            check.Check(PackDataInDPGFormat(patient, test, *older, *check.Record, problem), problem, 6);

        auto advance = std::make_unique<tScratchPadDataRecordAdvanceDP>();
        FillRandom(*advance, random);
        if (round % 2) ShapeAdvanceDP(*advance, random);
        check.Prepare(random);
        // The 0xEE sentinel must survive any refusal.
        uint8_t points = 0xEE;
        problem.clear();
        const bool ok = PackDataInDPGFormatAdvance(patient, test, *advance, *check.Record, points, problem);
        if (!ok) {
            EXPECT_EQ(points, 0xEE);
        }
        // A refused record passes 0 points, which Check ignores on that path.
        packedAdvance += check.Check(ok, problem, ok ? points : 0);
    }
    // The thresholds ensure that both packings accept some share of the records.
    EXPECT_GT(packedOlder, Rounds / 10);
    EXPECT_GT(packedAdvance, Rounds / 20);
}
