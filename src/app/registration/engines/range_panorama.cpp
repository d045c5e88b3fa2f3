/*
 * Keeps the nearest range measured in each direction cell around a station and tests other points
 * against it. Two builders fill the same range array: build bins by azimuth and elevation, while
 * buildFromGrid bins by blocks of scan cells and adds an angular lookup, so that a direction can
 * still find its block. Queries turn a direction into a bin through binOf, then probe reads the 3
 * x 3 bins around it, and the violation figures rest on that minimum. A builder has to run first;
 * while valid is false the figures come back untested. The share comparisons then decide whether
 * two such figures differ by more than chance.
 */
#include "registration/engines/range_panorama.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "registration/engines/voxel_hash.h"

namespace tolm {

namespace panorama {

// Far above real ranges, so the first point in a bin replaces it under the plain smaller-wins
// comparison.
constexpr float kUnseen = 1e30f;
constexpr double kTwoPi = 2.0 * M_PI;
// Bins and lookup entries of one panorama; a larger grid is refused or coarsened rather
// than allowed to size an allocation without bound.
constexpr uint64_t kMaxBins = uint64_t(1) << 28;
// At four bytes an entry this holds the lookup to 256 MiB.
constexpr uint64_t kMaxLookup = uint64_t(1) << 26;

// A missing station counts like one with a NaN coordinate: the builders then stop with valid
// false, although station itself reads as the origin.
bool stationKnown(const glm::dvec3* s) {
    return s && !std::isnan(s->x) && !std::isnan(s->y) && !std::isnan(s->z);
}

// Copied bytewise because a record's stride need not keep its floats aligned.
glm::dvec3 recordPoint(const void* points, uint64_t i, uint32_t stride) {
    float p[3];
    std::memcpy(p, static_cast<const char*>(points) + i * stride, sizeof p);
    return glm::dvec3(p[0], p[1], p[2]);
}

// Moves atan2's -pi..pi to 0..2 pi so that it scales straight to a bin: -90 degrees becomes 270,
// which is bin 675 of 900.
double azimuthOf(const glm::dvec3& d) {
    double a = std::atan2(d.y, d.x);
    return a < 0.0 ? a + kTwoPi : a;
}

}  // namespace panorama

void RangePanorama::build(const void* points, uint64_t count, uint32_t stride, const glm::dvec3* st,
                          double cell, uint64_t maxSamples) {
    using namespace panorama;
    fromGrid = false;
    lookup.clear();
    cellDeg = cell >= 0.05 ? cell : 0.05;  // NaN too
    station = st ? *st : glm::dvec3(0.0);
    // A 0.4 degree cell gives 900 x 450 bins; the 0.05 floor gives 7200 x 3600, about 26 million
    // floats. The minimums take over for very coarse cells.
    azimuthBins = int32_t(std::max(16L, std::lround(360.0 / cellDeg)));
    elevationBins = int32_t(std::max(8L, std::lround(180.0 / cellDeg)));
    range.assign(size_t(azimuthBins) * size_t(elevationBins), kUnseen);
    filled = 0;
    binned = 0;
    valid = false;
    // Stopping here leaves a sized but wholly unseen range array, so later queries find nothing
    // instead of the previous build's data. The 12 bytes are the three floats read per record.
    if (!points || count == 0 || stride < 12 || !stationKnown(st)) return;
    // Sampled by each point's own draw, not by a stride, so the panorama does not depend on
    // the order the points come in.
    const uint64_t limit = pointDrawLimit(count, std::max<uint64_t>(1, maxSamples));
    for (uint64_t i = 0; i < count; ++i) {
        float f[3];
        std::memcpy(f, static_cast<const char*>(points) + i * stride, sizeof f);
        // Only x marks a missing point; a NaN in y or z makes the length NaN, which angleBin
        // refuses.
        if (std::isnan(f[0])) continue;
        if (limit != ~uint64_t(0) && pointDraw(f[0], f[1], f[2]) > limit) continue;
        const glm::dvec3 p(f[0], f[1], f[2]);
        double r;
        int32_t bi, bj;
        // The smallest range wins a bin, so a single return this close would hide everything the
        // station saw behind it.
        if (!angleBin(p - station, r, bi, bj) || r < 0.3) continue;
        ++binned;
        float& slot = range[size_t(bi) * size_t(elevationBins) + size_t(bj)];
        if (float(r) < slot) slot = float(r);
    }
    for (float v : range) filled += v < 1e29f ? 1 : 0;
    valid = filled >= 2000;
}

// Values left over after the last full triple are dropped by the division.
void RangePanorama::buildFromPoints(const std::vector<float>& pts, const glm::dvec3* st, double cell,
                                    uint64_t maxSamples) {
    build(pts.empty() ? nullptr : pts.data(), pts.size() / 3, 12, st, cell, maxSamples);
}

// The spacing is measured with the same station and sample limit as the build, so the cells suit
// the points that are really drawn and not the full scan.
void RangePanorama::buildForScan(const std::vector<float>& pts, const glm::dvec3& st, double cell,
                                 uint64_t maxSamples) {
    buildFromPoints(pts, &st, scanPanoramaCellDeg(pts, st, cell, maxSamples), maxSamples);
}

bool RangePanorama::angleBin(const glm::dvec3& d, double& r, int32_t& i, int32_t& j) const {
    r = glm::length(d);
    // Written as a negated comparison so that a NaN length fails too.
    if (!(r >= 1e-6) || azimuthBins <= 0 || elevationBins <= 0) return false;
    const double a = panorama::azimuthOf(d);
    // An angle that rounds to a full turn would give index azimuthBins, and straight up gives
    // elevationBins below; the clamps put both in the last bin.
    i = std::max(0, std::min(int32_t(azimuthBins * a / panorama::kTwoPi), azimuthBins - 1));
    const double e = std::asin(std::clamp(d.z / r, -1.0, 1.0)) + M_PI / 2.0;
    j = std::max(0, std::min(int32_t(e * elevationBins / M_PI), elevationBins - 1));
    return true;
}

bool RangePanorama::binOf(const glm::dvec3& d, double& r, int32_t& i, int32_t& j) const {
    if (!fromGrid) return angleBin(d, r, i, j);
    r = glm::length(d);
    if (!(r >= 1e-6) || lookup.empty() || lookupAzimuthBins <= 0 || elevationBins <= 0) return false;
    const int64_t rows = int64_t(lookup.size()) / lookupAzimuthBins;
    const double E = lookupElevationBins / M_PI;
    // Must stay the same cell formula as the one buildFromGrid fills the lookup with, or
    // directions would land beside their entries.
    const int64_t a = std::min<int64_t>(
        int64_t(lookupAzimuthBins * panorama::azimuthOf(d) / panorama::kTwoPi), lookupAzimuthBins - 1);
    const int64_t base =
        int64_t((std::asin(std::clamp(d.z / r, -1.0, 1.0)) + M_PI / 2.0) * E) - int64_t(lookupFirstRow);
    // Every table read is bounds-checked: a direction above or below the rows the scan
    // covered falls outside the kept rows.
    auto at = [&](int64_t row, int64_t col) -> int32_t {
        if (row < 0 || row >= rows) return -1;
        // Columns wrap around the circle: -1 becomes the last column.
        col = ((col % lookupAzimuthBins) + lookupAzimuthBins) % lookupAzimuthBins;
        const int32_t k = lookup[size_t(row * lookupAzimuthBins + col)];
        return k >= 0 && size_t(k) < range.size() ? k : -1;
    };
    // The exact cell comes first. Lookup cells are about as wide as the median block spacing, so
    // wider-spaced blocks leave gaps; the first filled neighbour in scan order then stands in, not
    // necessarily the closest one.
    int32_t k = at(base, a);
    for (int64_t dr = -1; dr <= 1 && k < 0; ++dr)
        for (int64_t dc = -1; dc <= 1 && k < 0; ++dc) k = at(base + dr, a + dc);
    if (k < 0) return false;
    // Undoes the packing i * elevationBins + j.
    i = k / elevationBins;
    j = k % elevationBins;
    return true;
}

float RangePanorama::minRangeAround(const glm::dvec3& d) const {
    float m = panorama::kUnseen;
    bool near = false;
    int32_t seen = 0;
    // A negative tolerance can never be met, so near stays false and only the minimum is used.
    probe(d, 0.0, -1.0, m, near, seen);
    return m;
}

int32_t RangePanorama::skyRowAbove(double elevationDeg) const {
    if (fromGrid || !(elevationDeg < 90.0)) return INT32_MAX;
    // With 450 rows, 30 degrees gives 120 / 180 * 450 = row 300. The small subtraction keeps a
    // boundary that rounds slightly high from skipping a whole row.
    return int32_t(std::ceil((std::max(elevationDeg, -90.0) + 90.0) / 180.0 * double(elevationBins) - 1e-9));
}

bool RangePanorama::probe(const glm::dvec3& d, double dist, double tol, float& minRange, bool& near,
                          int32_t& seen, int32_t skyRow) const {
    // The outputs are reset before the first exit, so a caller that ignores a false return still
    // reads "nothing seen".
    minRange = panorama::kUnseen;
    near = false;
    seen = 0;
    double r;
    int32_t i, j;
    if (range.empty() || !binOf(d, r, i, j)) return false;
    for (int32_t di = -1; di <= 1; ++di) {
        const int32_t ii = (i + di + azimuthBins) % azimuthBins;
        for (int32_t jj = j - 1; jj <= j + 1; ++jj) {
            if (jj < 0 || jj >= elevationBins) continue;
            const float v = range[size_t(ii) * size_t(elevationBins) + size_t(jj)];
            if (!(v <= 1e29f)) {
                // An empty sky bin raises seen but leaves minRange alone, so probe can return true
                // with minRange still 1e30.
                seen += jj >= skyRow;
                continue;
            }
            ++seen;
            minRange = std::min(minRange, v);
            if (std::fabs(double(v) - dist) <= tol) near = true;
        }
    }
    return seen > 0;
}

bool sharesClearlyApart(double low, int64_t nLow, double high, int64_t nHigh) {
    // Refuses the -1 of an untested figure as well as NaN.
    if (!(low >= 0.0) || !(high >= 0.0) || nLow <= 0 || nHigh <= 0) return false;
    // Each share's variance from its own count, taken as at least one point either way.
    auto variance = [](double share, int64_t n) {
        // Without the clamp a share of 0 would have no variance and tiny differences would look
        // certain. For 0 against 0.05 at 100 points each, the bar is 3 * sqrt(0.000099 + 0.000475)
        // = 0.072, so they are not apart; at 1000 points each it is about 0.021, and they are.
        const double q = std::clamp(share, 1.0 / double(n), 1.0 - 1.0 / double(n));
        return q * (1.0 - q) / double(n);
    };
    return high - low > 3.0 * std::sqrt(variance(low, nLow) + variance(high, nHigh));
}

bool freeSpaceWaysClearlyBelow(const std::array<double, 2>& low, const std::array<int32_t, 2>& nLow,
                               const std::array<double, 2>& high, const std::array<int32_t, 2>& nHigh) {
    // Low shares 0.02 and 0.04 against high shares 0.10 and 0.07 compare 0.04 with 0.07. An
    // untested -1 among the high shares is picked as the better one and makes the answer false.
    const size_t worse = low[0] >= low[1] ? 0 : 1, better = high[0] <= high[1] ? 0 : 1;
    return sharesClearlyApart(low[worse], nLow[worse], high[better], nHigh[better]);
}

bool freeSpaceWorseWayClearlyBelow(const std::array<double, 2>& low, const std::array<int32_t, 2>& nLow,
                                   const std::array<double, 2>& high, const std::array<int32_t, 2>& nHigh) {
    const size_t worseLow = low[0] >= low[1] ? 0 : 1, worseHigh = high[0] >= high[1] ? 0 : 1;
    // Picking the larger share would pass over a -1 on the other side, so both remaining ways are
    // checked for having been tested.
    return low[1 - worseLow] >= 0.0 && high[1 - worseHigh] >= 0.0 &&
           sharesClearlyApart(low[worseLow], nLow[worseLow], high[worseHigh], nHigh[worseHigh]);
}

FreeSpaceFigure RangePanorama::freeSpaceViolation(const std::vector<float>& pts, const glm::dmat4& pose,
                                                  double absMargin, double relMargin,
                                                  uint64_t maxSamples) const {
    return freeSpaceViolations(pts, pose, {{{absMargin, relMargin}, {absMargin, relMargin}}}, maxSamples)[0];
}

std::array<FreeSpaceFigure, 2> RangePanorama::freeSpaceViolations(const std::vector<float>& pts, const glm::dmat4& pose,
                                                                  const std::array<FreeSpaceMargins, 2>& margins,
                                                                  uint64_t maxSamples) const {
    std::array<FreeSpaceFigure, 2> f;
    const uint64_t n = pts.size() / 3;
    if (!valid || n == 0) return f;
    // The step rounds down, so the sample size is only near maxSamples: 1,000,000 points at
    // 300,000 give step 3 and 333,334 points.
    const uint64_t step = std::max<uint64_t>(1, n / std::max<uint64_t>(1, maxSamples));
    for (uint64_t i = 0; i < n; i += step) {
        if (std::isnan(pts[i * 3])) continue;
        const glm::dvec3 q =
            glm::dvec3(pose * glm::dvec4(pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2], 1.0)) - station;
        const double dist = glm::length(q);
        if (!(dist >= 0.5)) continue;
        const double r = minRangeAround(q);
        // Where the station saw nothing there is no evidence either way, so the point is left out
        // of tested too.
        if (!(r <= 1e29)) continue;
        for (size_t k = 0; k < 2; ++k) {
            ++f[k].tested;
            // With r = 10, rel 0.01 and abs 0.05 the bar is 9.85 m: a point at 9.8 violates, one
            // at 9.9 does not. Because r is the smallest of nine bins, a depth edge counts in the
            // point's favour.
            if (dist < r - (r * margins[k].rel + margins[k].abs)) ++f[k].violating;
        }
    }
    for (FreeSpaceFigure& g : f)
        if (g.tested > 0) g.fraction = double(g.violating) / double(g.tested);
    return f;
}

