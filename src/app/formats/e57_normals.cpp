/*
 * Estimates a surface normal for the points of a scan laid out in rows and columns, from the
 * positions of their grid neighbours. The grid is set up first and filled point by point; then
 * normals are computed per occupied cell in the scan frame and rotated by the pose, gaps are
 * filled from neighbouring normals, and the results are copied to points that share a cell. Each
 * step reads what the previous one left, so that order matters. The grid holds positions and point
 * indices, while the normals live in the caller's array, which must already cover every index
 * placed in the grid. A grid that is not enabled turns the later steps into no-ops.
 */
#include "formats/e57_normals.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "formats/e57_decode.h"
#include "formats/work_split.h"
#include "common/sym_eigen.h"

namespace e57 {

namespace {

using glm::dvec3;

// Size of the sample buffer on cellNormal's stack; gatherPlaneSamples stops when it is reached.
constexpr int kMaxPlaneSamples = 64;

// Read access to a grid it borrows, so the grid must outlive the view. Columns wrap around as in a
// full turn of the scanner, but rows do not: callers check the row range themselves before calling
// cell().
struct GridView {
    const NormalGrid& g;
    int64_t cols() const { return g.columns; }
    // Offsets stay within 8 of a valid column; a grid narrower than that needs the modulo.
    int64_t wrapColumn(int64_t c) const {
        int64_t n = g.columns;
        if (c < 0)
            c += n;
        else if (c >= n)
            c -= n;
        // With 5 columns, c = -8 becomes -3 after the single addition above, and the modulo then
        // brings it to 2. Wider grids skip the division.
        if (c < 0 || c >= n) c = ((c % n) + n) % n;
        return c;
    }
    size_t cell(int64_t row, int64_t col) const { return static_cast<size_t>(row * g.columns + col); }
    bool occupied(size_t cell) const { return g.cells[cell].occupied(); }
    // Meaningful for an occupied cell; on an empty one the stored 0 would wrap to the largest
    // index.
    uint32_t point(size_t cell) const { return g.cells[cell].point(); }
    dvec3 at(size_t cell) const {
        const GridCell& c = g.cells[cell];
        return dvec3(c.x, c.y, c.z);
    }
};

// Runs fn(rowBegin, rowEnd) over the grid's rows in blocks spread over the cores; a worker's
// exception (out of memory) reaches the caller.
template <class Fn>
void forRowRanges(int32_t rows, int64_t cells, Fn fn) {
    constexpr int32_t kRowsPerPiece = 8;
    // Rounded up so a partial last block is covered: 20 rows give 3 pieces, the last being rows 16
    // to 19.
    size_t pieces = static_cast<size_t>((rows + kRowsPerPiece - 1) / kRowsPerPiece);
    size_t threads = tolm::workThreads(static_cast<size_t>(cells), 65536);
    tolm::forEachPiece(pieces, threads, [&](size_t piece) {
        int32_t b = static_cast<int32_t>(piece) * kRowsPerPiece;
        fn(b, std::min(rows, b + kRowsPerPiece));
    });
}

// Tangent along one grid direction from up to k neighbours on each side (step 3).
bool gridTangent(const GridView& v, int64_t row, int64_t col, bool alongRow, const dvec3& p, int k,
                 double tol, dvec3* tangent) {
    dvec3 sum(0.0);
    double weight = 0.0;
    int used = 0;
    for (int s = -1; s <= 1; s += 2) {
        for (int t = 1; t <= k; ++t) {
            int64_t r = row, c = col;
            if (alongRow) {
                c = v.wrapColumn(col + s * t);
            } else {
                r = row + s * t;
                if (r < 0 || r >= v.g.rows) break;
            }
            size_t cell = v.cell(r, c);
            // An empty cell is stepped over, while a neighbour that is too far away ends the
            // search on its side: the surface is taken to break there, and cells beyond it may
            // belong to another object.
            if (!v.occupied(cell)) continue;
            dvec3 e = v.at(cell) - p;
            double len2 = glm::dot(e, e);
            if (len2 < 1e-18) continue;
            double reach = t * tol;
            if (len2 > reach * reach) break;
            // Least-squares slope of a line through p: offsets weight the differences, and the sum
            // is divided by the squared offsets. Neighbours at +1 and -1 with differences 0.1 and
            // -0.1 give 0.2 / 2 = 0.1 per cell. One side alone is enough, so edge cells still get
            // a tangent.
            sum += static_cast<double>(s * t) * e;
            weight += static_cast<double>(t * t);
            ++used;
        }
    }
    if (used == 0) return false;
    *tangent = sum / weight;
    return true;
}

// Neighbours of the square window of radius R (rows outer, columns inner), at most 64.
int gatherPlaneSamples(const GridView& v, int64_t row, int64_t col, const dvec3& p, int R, double tol,
                       dvec3* samples) {
    int n = 0;
    for (int dr = -R; dr <= R; ++dr) {
        int64_t r = row + dr;
        if (r < 0 || r >= v.g.rows) continue;
        for (int dc = -R; dc <= R; ++dc) {
            if (dr == 0 && dc == 0) continue;
            size_t cell = v.cell(r, v.wrapColumn(col + dc));
            if (!v.occupied(cell)) continue;
            dvec3 e = v.at(cell) - p;
            double len2 = glm::dot(e, e);
            // The allowed distance grows with the ring the neighbour lies in, so a diagonal
            // neighbour gets the same reach as a straight one.
            double reach = std::max(std::abs(dr), std::abs(dc)) * tol;
            if (len2 < 1e-18 || len2 > reach * reach) continue;
            samples[n++] = e;
            // A window of radius 5 has 120 neighbours, more than the buffer holds, so this return
            // keeps the writes in bounds.
            if (n == kMaxPlaneSamples) return n;
        }
    }
    return n;
}

// Plane through the samples and the centre (the zero vector); false when the fit is not flat
// enough to give a normal.
bool planeFitNormal(const dvec3* samples, int n, dvec3* normal) {
    dvec3 m(0.0);
    for (int i = 0; i < n; ++i) m += samples[i];
    // The centre point counts as a sample at zero, hence n + 1. Its own deviation is -m, whose
    // products start off the covariance sums below.
    m /= static_cast<double>(n + 1);
    double c[6] = {m.x * m.x, m.x * m.y, m.x * m.z, m.y * m.y, m.y * m.z, m.z * m.z};
    for (int i = 0; i < n; ++i) {
        dvec3 d = samples[i] - m;
        c[0] += d.x * d.x;
        c[1] += d.x * d.y;
        c[2] += d.x * d.z;
        c[3] += d.y * d.y;
        c[4] += d.y * d.z;
        c[5] += d.z * d.z;
    }
    const double full[9] = {c[0], c[1], c[2], c[1], c[3], c[4], c[2], c[4], c[5]};
    double values[3], vectors[9];
    tolm::symmetricEigen(full, 3, values, vectors);
    // Relies on eigenvalues in ascending order. A tiny middle value means the samples lie on a
    // line, which fixes no plane; the negated comparison also rejects NaN. The ratio rejects
    // blobs: 0.3 against 0.5 exceeds 0.275 and fails, 0.2 passes.
    if (!(values[1] > 1e-18) || values[0] > 0.55 * values[1]) return false;
    // Eigenvectors are read as columns of a row-order matrix, so the first one sits at 0, 3 and 6.
    dvec3 nv(vectors[0], vectors[3], vectors[6]);
    double len = glm::length(nv);
    if (!(len > 1e-12)) return false;
    *normal = nv / len;
    return true;
}

// The normal of one occupied cell in the scan frame, facing the scanner.
bool cellNormal(const GridView& v, int64_t row, int64_t col, double step, dvec3* normal) {
    dvec3 p = v.at(v.cell(row, col));
    double d = glm::length(p);
    if (d < 1e-6) return false;
    // step * d is the expected spacing of neighbours at this range. With step 0.002 and d = 20 it
    // is 0.04, so tol is 0.13 and k is ceil(1.5) = 2. Close points, which are densely spaced, use
    // more neighbours, up to 8.
    double tol = 3.0 * step * d + 0.01;
    int k = static_cast<int>(std::clamp(std::ceil(0.06 / std::max(step * d, 1e-9)), 1.0, 8.0));

    dvec3 tRow, tCol, n;
    bool found = false;
    if (gridTangent(v, row, col, true, p, k, tol, &tRow) &&
        gridTangent(v, row, col, false, p, k, tol, &tCol)) {
        dvec3 cr = glm::cross(tRow, tCol);
        double len = glm::length(cr);
        // Parallel tangents have no usable cross product and fall through to the plane fit, as do
        // cells lacking a tangent in one direction.
        if (len > 1e-12) {
            n = cr / len;
            found = true;
        }
    }
    if (!found) {
        dvec3 samples[kMaxPlaneSamples];
        int count = 0;
        // The window widens until 8 samples are found; after the widest one, 4 are accepted.
        for (int R : {std::clamp(k, 2, 3), 5, 8}) {
            count = gatherPlaneSamples(v, row, col, p, R, tol, samples);
            if (count >= 8) break;
        }
        if (count < 4 || !planeFitNormal(samples, count, &n)) return false;
    }
    // The scanner is the origin of the scan frame, so p points away from it and a normal facing
    // the scanner has a dot product with p of at most zero.
    if (glm::dot(n, p) > 0.0) n = -n;
    *normal = n;
    return true;
}

// Leaves out the translation, because a normal is a direction.
dvec3 rotateByPose(const PoseMatrix& m, const dvec3& n) {
    return dvec3(m.r[0] * n.x + m.r[1] * n.y + m.r[2] * n.z, m.r[3] * n.x + m.r[4] * n.y + m.r[5] * n.z,
                 m.r[6] * n.x + m.r[7] * n.y + m.r[8] * n.z);
}

// The mean of a cell's 8 neighbours' normals when they agree (one gap-filling decision).
bool gapCandidate(const GridView& v, const std::vector<tolm::PackedNormal>& normals, int64_t row, int64_t col,
                  tolm::PackedNormal* out) {
    dvec3 around[8];
    int n = 0;
    for (int dr = -1; dr <= 1; ++dr) {
        int64_t r = row + dr;
        if (r < 0 || r >= v.g.rows) continue;
        for (int dc = -1; dc <= 1; ++dc) {
            if (dr == 0 && dc == 0) continue;
            size_t cell = v.cell(r, v.wrapColumn(col + dc));
            if (!v.occupied(cell)) continue;
            const tolm::PackedNormal& pn = normals[v.point(cell)];
            if (pn.valid) around[n++] = tolm::unpackNormal(pn);
        }
    }
    if (n < 2) return false;
    dvec3 sum(0.0);
    for (int i = 0; i < n; ++i) sum += around[i];
    double len = glm::length(sum);
    // Opposing normals cancel out and leave no direction to normalise.
    if (len < 1e-9) return false;
    dvec3 cand = sum / len;
    int above08 = 0, above095 = 0;
    for (int i = 0; i < n; ++i) {
        double d = glm::dot(around[i], cand);
        above08 += d > 0.8;
        above095 += d > 0.95;
    }
    // Three normals near the mean suffice, but a lone pair must agree more closely: 30 degrees
    // apart puts each 15 degrees from the mean (cosine 0.966) and passes, 40 degrees apart gives
    // 0.940 and fails.
    if (above08 < 3 && !(n == 2 && above095 == 2)) return false;
    *out = tolm::packNormal(cand.x, cand.y, cand.z);
    return true;
}

}  // namespace

bool setupNormalGrid(NormalGrid& g, const ScanInfo& scan) {
    // Reset before the checks, so a refused scan leaves a disabled grid instead of the previous
    // scan's data.
    g = NormalGrid();
    if (!scan.gridded || scan.rows < 2 || scan.columns < 2) return false;
    uint64_t cells = static_cast<uint64_t>(scan.rows) * static_cast<uint64_t>(scan.columns);
    if (cells > kMaxNormalGridCells) return false;
    g.rows = scan.rows;
    g.columns = scan.columns;
    g.cells.allocate(cells);  // zeroed: every cell empty
    g.enabled = true;
    return true;
}

// The first point to arrive owns the cell and supplies its position. Later ones are remembered as
// extras until that list is full; beyond that they are dropped and get no normal from the grid.
void placeInGrid(NormalGrid& g, int64_t row, int64_t column, double x, double y, double z,
                 uint32_t lasIndex) {
    if (!g.enabled || row < 0 || row >= g.rows || column < 0 || column >= g.columns) return;
    size_t cell = static_cast<size_t>(row * g.columns + column);
    GridCell& c = g.cells[cell];
    if (!c.occupied()) {
        c = GridCell{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), lasIndex + 1};
    } else if (g.extras.size() < kMaxGridExtras) {
        g.extras.emplace_back(lasIndex, static_cast<uint32_t>(cell));
    }
}

