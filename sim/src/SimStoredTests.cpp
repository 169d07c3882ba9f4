// Four stored tests, one per measurement record, with values the test-file packings accept: a
// first DP frequency that is not zero, test types and frequency codes inside their tables, levels
// that fit their fields. Samples follow a fixed integer pattern so every start stores the same bytes.
#include "SimStoredTests.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "MeasurementRecords.h"

namespace {

// 2 March 2024, 10:15:00 and 10:20:00 as the instrument's time stamps: days since 1 January 2000
// in bits 17 to 31, seconds since midnight below.
constexpr tTimeStamp MorningStamp = (8827u << 17) | 36900u;
constexpr tTimeStamp LaterStamp = (8827u << 17) | 37200u;

struct tStoredTestRow {
    const char* FamilyName;
    const char* ID;
    const char* FileName;
    const char* FileExt;
    bool RightEar;
    tTimeStamp When;
    int16_t Duration;
};
constexpr tStoredTestRow Rows[] = {
    {"ABERNATHY", "K3021", "00000001", "TEO", false, MorningStamp, 42},
    {"ABERNATHY", "K3021", "00000002", "TEO", true, LaterStamp, 37},
    {"BRODEUR", "K3022", "00000003", "DPO", false, MorningStamp, 55},
    {"BRODEUR", "K3022", "00000004", "DPO", true, LaterStamp, 61},
};

void PutSample(uint8_t* Samples, int Index, int Value) {
    Samples[2 * Index] = uint8_t(Value);
    Samples[2 * Index + 1] = uint8_t(Value >> 8);
}

// A decaying ripple of SmallInt samples, the shape a recorded response has.
void FillWaveform(uint8_t* Samples, int Count, int Phase) {
    for (int i = 0; i < Count; ++i) {
        const int ripple = ((i * 37 + Phase) % 200) - 100;
        PutSample(Samples, i, ripple * (Count - i) / Count * 20);
    }
}

template <class tRecord>
std::vector<uint8_t> BlobOf(const tRecord& Record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&Record);
    return {p, p + sizeof Record};
}

template <class tRecord>
std::unique_ptr<tRecord> ZeroRecord() {
    auto record = std::make_unique<tRecord>();
    std::memset(record.get(), 0, sizeof(tRecord));
    return record;
}

std::vector<uint8_t> TransientOlder() {
    auto d = ZeroRecord<tScratchPadDataRecord>();
    FillWaveform(d->waveform_A, 256, 0);
    FillWaveform(d->waveform_B, 256, 11);
    FillWaveform(d->stimulus_waveforms, 102, 50);
    d->stimstability = 92;
    d->acceptedseqs = 240;
    d->totalseqs = 260;
    d->temp_noiseThreshold = 45;
    return BlobOf(*d);
}

std::vector<uint8_t> TransientNewer() {
    auto d = ZeroRecord<tScratchPadDataRecordAdvance>();
    FillWaveform(d->waveform_A, 256, 3);
    FillWaveform(d->waveform_B, 256, 17);
    FillWaveform(d->StimWaveform, 102, 60);
    d->stimstability = 88;
    d->temp_noiseThreshold = 40;
    for (int i = 0; i < 16; ++i) {
        d->acceptedstims[i] = int16_t(100 + i);
        d->totalstims[i] = int16_t(120 + i);
    }
    return BlobOf(*d);
}

// Six points from 1 kHz up, F2 at 1.22 times F1.
std::vector<uint8_t> DPOlder() {
    auto d = ZeroRecord<tScratchPadDataRecordDP>();
    FillWaveform(d->waveform_A, 256, 5);
    FillWaveform(d->waveform_B, 256, 23);
    d->ConfigA_targetstimoklevel = 65;
    d->ConfigA_stimL2 = 55;
    d->temp_noiseThreshold = 0;
    const uint16_t f1[7] = {1000, 1500, 2000, 3000, 4000, 5000, 6000};
    for (int i = 0; i < 7; ++i) {
        d->freq1list[i] = f1[i];
        d->freq2list[i] = uint16_t(f1[i] * 122 / 100);
    }
    for (int i = 0; i < 6; ++i) {
        d->level1list[i] = 65;
        d->level2list[i] = 55;
        d->snrinbands0db1[i] = int16_t(80 + 15 * i);
        d->Signal0db1[i] = int16_t(60 - 5 * i);
        d->Noise0db1[i] = int16_t(-40 - 10 * i);
        d->L1[i] = uint16_t(648 + i);
        d->L2[i] = uint16_t(551 + i);
        d->acceptedstims[i] = int16_t(150 + i);
        d->totalstims[i] = int16_t(160 + i);
    }
    return BlobOf(*d);
}

// Octave points picked by mask: test type 1, start code 8, the first five points.
std::vector<uint8_t> DPNewer() {
    auto d = ZeroRecord<tScratchPadDataRecordAdvanceDP>();
    d->TargetStimOkLevel = 65;
    d->StimL2 = 55;
    d->TestType = 1;
    d->NumberOfPoints = 5;
    d->PickedOctaveValues = 0x001F;
    d->StartFreq = 8;
    d->temp_noiseThreshold = 0;
    for (int i = 0; i < 16; ++i) {
        d->snrinbands0db1[i] = int16_t(90 + 10 * i);
        d->corrinbands0db1[i] = int16_t(55 - 3 * i);
        d->diffinbands0db1[i] = int16_t(-45 - 4 * i);
        d->L1[i] = uint16_t(0x8000 | (650 + i));
        d->L2[i] = uint16_t(548 + i);
        d->acceptedstims[i] = 200;
        d->totalstims[i] = 215;
    }
    for (int i = 0; i < 96; ++i) {
        d->Stim_SpectrumLS1[i] = int16_t(900 + 3 * i);
        d->Stim_SpectrumLS2[i] = int16_t(-900 - 3 * i);
    }
    FillWaveform(d->StimWaveformLS1, 102, 7);
    FillWaveform(d->StimWaveformLS2, 102, 29);
    return BlobOf(*d);
}

}  // namespace

void AddSimStoredTests(tSimDatabase& Database) {
    const std::vector<uint8_t> blobs[] = {TransientOlder(), TransientNewer(), DPOlder(), DPNewer()};
    for (size_t i = 0; i < std::size(Rows); ++i) {
        const tStoredTestRow& row = Rows[i];
        tSimDatabase::tSimTest test;
        std::memset(&test.Record, 0, sizeof test.Record);
        PutSimText(test.Record.FileName, sizeof test.Record.FileName, row.FileName);
        PutSimText(test.Record.FileExt, sizeof test.Record.FileExt, row.FileExt);
        PutSimText(test.Record.UserID, sizeof test.Record.UserID, "SVC");
        PutSimText(test.Record.ProbeID, sizeof test.Record.ProbeID, "PRB-0417");
        test.Record.flags = row.RightEar ? 1 : 0;
        test.Record.DateAndTimeOfTest = row.When;
        test.Record.TestDuration = row.Duration;
        test.Record.OAELevel = 12;
        test.Record.NoiseLevel = -3;
        test.Blob = blobs[i];
        Database.AddStoredTest(row.FamilyName, row.ID, test);
    }
}
