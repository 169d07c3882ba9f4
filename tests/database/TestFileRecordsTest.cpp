// The test-file records and the measurement records they are packed from, against the sizes and
// offsets of the PC program's files and the instrument's data blocks, written out as numbers.
#include <gtest/gtest.h>

#include <cstddef>

#include "DpgRecord.h"
#include "DtaRecord.h"
#include "MeasurementRecords.h"

namespace {

// One offset check: what offsetof returns, the number the file format needs, and the label printed
// when they differ.
struct tOffsetRow {
    size_t Actual, Expected;
    const char* Field;
};

// Each row is checked with the non-fatal EXPECT_EQ, so one run lists every field that has moved,
// not only the first.
void ExpectOffsets(std::initializer_list<tOffsetRow> Rows) {
    for (const tOffsetRow& R : Rows) EXPECT_EQ(R.Actual, R.Expected) << R.Field;
}

// Makes a row from offsetof, the expected number, and a label built by stringizing both names, so
// AT(tDTArecord, version, 2889) fails as "tDTArecord.version"; any padding the compiler adds
// shifts offsetof and fails the row.
#define AT(Type, Field, Offset)                         \
    tOffsetRow {                                        \
        offsetof(Type, Field), Offset, #Type "." #Field \
    }

}  // namespace

// The files are written as whole records, so these sizes are file lengths; the export tests expect
// 3072 bytes for DTA and 17614 for DPG.
TEST(TestFileRecords, SizesMatchTheFiles) {
    EXPECT_EQ(sizeof(tSixByteReal), 6u);
    // Twenty characters take 21 bytes, one more than the text.
    EXPECT_EQ(sizeof(tShortString<20>), 21u);
    // 36 is also the gap from ats_save at 2908 to already_windowed at 2944 in tDTArecord.
    EXPECT_EQ(sizeof(tAttenuator), 36u);
    EXPECT_EQ(sizeof(tDTArecord), 3072u);
    EXPECT_EQ(sizeof(tSystemRecord), 128u);
    EXPECT_EQ(sizeof(tParameterRecord), 128u);
    // 86 is also the gap from Numerical at 1 to BandValues at 87 in tDPGPointRecord.
    EXPECT_EQ(sizeof(tDPnumericalRecord), 86u);
    EXPECT_EQ(sizeof(tSpeedvarsRecord), 17u);
    EXPECT_EQ(sizeof(tGrowthPointsRec), 72u);
    EXPECT_EQ(sizeof(tScreenRecord), 64u);
    EXPECT_EQ(sizeof(tDPGPointRecord), 207u);
    // 17614 - 1230 leaves 16384 bytes from CondensedDataBuffer on; sixteen points use 6 + 207 * 16
    // = 3318 of them.
    EXPECT_EQ(sizeof(tDPGrecord), 17614u);
}

// These are the block lengths that MeasurementFormOfBlock maps to the four measurement forms.
TEST(TestFileRecords, SizesMatchTheMeasurementBlocks) {
    EXPECT_EQ(sizeof(tScratchPadDataRecord), 1498u);
    EXPECT_EQ(sizeof(tScratchPadDataRecordAdvance), 1996u);
    EXPECT_EQ(sizeof(tScratchPadDataRecordDP), 1786u);
    EXPECT_EQ(sizeof(tScratchPadDataRecordAdvanceDP), 2008u);
    // With FourAfterDecimal at 2, it takes the last 2 of the 4 bytes.
    EXPECT_EQ(sizeof(tSid), 4u);
}

