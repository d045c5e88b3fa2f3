// Gradient list edits (see gradient_edit.h).
#include "shell/gradient_edit.h"

#include <string>

#include "cloudstore/small_helpers.h"

namespace tolm {

std::vector<GradStop> defaultSkyStops() {
    return {{0.0f, 0.10f, 0.09f, 0.09f}, {0.5f, 0.52f, 0.60f, 0.70f}, {1.0f, 0.16f, 0.30f, 0.52f}};
}

bool addGradStop(std::vector<GradStop>& stops, size_t maxStops) {
    if (stops.size() >= maxStops) return false;
    stops.push_back({0.5f, 1.0f, 1.0f, 1.0f});
    return true;
}

bool deleteGradStop(std::vector<GradStop>& stops, size_t i, size_t minStops) {
    if (i >= stops.size() || stops.size() <= minStops) return false;
    stops.erase(stops.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

// The unique name is chosen before the append, so the new scale is not compared with itself. The
// returned index counts custom scales from 0, without kFirstCustomScale added.
size_t addColourScale(std::vector<ColourScale>& scales, const std::string& wanted) {
    ColourScale s;
    s.name = uniqueNameIn(scales, wanted);
    s.stops = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    scales.push_back(std::move(s));
    return scales.size() - 1;
}

bool deleteColourScale(std::vector<ColourScale>& scales, size_t i, const std::vector<int32_t*>& users) {
    if (i >= scales.size() || scales.size() < 2) return false;
    scales.erase(scales.begin() + static_cast<std::ptrdiff_t>(i));
    // The guard above leaves at least one scale, so last never falls below kFirstCustomScale. With
    // three scales and one erased, last is 5 + 2 - 1 = 6: a user at 7 becomes 6, and built-in
    // choices 0..4 are untouched.
    const int32_t last = kFirstCustomScale + static_cast<int32_t>(scales.size()) - 1;
    for (int32_t* u : users)
        if (u && *u > last) *u = last;
    return true;
}

int msaaChoiceOf(int samples) {
    if (samples < 2) return 0;
    if (samples < 4) return 1;
    if (samples < 8) return 2;
    return 3;
}

}  // namespace tolm
