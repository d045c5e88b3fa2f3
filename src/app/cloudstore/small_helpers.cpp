/*
 * Stateless helpers for titles, unique names, rotation angles and gradient colours; none depends
 * on another.
 */
#include "cloudstore/small_helpers.h"

#include <algorithm>
#include <cmath>

#include "shell/version.h"

namespace tolm {

std::string windowTitle(const std::string& projectName) {
    std::string t = std::string(kProductName) + " " + kVersion;
    if (!projectName.empty()) t += " - " + projectName;
    return t;
}

std::string uniqueName(const std::vector<std::string>& names, const std::string& wanted) {
    auto taken = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    if (!taken(wanted)) return wanted;
    // With "Pole" and "Pole 2" taken, "Pole" gives "Pole 3". Names are compared exactly, so case
    // counts.
    for (int n = 2; n <= 999; ++n) {
        std::string c = wanted + " " + std::to_string(n);
        if (!taken(c)) return c;
    }
    return wanted;
}

void eulerDegreesZYX(const double R[9], double out[3]) {
    const double r20 = R[6];
    // Rounding can push the element just past 1, where asin would return NaN.
    double y = std::asin(-std::clamp(r20, -1.0, 1.0));
    double x, z;
    // Within about 0.08 degrees of a quarter turn about Y, the X and Z turns share an axis and
    // only their combination is known; all of it goes to X.
    if (std::fabs(r20) > 0.999999) {
        x = std::atan2(-R[5], R[4]);
        z = 0.0;
    } else {
        x = std::atan2(R[7], R[8]);
        z = std::atan2(R[3], R[0]);
    }
    const double k = 57.29577951308232;
    out[0] = x * k;
    out[1] = y * k;
    out[2] = z * k;
}

void colourScaleBarColour(const std::vector<GradStop>& stopsIn, float t, unsigned char rgb[3]) {
    if (stopsIn.empty()) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    std::vector<GradStop> s = stopsIn;
    std::stable_sort(s.begin(), s.end(), [](const GradStop& a, const GradStop& b) { return a.pos < b.pos; });
    float r = s[0].r, g = s[0].g, b = s[0].b;
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        // Each segment starting below t overwrites the colour, so the last one decides. With stops
        // at 0, 0.5 and 1, t = 0.75 ends halfway through the second. Stops at equal positions are
        // skipped, which avoids dividing by zero.
        if (s[k + 1].pos > s[k].pos && t > s[k].pos) {
            float f = std::clamp((t - s[k].pos) / (s[k + 1].pos - s[k].pos), 0.0f, 1.0f);
            r = s[k].r + (s[k + 1].r - s[k].r) * f;
            g = s[k].g + (s[k + 1].g - s[k].g) * f;
            b = s[k].b + (s[k + 1].b - s[k].b) * f;
        }
    }
    // Truncates: 0.5 gives 127.
    auto to8 = [](float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    rgb[0] = to8(r);
    rgb[1] = to8(g);
    rgb[2] = to8(b);
}

}  // namespace tolm
