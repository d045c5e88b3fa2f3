// A sloped ground sheet (class 2) with points planted above it (class 18) and below it
// (class 7): the noise-removal tool's test scene, with the answer in the classification.
#pragma once

#include <cstdint>
#include <string>

#include "synth/synth_point.h"

namespace tolm {

struct GroundSheetParams {
    double size = 60.0;    // m, square side
    double spacing = 0.5;  // m
    double slope = 0.1;    // rise per metre along x
    double sigma = 0.02;   // m, ground noise
    int32_t air = 120;     // points above the sheet
    int32_t low = 60;      // points below it
    uint32_t seed = 943;
};

constexpr uint64_t kMaxGroundPoints = 60000000;
constexpr int32_t kMaxPlantedPoints = 1000000;

bool synthGroundSheet(const std::string& path, GroundSheetParams params, const SynthHooks* hooks,
                      std::string* summary, std::string* error);

}  // namespace tolm
