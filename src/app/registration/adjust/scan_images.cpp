// V3's range images: each scan's kept points binned on its own grid or by direction from its
// station, a small pyramid of them, and normals from the true image neighbours. Images and
// direction tables are bounded by the scan's kept points, so a fine step or a huge grid
// coarsens instead of asking for gigabytes.
#include "registration/adjust/scan_refine.h"

#include <algorithm>
#include <cmath>

#include "analysis/parallel_for.h"
#include "common/sym_eigen.h"

namespace tolm::sr {

namespace {

// Turns one scan's raw coordinates into the range images, normals and weights that matching reads.
// prepareScan drives it: it filters the points, builds a pyramid either from the scanner's own
// grid or from directions, then computes normals on the finest image in parallel bands of rows.
// Image cells hold indices into work.points, with -1 for empty, and the nearest point wins a cell.
// The points, ranges, normals and weights arrays therefore have to stay aligned by index once the
// images exist.
constexpr double kSrPi = 3.14159265358979323846;
constexpr double kSrDeg = kSrPi / 180.0;

// Predicts the size of an angular image with the same rounding and minimums as buildAngularImage,
// so a caller can coarsen the step before anything is allocated. A step of 0.7 degrees gives 515
// by 258, or 132870 cells.
uint64_t srAngularCells(double step) {
    const double w = std::max(std::ceil(2.0 * kSrPi / step), 8.0);
    const double h = std::max(std::ceil(kSrPi / step), 4.0);
    return uint64_t(w) * uint64_t(h);
}

// A point takes a cell when the cell is empty or the point is strictly nearer its scanner.
inline void srTakeCell(std::vector<int32_t>& cells, size_t cell, int32_t point, const std::vector<float>& ranges) {
    // The test for an empty cell has to come first, since -1 is no valid index into ranges. On
    // equal ranges the earlier point stays, so the result depends on insertion order alone.
    const int32_t held = cells[cell];
    if (held < 0 || ranges[size_t(point)] < ranges[size_t(held)]) cells[cell] = point;
}

}  // namespace

// The constant part leaves small scans room for a reasonable image: 1000 points may use 8000 +
// 65536 = 73536 cells.
uint64_t imageCellBound(uint64_t kept) { return 8 * kept + (uint64_t(1) << 16); }

int32_t directionCell(const glm::dvec3& d, double step, int32_t width, int32_t height) {
    const double range = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const double az = std::atan2(d.y, d.x);
    // The floor on the range avoids a division by zero at the station itself, and the clamp keeps
    // rounding from pushing asin out of its domain.
    const double el = std::asin(std::clamp(d.z / std::max(range, 1e-12), -1.0, 1.0));
    // An azimuth of exactly +pi can land one past the last column; the modulo brings it back to
    // column 0, where -pi also falls.
    int64_t col = int64_t(std::floor((az + kSrPi) / step)) % width;
    if (col < 0) col += width;
    int64_t row = int64_t(std::floor((el + kSrPi / 2.0) / step));
    row = std::clamp<int64_t>(row, 0, height - 1);
    return int32_t(row * width + col);
}

// Estimates the spacing as the square root of the solid angle covered per point. For example,
// 10000 points over one steradian give 0.01 radians, about 0.57 degrees.
double estimateAngularStep(const ScanWork& work) {
    std::vector<uint8_t> marked(180 * 360, 0);
    for (const glm::vec3& p : work.points) {
        const glm::dvec3 d = glm::dvec3(p) - work.station;
        const double range = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const double az = std::atan2(d.y, d.x);
        const double el = std::asin(std::clamp(d.z / std::max(range, 1e-12), -1.0, 1.0));
        const int row = std::clamp(int(std::floor((el + kSrPi / 2.0) / kSrDeg)), 0, 179);
        int col = int(std::floor((az + kSrPi) / kSrDeg)) % 360;
        if (col < 0) col += 360;
        marked[size_t(row) * 360 + size_t(col)] = 1;
    }
    // A marked one-degree cell adds its area on the unit sphere. The cosine of the row's centre
    // elevation shrinks cells towards the poles, which would otherwise count far too much.
    double covered = 0.0;
    for (int row = 0; row < 180; ++row)
        for (int col = 0; col < 360; ++col)
            if (marked[size_t(row) * 360 + size_t(col)])
                covered += std::cos((row + 0.5) * kSrDeg - kSrPi / 2.0) * kSrDeg * kSrDeg;
    // With no points the covered area is zero and the divisor becomes 1, so the result is the
    // lower clamp of 0.02 degrees.
    const double step = std::sqrt(covered / double(std::max<size_t>(work.points.size(), 1)));
    return std::clamp(step, 0.02 * kSrDeg, 1.0 * kSrDeg);
}

// Bins all the points afresh at the given step instead of reducing a finer level. work.ranges must
// already be filled, because it decides which point keeps a shared cell.
void buildAngularImage(const ScanWork& work, double step, LevelImage& image) {
    image.step = step;
    image.width = int32_t(std::max(std::ceil(2.0 * kSrPi / step), 8.0));
    image.height = int32_t(std::max(std::ceil(kSrPi / step), 4.0));
    image.cells.assign(size_t(image.width) * size_t(image.height), -1);
    for (size_t i = 0; i < work.points.size(); ++i) {
        const glm::dvec3 d = glm::dvec3(work.points[i]) - work.station;
        srTakeCell(image.cells, size_t(directionCell(d, step, image.width, image.height)), int32_t(i), work.ranges);
    }
}

// keptCells[i] is the grid cell of work.points[i], numbered along gridWidth first. Fills the
// pyramid, the step and the direction table; the table has to come last because it is made from
// level 0.
void buildGridImages(ScanWork& work, const std::vector<uint32_t>& keptCells, uint32_t gridWidth,
                     uint32_t gridHeight, int levels) {
    const uint64_t bound = imageCellBound(work.points.size());
    uint64_t bin = 1;  // a grid far finer than the kept points is binned down to them
    // Rounds up so that a partial bin at the edge still has a cell: 10 columns in bins of 4 need
    // 3.
    auto binned = [&](uint64_t n) { return (n + bin - 1) / bin; };
    while (binned(gridWidth) * binned(gridHeight) > bound) bin *= 2;
    const int32_t w0 = int32_t(binned(gridWidth)), h0 = int32_t(binned(gridHeight));
    work.images.assign(size_t(std::max(levels, 1)), LevelImage{});
    LevelImage& l0 = work.images[0];
    l0.width = w0;
    l0.height = h0;
    l0.cells.assign(size_t(w0) * size_t(h0), -1);
    const uint64_t gridCells = uint64_t(gridWidth) * gridHeight;
    for (size_t i = 0; i < work.points.size() && i < keptCells.size(); ++i) {
        const uint64_t k = keptCells[i];
        // A cell number beyond the grid would index outside level 0, so that point stays in
        // work.points but enters no image.
        if (k >= gridCells) continue;
        // With a grid 1000 wide and bins of 2, cell 5003 is row 5, column 3, which becomes row 2,
        // column 1 of a 500-wide image, or cell 1001.
        const uint64_t slow = (k / gridWidth) / bin, fast = (k % gridWidth) / bin;
        srTakeCell(l0.cells, size_t(slow * uint64_t(w0) + fast), int32_t(i), work.ranges);
    }
    // The step: the median angle between grid neighbours.
    std::vector<double> angles;
    auto dirOf = [&](int32_t p) { return glm::normalize(glm::dvec3(work.points[size_t(p)]) - work.station); };
    // The cap on the sample is tested once per row, so the row that reaches it is still finished.
    for (int32_t r = 0; r + 1 < h0 && angles.size() < 400000; ++r) {
        for (int32_t c = 0; c + 1 < w0; ++c) {
            const int32_t p = l0.cells[size_t(r) * w0 + c];
            if (p < 0) continue;
            const glm::dvec3 dp = dirOf(p);
            for (int32_t q : {l0.cells[size_t(r) * w0 + c + 1], l0.cells[size_t(r + 1) * w0 + c]}) {
                if (q < 0) continue;
                // Rounding can take the dot product of two nearly equal unit vectors just above 1,
                // where acos would return NaN.
                angles.push_back(std::acos(std::clamp(glm::dot(dp, dirOf(q)), -1.0, 1.0)));
            }
        }
    }
    double step = 0.2 * kSrDeg;
    if (!angles.empty()) {
        // Partial sorting is enough to put the median in place, and a few odd pairs barely move
        // it.
        std::nth_element(angles.begin(), angles.begin() + long(angles.size() / 2), angles.end());
        step = angles[angles.size() / 2];
    }
    step = std::clamp(step, 0.01 * kSrDeg, 2.0 * kSrDeg);
    work.step = step;
    l0.step = step;
    // Halving rounds up so that the last odd row or column keeps a place: width 5 becomes 3, and
    // column 4 goes to 2. The references into work.images hold because the vector was sized
    // beforehand.
    for (size_t l = 1; l < work.images.size(); ++l) {
        const LevelImage& up = work.images[l - 1];
        LevelImage& im = work.images[l];
        im.width = (up.width + 1) / 2;
        im.height = (up.height + 1) / 2;
        im.step = up.step * 2.0;
        im.cells.assign(size_t(im.width) * size_t(im.height), -1);
        for (int32_t r = 0; r < up.height; ++r)
            for (int32_t c = 0; c < up.width; ++c) {
                const int32_t p = up.cells[size_t(r) * up.width + c];
                // The nearest of up to four points moves up with its index unchanged, so normals
                // and weights computed on level 0 serve the coarser levels too.
                if (p >= 0) srTakeCell(im.cells, size_t(r / 2) * im.width + size_t(c / 2), p, work.ranges);
            }
    }
    // Direction table: how another scan's point finds its cell in this grid.
    double ls = step;
    while (srAngularCells(ls) > bound) ls *= 1.25;
    work.lookupStep = ls;
    // These two sizes repeat the formula of srAngularCells, which is what makes the bound checked
    // in the loop above hold for the table.
    work.azimuthBins = int32_t(std::max(std::ceil(2.0 * kSrPi / ls), 8.0));
    work.elevationBins = int32_t(std::max(std::ceil(kSrPi / ls), 4.0));
    work.lookup.assign(size_t(work.azimuthBins) * size_t(work.elevationBins), -1);
    // The table stores the level 0 cell, not the point, so that scan_match.cpp can shift its row
    // and column to whichever level it works on.
    for (size_t k = 0; k < l0.cells.size(); ++k) {
        const int32_t p = l0.cells[k];
        if (p < 0) continue;
        const size_t bin2 = size_t(directionCell(glm::dvec3(work.points[size_t(p)]) - work.station, ls,
                                                 work.azimuthBins, work.elevationBins));
        const int32_t held = work.lookup[bin2];
        // srTakeCell cannot be used here: the held value is a cell and must go through l0.cells
        // before its range can be compared.
        if (held < 0 || work.ranges[size_t(p)] < work.ranges[size_t(l0.cells[size_t(held)])])
            work.lookup[bin2] = int32_t(k);
    }
}

// Fits a plane to the 5 by 5 neighbourhood of each filled cell. It reads rows outside its band but
// writes just the entries of the band's own points, and a point sits in at most one cell, so bands
// can run in parallel. Points that are skipped keep the zero weight set by prepareScan, which bars
// them from matching.
void computeImageNormals(const LevelImage& image, ScanWork& work, const Options& options, int32_t firstRow,
                         int32_t endRow) {
    const int32_t W = image.width, H = image.height;
    int32_t taken[25];
    for (int32_t r = std::max(firstRow, 0); r < std::min(endRow, H); ++r) {
        for (int32_t c = 0; c < W; ++c) {
            const int32_t p = image.cells[size_t(r) * W + c];
            if (p < 0) continue;
            const float rp = work.ranges[size_t(p)];
            // Neighbours across a depth edge are left out by this range tolerance. At range 10 and
            // step 0.001 it is 0.06 + 0.02 = 0.08.
            const double tol = 6.0 * rp * image.step + 0.02;
            int count = 0;
            for (int32_t dr = -2; dr <= 2; ++dr) {
                const int32_t rr = r + dr;
                if (rr < 0 || rr >= H) continue;
                for (int32_t dc = -2; dc <= 2; ++dc) {
                    // Columns wrap around the image while rows outside it are skipped.
                    const int32_t cc = ((c + dc) % W + W) % W;
                    const int32_t q = image.cells[size_t(rr) * W + cc];
                    if (q >= 0 && std::fabs(double(work.ranges[size_t(q)]) - rp) <= tol) taken[count++] = q;
                }
            }
            // The count includes the centre point itself, so at least five neighbours are needed.
            if (count < 6) continue;
            glm::dvec3 mean(0.0);
            for (int k = 0; k < count; ++k) mean += glm::dvec3(work.points[size_t(taken[k])]);
            mean /= double(count);
            double a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
            for (int k = 0; k < count; ++k) {
                const glm::dvec3 e = glm::dvec3(work.points[size_t(taken[k])]) - mean;
                const double v[3] = {e.x, e.y, e.z};
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) a[i * 3 + j] += v[i] * v[j];
            }
            double values[3], vectors[9];
            symmetricEigen(a, 3, values, vectors);  // ascending: the smallest is first
            const double sum = values[0] + values[1] + values[2];
            // Coincident points give a zero sum; the negated test rejects a NaN as well.
            if (!(sum > 0.0)) continue;
            // Eigenvectors are the columns of the row-major 3 by 3 array, so the smallest one, the
            // plane's normal, is at 0, 3 and 6.
            glm::dvec3 n(vectors[0], vectors[3], vectors[6]);
            const double len = glm::length(n);
            if (!(len > 0.0)) continue;
            n /= len;
            // This is 0 for a perfect plane and reaches 1/3 when the points spread equally in all
            // directions.
            const double variation = values[0] / sum;
            const glm::dvec3 v = glm::normalize(work.station - glm::dvec3(work.points[size_t(p)]));
            // Turning the normal towards the station gives matching a consistent side to compare.
            if (glm::dot(n, v) < 0.0) n = -n;
            const double incidence = std::fabs(glm::dot(n, v));
            work.normals[size_t(p)] = glm::vec3(n);
            if (variation <= options.maxSurfaceVariation && incidence >= options.minIncidenceCos)
                work.weights[size_t(p)] = float(incidence);
        }
    }
}

