/*
 * Measures surfaces and polygons, and computes cut and fill between two surfaces or a surface and
 * a level. buildSurfaceIndex must succeed first: it checks and copies the mesh, sums its areas and
 * sorts the triangles into plan cells. computeVolume then picks the region and spacing and runs
 * sampleGridVolume twice, at the spacing and at double it; each height comes from sampleSurfaceZ,
 * which searches one cell. judgeVolumeCheck compares the two results and marks the figures that
 * disagree. Sampling can set multiValued on an index, which is why the indexes are passed as
 * non-const. The polygon functions work alone.
 */
#include "surfaces/quantities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace tolm {
namespace {

// Ceiling on the estimated number of height samples in the pass at the base spacing; computeVolume
// coarsens the spacing to meet it.
constexpr double kSampleBudget = 2e7;

void setQuantityError(std::string* error, const char* text) {
    if (error) *error = text;
}

// Maps a coordinate to a cell and clamps it to 0 .. count - 1, so v equal to the maximum falls in
// the last cell instead of one past it. Building and sampling both use this function, which is
// what puts a point in a cell that lists the triangles around it.
int32_t indexCell(double v, double minV, double cellSize, int32_t count) {
    double f = std::trunc((v - minV) / cellSize);
    // Written as a negation so that NaN goes to cell 0 too; the range is settled before the cast
    // because converting an out-of-range double to an integer is undefined.
    if (!(f > 0.0)) return 0;
    if (f >= double(count - 1)) return count - 1;
    return int32_t(f);
}

// Validity and height difference of one sample point.
struct VolumeSample {
    bool valid = false;
    double d = 0.0;
};

// Gives proposed minus existing height at a plan point. A sample is valid only where the existing
// surface, and the proposed one if there is one, has a triangle; without a proposed surface datumZ
// is the second height everywhere.
struct VolumeSampler {
    SurfaceIndex& existing;
    SurfaceIndex* proposed;
    double datumZ;

    VolumeSample at(double x, double y) const {
        VolumeSample s;
        double ze = 0.0, zp = datumZ;
        if (!sampleSurfaceZ(existing, x, y, &ze)) return s;
        if (proposed && !sampleSurfaceZ(*proposed, x, y, &zp)) return s;
        s.valid = true;
        s.d = zp - ze;
        return s;
    }
};

// Compares the two passes and, when they disagree, says so in the note.
void judgeVolumeCheck(VolumeResult& r) {
    const double moved = std::abs(r.cut - r.cut2x) + std::abs(r.fill - r.fill2x);
    const double total = r.cut + r.fill;
    r.checkChange = total > 0.0 ? moved / total : 0.0;
    // Both limits must be exceeded. Cut 100 m3 over 1000 m2 that becomes 92 at twice the spacing
    // moves by 8 %, above the 5 % share, but 8 m3 is under the floor of 0.01 * 1000 = 10 m3, so
    // the result still stands.
    r.untrusted = moved > kVolumeCheckTolerance * total && moved > kVolumeCheckFloorDepth * r.areaSampled;
    if (!r.untrusted) return;
    char buf[260];
    std::snprintf(buf, sizeof buf,
                  "NOT TO BE TRUSTED: at twice the spacing cut and fill move by %.0f %% -- the surface is patchy or "
                  "has detail finer than the spacing; check its coverage or use a finer spacing",
                  100.0 * r.checkChange);
    // The note may already report a clamped spacing, so the warning is appended to it.
    r.note = r.note.empty() ? std::string(buf) : r.note + "; " + buf;
}

}  // namespace

std::string volumeStatus(const VolumeResult& r) {
    if (!r.untrusted) return "Volume computed";
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "Volume computed but NOT to be trusted: its check at twice the spacing moves cut and fill by "
                  "%.0f %%",
                  100.0 * r.checkChange);
    return buf;
}

std::string volumePlanLine(const VolumeResult& r) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "plan %.1f m2, spacing %.3f m, %lld heights sampled over %.1f x %.1f m",
                  r.areaSampled, r.spacing, (long long)r.samples, r.regionWidth, r.regionDepth);
    return buf;
}

