// Colour gradients: the custom colour scales and the sky gradient.
#pragma once

#include <string>
#include <vector>

namespace tolm {

// One stop of a gradient; colours in 0..1.
struct GradStop {
    float pos = 0.0f;
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

// A named gradient, saved in the colour-scales file; at most six stops reach the shaders.
struct ColourScale {
    std::string name;
    std::vector<GradStop> stops;
};

}  // namespace tolm