TEST(TestFileRecords, DtaRecordOffsets) {
    // The response buffers resp1_save and resp2_save take 1024 bytes each (34, 1058, 2082), and
    // stim_save, fft_save and noise_save 256 each (2082, 2338, 2594, 2850). version_mod_number at
    // 3071 is the last of 3072 bytes. In tAttenuator, a3 at 34 leaves 2 bytes of its 36.
    ExpectOffsets({
        AT(tDTArecord, patient_name, 0),
        AT(tDTArecord, ear_string, 21),
        AT(tDTArecord, datetest, 27),
        AT(tDTArecord, resp1_save, 34),
        AT(tDTArecord, resp2_save, 1058),
        AT(tDTArecord, stim_save, 2082),
        AT(tDTArecord, fft_save, 2338),
        AT(tDTArecord, noise_save, 2594),
        AT(tDTArecord, lo_save, 2850),
        AT(tDTArecord, hi_save, 2852),
        AT(tDTArecord, thresh_save, 2854),
        AT(tDTArecord, ee_save, 2856),
        AT(tDTArecord, co_save, 2862),
        AT(tDTArecord, contam_save, 2864),
        AT(tDTArecord, se_save, 2870),
        AT(tDTArecord, stab_save, 2876),
        AT(tDTArecord, ne_save, 2878),
        AT(tDTArecord, lohi_save, 2884),
        AT(tDTArecord, mux_save, 2886),
        AT(tDTArecord, attenA_save, 2887),
        AT(tDTArecord, version, 2889),
        AT(tDTArecord, min_save, 2890),
        AT(tDTArecord, sec_save, 2892),
        AT(tDTArecord, stim_id_save, 2894),
        AT(tDTArecord, new_dta, 2900),
        AT(tDTArecord, resp_to_quicklcut_save, 2901),
        AT(tDTArecord, wstart_save, 2902),
        AT(tDTArecord, wend_save, 2904),
        AT(tDTArecord, window_sharpness_save, 2906),
        AT(tDTArecord, ats_save, 2908),
        AT(tDTArecord, already_windowed, 2944),
        AT(tDTArecord, stim_id2_save, 2946),
        AT(tDTArecord, erodeable_byte, 2952),
        AT(tDTArecord, embedded_stim_save_key, 2955),
        AT(tDTArecord, compressed_waveform_key, 2956),
        AT(tDTArecord, new_free_byte, 2957),
        AT(tDTArecord, why_auto_stopped_key, 2958),
        AT(tDTArecord, why_auto_stopped_save, 2959),
        AT(tDTArecord, taketype_num_save, 2960),
        AT(tDTArecord, showtype_save, 2962),
        AT(tDTArecord, history_save, 2964),
        AT(tDTArecord, fft_1kpower_save, 3002),
        AT(tDTArecord, extra_history_save9, 3026),
        AT(tDTArecord, extra_history_save10, 3027),
        AT(tDTArecord, disp_scale_save, 3028),
        AT(tDTArecord, clockus_save, 3030),
        AT(tDTArecord, mode_2k_save, 3032),
        AT(tDTArecord, data_len_save, 3034),
        AT(tDTArecord, se_shift_save, 3036),
        AT(tDTArecord, version_mod_compilation_save, 3038),
        AT(tDTArecord, free_byte, 3039),
        AT(tDTArecord, two_save, 3040),
        AT(tDTArecord, station_id_save, 3042),
        AT(tDTArecord, licensee_save, 3043),
        AT(tDTArecord, probe_id_save, 3052),
        AT(tDTArecord, casenote_extension1, 3059),
        AT(tDTArecord, casenote_extension2, 3060),
        AT(tDTArecord, casenote_save, 3061),
        AT(tDTArecord, probsoft, 3070),
        AT(tDTArecord, version_mod_number, 3071),
        AT(tAttenuator, visible, 20),
        AT(tAttenuator, pre_go_delay1, 24),
        AT(tAttenuator, prestim_swap, 28),
        AT(tAttenuator, pre_go_rest, 32),
        AT(tAttenuator, a3, 34),
    });
}

TEST(TestFileRecords, DpgRecordOffsets) {
    // Each block starts where the last one ends, by the sizes in SizesMatchTheFiles: SystemRecord
    // 151 + 128 = 279, ParameterRecord 279 + 128 = 407, DPNumericalRecord 407 + 86 = 493,
    // SpeedvarsRecord 493 + 17 = 510, two 256-byte arrays to 1022, two 72-byte growth records to
    // 1166, and 1166 + 64 = 1230 for CondensedDataBuffer.
    ExpectOffsets({
        AT(tDPGrecord, DPDataType, 0),
        AT(tDPGrecord, DPDataVersion, 2),
        AT(tDPGrecord, PatientName, 4),
        AT(tDPGrecord, PatientEar, 45),
        AT(tDPGrecord, PatientID, 51),
        AT(tDPGrecord, PatientNotes, 62),
        AT(tDPGrecord, UserID, 143),
        AT(tDPGrecord, ProtocolNo, 147),
        AT(tDPGrecord, TransientVarsStopCode, 149),
        AT(tDPGrecord, SystemRecord, 151),
        AT(tDPGrecord, ParameterRecord, 279),
        AT(tDPGrecord, DPNumericalRecord, 407),
        AT(tDPGrecord, SpeedvarsRecord, 493),
        AT(tDPGrecord, ProbeCompArray, 510),
        AT(tDPGrecord, Probe2CompArray, 766),
        AT(tDPGrecord, GrowthPoints4, 1022),
        AT(tDPGrecord, GrowthPoints5, 1094),
        AT(tDPGrecord, screenrecord, 1166),
        AT(tDPGrecord, CondensedDataBuffer, 1230),
    });
}

