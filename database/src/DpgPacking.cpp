// A stored DP test as the PC program's DPG record.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DpgFrequencyPoints.h"
#include "PackingHelpers.h"
#include "TestFilePacking.h"

using namespace packing;

namespace {

constexpr int16_t DPDataTypePoints = 101;
constexpr int16_t DPDataTypeGrowth = 104;
constexpr uint16_t DPDataVersion = 0x0202;
constexpr int16_t CondensedBufferFormat = 101;
constexpr int16_t ScreenKindPoints = 7;
constexpr int16_t ScreenKindGrowth = 8;
constexpr int OlderFormPoints = 6;
constexpr int LevelMask = 0x7FFF;  // levels use bits 0 to 14
constexpr int ProbeSpectrumEntries = 96;
constexpr double NoiseLevelScale = 0.02;

// The low-level adjustment: a point whose signal lies below -10 dB with a signal-to-noise value of
// 0 or more is shown at the -30 dB floor.
constexpr double LowLevelThresholdDb = -10;
constexpr int16_t LowLevelFloor0db1 = -300;

struct tDPPoint {
    int16_t n, s, r;  // noise, signal, signal-to-noise, tenths of a dB
    uint16_t L1, L2;  // stimulus levels, tenths of a dB in bits 0 to 14
    int F1, F2;       // Hz
};

// Everything the two measurement forms hand the record.
struct tDPValues {
    bool Growth;  // the newer form's test type 3
    double fratioexp, iratioexp, F1dBmeas, F2dBmeas, F1dBexp, F2dBexp;
    int F2Hzexp;
    double F1mag, F2mag;
    int F1Hz, F2Hz;
    int16_t totalnum, sweeps;
    int8_t NoiseThreshold;
    std::vector<tDPPoint> Points;
};

void SetNoiseDistribution(tDPnumericalRecord& Numerical) {
    for (int i = 0; i < 25; ++i) Numerical.noisedist[i] = (i == 0 || i == 24) ? 2 : 1;
}

void FillPointRecord(const tDPPoint& P, tDPGPointRecord& R) {
    std::memset(&R, 0, sizeof R);
    const int16_t l1 = int16_t(P.L1 & LevelMask), l2 = int16_t(P.L2 & LevelMask);
    R.Numerical.F1mag = Real(l1 / 10.0);
    R.Numerical.F2mag = Real(l2 / 10.0);
    R.Numerical.F1Hz = int16_t(P.F1);
    R.Numerical.F2Hz = int16_t(P.F2);
    SetNoiseDistribution(R.Numerical);
    const int16_t n = P.n, m = int16_t(P.n - 1), s = P.s;
    const int16_t values[24] = {n, m, n, n, n, s, n, m, n, n, n, l1, l2, n, m, n, n, n, s, n, m, n, n, n};
    for (int i = 0; i < 24; ++i) R.BandValues[i] = values[i];
    R.Signal = s;
    R.One = 1;
    R.SignalToNoise = P.r;
}

// The signal-to-noise value of a point after the low-level adjustment; false when it would not
// fit a SmallInt. Adjusted tells whether the point is moved to the floor.
bool LowLevelAdjustment(const tDPPoint& P, bool& Adjusted, double& NewSignalToNoise, std::string& Problem) {
    const double x = P.s / 10.0, y = P.r / 10.0;
    Adjusted = x < LowLevelThresholdDb && y >= 0;
    if (!Adjusted) return true;
    NewSignalToNoise = Round(LowLevelFloor0db1 - (x - y) * 10);
    if (FitsSmallInt(NewSignalToNoise)) return true;
    return Refuse(Problem, "signal " + std::to_string(P.s) + " and signal-to-noise " + std::to_string(P.r) +
                               " give an adjusted signal-to-noise value beyond a SmallInt");
}

bool PackDPTest(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData, const tDPValues& V,
                tDPGrecord& DPGrecord, std::string& Problem) {
    for (const tDPPoint& p : V.Points)
        if (!FitsSmallInt(p.F1) || !FitsSmallInt(p.F2) || p.F1 < 0 || p.F2 < 0)
            return Refuse(Problem, "point frequencies " + std::to_string(p.F1) + " and " +
                                       std::to_string(p.F2) + " Hz do not fit a SmallInt");
    if (!FitsSmallInt(V.F1Hz) || !FitsSmallInt(V.F2Hz))
        return Refuse(Problem, "first frequencies " + std::to_string(V.F1Hz) + " and " +
                                   std::to_string(V.F2Hz) + " Hz do not fit a SmallInt");
    const double noiseLevel = Round(NoiseThresholdAmplitude(V.NoiseThreshold) * NoiseLevelScale);
    if (!FitsSmallInt(noiseLevel))
        return Refuse(Problem, "noise threshold " + std::to_string(V.NoiseThreshold) +
                                   " dB gives a NoiseLevel beyond a SmallInt");

    // Built in a copy so that a refused record leaves the caller's untouched.
    auto work = std::make_unique<tDPGrecord>(DPGrecord);
    tDPGrecord& d = *work;

    d.DPDataType = V.Growth ? DPDataTypeGrowth : DPDataTypePoints;
    d.DPDataVersion = DPDataVersion;

    const std::string fore = FieldText(ThisPatient.ForeName), family = FieldText(ThisPatient.FamilyName);
    SetShortString(d.PatientName, fore.empty() ? family : fore + " " + family);
    SetShortString(d.PatientEar, (ThisTestData.flags & 1) ? "Right" : "Left");
    SetShortString(d.PatientID, FieldText(ThisPatient.IDNumber).substr(0, 10));
    SetShortString(d.PatientNotes, FieldText(ThisPatient.Notes));
    SetShortString(d.UserID, FieldText(ThisTestData.UserID));
    d.ProtocolNo = 1;
    d.TransientVarsStopCode = 0;

    tParameterRecord& par = d.ParameterRecord;
    std::memset(&par, 0, sizeof par);
    par.F1Hzmeas = 2000;
    par.F2Hzmeas = 2200;
    par.TestResolution = 4;
    par.nsweepsexp = 3;
    par.nsweepsmeas = 2;
    par.fratioexp = Real(V.fratioexp);
    par.iratioexp = Real(V.iratioexp);
    par.F1dBmeas = Real(V.F1dBmeas);
    par.F2dBmeas = Real(V.F2dBmeas);
    par.F1dBexp = Real(V.F1dBexp);
    par.F2dBexp = Real(V.F2dBexp);
    par.GrowthResolution = 4;
    par.LatencyResolution = 1;
    par.LatencyGramResolution = 1;
    par.F2Hzexp = int16_t(V.F2Hzexp);
    par.HistorySubAveNum = 16;
    par.GrowthIncrement = 3;

    tDPnumericalRecord& num = d.DPNumericalRecord;
    num.F1mag = Real(V.F1mag);
    num.F2mag = Real(V.F2mag);
    num.F1phase = 1;
    num.F2phase = 1;
    num.F1Hz = int16_t(V.F1Hz);
    num.F2Hz = int16_t(V.F2Hz);
    num.totalnum = V.totalnum == 0 ? 64 : V.totalnum;
    num.sweeps = V.sweeps == 0 ? 1 : V.sweeps;
    num.cavity = Real(1.0);
    num.TestTime = Real(ThisTestData.TestDuration == 0 ? 18.0 : double(ThisTestData.TestDuration));
    SetNoiseDistribution(num);

    tSystemRecord& sys = d.SystemRecord;
    std::memset(&sys, 0, sizeof sys);
    sys.fullmenus = 1;
    sys.highlight = 1;
    sys.compensation = 1;
    sys.noiserej = 1;
    sys.NoiseLevel = int16_t(noiseLevel);
    sys.noisecutHz = 400;
    sys.templatedynamics = 1;
    sys.primaryscaling = 1;
    sys.clockrate = 40;
    sys.samplelength = 2048;
    sys.subavenum = 1;
    sys.muxbypass = 1;
    std::memset(&d.SpeedvarsRecord, 0, sizeof d.SpeedvarsRecord);

    std::memset(&d.screenrecord, 0, sizeof d.screenrecord);
    d.screenrecord.First = 1;
    d.screenrecord.Kind = V.Growth ? ScreenKindGrowth : ScreenKindPoints;

    // The condensed buffer: header, then one point record per point; zero behind the last one.
    const int count = int(V.Points.size());
    uint8_t* buffer = d.CondensedDataBuffer;
    std::memset(buffer, 0, CondensedBufferSize);
    const tCondensedBufferHeader header{int16_t(count), CondensedBufferFormat,
                                        int16_t(uint16_t(sizeof(tCondensedBufferHeader) + 207 * count))};
    std::memcpy(buffer, &header, sizeof header);
    for (int i = 1; i <= count; ++i) {
        const tDPPoint& p = V.Points[i - 1];
        tDPGPointRecord point;
        FillPointRecord(p, point);
        bool adjusted = false;
        double adjustedSignalToNoise = 0;
        if (!LowLevelAdjustment(p, adjusted, adjustedSignalToNoise, Problem)) return false;
        if (adjusted) {
            point.Signal = LowLevelFloor0db1;
            point.SignalToNoise = int16_t(adjustedSignalToNoise);
            point.BandValues[5] = LowLevelFloor0db1;  // the first copy of s; the second one stays
        }
        std::memcpy(buffer + DPGPointRecordOffset(i), &point, sizeof point);
    }

    DPGrecord = d;
    return true;
}

int16_t Sum16(const int16_t* Values, int Count) {
    uint16_t sum = 0;
    for (int i = 0; i < Count; ++i) sum = uint16_t(sum + uint16_t(Values[i]));
    return int16_t(sum);
}

}  // namespace

