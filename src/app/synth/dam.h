// A 60 m concrete gravity dam (vertical upstream face, crest, battered downstream face, apron,
// abutments), optionally with defects, and optionally the exact surface it was sampled from
// as a truth CSV beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/synth_point.h"

namespace tolm {

struct DamParams {
    double spacing = 0.05;     // m, used clamped to 0.005 .. 2
    double noiseSigma = 0.02;  // m
    uint32_t seed = 1;
    bool defects = true;
    bool truthCsv = false;
};

// One row of the truth file: the analytic surface point before noise and its normal.
struct DamTruth {
    const char* kind;  // "face", "crest", "apron", "abutment"
    double x, y, z, nx, ny, nz;
};

// Clouds above this are refused before anything is sampled.
constexpr uint64_t kMaxDamPoints = 60000000;

// The truth path: the extension (a dot after the last separator) replaced by "_truth.csv".
std::string damTruthPath(const std::string& cloudPath);

// Samples the dam into pts and truth (both cleared first); false with a reason when the
// spacing would give more than kMaxDamPoints points.
bool sampleDam(const DamParams& params, std::vector<Pt>& pts, std::vector<DamTruth>& truth,
               std::string* error);

bool synthDam(const std::string& path, DamParams params, const SynthHooks* hooks, std::string* summary,
              std::string* error);

}  // namespace tolm
