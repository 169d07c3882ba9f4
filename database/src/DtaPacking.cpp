// A stored transient test as the PC program's DTA record.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "PackingHelpers.h"
#include "PicDateConversions.h"
#include "TestFilePacking.h"
#include "VersionText.h"

using namespace packing;

namespace {

constexpr int WaveformSamplesWritten = 256;
constexpr int StimulusSamples = 102;
constexpr int StimulusSlots = 128;
constexpr double ThresholdScale = 0.02 * 65.104;

// What the two measurement forms hand the DTA record; the rest comes from the patient and test.
struct tTransientValues {
    const uint8_t* WaveformA;  // 256 samples
    const uint8_t* WaveformB;
    const uint8_t* Stimulus;  // 102 samples
    uint16_t AcceptedCount;
    uint16_t TotalCount;
    int8_t NoiseThreshold;
    uint8_t StimulusStability;
};

// Year digits as the PC program dates its files: the decade digit of years from 2000 becomes a
// letter, A for the 2000s to D from 2030 on.
std::string DateText(tTimeStamp Stamp) {
    const tDateStamp date = ConvertPCDateToPicBaseDate(ConvertPicBaseDateTimeToPCDateTime(Stamp));
    const int year = date.Century * 100 + date.Year;
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", date.Year, date.Month, date.Day);
    if (year >= 2030)
        text[0] = 'D';
    else if (year >= 2020)
        text[0] = 'C';
    else if (year >= 2010)
        text[0] = 'B';
    else if (year >= 2000)
        text[0] = 'A';
    return text;
}

bool PackTransientTest(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData,
                       const tTransientValues& Values, tDTArecord& DTArecord, std::string& Problem) {
    const double threshold = Round(NoiseThresholdAmplitude(Values.NoiseThreshold) * ThresholdScale);
    if (!FitsSmallInt(threshold)) {
        return Refuse(Problem, "noise threshold " + std::to_string(Values.NoiseThreshold) +
                                   " dB gives thresh_save " + std::to_string(int64_t(threshold)) +
                                   ", beyond a SmallInt");
    }

    auto record = std::make_unique<tDTArecord>();
    std::memset(record.get(), 0, sizeof(tDTArecord));
    tDTArecord& r = *record;

    std::string name = FieldText(ThisPatient.FamilyName);
    name.resize(20, ' ');
    name.replace(17, 3, "TRN");
    SetShortString(r.patient_name, name);

    const std::string id = FieldText(ThisPatient.IDNumber);
    std::string ear = (ThisTestData.flags & 1) ? "R    " : "L    ";
    if (id.size() > 10) ear[3] = id[10];
    if (id.size() > 11) ear[4] = id[11];
    SetShortString(r.ear_string, ear);
    SetShortString(r.datetest, DateText(ThisTestData.DateAndTimeOfTest));

    for (int i = 0; i < WaveformSamplesWritten; ++i) {
        r.resp1_save[i] = SampleAt(Values.WaveformA, i);
        r.resp2_save[i] = SampleAt(Values.WaveformB, i);
    }
    for (int i = 0; i < StimulusSlots; ++i)
        r.stim_save[i] = SampleAt(Values.Stimulus, i < StimulusSamples ? i : StimulusSamples - 1);

    r.lo_save = int16_t(Values.AcceptedCount);
    r.hi_save = int16_t(uint16_t(Values.TotalCount - Values.AcceptedCount));
    r.thresh_save = int16_t(threshold);
    r.stab_save = int16_t(Values.StimulusStability * 100);
    r.lohi_save = int16_t(0x5500 | ThisTestData.Results);
    r.mux_save = 12;
    r.attenA_save = 21;
    r.version = 5;
    r.min_save = int16_t(ThisTestData.TestDuration / 60);
    r.sec_save = int16_t(ThisTestData.TestDuration - r.min_save * 60);
    SetShortString(r.stim_id_save, "RAPID");
    r.new_dta = 0xFF;
    r.resp_to_quicklcut_save = 0xFF;
    r.wstart_save = 3000;
    r.wend_save = 12400;
    r.window_sharpness_save = 2000;
    r.ats_save.attenA = 34;
    r.ats_save.attenB = 63;
    r.ats_save.refattenA = 34;
    r.ats_save.refattenB = 63;
    r.ats_save.pre_go_attenA1 = 63;
    r.ats_save.pre_go_attenB1 = 63;
    r.ats_save.pre_go_attenA2 = 63;
    r.ats_save.pre_go_attenB2 = 63;
    r.compressed_waveform_key = 0xFD;
    r.new_free_byte = 0x50;
    r.why_auto_stopped_key = uint8_t(ThisTestData.StopReason + 0x80);
    r.why_auto_stopped_save = ThisTestData.StopReason;
    r.taketype_num_save = 110;
    std::memset(r.history_save, 0x5A, sizeof r.history_save);
    r.extra_history_save9 = 0x24;
    r.extra_history_save10 = 0x24;
    r.clockus_save = 50;
    r.mode_2k_save = 7;
    r.data_len_save = 256;
    r.version_mod_compilation_save = 0x61;
    r.station_id_save = 9;
    SetShortString(r.licensee_save, "USR");
    SetShortString(r.probe_id_save, "000000");
    r.casenote_extension1 = id.size() > 8 ? id[8] : 0;
    r.casenote_extension2 = id.size() > 9 ? id[9] : 0;
    SetShortString(r.casenote_save, id.substr(0, 8));
    r.probsoft = 0x27;
    r.version_mod_number = 0x45;

    DTArecord = r;
    return true;
}

// Field N of the version as a decimal number; false when it is none.
bool VersionNumber(const std::string& Version, int N, int& Value, std::string& Problem) {
    const auto field = VersionField(Version, N);
    if (!field) {
        return Refuse(Problem, "firmware version \"" + Version + "\": '" + ExtractField(Version, N, '.') +
                                   "' is not a valid integer value");
    }
    Value = *field;
    return true;
}

// Firmware from 1.10.x.2 on, and every 1.11 and later, stores the waveforms at their named places.
bool StoresWaveformsAtNamedPlaces(const std::string& firmwareVer, bool& Named, std::string& Problem) {
    int major, minor, release;
    if (!VersionNumber(firmwareVer, 1, major, Problem) || !VersionNumber(firmwareVer, 2, minor, Problem) ||
        !VersionNumber(firmwareVer, 4, release, Problem))
        return false;
    Named = major == 1 && ((minor == 10 && release >= 2) || minor >= 11);
    return true;
}

}  // namespace

