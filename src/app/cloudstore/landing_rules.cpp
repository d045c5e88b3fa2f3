/*
 * Decides how newly loaded clouds join the open ones, keeping no state between calls. Distances
 * are in metres, and shifts are differences between cloud centres. The check of a batch against
 * its first file reuses the single-cloud shift and question, so a change to either rule alters
 * both.
 */
#include "cloudstore/landing_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

namespace tolm {

// With three slots open, replacing slot 0 gives 1, and replacing slot 2 gives 0. With slot 0 alone
// and being replaced, nothing is left to refer to.
int frameReferenceSlot(int openSlots, int replacedSlot) {
    if (openSlots <= 0) return -1;
    if (replacedSlot != 0) return 0;
    return openSlots >= 2 ? 1 : -1;
}

std::string originWarningFor(const std::string& name, double metres) {
    // Written as a negation so that NaN also gives no warning.
    if (!(metres > 50000.0)) return {};
    char buf[224];
    // The factor is 2^-23, the relative step of a 32-bit float: 60000 m gives about 7 mm. A long
    // name cuts the text short at the buffer's end.
    std::snprintf(
        buf, sizeof buf,
        "'%s' sits %.1f km from the first cloud's origin -- positions are 32-bit, so it resolves to "
        "about %.0f mm here.",
        name.c_str(), metres / 1000.0, metres * 1.1920928955078125e-7 * 1000.0);
    return buf;
}

void landingLayerColour(const std::string& layerName, uint8_t rgba[4]) {
    const bool merged = layerName == "MERGED_POINT_CLOUD";
    rgba[0] = merged ? 90 : 255;
    rgba[1] = merged ? 200 : 90;
    rgba[2] = merged ? 255 : 200;
    rgba[3] = 255;
}

int defaultCloudLayer(int activeLayer, int layerCount) {
    if (layerCount <= 0) return 0;
    return std::clamp(activeLayer, 0, layerCount - 1);
}

bool landingReframes(bool reloadOfThisPath, bool onlyCloud, bool moreComing) {
    return !reloadOfThisPath && (onlyCloud || !moreComing);
}

// A difference of (1234.6, -87.2, 3.4) is over 1 km long, so the step is 10 and the result (1230,
// -90, 0).
glm::dvec3 suggestedGlobalShift(const glm::dvec3& cloudCentreInFile, const glm::dvec3& referenceCentre) {
    glm::dvec3 g = referenceCentre - cloudCentreInFile;
    const double step = glm::length(g) >= 1000.0 ? 10.0 : 1.0;
    for (int k = 0; k < 3; ++k) g[k] = std::round(g[k] / step) * step;
    return g;
}

bool landingAsksGlobalShift(bool fromProjectLine, bool onlyCloud, bool laidOut, bool placed,
                            const glm::dvec3& shift) {
    if (fromProjectLine || onlyCloud || laidOut || placed) return false;
    // The length counts, not any one axis: (8000, 7000, 0) is about 10630 m and asks.
    return glm::length(shift) > 10000.0;
}

bool batchGlobalShift(const glm::dvec3& referenceCentre, const double batchMin[3], const double batchMax[3],
                      glm::dvec3* proposed) {
    glm::dvec3 d;
    for (int k = 0; k < 3; ++k) d[k] = referenceCentre[k] - (batchMin[k] + batchMax[k]) / 2.0;
    // Tested before rounding; when it returns false, proposed is left unwritten.
    if (!(glm::length(d) > 10000.0)) return false;
    for (int k = 0; k < 3; ++k) (*proposed)[k] = std::round(d[k] / 10.0) * 10.0;
    return true;
}

// The shifts line up with centres by index. An empty batch or a single file skips the loop and
// returns 0.
int batchShiftsFromFirst(const std::vector<glm::dvec3>& centres, std::vector<glm::dvec3>* shifts,
                         double* farthest) {
    shifts->assign(centres.size(), glm::dvec3(0.0));
    if (farthest) *farthest = 0.0;
    int far = 0;
    for (size_t i = 1; i < centres.size(); ++i) {
        const glm::dvec3 g = suggestedGlobalShift(centres[i], centres.front());
        if (!landingAsksGlobalShift(false, false, false, false, g)) continue;
        (*shifts)[i] = g;
        ++far;
        if (farthest) *farthest = std::max(*farthest, glm::length(g));
    }
    return far;
}

}  // namespace tolm
