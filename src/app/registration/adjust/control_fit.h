// The one transform that carries measured points onto their surveyed values: a full
// rotation (and optionally a scale) from three or more pairs, yaw and position when the tilt
// is held or only two pairs exist, a translation from one pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

struct ControlFitOptions {
    bool levelled = false;         // keep the tilt: only yaw about z is solved
    bool solveScale = false;       // also one uniform scale
    int32_t robustRounds = 0;      // Huber re-weighting rounds after the first fit
    double huberThreshold = 0.05;  // m (at least 1e-6 used)
    double weakRatio = 1e-4;       // spread ratio below which the rotation is barely determined
};

struct ControlFit {
    glm::dmat4 transform{1.0};  // a -> s R a + t
    double scale = 1.0;
    int32_t pairs = 0;  // pairs with a positive input weight
    int32_t kind = 0;   // 0 translation, 1 yaw and position, 3 full rotation
    double rms = 0.0;
    double rmsHorizontal = 0.0;
    double rmsVertical = 0.0;
    double worst = 0.0;
    int32_t worstIndex = -1;
    std::vector<glm::dvec3> residuals;  // surveyed minus fitted, per pair
    std::vector<double> residualLengths;
    bool weakGeometry = false;
    std::string note;
    std::string error;
};

// Fits measured[i] -> surveyed[i] (pairs beyond the shorter vector are ignored). weights
// may be null (all 1). The result (may be null) gets the fit, or the default fit with error.
bool fitControlPointTransform(const std::vector<glm::dvec3>& measured,
                              const std::vector<glm::dvec3>& surveyed, const std::vector<double>* weights,
                              const ControlFitOptions& options, ControlFit* result);

// The rotation that best maps centred points a' onto b', from S(r, c) = sum w a'_r b'_c.
glm::dmat3 hornRotation(const glm::dmat3& S);


}  // namespace tolm