bool PackDataInDtaFormat(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData,
                         const tScratchPadDataRecord& data, tDTArecord& DTArecord, std::string& Problem) {
    const tTransientValues values{data.waveform_A,   data.waveform_B, data.stimulus_waveforms,
                                  data.acceptedseqs, data.totalseqs,  data.temp_noiseThreshold,
                                  data.stimstability};
    return PackTransientTest(ThisPatient, ThisTestData, values, DTArecord, Problem);
}

bool PackDataInDtaFormatAdvance(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData,
                                const tScratchPadDataRecordAdvance& data, tDTArecord& DTArecord,
                                const std::string& firmwareVer, std::string& Problem) {
    bool named = false;
    if (!StoresWaveformsAtNamedPlaces(firmwareVer, named, Problem)) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&data);
    const tTransientValues values{named ? data.waveform_A : bytes + OlderFirmwareWaveformAOffset,
                                  named ? data.waveform_B : bytes + OlderFirmwareWaveformBOffset,
                                  data.StimWaveform,
                                  uint16_t(data.acceptedstims[0]),
                                  uint16_t(data.totalstims[0]),
                                  data.temp_noiseThreshold,
                                  data.stimstability};
    return PackTransientTest(ThisPatient, ThisTestData, values, DTArecord, Problem);
}
