// The settings records the App keeps for the synthetic-data dialog, with their starting
// values: the generator picked, the lessons' seed and lesson, the dam, the ground sheet, the
// two sample counts and the output names; the scan job's own record is ScanJobParams.
#pragma once

#include <cstdint>
#include <string>

#include "synth/dam.h"
#include "synth/ground_sheet.h"

namespace tolm {

// Generator kinds in the dialog's order.
enum SynthGeneratorKind : int {
    kSynthLessons = 0,      // "Tutorial lesson clouds (24 LAS + manifest)"
    kSynthDam = 1,          // "Concrete dam with defects (+ ground truth)"
    kSynthGroundSheet = 2,  // "Terrain sheet with planted noise"
    kSynthHelix = 3,        // "Helix sample"
    kSynthHeightField = 4,  // "Height-field sample"
};

struct SynthCloudsSettings {
    int generator = kSynthLessons;
    int lessonSeed = 42;
    int lesson = -1;  // all lessons
    DamParams dam;
    GroundSheetParams ground;
    int helixPoints = 100000;
    int heightFieldPoints = 200000;
    std::string folder;
    std::string fileName;
};

}  // namespace tolm