bool buildSurfaceIndex(SurfaceIndex& index, const std::vector<double>& vertices,
                       const std::vector<uint32_t>& triangles, std::string* error) {
    // Resetting first means that a failed build leaves an empty index, which sampleSurfaceZ
    // answers with false and computeVolume refuses.
    index = SurfaceIndex();
    if (vertices.size() < 9 || triangles.size() < 3) {
        setQuantityError(error, "surface has no triangles");
        return false;
    }
    const size_t nv = vertices.size() / 3;
    const size_t nt = triangles.size() / 3;
    for (size_t i = 0; i < nt * 3; ++i)
        if (triangles[i] >= nv) {
            setQuantityError(error, "triangle index out of range");
            return false;
        }
    // One NaN or infinity could spoil the bounds and the cell size, on which the later cell
    // lookups depend.
    for (size_t i = 0; i < nv * 3; ++i)
        if (!std::isfinite(vertices[i])) {
            setQuantityError(error, "surface has coordinates that are not finite");
            return false;
        }
    index.vertices.assign(vertices.begin(), vertices.begin() + nv * 3);
    index.triangles.assign(triangles.begin(), triangles.begin() + nt * 3);
    const double* v = index.vertices.data();
    index.minX = index.maxX = v[0];
    index.minY = index.maxY = v[1];
    index.minZ = index.maxZ = v[2];
    for (size_t i = 1; i < nv; ++i) {
        index.minX = std::min(index.minX, v[3 * i]), index.maxX = std::max(index.maxX, v[3 * i]);
        index.minY = std::min(index.minY, v[3 * i + 1]), index.maxY = std::max(index.maxY, v[3 * i + 1]);
        index.minZ = std::min(index.minZ, v[3 * i + 2]), index.maxZ = std::max(index.maxZ, v[3 * i + 2]);
    }
    // The small minimum keeps the cell size above zero when the surface has no width or depth in
    // plan.
    double w = std::max(index.maxX - index.minX, 1e-9), h = std::max(index.maxY - index.minY, 1e-9);
    double T = double(std::max<size_t>(nt, 1));
    // Aims at about one cell per two triangles. For 100 x 50 m and 1000 triangles s is 3.16, which
    // gives 32 x 16 = 512 cells of 3.125 m.
    double s = std::max(std::sqrt(2.0 * w * h / T), 1e-6);
    index.nx = int32_t(std::clamp(std::ceil(w / s), 1.0, 4096.0));
    index.ny = int32_t(std::clamp(std::ceil(h / s), 1.0, 4096.0));
    // The larger of the two quotients makes square cells that cover the whole box on both axes,
    // even after nx or ny was capped at 4096.
    index.cellSize = std::max(h / index.ny, w / index.nx);

    // Two passes (count, then fill) into one flat list per cell; the cell range of a triangle
    // is cheap to compute again, so it is not kept between the passes.
    const size_t cells = size_t(index.nx) * size_t(index.ny);
    auto cellRange = [&](size_t k, int32_t r[4]) {
        const uint32_t* t = &index.triangles[3 * k];
        const double *p0 = v + 3 * size_t(t[0]), *p1 = v + 3 * size_t(t[1]), *p2 = v + 3 * size_t(t[2]);
        r[0] = indexCell(std::min({p0[0], p1[0], p2[0]}), index.minX, index.cellSize, index.nx);
        r[1] = indexCell(std::max({p0[0], p1[0], p2[0]}), index.minX, index.cellSize, index.nx);
        r[2] = indexCell(std::min({p0[1], p1[1], p2[1]}), index.minY, index.cellSize, index.ny);
        r[3] = indexCell(std::max({p0[1], p1[1], p2[1]}), index.minY, index.cellSize, index.ny);
    };
    index.cellStart.assign(cells + 1, 0);
    for (size_t k = 0; k < nt; ++k) {
        const uint32_t* t = &index.triangles[3 * k];
        glm::dvec3 p0(v[3 * t[0]], v[3 * t[0] + 1], v[3 * t[0] + 2]);
        glm::dvec3 p1(v[3 * t[1]], v[3 * t[1] + 1], v[3 * t[1] + 2]);
        glm::dvec3 p2(v[3 * t[2]], v[3 * t[2] + 1], v[3 * t[2] + 2]);
        // Plan area adds each triangle's projection without sign, so winding does not matter and
        // overlapping triangles count twice. True area uses the cross product's length and so
        // includes the slope.
        index.planArea += std::abs(0.5 * ((p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y)));
        index.trueArea += 0.5 * glm::length(glm::cross(p1 - p0, p2 - p0));
        int32_t r[4];
        cellRange(k, r);
        for (int32_t iy = r[2]; iy <= r[3]; ++iy)
            for (int32_t ix = r[0]; ix <= r[1]; ++ix) ++index.cellStart[size_t(iy) * index.nx + ix + 1];
    }
    // Counts were stored one slot to the right, so the running sum turns them into starts: cells
    // holding 2, 0 and 3 triangles give 0, 2, 2, 5. The last entry is the total.
    for (size_t c = 0; c < cells; ++c) index.cellStart[c + 1] += index.cellStart[c];
    index.cellTriangles.resize(index.cellStart[cells]);
    // Write cursors, one per cell, copied from the starts so that cellStart itself stays intact
    // while the lists are filled.
    std::vector<uint32_t> fill(index.cellStart.begin(), index.cellStart.end() - 1);
    for (size_t k = 0; k < nt; ++k) {
        int32_t r[4];
        cellRange(k, r);
        for (int32_t iy = r[2]; iy <= r[3]; ++iy)
            for (int32_t ix = r[0]; ix <= r[1]; ++ix)
                index.cellTriangles[fill[size_t(iy) * index.nx + ix]++] = uint32_t(k);
    }
    return true;
}