double angularSpacingDeg(const std::vector<float>& pts, const glm::dvec3& station, uint64_t maxSamples) {
    // The directions covered, in 2-degree cells binned as any panorama bins them.
    RangePanorama cells;
    cells.buildFromPoints(pts, &station, 2.0, maxSamples);
    // Tests binned and not valid, since a sparse scan fills few of these 180 x 90 cells and still
    // has a usable spacing.
    if (cells.binned == 0) return 0.0;
    double solid = 0.0;
    const double da = panorama::kTwoPi / cells.azimuthBins, de = M_PI / cells.elevationBins;
    for (int32_t j = 0; j < cells.elevationBins; ++j) {
        // Solid angle of one cell in row j, which shrinks towards the poles. A full sphere of
        // 40,000 points gives sqrt(12.57 / 40000) rad, about 1.02 degrees.
        const double band = da * (std::sin(-M_PI / 2.0 + (j + 1) * de) - std::sin(-M_PI / 2.0 + j * de));
        for (int32_t i = 0; i < cells.azimuthBins; ++i)
            solid += cells.range[size_t(i) * size_t(cells.elevationBins) + size_t(j)] < panorama::kUnseen ? band : 0.0;
    }
    return std::sqrt(solid / double(cells.binned)) * 180.0 / M_PI;
}

