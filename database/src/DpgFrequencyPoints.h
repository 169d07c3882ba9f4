// The frequency points of the newer DP measurement record: which points it holds and the F1 and F2
// of each, from the test type, the frequency codes, the point count and the mask of picked points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MeasurementRecords.h"

constexpr int MaxDPPoints = 16;  // entries per point array of the measurement record

struct tDPFrequencyPoints {
    bool Growth = false;           // test type 3: every point at the one frequency pair F1g, F2g
    int Count = 0;                 // P, the points packed
    std::vector<int> F1, F2;       // per point, Hz (for Growth, Count copies of F1g and F2g)
    int FirstF1 = 0, FirstF2 = 0;  // the pair of the numerical record: point 1's, or F1g and F2g
};

// False with Problem for the inputs the packing refuses (see TestFilePacking.h).
[[nodiscard]] bool ChooseDPFrequencyPoints(const tScratchPadDataRecordAdvanceDP& data,
                                           tDPFrequencyPoints& Points, std::string& Problem);
