// The instrument's measurement records, the data block stored with each test, in their four forms:
// the transient (DTA) and the DP (DPG) measurement, each in the older and the newer ("Advance")
// layout. The block's length tells the forms apart. Only the fields the test-file packings read are
// named in the two transient forms; the rest of their bytes are kept as reserved runs.
#pragma once

#include <cstdint>

#include "DatabaseRecords.h"

#pragma pack(push, 1)

// Transient measurement, older form.
struct tScratchPadDataRecord {
    uint8_t waveform_A[512];          // 256 SmallInt samples
    uint8_t waveform_B[512];          // 256 SmallInt samples
    uint8_t stimulus_waveforms[204];  // 102 SmallInt samples
    uint8_t Reserved1228[99];
    uint8_t stimstability;  // 1327
    uint8_t Reserved1328[2];
    uint16_t acceptedseqs;  // 1330
    uint16_t totalseqs;     // 1332
    uint8_t Reserved1334;
    int8_t temp_noiseThreshold;  // 1335, dB
    uint8_t Reserved1336[162];
};

// Transient measurement, newer form. Older firmware stores the two waveforms 128 bytes earlier, at
// OlderFirmwareWaveformAOffset and OlderFirmwareWaveformBOffset, which is why they overlap the fields.
struct tScratchPadDataRecordAdvance {
    uint8_t Reserved0[211];
    uint8_t stimstability;  // 211
    uint8_t Reserved212[3];
    int8_t temp_noiseThreshold;  // 215, dB
    uint8_t Reserved216[79];
    int16_t acceptedstims[16];  // 295
    int16_t totalstims[16];     // 327
    uint8_t Reserved359[89];
    uint8_t StimWaveform[204];  // 448, 102 SmallInt samples
    uint8_t Reserved652[320];
    uint8_t waveform_A[512];  // 972
    uint8_t waveform_B[512];  // 1484
};
constexpr int OlderFirmwareWaveformAOffset = 844;
constexpr int OlderFirmwareWaveformBOffset = 1356;

// DP measurement, older form: always six frequency points.
struct tScratchPadDataRecordDP {
    uint8_t waveform_A[512];
    uint8_t waveform_B[512];
    uint8_t stimulus_waveforms[204];
    int8_t ConfigA_targetstimoklevel;  // 1228, dB
    int8_t ConfigA_stimL2;             // 1229, dB
    int8_t ConfigA_targetstimokrange;
    int8_t ConfigA_noiseoklevel;
    int8_t ConfigA_ringoklevel;
    uint8_t ConfigA_FreqRange;  // 1233
    uint16_t ConfigA_maxacceptedseqs;
    uint16_t ConfigA_maxtotalseqs;
    uint8_t ConfigB_autostop;
    uint16_t ConfigB_minacceptedseqs;
    int8_t ConfigB_mintotalsnr;
    int8_t ConfigB_mintotalcorr;
    int8_t ConfigB_mincorrinbands;
    uint8_t ConfigB_minnoofvalidbands;
    uint8_t ConfigB_minsnrinbands[6];
    uint8_t ConfigB_manditorybands[6];
    uint8_t ConfigC_mandatorysave;
    uint8_t ConfigC_inputfilter;
    uint8_t ConfigC_type;
    uint8_t ConfigC_Readonlyflag;
    char ConfigC_ModeName[10];
    uint8_t AutoStartSetup_autostart;
    uint8_t AutoStartSetup_ManualOverride;
    uint8_t AutoStartSetup_noise;
    uint8_t AutoStartSetup_stim;
    uint8_t AutoStartSetup_ring;
    uint8_t AutoStartSetup_Autoadjust;
    int16_t snrinbands0db1[6];  // 1277
    uint16_t Dummy1;
    uint8_t validdps[6];
    uint8_t noofvalidbands;
    int16_t Signal0db1[6];  // 1298
    int16_t Noise0db1[6];   // 1310
    uint16_t test_stim_level_before;
    int8_t Dummy3;
    int16_t Dummy4;
    uint8_t Dummy5;
    uint8_t Dummy6;
    int8_t noisedb;
    uint16_t Dummy7;
    uint16_t Dummy8;
    uint8_t Test_results1;
    int8_t temp_noiseThreshold;  // 1335, dB
    uint8_t Dummy9;
    int8_t inputgaindb10;
    uint8_t percentstimok;
    int16_t stim0db1;
    uint8_t ConfigDP_NormLoDP[6];
    uint8_t ConfigDP_NormHiDP[6];
    uint8_t noofdps;
    uint8_t stimdbDP[2];
    uint16_t freq1list[7];  // 1356, Hz
    uint16_t freq2list[7];  // 1370, Hz
    uint8_t level1list[6];  // 1384, dB
    uint8_t level2list[6];  // 1390, dB
    uint8_t currentdp;
    uint16_t L1[6];  // 1397, tenths of a dB in bits 0 to 14
    uint16_t L2[6];  // 1409
    uint8_t flstimok;
    uint8_t f2stimok;
    uint8_t atten1db;
    uint8_t atten2db;
    uint8_t lastatten1db;
    uint16_t maxtotalstims_stimsetup;
    int16_t acceptedstims[6];  // 1428
    int16_t totalstims[6];     // 1440
    int16_t rejectedstims[6];
    uint8_t atten1list[6];
    uint8_t atten2list[6];
    uint8_t stimoklevellist[6];
    uint8_t attenminvardb;
    uint8_t attenmaxvardb;
    uint8_t stimokrange_stimsetup;
    uint8_t stimokrange_datacollect;
    uint8_t DPdifference;
    uint8_t stimoklevel_probefitstimadjust;
    uint8_t stimokrange_probefitstimadjust;
    uint8_t stimokdpdiff_probefitstimadjust;
    uint16_t maxtotalseqs_probefitstimadjust;
    uint8_t minatten_probefitstimadjust;
    uint8_t maxatten_probefitstimadjust;
    int16_t totaldp0dB1;
    int16_t totalnse0dB1;
    uint8_t dpgspectrum[288];
};