// Returns false outside the bounds or in a hole, and then leaves *z untouched. Only the one cell
// under the point is searched, since a triangle is listed in each cell its plan box touches.
bool sampleSurfaceZ(SurfaceIndex& index, double x, double y, double* z) {
    if (index.triangles.empty() || x < index.minX || x > index.maxX || y < index.minY || y > index.maxY)
        return false;
    int32_t ix = indexCell(x, index.minX, index.cellSize, index.nx);
    int32_t iy = indexCell(y, index.minY, index.cellSize, index.ny);
    size_t c = size_t(iy) * index.nx + ix;
    const double* v = index.vertices.data();
    bool found = false;
    double best = 0.0;
    for (uint32_t k = index.cellStart[c]; k < index.cellStart[c + 1]; ++k) {
        const uint32_t* t = &index.triangles[3 * size_t(index.cellTriangles[k])];
        const double *a = v + 3 * t[0], *b = v + 3 * t[1], *cc = v + 3 * t[2];
        double d = (a[1] - cc[1]) * (cc[0] - b[0]) + (b[1] - cc[1]) * (a[0] - cc[0]);
        // d is twice the signed plan area. Vertical or degenerate triangles have none and would
        // divide by nearly zero, so they give no height.
        if (std::abs(d) < 1e-18) continue;
        double la = ((x - cc[0]) * (b[1] - cc[1]) + (y - cc[1]) * (cc[0] - b[0])) / d;
        // The slight tolerance lets a point on a shared edge pass for both triangles, so rounding
        // does not open gaps along edges.
        if (la < -1e-9) continue;
        double lb = ((cc[1] - a[1]) * (x - cc[0]) + (y - cc[1]) * (a[0] - cc[0])) / d;
        if (lb < -1e-9 || 1.0 - la - lb < -1e-9) continue;
        double h = la * a[2] + lb * b[2] + (1.0 - la - lb) * cc[2];
        if (!found) {
            best = h;
            found = true;
        } else {
            // Neighbours meeting at an edge agree within 1e-7 and do not count as multi-valued.
            // Once set, the flag stays until the index is built again.
            if (std::abs(h - best) > 1e-7) index.multiValued = true;
            best = std::max(best, h);
        }
    }
    if (found && z) *z = best;
    return found;
}