// With fewer than 1000 kept points it returns before building images and empties the points and
// ranges, though result.kept is already set. The centroid is left untouched when no point was
// kept.
void prepareScan(const std::vector<float>& xyz, const glm::dvec3& station, const Options& options, int levels,
                 ScanWork& work, ScanResult& result, glm::dvec3& centroid, const std::vector<uint32_t>& cells,
                 uint32_t gridWidth, uint32_t gridHeight) {
    work.station = station;
    const size_t n = xyz.size() / 3;
    // The scanner's grid is used when there is one cell number per input point and the grid is at
    // least 2 by 2. The 2^30 limit keeps cell indices within int32_t.
    const bool grid = options.useScanGrid && !cells.empty() && cells.size() == n && gridWidth >= 2 &&
                      gridHeight >= 2 && uint64_t(gridWidth) * gridHeight < (uint64_t(1) << 30);
    std::vector<uint32_t> keptCells;
    work.points.clear();
    work.ranges.clear();
    glm::dvec3 sum(0.0);
    for (size_t i = 0; i < n; ++i) {
        const glm::dvec3 p(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        if (std::isnan(p.x)) continue;
        const double range = glm::length(p - station);
        // Written as a negation so that a NaN in y or z, which the test on x misses, is dropped
        // here.
        if (!(range >= options.nearDrop)) continue;
        work.points.emplace_back(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        work.ranges.push_back(float(range));
        // Pushed in step with the point so that both lists share one index.
        if (grid) keptCells.push_back(cells[i]);
        sum += p;
    }
    result.kept = work.points.size();
    if (!work.points.empty()) centroid = sum / double(work.points.size());
    if (work.points.size() < 1000) {
        work.points.clear();
        work.points.shrink_to_fit();
        work.ranges.clear();
        work.ranges.shrink_to_fit();
        return;
    }
    const int L = std::clamp(levels, 1, 5);
    if (grid) {
        buildGridImages(work, keptCells, gridWidth, gridHeight, L);
        work.fromGrid = true;
        result.fromScanGrid = true;
    } else {
        double t0 = options.angularStepDeg > 0.0 ? options.angularStepDeg * kSrDeg : estimateAngularStep(work);
        const uint64_t bound = imageCellBound(work.points.size());
        while (srAngularCells(t0) > bound) t0 *= 1.25;
        work.step = t0;
        work.images.assign(size_t(L), LevelImage{});
        // Level l uses the base step times 2^l, the same doubling as the grid pyramid.
        for (int l = 0; l < L; ++l) buildAngularImage(work, t0 * double(1 << l), work.images[size_t(l)]);
    }
    // Must precede the normals pass, which writes by point index and relies on zero meaning
    // unusable.
    work.normals.assign(work.points.size(), glm::vec3(0.0f));
    work.weights.assign(work.points.size(), 0.0f);
    const LevelImage& l0 = work.images[0];
    parallelForWorkers(
        uint64_t(l0.height), 16,
        [&](uint64_t b, uint64_t e) { computeImageNormals(l0, work, options, int32_t(b), int32_t(e)); }, nullptr,
        0.0f, 0.0f);
    result.imageWidth = l0.width;
    result.imageHeight = l0.height;
    result.stepDeg = work.step * 180.0 / kSrPi;
    uint64_t clean = 0;
    for (float w : work.weights) clean += w > 0.0f ? 1 : 0;
    result.cleanNormals = clean;
    // scanCorrespondences skips a scan without this flag, both as the source of samples and as a
    // partner.
    work.usable = clean >= 100;
}

}  // namespace tolm::sr
