// Edits of the gradient lists the panels change: the sky dome's stops (2 to 5), a custom colour
// scale's stops (2 to 6, what the shader carries) and the list of custom scales, whose deletion
// must move every colouring that pointed past the end back onto a scale that exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/colour_scale.h"

namespace tolm {

constexpr size_t kSkyMinStops = 2;
constexpr size_t kSkyMaxStops = 5;
constexpr size_t kScaleMaxStops = 6;
// Colourings number the built-in scales 0..4; custom scale k is kFirstCustomScale + k.
constexpr int32_t kFirstCustomScale = 5;

// Straight down, the horizon, straight up.
std::vector<GradStop> defaultSkyStops();

// Appends a white stop at 0.5; false (nothing added) at maxStops or more.
bool addGradStop(std::vector<GradStop>& stops, size_t maxStops);
// Erases stop i; false (nothing erased) when i is outside the list or minStops or fewer remain.
bool deleteGradStop(std::vector<GradStop>& stops, size_t i, size_t minStops);

// A new scale named wanted (made unique), black to white, appended; returns its index.
size_t addColourScale(std::vector<ColourScale>& scales, const std::string& wanted);
// Removes scale i while two or more exist (the last one stays); each colouring index in users
// that then points past the list is set to the last scale. False when nothing was removed.
bool deleteColourScale(std::vector<ColourScale>& scales, size_t i, const std::vector<int32_t*>& users);

// The shown MSAA choice of a stored sample count: 0 below 2, 1 below 4, 2 below 8, else 3.
int msaaChoiceOf(int samples);

}  // namespace tolm
