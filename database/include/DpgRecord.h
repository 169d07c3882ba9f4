// The PC program's DPG test-file record (17,614 bytes): fixed settings, the patient and test
// identification, a numerical summary and a condensed buffer of one 207-byte record per point.
#pragma once

#include <cstdint>

#include "PCRecordFields.h"

#pragma pack(push, 1)

struct tSystemRecord {
    uint8_t b1;
    uint8_t b2;
    uint8_t b3;
    uint8_t fullmenus;
    uint8_t demomode;
    int16_t i1;
    uint8_t highlight;
    uint8_t compensation;
    uint8_t noiserej;
    int16_t NoiseLevel;
    int16_t noisecutHz;
    int16_t templatedynamics;
    uint8_t primaryscaling;
    uint8_t b4;
    int16_t clockrate;
    int16_t samplelength;
    uint8_t cancellation;
    int16_t subavenum;
    uint8_t muxbypass;
    uint16_t w1;
    int16_t i2;
    int16_t securitycode;
    int16_t identitynum;
    tSixByteReal r1;
    tShortString<67> s1;
    uint8_t Mira92hardware;
    uint8_t sequential;
    int16_t i3;
    uint8_t b5;
    uint8_t PrtScr2File;
    tShortString<8> ProbeID;
    uint8_t spare[5];
};

struct tParameterRecord {
    int16_t F1Hzmeas;
    int16_t F2Hzmeas;
    uint8_t TestResolution;
    uint8_t detailedmeas;
    int16_t nsweepsexp;
    int16_t nsweepsmeas;
    tSixByteReal fratioexp;
    tSixByteReal iratioexp;
    tSixByteReal F1dBmeas;
    tSixByteReal F2dBmeas;
    tSixByteReal F1dBexp;
    tSixByteReal F2dBexp;
    uint8_t a1[24];
    uint8_t GrowthResolution;
    uint8_t LatencyResolution;
    uint8_t LatencyGramResolution;
    int16_t F2Hzexp;
    uint8_t WhichTestFreq;
    uint8_t HistorySubAveNum;
    uint8_t GrowthIncrement;
    uint8_t spare[50];
};

struct tDPnumericalRecord {
    tSixByteReal F1mag;
    tSixByteReal F2mag;
    int16_t F1phase;
    int16_t F2phase;
    int16_t F1Hz;
    int16_t F2Hz;
    int16_t totalnum;
    int16_t sweeps;
    tSixByteReal cavity;
    tSixByteReal TestTime;
    int16_t noisedist[25];
};

struct tSpeedvarsRecord {
    tSixByteReal loopusage;
    int16_t noisebar;
    int16_t percentbar;
    int16_t dataloop;
    uint16_t noisefilter;
    uint8_t DoNoiseBar;
    uint8_t DoPercentBar;
    uint8_t FilterMode;
};

struct tGrowthPointsRec {
    int16_t numpts;
    int16_t level[35];
};

// The first two SmallInts are the only ones the packing writes.
struct tScreenRecord {
    int16_t First;
    int16_t Kind;
    uint8_t Rest[60];
};

struct tDPGrecord {
    int16_t DPDataType;
    uint16_t DPDataVersion;
    tShortString<40> PatientName;
    tShortString<5> PatientEar;
    tShortString<10> PatientID;
    tShortString<80> PatientNotes;
    tShortString<3> UserID;
    int16_t ProtocolNo;
    int16_t TransientVarsStopCode;
    tSystemRecord SystemRecord;
    tParameterRecord ParameterRecord;
    tDPnumericalRecord DPNumericalRecord;
    tSpeedvarsRecord SpeedvarsRecord;
    int16_t ProbeCompArray[128];
    int16_t Probe2CompArray[128];
    tGrowthPointsRec GrowthPoints4;
    tGrowthPointsRec GrowthPoints5;
    tScreenRecord screenrecord;
    uint8_t CondensedDataBuffer[16384];
};

// The head of CondensedDataBuffer; the point records follow it.
struct tCondensedBufferHeader {
    int16_t PointCount;
    int16_t Format;      // always 101
    int16_t UsedLength;  // 6 + 207 per point, in 16 bits
};

// One frequency point in CondensedDataBuffer.
struct tDPGPointRecord {
    uint8_t SlotFree;  // 1 in a slot the packing has not filled yet
    tDPnumericalRecord Numerical;
    int16_t BandValues[24];  // noise, signal and level copies in the PC program's order
    int16_t Reserved135[12];
    int16_t Signal;         // 159, tenths of a dB
    int16_t One;            // 161
    int16_t SignalToNoise;  // 163, tenths of a dB
    int16_t Reserved165[21];
};

#pragma pack(pop)

static_assert(sizeof(tSystemRecord) == 128);
static_assert(sizeof(tParameterRecord) == 128);
static_assert(sizeof(tDPnumericalRecord) == 86);
static_assert(sizeof(tSpeedvarsRecord) == 17);
static_assert(sizeof(tGrowthPointsRec) == 72);
static_assert(sizeof(tScreenRecord) == 64);
static_assert(sizeof(tDPGrecord) == 17614);
static_assert(sizeof(tCondensedBufferHeader) == 6);
static_assert(sizeof(tDPGPointRecord) == 207);

constexpr int CondensedBufferSize = 16384;
constexpr int DPGPointRecordOffset(int Point) {  // Point counts from 1
    return int(sizeof(tCondensedBufferHeader)) + int(sizeof(tDPGPointRecord)) * (Point - 1);
}