double scanPanoramaCellDeg(const std::vector<float>& pts, const glm::dvec3& station, double cellDeg,
                           uint64_t maxSamples) {
    return std::max(cellDeg, angularSpacingDeg(pts, station, maxSamples));
}

FreeSpaceFigure RangePanorama::hiddenShare(const std::vector<float>& pts, double absMargin, double relMargin) const {
    FreeSpaceFigure f;
    // A grid panorama is refused because its bins cannot be found by angleBin.
    if (!valid || fromGrid) return f;
    for (size_t i = 0; i + 2 < pts.size(); i += 3) {
        if (std::isnan(pts[i])) continue;
        double r;
        int32_t bi, bj;
        // As the build took them: nearer than 0.3 m is the tripod's own clutter.
        if (!angleBin(glm::dvec3(pts[i], pts[i + 1], pts[i + 2]) - station, r, bi, bj) || r < 0.3) continue;
        // Reads the point's own bin alone. A bin that the sampled build left empty holds 1e30, so
        // its points count as tested and not hidden.
        const float nearest = range[size_t(bi) * size_t(elevationBins) + size_t(bj)];
        ++f.tested;
        if (r > double(nearest) + double(nearest) * relMargin + absMargin) ++f.violating;
    }
    if (f.tested > 0) f.fraction = double(f.violating) / double(f.tested);
    return f;
}