TEST(TestFileRecords, DpgInnerRecordOffsets) {
    // In tSystemRecord, spare at 123 takes the last 5 bytes of 128, and in tParameterRecord spare
    // at 78 takes 50. F1dBmeas to F2dBexp lie 6 apart (22, 28, 34, 40), the size of tSixByteReal.
    // In tDPGPointRecord, BandValues at 87 is 1 + 86, just past a numerical record, and
    // Reserved165 runs 42 bytes to the end at 207.
    ExpectOffsets({
        AT(tSystemRecord, fullmenus, 3),
        AT(tSystemRecord, i1, 5),
        AT(tSystemRecord, highlight, 7),
        AT(tSystemRecord, NoiseLevel, 10),
        AT(tSystemRecord, noisecutHz, 12),
        AT(tSystemRecord, templatedynamics, 14),
        AT(tSystemRecord, primaryscaling, 16),
        AT(tSystemRecord, clockrate, 18),
        AT(tSystemRecord, samplelength, 20),
        AT(tSystemRecord, cancellation, 22),
        AT(tSystemRecord, subavenum, 23),
        AT(tSystemRecord, muxbypass, 25),
        AT(tSystemRecord, w1, 26),
        AT(tSystemRecord, identitynum, 32),
        AT(tSystemRecord, r1, 34),
        AT(tSystemRecord, s1, 40),
        AT(tSystemRecord, Mira92hardware, 108),
        AT(tSystemRecord, i3, 110),
        AT(tSystemRecord, PrtScr2File, 113),
        AT(tSystemRecord, ProbeID, 114),
        AT(tSystemRecord, spare, 123),
        AT(tParameterRecord, TestResolution, 4),
        AT(tParameterRecord, nsweepsexp, 6),
        AT(tParameterRecord, fratioexp, 10),
        AT(tParameterRecord, iratioexp, 16),
        AT(tParameterRecord, F1dBmeas, 22),
        AT(tParameterRecord, F2dBmeas, 28),
        AT(tParameterRecord, F1dBexp, 34),
        AT(tParameterRecord, F2dBexp, 40),
        AT(tParameterRecord, a1, 46),
        AT(tParameterRecord, GrowthResolution, 70),
        AT(tParameterRecord, LatencyGramResolution, 72),
        AT(tParameterRecord, F2Hzexp, 73),
        AT(tParameterRecord, WhichTestFreq, 75),
        AT(tParameterRecord, HistorySubAveNum, 76),
        AT(tParameterRecord, GrowthIncrement, 77),
        AT(tParameterRecord, spare, 78),
        AT(tDPnumericalRecord, F2mag, 6),
        AT(tDPnumericalRecord, F1phase, 12),
        AT(tDPnumericalRecord, F1Hz, 16),
        AT(tDPnumericalRecord, F2Hz, 18),
        AT(tDPnumericalRecord, totalnum, 20),
        AT(tDPnumericalRecord, sweeps, 22),
        AT(tDPnumericalRecord, cavity, 24),
        AT(tDPnumericalRecord, TestTime, 30),
        AT(tDPnumericalRecord, noisedist, 36),
        AT(tSpeedvarsRecord, noisebar, 6),
        AT(tSpeedvarsRecord, noisefilter, 12),
        AT(tSpeedvarsRecord, DoNoiseBar, 14),
        AT(tSpeedvarsRecord, FilterMode, 16),
        AT(tGrowthPointsRec, level, 2),
        AT(tDPGPointRecord, Numerical, 1),
        AT(tDPGPointRecord, BandValues, 87),
        AT(tDPGPointRecord, Reserved135, 135),
        AT(tDPGPointRecord, Signal, 159),
        AT(tDPGPointRecord, One, 161),
        AT(tDPGPointRecord, SignalToNoise, 163),
        AT(tDPGPointRecord, Reserved165, 165),
    });
    // A point's offset within the condensed buffer is 6 + 207 * (n - 1): point 1 is at 6 and point
    // 16 at 3111, both relative to 1230 in the whole record.
    EXPECT_EQ(DPGPointRecordOffset(1), 6);
    EXPECT_EQ(DPGPointRecordOffset(16), 6 + 207 * 15);
}