bool PackDataInDPGFormat(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData,
                         const tScratchPadDataRecordDP& data, tDPGrecord& DPGrecord, std::string& Problem) {
    if (data.freq1list[0] == 0) return Refuse(Problem, "the first F1 frequency is 0: no frequency ratio");

    tDPValues v{};
    v.Growth = false;
    v.fratioexp = double(data.freq2list[0]) / double(data.freq1list[0]);
    v.iratioexp = double(data.ConfigA_targetstimoklevel) - double(data.ConfigA_stimL2);
    v.F1dBmeas = data.freq1list[2];
    v.F2dBmeas = data.freq2list[2];
    v.F1dBexp = data.ConfigA_targetstimoklevel;
    v.F2dBexp = data.ConfigA_stimL2;
    v.F2Hzexp = 2000;
    v.F1mag = data.level1list[0];
    v.F2mag = data.level2list[0];
    v.F1Hz = data.freq1list[0];
    v.F2Hz = data.freq2list[0];
    int16_t accepted[OlderFormPoints], total[OlderFormPoints];
    for (int i = 0; i < OlderFormPoints; ++i)
        accepted[i] = data.acceptedstims[i], total[i] = data.totalstims[i];
    v.totalnum = Sum16(accepted, OlderFormPoints);
    v.sweeps = Sum16(total, OlderFormPoints);
    v.NoiseThreshold = data.temp_noiseThreshold;
    // Frequency range 1 skips the lists' first entry.
    const int shift = data.ConfigA_FreqRange == 1 ? 1 : 0;
    for (int i = 0; i < OlderFormPoints; ++i)
        v.Points.push_back({data.Noise0db1[i], data.Signal0db1[i], data.snrinbands0db1[i], data.L1[i],
                            data.L2[i], data.freq1list[i + shift], data.freq2list[i + shift]});
    return PackDPTest(ThisPatient, ThisTestData, v, DPGrecord, Problem);
}

