/*
 * Computes two noise-free point clouds from formulas and hands them to the shared LAS writer. The
 * write functions check the count, build the whole list in memory and save it; the synth functions
 * wrap them and turn the outcome into a summary or an error text. Colours are scaled by truncation
 * here, so their inputs must already lie in 0 to 1.
 */
#include "synth/simple_samples.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "synth/synth_las.h"

namespace tolm {

namespace {

// True means refused, and callers then return false. They ask before reserving memory for the
// points.
bool refuseSampleCount(uint32_t n, std::string* error) {
    if (n <= kMaxSampleCount) return false;
    if (error) *error = "that is more than 50 million points -- ask for fewer";
    return true;
}

// Cuts off instead of rounding: 0.5 gives 32767, where channel16 gives 32768. There is no clamp,
// so a value outside 0 to 1 must not get here.
uint16_t truncChannel(double v) {
    return static_cast<uint16_t>(v * 65535.0);
}

// The weights 0.3, 0.5 and 0.2 add up to 1, so heights stay within 15 either way.
double heightFieldZ(double X, double Y) {
    return 15.0 * (0.3 * std::sin(0.1 * Y + 0.15 * X) + 0.5 * std::sin(0.06 * X) * std::cos(0.05 * Y) +
                   0.2 * std::cos(0.03 * X - 0.09 * Y));
}

// The outer pair keeps its own error text and hands it on.
bool finishSample(bool ok, const std::string& innerError, std::string summaryText, std::string* summary,
                  std::string* error) {
    if (!ok) {
        if (error) *error = innerError;
        return false;
    }
    if (summary) *summary = std::move(summaryText);
    return true;
}

}  // namespace

bool writeHelixLas(const std::string& path, uint32_t n, std::string* error) {
    if (refuseSampleCount(n, error)) return false;
    // A count of 0 still yields one point, which also keeps the division by m valid.
    const uint32_t m = n == 0 ? 1 : n;
    const double pi = std::numbers::pi;
    std::vector<Pt> pts;
    pts.reserve(m);
    for (uint32_t i = 0; i < m; ++i) {
        // t stops short of 1, so z stays below 20.
        double t = static_cast<double>(i) / static_cast<double>(m);
        double theta = 16.0 * pi * t;  // eight turns
        // Three swells over the full height, with the radius between 3 and 7.
        double rho = 5.0 + 2.0 * std::sin(6.0 * pi * t);
        Pt p;
        p.x = rho * std::cos(theta);
        p.y = rho * std::sin(theta);
        p.z = 20.0 * t;
        p.r = truncChannel(0.5 * std::cos(theta) + 0.5);
        p.g = truncChannel(t);
        p.b = truncChannel(0.5 * std::sin(theta) + 0.5);
        pts.push_back(p);
    }
    return writeLasRgb(path, pts, error);
}

bool writeHeightFieldLas(const std::string& path, uint32_t n, std::string* error) {
    if (refuseSampleCount(n, error)) return false;
    // The side of a square grid, so the count is only approximate: 1000 has a root of 31.6 and
    // gives 32 x 32 = 1024 points. A side of at least 2 keeps g - 1 off zero.
    const uint32_t g = std::max<uint32_t>(
        2, static_cast<uint32_t>(std::lround(std::sqrt(static_cast<double>(std::max(n, 4u))))));
    std::vector<double> u(g);
    for (uint32_t i = 0; i < g; ++i) u[i] = static_cast<double>(i) / static_cast<double>(g - 1) * 200.0;
    // A first pass over the same grid finds the extremes, so that s below spans 0 to 1.
    double hmin = heightFieldZ(u[0], u[0]), hmax = hmin;
    for (uint32_t i = 0; i < g; ++i)
        for (uint32_t j = 0; j < g; ++j) {
            double h = heightFieldZ(u[i], u[j]);
            hmin = std::min(hmin, h);
            hmax = std::max(hmax, h);
        }
    // The floor prevents a division by zero should all heights be equal.
    const double range = std::max(hmax - hmin, 1e-9);
    auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
    std::vector<Pt> pts;
    pts.reserve(static_cast<size_t>(g) * g);
    for (uint32_t i = 0; i < g; ++i)
        for (uint32_t j = 0; j < g; ++j) {
            Pt p;
            p.x = u[i];
            p.y = u[j];
            p.z = heightFieldZ(p.x, p.y);
            double s = (p.z - hmin) / range;  // low ground dark green, high ground light and warm
            p.r = truncChannel(clamp01(0.3 + 0.7 * s));
            p.g = truncChannel(clamp01(0.5 + 0.4 * (1.0 - s)));
            p.b = truncChannel(clamp01(0.15 + 0.25 * s));
            pts.push_back(p);
        }
    return writeLasRgb(path, pts, error);
}

bool synthHelix(const std::string& path, uint32_t n, std::string* summary, std::string* error) {
    std::string inner;
    bool ok = writeHelixLas(path, n, &inner);
    return finishSample(ok, inner, "wrote " + path + "\n  " + std::to_string(n) + " points on a helix",
                        summary, error);
}

bool synthHeightField(const std::string& path, uint32_t n, std::string* summary, std::string* error) {
    std::string inner;
    bool ok = writeHeightFieldLas(path, n, &inner);
    return finishSample(ok, inner,
                        "wrote " + path + "\n  ~" + std::to_string(n) + " points on a 2.5D height field",
                        summary, error);
}

}  // namespace tolm