TEST(TestFileRecords, TransientMeasurementOffsets) {
    // In the older block, waveform_B runs 512 bytes up to stimulus_waveforms at 1024. In the
    // advance block, waveform_A at 972 and waveform_B at 1484 are 512 apart, and 1484 + 512 = 1996
    // ends it. stimstability, temp_noiseThreshold, acceptedstims and totalstims sit at the same
    // offsets in tScratchPadDataRecordAdvanceDP, and StimWaveform at 448 matches StimWaveformLS1.
    ExpectOffsets({
        AT(tScratchPadDataRecord, waveform_B, 512),
        AT(tScratchPadDataRecord, stimulus_waveforms, 1024),
        AT(tScratchPadDataRecord, stimstability, 1327),
        AT(tScratchPadDataRecord, acceptedseqs, 1330),
        AT(tScratchPadDataRecord, totalseqs, 1332),
        AT(tScratchPadDataRecord, temp_noiseThreshold, 1335),
        AT(tScratchPadDataRecordAdvance, stimstability, 211),
        AT(tScratchPadDataRecordAdvance, temp_noiseThreshold, 215),
        AT(tScratchPadDataRecordAdvance, acceptedstims, 295),
        AT(tScratchPadDataRecordAdvance, totalstims, 327),
        AT(tScratchPadDataRecordAdvance, StimWaveform, 448),
        AT(tScratchPadDataRecordAdvance, waveform_A, 972),
        AT(tScratchPadDataRecordAdvance, waveform_B, 1484),
    });
    // These two are named constants rather than fields, so they are checked apart; like waveform_A
    // and waveform_B they lie 512 apart, but 128 bytes lower.
    EXPECT_EQ(OlderFirmwareWaveformAOffset, 844);
    EXPECT_EQ(OlderFirmwareWaveformBOffset, 1356);
}

