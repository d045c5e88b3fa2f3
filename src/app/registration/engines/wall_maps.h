// Wall maps of scans seen from above and the start poses their correlation gives: yaw from
// the wall-direction histograms, the horizontal shift from phase correlation of the wall
// images, the height shift from floor and ceiling heights.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/search_params.h"

namespace tolm {

struct WallMap {
    int32_t size = 0;  // cells per side; 0: no map was drawn
    double cell = 0.5;
    double originX = 0.0, originY = 0.0;  // corner of cell (0, 0)
    double centreX = 0.0, centreY = 0.0;  // the rotation centre
    std::vector<float> walls;             // N x N, row (y) major: blurred wall cells
    std::vector<float> heights;           // N x N: mean floor/ceiling z
    std::vector<uint8_t> heightValid;     // N x N
    std::array<float, 180> directions{};  // wall azimuth histogram, degrees folded to [0, 180)
    double energy = 0.0;
    int32_t wallCells = 0;
    bool hasWalls = false;
};

using Complexf = std::complex<float>;

struct FftPlan {
    int32_t size = 0;
    std::vector<uint32_t> bitReverse;
    std::vector<Complexf> twiddles;  // exp(-2 pi i k / n), k < n / 2
    std::vector<Complexf> inverseTwiddles;
    FftPlan() = default;
    explicit FftPlan(int32_t n);
};

struct WallStart {
    double yawDeg = 0.0;
    double score = 0.0;
    double heightShift = 0.0;
    double preScore = 0.0;
    int32_t cellX = 0;
    int32_t cellY = 0;
    glm::dmat4 pose{1.0};  // b into a
};

// Fills map from a cloud's points around its station (NaN x: unknown).
void buildWallMap(const std::vector<float>& points, const std::array<double, 3>& station, const SearchParams& p,
                  WallMap& map);

// |v| of a finite v as the C library's hypotf gives it (the root of the squares summed in double),
// without the call.
float spectrumMagnitude(Complexf v);
// In-place radix-2 transform of plan.size values, unscaled both ways.
void fft1d(const FftPlan& plan, Complexf* x, bool inverse);
// Rows, then columns, of an M x M grid; rows >= 0: only the first rows may hold anything but
// zeros (the rest are zeros).
void fft2d(const FftPlan& plan, std::vector<Complexf>& grid, bool inverse, int32_t rows = -1);
// An N x N image padded to M x M and transformed forward.
void wallSpectrum(const std::vector<float>& image, int32_t n, const FftPlan& plan, std::vector<Complexf>& out);
// Divides every entry by a power of its magnitude; returns the energy afterwards / M².
double whitenSpectrum(std::vector<Complexf>& s, double exponent, int32_t m);
// The grids turned by angleDeg about the map centre, nearest cell; bytes optional (may be null).
void rotateMapGrid(const WallMap& map, const std::vector<float>& grid, const std::vector<uint8_t>* bytes,
                   double angleDeg, std::vector<float>& out, std::vector<uint8_t>* outBytes);
// The yaws the starts try: each kept histogram shift, turned half a turn, and 2.5 degrees either way.
std::vector<double> wallStartAngles(const WallMap& a, const WallMap& b, int32_t rotations);
// Start poses of b in a's coordinates, best first (out is cleared). left, when given, gets the
// peaks the cap left out, best first, without their pose (wallStartPose gives it).
void wallMapStarts(const WallMap& a, const std::vector<Complexf>& spectrumA, double energyA, const WallMap& b,
                   const SearchParams& p, const FftPlan& plan, std::vector<WallStart>& out,
                   std::vector<WallStart>* left = nullptr);
// A peak's height shift and pose from its yaw and cell shift.
void wallStartPose(const WallMap& a, const WallMap& b, WallStart& st);

}  // namespace tolm