bool RangePanorama::buildFromGrid(const void* points, uint64_t count, uint32_t stride, const uint32_t* cells,
                                  int32_t columns, int32_t rows, const glm::dvec3* st, int32_t block) {
    using namespace panorama;
    fromGrid = true;
    const int32_t b = std::clamp(block, 1, 8);
    // Rounds up so that a partial last block keeps its cells: 1000 columns in blocks of 3 give 334
    // bins.
    azimuthBins = columns > 0 ? (columns + b - 1) / b : 0;
    elevationBins = rows > 0 ? (rows + b - 1) / b : 0;
    station = st ? *st : glm::dvec3(0.0);
    range.clear();
    lookup.clear();
    filled = 0;
    valid = false;
    if (!points || count == 0 || !cells || columns < 8 || rows < 4 || azimuthBins < 4 || elevationBins < 2 ||
        stride < 12 || !stationKnown(st))
        return false;
    const uint64_t bins = uint64_t(azimuthBins) * uint64_t(elevationBins);
    if (bins > kMaxBins) return false;
    range.assign(bins, kUnseen);
    std::vector<double> az(bins, 0.0), el(bins, 0.0);
    double lowEl = 10.0, highEl = -10.0;
    for (uint64_t p = 0; p < count; ++p) {
        const uint32_t c = cells[p];
        if (c == 0xFFFFFFFFu) continue;
        // With 1000 columns and b = 2, cell 5003 is column 3 of row 5, hence bin (1, 2). The
        // remainder keeps i in range, but j needs the check below.
        const uint64_t i = (c % uint32_t(columns)) / uint32_t(b), j = (c / uint32_t(columns)) / uint32_t(b);
        if (j >= uint64_t(elevationBins)) continue;
        const glm::dvec3 pt = recordPoint(points, p, stride);
        if (std::isnan(pt.x)) continue;
        const glm::dvec3 d = pt - station;
        const double r = glm::length(d);
        if (!(r >= 0.3)) continue;
        const size_t k = size_t(i * uint64_t(elevationBins) + j);
        if (float(r) < range[k]) {
            // The direction is stored with the nearest point, so the lookup later points at a
            // measured direction and not at a block's centre.
            range[k] = float(r);
            az[k] = azimuthOf(d);
            el[k] = std::asin(std::clamp(d.z / r, -1.0, 1.0));
            lowEl = std::min(lowEl, el[k]);
            highEl = std::max(highEl, el[k]);
        }
    }
    // Angular spacing of neighbouring blocks: the median sets the lookup's cell.
    auto angle = [&](size_t k1, size_t k2) {
        const double c = std::cos(az[k1] - az[k2]) * std::cos(el[k1]) * std::cos(el[k2]) +
                         std::sin(el[k1]) * std::sin(el[k2]);
        return std::acos(std::clamp(c, -1.0, 1.0));
    };
    std::vector<double> angles;
    for (int32_t i = 0; i + 1 < azimuthBins && angles.size() < 400000; ++i)
        for (int32_t j = 0; j + 1 < elevationBins; ++j) {
            const size_t k = size_t(i) * size_t(elevationBins) + size_t(j);
            if (!(range[k] <= 1e29f)) continue;
            if (range[k + size_t(elevationBins)] <= 1e29f)
                angles.push_back(angle(k, k + size_t(elevationBins)));
            if (range[k + 1] <= 1e29f) angles.push_back(angle(k, k + 1));
        }
    // With no two filled neighbours there is no spacing to size the lookup by; it stays empty and
    // binOf finds nothing.
    if (angles.empty()) return false;
    std::nth_element(angles.begin(), angles.begin() + ptrdiff_t(angles.size() / 2), angles.end());
    // The floor keeps coinciding directions from giving a zero cell and a division by zero below.
    double s = std::max(angles[angles.size() / 2], 0.02 * M_PI / 180.0);
    int64_t first = 0, last = 0;
    for (;;) {
        lookupAzimuthBins = int32_t(std::max(16.0, std::ceil(kTwoPi / s)));
        lookupElevationBins = int32_t(std::max(8.0, std::ceil(M_PI / s)));
        const double E = lookupElevationBins / M_PI;
        // One spare row at each end leaves room for rounding at the lowest and highest elevations.
        first = std::max<int64_t>(0, int64_t(std::floor((lowEl + M_PI / 2.0) * E)) - 1);
        last = std::min<int64_t>(lookupElevationBins - 1, int64_t(std::floor((highEl + M_PI / 2.0) * E)) + 1);
        const uint64_t entries =
            uint64_t(std::max<int64_t>(1, last - first + 1)) * uint64_t(lookupAzimuthBins);
        if (entries <= kMaxLookup) break;
        // A full sphere at 0.02 degrees needs about 18000 x 9000 entries; two rounds bring it to
        // 0.03125 degrees and about 11520 x 5760, which fits.
        s *= 1.25;  // a finer table than memory allows: coarsen the lookup, not the bins
    }
    cellDeg = s * 180.0 / M_PI;
    lookupFirstRow = int32_t(first);
    const int64_t keptRows = std::max<int64_t>(1, last - first + 1);
    lookup.assign(size_t(keptRows) * size_t(lookupAzimuthBins), -1);
    const double E = lookupElevationBins / M_PI;
    for (size_t k = 0; k < range.size(); ++k) {
        if (!(range[k] <= 1e29f)) continue;
        ++filled;
        const int64_t a =
            std::clamp<int64_t>(int64_t(az[k] * lookupAzimuthBins / kTwoPi), 0, lookupAzimuthBins - 1);
        const int64_t row = int64_t((el[k] + M_PI / 2.0) * E) - first;
        if (row < 0 || row >= keptRows) continue;
        int32_t& entry = lookup[size_t(row * lookupAzimuthBins + a)];
        // When several blocks fall in one cell the nearest wins, in keeping with the
        // smallest-range rule of the bins.
        if (entry < 0 || range[size_t(entry)] > range[k]) entry = int32_t(k);
    }
    valid = filled >= 2000;
    return valid;
}

}  // namespace tolm