TEST(TestFileRecords, DPMeasurementOffsets) {
    // temp_noiseThreshold at 1335 matches tScratchPadDataRecord, and dpgspectrum starts at 1498,
    // that record's size, running 288 bytes to 1786. Signal0db1 to Noise0db1 is 12 bytes, room for
    // the six 16-bit values the fuzz test writes. acceptedstims, totalstims and rejectedstims lie
    // 12 apart here but 32 apart in the advance DP block (295, 327, 359, 391). StimWaveformLS1 and
    // LS2 are 204 apart, the two spectra 192 apart, and NoiseSpectrum takes the last 768 bytes of
    // 2008.
    ExpectOffsets({
        AT(tScratchPadDataRecordDP, ConfigA_targetstimoklevel, 1228),
        AT(tScratchPadDataRecordDP, ConfigA_stimL2, 1229),
        AT(tScratchPadDataRecordDP, ConfigA_FreqRange, 1233),
        AT(tScratchPadDataRecordDP, ConfigB_autostop, 1238),
        AT(tScratchPadDataRecordDP, ConfigC_ModeName, 1261),
        AT(tScratchPadDataRecordDP, snrinbands0db1, 1277),
        AT(tScratchPadDataRecordDP, validdps, 1291),
        AT(tScratchPadDataRecordDP, Signal0db1, 1298),
        AT(tScratchPadDataRecordDP, Noise0db1, 1310),
        AT(tScratchPadDataRecordDP, Dummy4, 1325),
        AT(tScratchPadDataRecordDP, Dummy7, 1330),
        AT(tScratchPadDataRecordDP, temp_noiseThreshold, 1335),
        AT(tScratchPadDataRecordDP, stim0db1, 1339),
        AT(tScratchPadDataRecordDP, noofdps, 1353),
        AT(tScratchPadDataRecordDP, freq1list, 1356),
        AT(tScratchPadDataRecordDP, freq2list, 1370),
        AT(tScratchPadDataRecordDP, level1list, 1384),
        AT(tScratchPadDataRecordDP, level2list, 1390),
        AT(tScratchPadDataRecordDP, currentdp, 1396),
        AT(tScratchPadDataRecordDP, L1, 1397),
        AT(tScratchPadDataRecordDP, L2, 1409),
        AT(tScratchPadDataRecordDP, maxtotalstims_stimsetup, 1426),
        AT(tScratchPadDataRecordDP, acceptedstims, 1428),
        AT(tScratchPadDataRecordDP, totalstims, 1440),
        AT(tScratchPadDataRecordDP, rejectedstims, 1452),
        AT(tScratchPadDataRecordDP, attenminvardb, 1482),
        AT(tScratchPadDataRecordDP, maxtotalseqs_probefitstimadjust, 1490),
        AT(tScratchPadDataRecordDP, totaldp0dB1, 1494),
        AT(tScratchPadDataRecordDP, dpgspectrum, 1498),
        AT(tScratchPadDataRecordAdvanceDP, StimL2, 1),
        AT(tScratchPadDataRecordAdvanceDP, TestTime, 8),
        AT(tScratchPadDataRecordAdvanceDP, MinAcceptedSeqs, 11),
        AT(tScratchPadDataRecordAdvanceDP, MinSNRInBands, 17),
        AT(tScratchPadDataRecordAdvanceDP, ManditoryBands, 24),
        AT(tScratchPadDataRecordAdvanceDP, TestType, 28),
        AT(tScratchPadDataRecordAdvanceDP, ModeName, 30),
        AT(tScratchPadDataRecordAdvanceDP, NumberOfPoints, 46),
        AT(tScratchPadDataRecordAdvanceDP, NormLoDP, 48),
        AT(tScratchPadDataRecordAdvanceDP, OnOff, 62),
        AT(tScratchPadDataRecordAdvanceDP, PickedOctaveValues, 65),
        AT(tScratchPadDataRecordAdvanceDP, Dummy1, 67),
        AT(tScratchPadDataRecordAdvanceDP, snrinbands0db1, 100),
        AT(tScratchPadDataRecordAdvanceDP, validbands, 135),
        AT(tScratchPadDataRecordAdvanceDP, corrinbands0db1, 138),
        AT(tScratchPadDataRecordAdvanceDP, diffinbands0db1, 170),
        AT(tScratchPadDataRecordAdvanceDP, stimdb, 208),
        AT(tScratchPadDataRecordAdvanceDP, stimstability, 211),
        AT(tScratchPadDataRecordAdvanceDP, temp_noiseThreshold, 215),
        AT(tScratchPadDataRecordAdvanceDP, stim0db1, 219),
        AT(tScratchPadDataRecordAdvanceDP, L1, 223),
        AT(tScratchPadDataRecordAdvanceDP, L2, 255),
        AT(tScratchPadDataRecordAdvanceDP, StartFreq, 290),
        AT(tScratchPadDataRecordAdvanceDP, EndFreq, 291),
        AT(tScratchPadDataRecordAdvanceDP, maxtotalstims_stimsetup, 293),
        AT(tScratchPadDataRecordAdvanceDP, acceptedstims, 295),
        AT(tScratchPadDataRecordAdvanceDP, totalstims, 327),
        AT(tScratchPadDataRecordAdvanceDP, rejectedstims, 359),
        AT(tScratchPadDataRecordAdvanceDP, attenminvardb, 391),
        AT(tScratchPadDataRecordAdvanceDP, maxtotalseqs_probefitstimadjust, 398),
        AT(tScratchPadDataRecordAdvanceDP, growth_slope, 406),
        AT(tScratchPadDataRecordAdvanceDP, DPat80, 414),
        AT(tScratchPadDataRecordAdvanceDP, overload_Growth, 418),
        AT(tScratchPadDataRecordAdvanceDP, StimWaveformLS1, 448),
        AT(tScratchPadDataRecordAdvanceDP, StimWaveformLS2, 652),
        AT(tScratchPadDataRecordAdvanceDP, Stim_SpectrumLS1, 856),
        AT(tScratchPadDataRecordAdvanceDP, Stim_SpectrumLS2, 1048),
        AT(tScratchPadDataRecordAdvanceDP, NoiseSpectrum, 1240),
        AT(tSid, FourAfterDecimal, 2),
    });
}
