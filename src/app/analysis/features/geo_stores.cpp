// Global confidence, the confidence filter and the paints' colour tables.
#include "analysis/features/geo_stores.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/vec3.hpp>

#include "render/point_style.h"

namespace tolm {

// Reduces the density and normal bytes of a cloud to one global confidence, hides points by it and
// paints points through 256-entry tables. buildGlobalConfidenceBytes fills the confidence store,
// hideBelowConfidence then compares its bytes with the threshold, and paintFromBytes uses a
// store's bytes as table rows. These three index a store by point number, so a store counts only
// while its size equals that of the points. A hidden point keeps its number: its coordinates
// become NaN and its place goes to a saved list.
std::vector<uint8_t>* measureStore(LoadedOctree& cloud, int measure) {
    switch (measure) {
        case 0: return &cloud.densityConfidence;
        case 1: return &cloud.normalConfidence;
        case 2: return &cloud.confidence;
        default: return nullptr;
    }
}

const std::vector<uint8_t>* measureStore(const LoadedOctree& cloud, int measure) {
    // The cast selects the non-const overload, so the mapping stands in one place and this
    // function does not call itself. That overload only takes an address and changes nothing in
    // the cloud.
    return measureStore(const_cast<LoadedOctree&>(cloud), measure);
}

bool hasMeasureBytes(const LoadedOctree& cloud, int measure) {
    const std::vector<uint8_t>* s = measureStore(cloud, measure);
    // An empty store on an empty cloud would match in size too, hence the separate test for
    // points.
    return s && !cloud.points.empty() && s->size() == cloud.points.size();
}

// Appends to the hidden list without emptying it. Points already at NaN are passed over, so their
// saved places are not overwritten by NaN, and the returned length includes those from earlier
// calls.
uint64_t hideBelowConfidence(LoadedOctree& c) {
    const float t = c.confidenceThreshold;
    // The negated test also takes a NaN threshold as off.
    if (!(t > 0.0f)) return 0;
    if (c.confidence.size() != c.points.size()) return 0;
    // A threshold of 0.5 gives 124.999, so byte 125 stays and 124 is hidden. The 0.001 absorbs
    // float rounding, which could otherwise hide a point lying exactly at the threshold.
    const float limit = std::min(std::max(t, 0.0f), 1.0f) * 250.0f - 0.001f;
    for (size_t i = 0; i < c.points.size(); ++i) {
        OctreePoint& p = c.points[i];
        if (float(c.confidence[i]) < limit && !std::isnan(p.x)) {
            c.confidenceHidden.push_back(uint32_t(i));
            c.confidenceSaved.push_back(p.x);
            c.confidenceSaved.push_back(p.y);
            c.confidenceSaved.push_back(p.z);
            p.x = p.y = p.z = std::numeric_limits<float>::quiet_NaN();
        }
    }
    return c.confidenceHidden.size();
}

bool buildGlobalConfidenceBytes(LoadedOctree& c, const double* scanner, double nearLimit, double farLimit,
                                GlobalConfidenceCounts& counts) {
    counts = GlobalConfidenceCounts{};
    const size_t n = c.points.size();
    if (n == 0 || c.densityConfidence.size() != n || c.normalConfidence.size() != n) {
        c.confidence.clear();
        return false;
    }
    counts.points = n;
    c.confidence.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned d = c.densityConfidence[i], k = c.normalConfidence[i];
        if (d < 255 && k < 255) {
            // Adding 125 before the division rounds to the nearest byte: 200 and 200 (0.8 each)
            // give 40125 / 250 = 160, which is 0.64. The cap covers input bytes 251 to 254.
            c.confidence[i] = uint8_t(std::min(250u, (d * k + 125) / 250));
        } else {
            // 0 and not 255, so that the threshold hides such a point and the mean counts it as no
            // confidence.
            c.confidence[i] = 0;
            ++counts.unmeasured;
        }
    }
    const double nearL = std::max(nearLimit, 0.0), farL = std::max(farLimit, 0.0);
    if (scanner && (nearL > 0 || farL > 0)) {
        auto limit = [&](size_t j, double x, double y, double z) {
            // A point already at 0 is skipped, so it is not counted a second time, whether it was
            // unmeasured or is met again in a hidden list.
            if (c.confidence[j] == 0) return;
            const double dx = x - scanner[0], dy = y - scanner[1], dz = z - scanner[2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (nearL > 0 && d2 < nearL * nearL) {
                c.confidence[j] = 0;
                ++counts.nearScanner;
            } else if (farL > 0 && d2 > farL * farL) {
                c.confidence[j] = 0;
                ++counts.farScanner;
            }
        };
        for (size_t i = 0; i < n; ++i)
            if (!std::isnan(c.points[i].x)) limit(i, c.points[i].x, c.points[i].y, c.points[i].z);
        // Hidden points have NaN in the cloud, so the loop above leaves them out. The bounds tests
        // stop at a saved list shorter than its indices and pass over indices beyond the cloud.
        auto hiddenList = [&](const std::vector<uint32_t>& idx, const std::vector<float>& saved) {
            for (size_t i = 0; i < idx.size() && 3 * i + 2 < saved.size(); ++i) {
                const uint32_t j = idx[i];
                if (j < n && !std::isnan(saved[3 * i])) limit(j, saved[3 * i], saved[3 * i + 1], saved[3 * i + 2]);
            }
        };
        hiddenList(c.confidenceHidden, c.confidenceSaved);
        hiddenList(c.horizontalHidden, c.horizontalSaved);
    }
    double sum = 0;
    uint64_t below = 0;
    for (uint8_t b : c.confidence) {
        sum += b / 250.0;
        below += (b / 250.0) < 0.5;
    }
    counts.mean = sum / double(n);
    counts.shareBelowHalf = double(below) / double(n);
    return true;
}

void labelColour(uint8_t i, uint8_t rgb[3]) {
    if (i == 255) {
        rgb[0] = rgb[1] = rgb[2] = 55;
        return;
    }
    if (i == 254) {
        rgb[0] = rgb[1] = rgb[2] = 150;
        return;
    }
    // HSV to RGB with saturation 0.75; odd labels are darker, which helps tell neighbours apart.
    // Label 0 has hue 0 and gives (255, 64, 64); label 1 has hue 137.5 and value 0.85 and gives
    // (54, 217, 102).
    const double h = std::fmod(i * 137.50776405, 360.0);
    const double v = (i % 2) ? 0.85 : 1.0;
    const double c = 0.75 * v, m = v - c;
    const double x = c * (1.0 - std::fabs(std::fmod(h / 60.0, 2.0) - 1.0));
    double r, g, b;
    if (h < 60) { r = c; g = x; b = 0; }
    else if (h < 120) { r = x; g = c; b = 0; }
    else if (h < 180) { r = 0; g = c; b = x; }
    else if (h < 240) { r = 0; g = x; b = c; }
    else if (h < 300) { r = x; g = 0; b = c; }
    else { r = c; g = 0; b = x; }
    const double ch[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) rgb[k] = uint8_t(std::clamp(std::round((m + ch[k]) * 255.0), 0.0, 255.0));
}

void measureColourTable(int scale, bool reverse, const std::vector<GradStop>& customStops, uint8_t table[256][3]) {
    float packed[24] = {};
    if (scale >= 5) packGradientStops(customStops, packed);
    for (int i = 0; i <= 250; ++i) {
        float t = float(i) / 250.0f;
        if (reverse) t = 1.0f - t;
        float c[3];
        if (scale < 0) {
            static const float lo[3] = {215, 48, 39}, mid[3] = {250, 220, 70}, hi[3] = {30, 160, 80};
            // Two straight blends that meet at the middle colour: entry 50 has t = 0.2 and gives
            // (229, 117, 51), entry 125 has t = 0.5 and gives (250, 220, 70).
            for (int k = 0; k < 3; ++k)
                c[k] = t < 0.5f ? lo[k] + (mid[k] - lo[k]) * (2.0f * t) : mid[k] + (hi[k] - mid[k]) * (2.0f * (t - 0.5f));
        } else {
            // The view's ramps number jet 0 (any other k), turbo 1, viridis 2, grey 3, hot 4, custom 5.
            glm::vec3 out;
            colorRamp(out, scale >= 5 ? 5 : scale, t, packed);
            c[0] = out.x * 255.0f, c[1] = out.y * 255.0f, c[2] = out.z * 255.0f;
        }
        for (int k = 0; k < 3; ++k) table[i][k] = uint8_t(std::clamp(std::round(c[k]), 0.0f, 255.0f));
    }
    for (int i = 251; i < 256; ++i) table[i][0] = table[i][1] = table[i][2] = 110;
}

// The backup takes whatever colours the points have now, so a painted cloud needs its true colours
// restored before it is painted again. The size test comes before any write, so false leaves the
// cloud as it was.
bool paintFromBytes(LoadedOctree& c, const std::vector<uint8_t>& source, const uint8_t table[256][3], uint8_t mode) {
    const size_t n = c.points.size();
    if (n == 0 || source.size() != n) return false;
    c.colourBackup.resize(3 * n);
    for (size_t i = 0; i < n; ++i) {
        OctreePoint& p = c.points[i];
        c.colourBackup[3 * i] = p.r;
        c.colourBackup[3 * i + 1] = p.g;
        c.colourBackup[3 * i + 2] = p.b;
        const uint8_t* t = table[source[i]];
        p.r = t[0], p.g = t[1], p.b = t[2];
    }
    c.colourMode = mode;
    return true;
}

}  // namespace tolm