// Splits the box into square cells of side g and lets each centre sample stand for its cell. Where
// the corners and the centre disagree about coverage, as at an outline or a hole, the cell is
// sampled again in 16 parts. Cut and fill both come out positive, and null outputs are skipped.
void sampleGridVolume(SurfaceIndex& existing, SurfaceIndex* proposed, double datumZ, double x0, double y0,
                      double x1, double y1, double g, double* cut, double* fill, double* areaSampled,
                      int64_t* samples) {
    double c = 0, f = 0, area = 0;
    int64_t n = 0;
    const VolumeSampler sampler{existing, proposed, datumZ};
    // Rounding up lets the last column and row reach past x1 and y1; at least one of each is kept
    // for a box without extent.
    const int64_t cols = std::max<int64_t>(int64_t(std::ceil((x1 - x0) / g)), 1);
    const int64_t rows = std::max<int64_t>(int64_t(std::ceil((y1 - y0) / g)), 1);
    const double g2 = g * g, sub = g / 4.0, sub2 = sub * sub;
    // Invalid samples add neither volume nor area, so ground covered by only one of the two
    // surfaces is left out rather than counted as zero difference.
    auto add = [&](const VolumeSample& s, double weight) {
        if (!s.valid) return;
        if (s.d >= 0)
            f += weight * s.d;
        else
            c -= weight * s.d;
        area += weight;
    };
    // Corner samples are shared by neighbouring cells: keep the row below and the row above.
    std::vector<VolumeSample> below(size_t(cols) + 1), above(size_t(cols) + 1);
    for (int64_t col = 0; col <= cols; ++col) below[size_t(col)] = sampler.at(x0 + double(col) * g, y0);
    for (int64_t r = 0; r < rows; ++r) {
        double yc = y0 + (double(r) + 0.5) * g;
        for (int64_t col = 0; col <= cols; ++col)
            above[size_t(col)] = sampler.at(x0 + double(col) * g, yc + g / 2);
        for (int64_t col = 0; col < cols; ++col) {
            double xc = x0 + (double(col) + 0.5) * g;
            VolumeSample centre = sampler.at(xc, yc);
            const VolumeSample* corners[4] = {&below[size_t(col)], &below[size_t(col) + 1],
                                              &above[size_t(col)], &above[size_t(col) + 1]};
            n += 5;
            bool agree = true;
            // Corners serve only to test coverage; their heights do not enter the volume. If all
            // five samples are invalid they agree as well, and add then ignores the cell.
            for (const VolumeSample* k : corners) agree = agree && k->valid == centre.valid;
            if (agree) {
                add(centre, g2);
                continue;
            }
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    // Samples the middle of each sixteenth. With g = 1 and 10 of the 16 points
                    // valid, the cell contributes an area of 10 * 0.0625 = 0.625.
                    add(sampler.at(xc - g / 2 + (i + 0.5) * sub, yc - g / 2 + (j + 0.5) * sub), sub2);
                    ++n;
                }
        }
        // The upper corners of this row are the lower corners of the next; above is overwritten
        // completely before it is read again.
        below.swap(above);
    }
    if (cut) *cut = c;
    if (fill) *fill = f;
    if (areaSampled) *areaSampled = area;
    if (samples) *samples = n;
}