double gridAngularStep(const NormalGrid& g) {
    if (!g.enabled) return 0.002;
    GridView v{g};
    uint64_t cells = static_cast<uint64_t>(g.rows) * static_cast<uint64_t>(g.columns);
    // A million cells give a stride of 50, which bounds the work on large grids.
    uint64_t stride = std::max<uint64_t>(1, cells / 20000);
    std::vector<double> ratios;
    // Only the cells whose index is a multiple of the stride take part.
    for (uint64_t idx = 0; idx < cells && ratios.size() < 4000; idx += stride) {
        int64_t c = static_cast<int64_t>(idx % static_cast<uint64_t>(g.columns));
        // In the last column, index + 1 would be the first cell of the next row.
        if (c > g.columns - 2) continue;
        size_t a = static_cast<size_t>(idx), b = a + 1;
        if (!v.occupied(a) || !v.occupied(b)) continue;
        dvec3 pa = v.at(a);
        double d0 = glm::length(pa);
        if (d0 >= 0.5) ratios.push_back(glm::length(v.at(b) - pa) / d0);
    }
    if (ratios.empty()) return 0.002;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<ptrdiff_t>(ratios.size() / 2),
                     ratios.end());
    return std::clamp(ratios[ratios.size() / 2], 1e-5, 0.2);
}

