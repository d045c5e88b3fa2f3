// Small helpers the panels and the cloud-pose code share.
#pragma once

#include <string>
#include <vector>

#include "render/colour_scale.h"

namespace tolm {

// "NIRPO 2.8.3", then " - " and the project name when it is not empty.
std::string windowTitle(const std::string& projectName);

// wanted when no name in the list is equal to it; else the first of "wanted 2" .. "wanted 999"
// that is free; wanted itself when all of those are taken.
std::string uniqueName(const std::vector<std::string>& names, const std::string& wanted);

template <class Record>
std::string uniqueNameIn(const std::vector<Record>& records, const std::string& wanted) {
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const Record& r : records) names.push_back(r.name);
    return uniqueName(names, wanted);
}

// Angles in degrees about X, Y and Z of a rotation R = Rz * Ry * Rx (R in row order).
void eulerDegreesZYX(const double R[9], double out[3]);

// The colour of a gradient at t as the colour-scale bar shows it, r g b in 0..255.
void colourScaleBarColour(const std::vector<GradStop>& stops, float t, unsigned char rgb[3]);

}  // namespace tolm