struct tSid {
    int16_t MainNumber;
    uint16_t FourAfterDecimal;
};

// DP measurement, newer form: its points follow from the test type, the start and end frequency
// codes, the point count and the mask of picked points.
struct tScratchPadDataRecordAdvanceDP {
    int8_t TargetStimOkLevel;  // 0, dB
    int8_t StimL2;             // 1, dB
    int8_t TargetStimOkRange;
    int8_t NoiseOkLevel;
    int8_t RingOkLevel;
    uint8_t FreqRange;
    uint16_t MaxAcceptedSeqs;
    uint16_t TestTime;
    uint8_t AutoStop;
    int16_t MinAcceptedSeqs;
    int8_t MinTotalSNR;
    int8_t MinTotalCorr;
    int8_t MinCorrInBands;
    uint8_t MinNoOfValidBands;
    uint8_t MinSNRInBands[7];
    uint16_t ManditoryBands;
    uint8_t ManditorySave;
    uint8_t InputFilter;
    uint8_t TestType;  // 28
    uint8_t ReadOnlyFlag;
    char ModeName[10];
    uint8_t AutoStart;
    uint8_t ManualOverride;
    uint8_t Noise;
    uint8_t Stim;
    uint8_t Ring;
    uint8_t AutoAdjust;
    uint8_t NumberOfPoints;  // 46
    uint8_t NumberOfStimPerFreq;
    uint8_t NormLoDP[7];
    uint8_t NormHiDP[7];
    uint8_t OnOff;
    uint8_t SNRSmart;
    uint8_t NSESmart;
    uint16_t PickedOctaveValues;  // 65
    uint8_t Dummy1[33];
    int16_t snrinbands0db1[16];  // 100
    uint16_t stimsetupmaxseqs;
    uint8_t respwindow;
    uint16_t validbands;
    uint8_t noofvalidbands;
    int16_t corrinbands0db1[16];  // 138
    int16_t diffinbands0db1[16];  // 170
    int16_t totaldiff0db1;
    int16_t totalcorr0db1;
    uint16_t test_stim_level_before;
    int8_t stimdb;
    int16_t LastStimInCheckfit;
    uint8_t stimstability;
    uint8_t reprod;
    int8_t noisedb;
    uint8_t Test_results1;
    int8_t temp_noiseThreshold;  // 215, dB
    uint8_t stimmode;
    int8_t inputgaindb10;
    uint8_t percentstimok;
    int16_t stim0db1;
    uint8_t IntdBDP[2];
    uint16_t L1[16];  // 223, tenths of a dB in bits 0 to 14
    uint16_t L2[16];  // 255
    uint8_t atten1db;
    uint8_t atten2db;
    uint8_t lastatten1db;
    uint8_t StartFreq;  // 290
    uint8_t EndFreq;    // 291
    uint8_t CavityStatus;
    uint16_t maxtotalstims_stimsetup;
    int16_t acceptedstims[16];  // 295
    int16_t totalstims[16];     // 327
    int16_t rejectedstims[16];
    uint8_t attenminvardb;
    uint8_t attenmaxvardb;
    uint8_t stimokrange_stimsetup;
    uint8_t DPdifference;
    uint8_t stimoklevel_probefitstimadjust;
    uint8_t stimokrange_probefitstimadjust;
    uint8_t stimokdpdiff_probefitstimadjust;
    uint16_t maxtotalseqs_probefitstimadjust;
    uint8_t minatten_probefitstimadjust;
    uint8_t maxatten_probefitstimadjust;
    int16_t totaldp0dB1;
    int16_t totalnse0dB1;
    int16_t growth_slope;
    int16_t growth_yint;
    int16_t growth_xint;
    int16_t fitR2;
    tSid DPat80;
    uint8_t overload_Growth;
    uint8_t Dummy2[29];
    uint8_t StimWaveformLS1[204];
    uint8_t StimWaveformLS2[204];
    int16_t Stim_SpectrumLS1[96];  // 856
    int16_t Stim_SpectrumLS2[96];  // 1048
    uint8_t NoiseSpectrum[768];
};

#pragma pack(pop)

static_assert(sizeof(tScratchPadDataRecord) == 1498);
static_assert(sizeof(tScratchPadDataRecordAdvance) == 1996);
static_assert(sizeof(tScratchPadDataRecordDP) == 1786);
static_assert(sizeof(tSid) == 4);
static_assert(sizeof(tScratchPadDataRecordAdvanceDP) == 2008);