// cellNormal needs the scan frame to face the scanner, so the pose is applied to its result. Cells
// without a normal leave their entry untouched.
void computeGridNormals(const NormalGrid& g, const Pose& pose, std::vector<tolm::PackedNormal>& normals) {
    if (!g.enabled) return;
    GridView v{g};
    double step = gridAngularStep(g);
    PoseMatrix m = poseMatrix(pose);
    int64_t cells = static_cast<int64_t>(g.rows) * g.columns;
    forRowRanges(g.rows, cells, [&](int32_t rowBegin, int32_t rowEnd) {
        for (int64_t row = rowBegin; row < rowEnd; ++row) {
            for (int64_t col = 0; col < g.columns; ++col) {
                size_t cell = v.cell(row, col);
                if (!v.occupied(cell)) continue;
                dvec3 n;
                if (!cellNormal(v, row, col, step, &n)) continue;
                dvec3 w = rotateByPose(m, n);
                normals[v.point(cell)] = tolm::packNormal(w.x, w.y, w.z);  // each cell owns its point
            }
        }
    });
}

void fillNormalGaps(const NormalGrid& g, std::vector<tolm::PackedNormal>& normals) {
    if (!g.enabled) return;
    GridView v{g};
    int64_t cells = static_cast<int64_t>(g.rows) * g.columns;
    for (int pass = 0; pass < 3; ++pass) {
        // Decisions of a pass see only the normals of the passes before it.
        std::vector<std::vector<std::pair<uint32_t, tolm::PackedNormal>>> found(static_cast<size_t>(g.rows));
        // The threads just read the normals here. Each row belongs to one block, so its list has a
        // single writer, and the results are stored after all blocks are done.
        forRowRanges(g.rows, cells, [&](int32_t rowBegin, int32_t rowEnd) {
            for (int64_t row = rowBegin; row < rowEnd; ++row) {
                for (int64_t col = 0; col < g.columns; ++col) {
                    size_t cell = v.cell(row, col);
                    if (!v.occupied(cell) || normals[v.point(cell)].valid) continue;
                    tolm::PackedNormal pn;
                    if (gapCandidate(v, normals, row, col, &pn))
                        found[static_cast<size_t>(row)].emplace_back(v.point(cell), pn);
                }
            }
        });
        size_t filled = 0;
        for (const auto& rowFound : found) {
            for (const auto& [index, pn] : rowFound) normals[index] = pn;
            filled += rowFound.size();
        }
        // With nothing filled, another pass would see the same normals and decide the same.
        if (filled == 0) break;
    }
}

// Belongs after the gap filling, so that extras also receive normals their cell's first point
// gained there.
void copyNormalsToExtras(const NormalGrid& g, std::vector<tolm::PackedNormal>& normals) {
    for (const auto& [index, cell] : g.extras) {
        const tolm::PackedNormal& first = normals[g.cells[cell].point()];
        if (first.valid) normals[index] = first;
    }
}

}  // namespace e57