bool computeVolume(SurfaceIndex& existing, SurfaceIndex* proposed, double datumZ, double spacing,
                   VolumeResult* result, std::string* error) {
    if (existing.triangles.empty() || (proposed && proposed->triangles.empty())) {
        setQuantityError(error, "build both surfaces first");
        return false;
    }
    double x0 = existing.minX, x1 = existing.maxX, y0 = existing.minY, y1 = existing.maxY;
    if (proposed) {
        // Only the intersection of the two plan boxes is sampled. Boxes that merely touch have no
        // area in common and are refused.
        x0 = std::max(x0, proposed->minX), x1 = std::min(x1, proposed->maxX);
        y0 = std::max(y0, proposed->minY), y1 = std::min(y1, proposed->maxY);
        if (x0 >= x1 || y0 >= y1) {
            setQuantityError(error, "the surfaces do not overlap in plan");
            return false;
        }
    }
    double dx = x1 - x0, dy = y1 - y0;
    VolumeResult r;
    // Without a given spacing the shorter side is cut into 400, but no finer than 0.05: a region
    // of 100 x 50 m gets 0.125 m.
    double g = spacing > 0.0 ? spacing : std::max(std::min(dx, dy) / 400.0, 0.05);
    double cells6 = (dx / g) * (dy / g) * 6.0;
    // Estimates six samples per cell. A region of 1000 x 1000 m at 0.1 m would need 6e8, so g
    // rises to sqrt(0.3) = 0.548 m. The negated comparison also catches an estimate that is not a
    // number.
    if (!(cells6 <= kSampleBudget)) {
        // g * sqrt(nx * ny * 6 / budget), written so that it cannot overflow.
        g = std::sqrt(dx * dy * 6.0 / kSampleBudget);
        char buf[96];
        std::snprintf(buf, sizeof buf, "spacing clamped to %.3f m to stay within the sample budget", g);
        r.note = buf;
    }
    r.spacing = g;
    sampleGridVolume(existing, proposed, datumZ, x0, y0, x1, y1, g, &r.cut, &r.fill, &r.areaSampled,
                     &r.samples);
    // Uses the same region and origin, so the two passes differ in spacing alone; its area and
    // sample count are not wanted.
    sampleGridVolume(existing, proposed, datumZ, x0, y0, x1, y1, 2.0 * g, &r.cut2x, &r.fill2x, nullptr,
                     nullptr);
    r.net = r.fill - r.cut;
    // Read after both passes, because it is the sampling that sets these flags.
    r.multiValued = existing.multiValued || (proposed && proposed->multiValued);
    r.regionWidth = dx;
    r.regionDepth = dy;
    judgeVolumeCheck(r);
    if (result) *result = r;
    return true;
}

bool volumeBetweenSurfaces(SurfaceIndex& existing, SurfaceIndex& proposed, double spacing,
                           VolumeResult* result, std::string* error) {
    // The datum of 0 has no effect here: a valid sample always replaces it with the proposed
    // height.
    return computeVolume(existing, &proposed, 0.0, spacing, result, error);
}

bool volumeToDatum(SurfaceIndex& existing, double datumZ, double spacing, VolumeResult* result,
                   std::string* error) {
    return computeVolume(existing, nullptr, datumZ, spacing, result, error);
}

double polygonPlanArea(const std::vector<double>& ring) {
    size_t n = ring.size() / 3;
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        // Coordinates are taken relative to the first vertex, so large map coordinates do not
        // swamp the small products in rounding. The modulo closes the ring; a 4 x 3 rectangle sums
        // to 24 and returns 12, whichever way it runs.
        double xi = ring[3 * i] - ring[0], yi = ring[3 * i + 1] - ring[1];
        double xj = ring[3 * j] - ring[0], yj = ring[3 * j + 1] - ring[1];
        sum += xi * yj - yi * xj;
    }
    return 0.5 * std::abs(sum);
}

double polygonTrueArea(const std::vector<double>& ring) {
    size_t n = ring.size() / 3;
    if (n < 3) return 0.0;
    glm::dvec3 N(0.0);
    glm::dvec3 o(ring[0], ring[1], ring[2]);
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        glm::dvec3 a = glm::dvec3(ring[3 * i], ring[3 * i + 1], ring[3 * i + 2]) - o;
        glm::dvec3 b = glm::dvec3(ring[3 * j], ring[3 * j + 1], ring[3 * j + 2]) - o;
        // Newell's sum builds a normal whose length is twice the area, from all edges, so no three
        // vertices need to be picked that might lie on one line. An upright wall of 4 x 3 gives 12
        // here but 0 in polygonPlanArea.
        N += glm::dvec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    return 0.5 * glm::length(N);
}

}  // namespace tolm