bool PackDataInDPGFormatAdvance(const tPatientRecord& ThisPatient, const tTestDataRecord& ThisTestData,
                                const tScratchPadDataRecordAdvanceDP& data, tDPGrecord& DPGrecord,
                                uint8_t& ActualNumberOfPoints, std::string& Problem) {
    tDPFrequencyPoints f;
    if (!ChooseDPFrequencyPoints(data, f, Problem)) return false;
    const int P = f.Count;

    tDPValues v{};
    v.Growth = f.Growth;
    const int firstF1 = f.FirstF1, firstF2 = f.FirstF2;
    v.fratioexp = double(firstF2) / double(firstF1);
    v.iratioexp = double(data.TargetStimOkLevel) - double(data.StimL2);
    v.F1dBmeas = data.L1[0] & LevelMask;
    v.F2dBmeas = data.L2[0] & LevelMask;
    v.F1dBexp = data.TargetStimOkLevel;
    v.F2dBexp = data.StimL2;
    v.F2Hzexp = f.Growth ? firstF2 : 2000;
    v.F1mag = data.TargetStimOkLevel;
    v.F2mag = data.StimL2;
    v.F1Hz = firstF1;
    v.F2Hz = firstF2;
    int16_t accepted[MaxDPPoints], total[MaxDPPoints];
    for (int i = 0; i < MaxDPPoints; ++i) accepted[i] = data.acceptedstims[i], total[i] = data.totalstims[i];
    v.totalnum = Sum16(accepted, P);
    v.sweeps = Sum16(total, P);
    v.NoiseThreshold = data.temp_noiseThreshold;
    for (int i = 0; i < P; ++i)
        v.Points.push_back({data.diffinbands0db1[i], data.corrinbands0db1[i], data.snrinbands0db1[i],
                            data.L1[i], data.L2[i], f.F1[i], f.F2[i]});

    auto work = std::make_unique<tDPGrecord>(DPGrecord);
    if (!PackDPTest(ThisPatient, ThisTestData, v, *work, Problem)) return false;
    tDPGrecord& d = *work;
    for (int i = 0; i < 128; ++i) {
        const int j = i < ProbeSpectrumEntries ? i : ProbeSpectrumEntries - 1;
        d.ProbeCompArray[i] = data.Stim_SpectrumLS1[j];
        d.Probe2CompArray[i] = data.Stim_SpectrumLS2[j];
    }
    if (f.Growth) {
        d.GrowthPoints4.numpts = int16_t(P);
        d.GrowthPoints5.numpts = int16_t(P);
        for (int j = 0; j < P; ++j) {
            d.GrowthPoints4.level[j] = int16_t(Round((data.L1[j] & LevelMask) / 10.0));
            d.GrowthPoints5.level[j] = int16_t(Round((data.L2[j] & LevelMask) / 10.0));
        }
    }
    DPGrecord = d;
    ActualNumberOfPoints = uint8_t(P);
    return true;
}
