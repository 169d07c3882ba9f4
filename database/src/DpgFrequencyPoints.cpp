// The frequency grids of the newer DP measurement.
#include "DpgFrequencyPoints.h"

#include <cmath>

#include "PackingHelpers.h"

using namespace packing;

namespace {

constexpr uint8_t TestTypeOctaves = 1;
constexpr uint8_t TestTypeQuarterOctaves = 2;
constexpr uint8_t TestTypeGrowth = 3;

// Half-octave frequencies from 1 kHz, exact and rounded; the exact list as the instrument's
// software carries it, to two decimals.
constexpr double ExactHalfOctaves[9] = {1000, 1414.21, 2000, 2828.43, 4000, 5656.85, 8000, 11313.71, 16000};
constexpr double RoundedHalfOctaves[9] = {1000, 1500, 2000, 3000, 4000, 6000, 8000, 12000, 16000};
constexpr uint8_t HighestExactTableCode = 8;  // start codes up to this one pick the exact list

constexpr int QuarterOctaveSteps = 19;  // Q[1] = 500 Hz to Q[19] = 500 Hz * 2^4.5
constexpr double QuarterOctaveBase = 500;
constexpr int QuarterOctaveCodeOffset = 27;  // code 28 is Q[1], code 46 Q[19]

constexpr int GrowthCodeOffset = 64;  // code 65 is 1 kHz, code 73 16 kHz

constexpr double GridStepHz = 12.5;
constexpr double F2OverF1 = 1.22;

int OnGrid(double Hz) {
    return int(Round(Round(Hz / GridStepHz) * GridStepHz));
}

std::string CodeProblem(const char* Name, int Code, int Low, int High) {
    return std::string(Name) + " " + std::to_string(Code) + " lies outside " + std::to_string(Low) + ".." +
           std::to_string(High);
}

// Steps per octave and the points of a quarter-octave sweep from S to E, R[1] to R[N].
bool QuarterOctaveSweep(const tScratchPadDataRecordAdvanceDP& data, std::vector<double>& R,
                        std::string& Problem) {
    const int S = data.StartFreq, E = data.EndFreq, N = data.NumberOfPoints;
    const int low = QuarterOctaveCodeOffset + 1, high = QuarterOctaveCodeOffset + QuarterOctaveSteps;
    if (S < low || S > high) return Refuse(Problem, CodeProblem("start frequency code", S, low, high));
    if (E < low || E > high) return Refuse(Problem, CodeProblem("end frequency code", E, low, high));
    if (N > QuarterOctaveSteps)
        return Refuse(Problem,
                      "point count " + std::to_string(N) + " is beyond the quarter-octave list of 19");

    double Q[QuarterOctaveSteps + 1];
    Q[1] = QuarterOctaveBase;
    for (int i = 2; i <= QuarterOctaveSteps; ++i) Q[i] = Q[i - 1] * std::pow(2.0, 0.25);
    const double start = Q[S - QuarterOctaveCodeOffset], end = Q[E - QuarterOctaveCodeOffset];

    int stepsPerOctave = 1;
    if (N > 1) {
        const double octaves = std::log2(end / start);
        if (octaves <= 0)
            return Refuse(Problem, "end frequency code " + std::to_string(E) +
                                       " is not above start frequency code " + std::to_string(S) + " for " +
                                       std::to_string(N) + " points");
        const double b = Round(1 / (octaves / (N - 1)));
        if (b < 1 || b > 255)
            return Refuse(Problem, std::to_string(N) + " points over " + std::to_string(octaves) +
                                       " octaves give no whole steps per octave");
        stepsPerOctave = int(b);
    }
    R.assign(N + 1, 0);
    if (N >= 1) R[1] = start;
    for (int i = 2; i <= N; ++i) R[i] = R[i - 1] * std::pow(2.0, 1.0 / stepsPerOctave);
    return true;
}

}  // namespace

bool ChooseDPFrequencyPoints(const tScratchPadDataRecordAdvanceDP& data, tDPFrequencyPoints& Points,
                             std::string& Problem) {
    const int T = data.TestType, N = data.NumberOfPoints, S = data.StartFreq;
    const uint16_t M = data.PickedOctaveValues;
    Points = tDPFrequencyPoints{};

    if (T == TestTypeGrowth) {
        const int low = GrowthCodeOffset + 1, high = GrowthCodeOffset + 9;
        if (S < low || S > high)
            return Refuse(Problem, CodeProblem("growth start frequency code", S, low, high));
        if (N > MaxDPPoints)
            return Refuse(Problem, "point count " + std::to_string(N) + " is beyond the record's " +
                                       std::to_string(MaxDPPoints) + " points");
        const int F2g = OnGrid(ExactHalfOctaves[S - GrowthCodeOffset - 1]);
        const int F1g = int(Round(F2g / F2OverF1));
        Points.Growth = true;
        Points.Count = N;
        Points.F1.assign(N, F1g);
        Points.F2.assign(N, F2g);
        Points.FirstF1 = F1g;
        Points.FirstF2 = F2g;
        return true;
    }

    std::vector<double> G;
    if (T == TestTypeOctaves) {
        const double* table = S <= HighestExactTableCode ? ExactHalfOctaves : RoundedHalfOctaves;
        for (int i = 1; i <= 9; ++i)
            if (M & (1u << (i - 1))) G.push_back(table[i - 1]);
    } else if (T == TestTypeQuarterOctaves) {
        std::vector<double> R;
        if (!QuarterOctaveSweep(data, R, Problem)) return false;
        for (int i = 1; i <= N && i <= MaxDPPoints; ++i)
            if (M & (1u << (i - 1))) G.push_back(R[i]);
    } else {
        return Refuse(Problem, "test type " + std::to_string(T) + " names no frequency points");
    }
    if (G.empty()) return Refuse(Problem, "no frequency point is picked (mask " + std::to_string(M) + ")");

    for (double g : G) {
        const int f2 = OnGrid(g);
        if (!FitsSmallInt(f2))
            return Refuse(Problem, "frequency point of " + std::to_string(f2) + " Hz is beyond a SmallInt");
        Points.F1.push_back(OnGrid(g / F2OverF1));
        Points.F2.push_back(f2);
    }
    Points.Count = int(G.size());
    Points.FirstF1 = Points.F1[0];
    Points.FirstF2 = Points.F2[0];
    return true;
}
