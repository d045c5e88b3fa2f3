// The whole cloud for a job, read from the octree folder. How the view's points were moved (a
// rebase onto another cloud's origin, poses baked in one change after another) is not kept as a
// matrix anywhere; it is read back from the points themselves: the view's nodes name their place
// in "points.bin", so each held point pairs with its record of the folder, and the similarity
// that takes one set onto the other is fitted (Horn's quaternion method) and checked on them.
#include "cloudstore/whole_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/cloud_retransform.h"
#include "analysis/kd_tree.h"
#include "cloudstore/file_io.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/point_filters.h"
#include "edit/parallel_for.h"
#include "common/sym_eigen.h"
#include "shell/crash_notes.h"

namespace tolm {

namespace {

// A target for the spread, not a cap. The step is size / kFitPairs rounded down, so 39,999 points
// give step 1 and nearly twice this many pairs, while 50,000 points give step 2.
constexpr size_t kFitPairs = 20000;
// The largest miss of the fitted move on the held points: float positions moved one step at a
// time stray by a few ULPs of their size; a change beyond this is not one move of the folder.
constexpr double kFitSlackM = 0.002;
// Multiplied by extentOf and added to kFitSlackM, because float rounding grows with the size of
// the coordinates. An extent of 1000 adds 0.002, so the allowed miss is 0.004 in all.
constexpr double kFitSlackRelative = 2e-6;

// Parallel lists: file[i] and view[i] are the same record, as the folder holds it and as the view
// holds it. Whoever drops one entry must drop the other too.
struct PointPairs {
    std::vector<glm::dvec3> file, view;
};

// The held points paired with their records in the whole cloud, a spread sample of them.
PointPairs pairHeldPoints(const LoadedOctree& view, const LoadedOctree& whole,
                          const std::unordered_map<uint64_t, uint32_t>& wholeFirst) {
    // The node ranges are not checked here; wholeCloudOf does that first. The folder's points must
    // still be where the load put them, since the fit measures the way from there to the view.
    PointPairs pp;
    const size_t step = std::max<size_t>(1, view.points.size() / kFitPairs);
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end()) continue;
        // The count starts again at each node, so each matched node offers its first point,
        // however small it is. That keeps sparse parts of the cloud in the fit.
        for (uint32_t j = 0; j < n.count; j += uint32_t(step)) {
            const OctreePoint& v = view.points[size_t(n.first) + j];
            const OctreePoint& f = whole.points[size_t(w->second) + j];
            // A hidden point has no position to compare, and a point rewritten on its own did not
            // follow the common move. Either would spoil the fit for all the others.
            if (std::isnan(v.x) || std::isnan(f.x) || heldPointRewritten(view, n.fileFirst + j)) continue;
            pp.view.emplace_back(v.x, v.y, v.z);
            pp.file.emplace_back(f.x, f.y, f.z);
        }
    }
    return pp;
}

// The similarity D with D(file) = view in the least-squares sense; false for too few points.
bool fitMove(const PointPairs& pp, glm::dmat4& D) {
    // Horn's method: take both sets relative to their centroids, get the rotation from the largest
    // eigenvector of a 4x4 matrix, the scale from the spreads and the translation last. D is
    // written only on success.
    const size_t n = pp.file.size();
    // Two points leave the turn about the line through them open, so at least three are needed.
    if (n < 3) return false;
    glm::dvec3 ca(0.0), cb(0.0);
    for (size_t i = 0; i < n; ++i) ca += pp.file[i], cb += pp.view[i];
    ca /= double(n);
    cb /= double(n);
    // S sums the products of file and view offsets, row from the file and column from the view.
    // Swapping the two would give the inverse rotation.
    double S[3][3] = {};
    double sa = 0.0, sb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const glm::dvec3 a = pp.file[i] - ca, b = pp.view[i] - cb;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) S[r][c] += a[r] * b[c];
        // The spreads are sums of squared distances from the centroids. A rotation does not change
        // them, so their ratio holds the scale alone.
        sa += glm::dot(a, a);
        sb += glm::dot(b, b);
    }
    // Zero spread means that every file point lies in one place, and the scale would divide by
    // zero. Written as a negation, the test turns away NaN as well.
    if (!(sa > 0.0)) return false;
    // Symmetric, with rows and columns in the order w, x, y, z. When view and file agree, S is
    // symmetric, so the rest of the first row cancels to 0, N[0] is the trace and the answer is w
    // = 1, no rotation.
    const double N[16] = {S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2], S[0][1] - S[1][0],
                          S[1][2] - S[2][1], S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2],
                          S[2][0] - S[0][2], S[0][1] + S[1][0], -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1],
                          S[0][1] - S[1][0], S[2][0] + S[0][2], S[1][2] + S[2][1], -S[0][0] - S[1][1] + S[2][2]};
    double values[4], vectors[16];
    symmetricEigen(N, 4, values, vectors);
    // Entries 3, 7, 11 and 15 are column 3 of the four rows, one eigenvector. Its sign may come
    // out either way: each term of R multiplies two components, so q and -q give the same
    // rotation.
    const double w = vectors[3], x = vectors[7], y = vectors[11], z = vectors[15];  // largest: column 3
    glm::dmat3 R;  // column-major: R[c][r]
    // A quaternion yields a rotation and never a mirroring. A mirrored view therefore cannot be
    // matched here and shows up as a large miss in the check afterwards.
    R[0][0] = w * w + x * x - y * y - z * z;
    R[1][0] = 2 * (x * y - w * z);
    R[2][0] = 2 * (x * z + w * y);
    R[0][1] = 2 * (x * y + w * z);
    R[1][1] = w * w - x * x + y * y - z * z;
    R[2][1] = 2 * (y * z - w * x);
    R[0][2] = 2 * (x * z - w * y);
    R[1][2] = 2 * (y * z + w * x);
    R[2][2] = w * w - x * x - y * y + z * z;
    // The root undoes the squares in the spreads: a view twice as large has sb = 4 * sa, so s = 2.
    const double s = std::sqrt(sb / sa);
    // Chosen so that the file centroid lands exactly on the view centroid, which is why it needs
    // the finished rotation and scale.
    const glm::dvec3 t = cb - s * (R * ca);
    D = glm::dmat4(glm::dmat3(s * R));
    // glm indexes columns first, so D[3] is the translation column. The conversion from the 3x3
    // matrix had left it at 0, 0, 0, 1.
    D[3] = glm::dvec4(t, 1.0);
    return true;
}

// The maximum rather than a mean, so that a single point moved on its own is enough to reject the
// fit and cannot hide among thousands of good pairs.
double largestMiss(const PointPairs& pp, const glm::dmat4& D) {
    double worst = 0.0;
    for (size_t i = 0; i < pp.file.size(); ++i)
        worst = std::max(worst, glm::length(glm::dvec3(D * glm::dvec4(pp.file[i], 1.0)) - pp.view[i]));
    return worst;
}

// Diagonal of the bounds plus the distance of their lower corner from zero, since a small cloud
// far from zero also has coarse floats. A lower corner at (300, 400, 0) and a diagonal of 100 give
// 600, and so a tolerance of 0.0032. The floor of 1 keeps tiny clouds from shrinking it.
double extentOf(const LoadedOctree& c) {
    return std::max(1.0, double(glm::length(c.boundsMax - c.boundsMin)) + glm::length(glm::dvec3(c.boundsMin)));
}

// The view's held points, exactly as it holds them, over their records; with its classes and
// normals when both clouds have them.
void layViewOver(const LoadedOctree& view, LoadedOctree& whole,
                 const std::unordered_map<uint64_t, uint32_t>& wholeFirst) {
    // The held positions are already where the view has them, so this has to follow the move of
    // the whole cloud; run earlier, they would be moved a second time.
    const bool classes = view.hasClasses() && whole.hasClasses();
    const bool normals = view.hasNormals() && whole.hasNormals();
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end()) continue;
        const size_t at = w->second, from = n.first;
        // A node's points stand in the same order in both clouds, so one block copy per node is
        // enough. Hidden points are copied with their NaN, which keeps a point deleted in the view
        // hidden in the whole cloud.
        std::memcpy(&whole.points[at], &view.points[from], sizeof(OctreePoint) * n.count);
        if (classes) std::memcpy(&whole.classes[at], &view.classes[from], n.count);
        if (normals) std::memcpy(&whole.normals[at], &view.normals[from], sizeof(PackedNormal) * n.count);
    }
}

// The folder's colours of every point, the given ones over the held points.
void layColoursOver(const LoadedOctree& view, const LoadedOctree& whole,
                    const std::unordered_map<uint64_t, uint32_t>& wholeFirst, const std::vector<uint8_t>& viewColours,
                    std::vector<uint8_t>& out) {
    // Three bytes per point in the whole cloud's order. Every entry is filled from the folder
    // first, so the points the view does not hold have a colour too.
    out.resize(3 * whole.points.size());
    for (size_t i = 0; i < whole.points.size(); ++i) {
        out[3 * i] = whole.points[i].r;
        out[3 * i + 1] = whole.points[i].g;
        out[3 * i + 2] = whole.points[i].b;
    }
    // A list of another length, an empty one included, cannot be matched to the view's points, and
    // the folder's colours then stand for all of them.
    if (viewColours.size() != 3 * view.points.size()) return;
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w != wholeFirst.end())
            std::memcpy(&out[3 * size_t(w->second)], &viewColours[3 * size_t(n.first)], 3 * size_t(n.count));
    }
}

// Maps a node's first record in "points.bin" to its first index in whole.points. The place in the
// file is what the view and a full load have in common; their own indices differ. If two nodes
// named the same place, emplace would keep the first.
std::unordered_map<uint64_t, uint32_t> firstByFilePlace(const LoadedOctree& whole) {
    std::unordered_map<uint64_t, uint32_t> wholeFirst;
    wholeFirst.reserve(whole.nodes.size());
    for (const LoadedNode& n : whole.nodes) wholeFirst.emplace(n.fileFirst, n.first);
    return wholeFirst;
}

// The normals fitted here on every point of the folder, where they still agree with the view's at
// every held point (a move baked since turned the view's, and the kept ones no longer fit).
void layFolderNormals(const LoadedOctree& view, LoadedOctree& whole,
                      const std::unordered_map<uint64_t, uint32_t>& wholeFirst) {
    // The kept normals are indexed like a full load, hence the size test. This runs before
    // layViewOver, which then lays the view's own normals on top if both clouds have them.
    const std::vector<PackedNormal>* kept = view.folderNormals.get();
    if (!kept || kept->size() != whole.points.size() || !view.hasNormals()) return;
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end()) continue;
        for (uint32_t j = 0; j < n.count; ++j) {
            const PackedNormal &a = view.normals[size_t(n.first) + j], &b = (*kept)[size_t(w->second) + j];
            // Exact comparison, and the components count only where both normals are valid. One
            // difference ends the method before anything is written, so the whole cloud keeps the
            // normals it was loaded with.
            if (a.valid != b.valid || (a.valid && (a.x != b.x || a.y != b.y || a.z != b.z))) return;
        }
    }
    whole.normals = *kept;
}

// A record hidden as the view hides a deleted point.
void leaveOut(OctreePoint& p) { p.x = p.y = p.z = std::numeric_limits<float>::quiet_NaN(); }

// The records an edit took out of the folder (the view does not hold them) hidden in the whole read.
void leaveTakenOut(const LoadedOctree& view, LoadedOctree& whole) {
    // The taken places are record numbers in "points.bin" and must be ascending for the binary
    // search. Each node starts its own search, so the order of the nodes does not matter.
    const std::vector<uint64_t>* taken = view.folderTaken.get();
    if (!taken || taken->empty()) return;
    for (const LoadedNode& n : whole.nodes) {
        auto at = std::lower_bound(taken->begin(), taken->end(), n.fileFirst);
        for (; at != taken->end() && *at < n.fileFirst + n.count; ++at) {
            // From file place to index: with a node at file place 100 that starts at index 30, the
            // taken place 120 is point 30 + 20 = 50.
            const size_t k = size_t(n.first) + size_t(*at - n.fileFirst);
            if (k < whole.points.size()) leaveOut(whole.points[k]);
        }
    }
}

// The classes an edit gave records the view does not hold, over the folder's (before the view's
// own, which win at the points it holds).
void layFolderClasses(const LoadedOctree& view, LoadedOctree& whole) {
    // Needs the entries ascending by place. Does nothing for a cloud without classes rather than
    // creating a class list for it.
    const std::vector<FolderClass>* given = view.folderClasses.get();
    if (!given || given->empty() || !whole.hasClasses()) return;
    for (const LoadedNode& n : whole.nodes) {
        auto at = std::lower_bound(given->begin(), given->end(), n.fileFirst,
                                   [](const FolderClass& g, uint64_t p) { return g.place < p; });
        for (; at != given->end() && at->place < n.fileFirst + n.count; ++at) {
            const size_t k = size_t(n.first) + size_t(at->place - n.fileFirst);
            if (k < whole.classes.size()) whole.classes[k] = at->cls;
        }
    }
}

}  // namespace

// Lists of equal length, paired by index. D and identity mean something only when this returns
// true: after a miss that is too large, D still holds the rejected fit.
bool fitFolderMove(const LoadedOctree& cloud, const std::vector<glm::dvec3>& file, const std::vector<glm::dvec3>& view,
                   glm::dmat4& D, bool& identity, std::string* why) {
    const PointPairs pp{file, view};
    D = glm::dmat4(1.0);
    identity = true;
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    if (file.size() != view.size() || !fitMove(pp, D)) return fail("too few held points to place its folder");
    const double miss = largestMiss(pp, D);
    if (miss > kFitSlackM + kFitSlackRelative * extentOf(cloud))
        return fail("its held points were changed in a way its folder cannot follow (" + std::to_string(miss) +
                    " m)");
    // All sixteen entries must be within 1e-12 of the identity. Callers then skip the move
    // altogether, and the positions keep the exact floats of the folder.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) identity = identity && std::fabs(D[c][r] - (c == r ? 1.0 : 0.0)) < 1e-12;
    return true;
}

// Reduced means that the view holds fewer points than its folder and the rest can be read back. A
// cloud with source records or without a folder never counts as reduced, whatever its totals say.
bool cloudIsReduced(const LoadedOctree& cloud) {
    return cloud.madeFrom.records.empty() && !cloud.octreeDir.empty() && cloud.totalPoints > cloud.points.size();
}

// A cloud that is not reduced comes back as the same pointer, not a copy, and wholeColours is then
// left as it was. So changing the result may change the view itself. Otherwise the folder is
// loaded, moved to the view's place and overlaid with the edits; null on failure.
std::shared_ptr<LoadedOctree> wholeCloudOf(const std::shared_ptr<LoadedOctree>& view, std::string* error,
                                           const std::vector<uint8_t>* viewColours,
                                           std::vector<uint8_t>* wholeColours) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::shared_ptr<LoadedOctree>();
    };
    if (!view) return fail("no cloud");
    if (!cloudIsReduced(*view)) return view;
    auto whole = std::make_shared<LoadedOctree>();
    std::string why;
    if (!loadOctree(view->octreeDir, 64, ~uint64_t(0), whole.get(), &why))
        return fail("its folder could not be read in full: " + why);
    if (whole->points.size() < view->points.size()) return fail("its folder holds fewer points than the view");
    const std::unordered_map<uint64_t, uint32_t> wholeFirst = firstByFilePlace(*whole);
    // The helpers below index both clouds without bounds checks and rely on this loop. One node
    // without a match fails the whole call, because a folder that no longer fits the view would
    // pair unrelated points.
    for (const LoadedNode& n : view->nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end() || size_t(w->second) + n.count > whole->points.size() ||
            size_t(n.first) + n.count > view->points.size())
            return fail("its folder changed since the view loaded it");
    }
    // Has to come before the move, while whole still has the positions as read from the folder.
    const PointPairs pp = pairHeldPoints(*view, *whole, wholeFirst);
    glm::dmat4 D(1.0);
    bool identity = true;
    if (!fitFolderMove(*view, pp.file, pp.view, D, identity, &why)) return fail(why);
    // The held points give the move; one change of the whole cloud puts it where the view is.
    if (!identity) retransformCloudPositions(*whole, D);
    // After the move the coordinates are relative to the view's origin, so the whole cloud must
    // name that one.
    whole->origin = view->origin;
    // Before layViewOver, which replaces the held points along with their colours; the fallback
    // inside is meant to be the folder's colours.
    if (viewColours && wholeColours) layColoursOver(*view, *whole, wholeFirst, *viewColours, *wholeColours);
    // From the general to the particular: data for the whole folder first, then the view's own
    // points over it, and last the records taken out, so that nothing copied earlier can bring
    // them back.
    layFolderNormals(*view, *whole, wholeFirst);
    layFolderClasses(*view, *whole);
    layViewOver(*view, *whole, wholeFirst);
    leaveTakenOut(*view, *whole);
    whole->centre = view->centre;
    whole->source = view->source;
    return whole;
}

namespace {

// A record of "points.bin" a sampled read needs, and where it goes.
struct Wanted {
    // A record number, not a byte offset; readWanted multiplies it by the record size.
    uint64_t file;
    // Index into the samples, or into the pairs when pair is set. It lets the list be sorted by
    // file place and each record still reach its destination.
    uint32_t slot;
    bool pair;
};

// Reads the wanted records (sorted by file place) in large pieces; false when the file is short.
bool readWanted(const std::string& dir, const std::vector<Wanted>& wanted, std::vector<OctreePoint>& samples,
                std::vector<OctreePoint>& pairs) {
    // A buffer of 8 MiB, rounded down to whole records.
    constexpr uint64_t kPiece = (8u << 20) / sizeof(OctreePoint);
    fio::Fd f = fio::openRead(octreeFile(dir, kOctreePointsFile));
    if (!f.ok()) return false;
    std::vector<OctreePoint> piece(kPiece);
    uint64_t first = 0, count = 0;
    for (const Wanted& w : wanted) {
        // Holds one window of records and refills it at the first wanted record outside, skipping
        // the gap between. If a piece held 1000 records from 5000 on, 5999 would come from memory
        // and 6000 would start a new read. Unsorted input would still work but read far more
        // often.
        if (w.file < first || w.file >= first + count) {
            first = w.file;
            const size_t got = fio::preadFull(f.fd, piece.data(), size_t(kPiece * sizeof(OctreePoint)),
                                              first * sizeof(OctreePoint));
            // Near the end of the file a piece may come back short, which is fine as long as it
            // has at least one whole record: that one is the record wanted.
            count = got / sizeof(OctreePoint);
            if (count == 0) return false;
        }
        (w.pair ? pairs : samples)[w.slot] = piece[size_t(w.file - first)];
    }
    return true;
}

// The whole cloud's node order, as a whole load lays it out: the folder's node records, each
// one's first whole index by its place in "points.bin", and the point count.
bool readWholeOrder(const std::string& dir, std::vector<OctreeNode>& records,
                    std::unordered_map<uint64_t, uint64_t>& wholeFirst, uint64_t& total, std::string* error) {
    // Reads only the hierarchy, not the points. wholeFirst is added to and not cleared, so pass an
    // empty map; total is reset here.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::string path = octreeFile(dir, kOctreeHierarchyFile);
    uint64_t size = 0;
    fio::Fd h = fio::openRead(path);
    // A size that is not a multiple of the node record means a truncated or foreign file, and an
    // empty one describes no cloud. Both are refused before anything is parsed.
    if (!h.ok() || !fio::fileSize(path, &size) || size == 0 || size % sizeof(OctreeNode) != 0)
        return fail("its folder could not be read in full: no hierarchy.bin in " + dir);
    records.resize(size_t(size / sizeof(OctreeNode)));
    if (fio::preadFull(h.fd, records.data(), size_t(size), 0) != size)
        return fail("its folder could not be read in full: hierarchy.bin in " + dir);
    total = 0;
    // The whole index is a running sum in record order: counts of 100, 50 and 30 start at 0, 100
    // and 150 and total 180. Offsets are in bytes and are divided down to record numbers, to match
    // fileFirst of the loaded nodes.
    for (const OctreeNode& r : records) {
        if (r.count == 0) continue;
        wholeFirst.emplace(r.offset / sizeof(OctreePoint), total);
        total += r.count;
    }
    return true;
}

// Every stride-th point of a view that holds every point of its folder, in the folder's order:
// each node's held points go where a whole load lays them. False when its nodes do not cover
// the folder (the caller then takes the view's own order).
bool ownInFolderOrder(const LoadedOctree& view, uint64_t stride, WholeSampleSeed& seed) {
    std::vector<OctreeNode> records;
    std::unordered_map<uint64_t, uint64_t> wholeFirst;
    uint64_t total = 0;
    // Source records, no folder, an unreadable hierarchy or another point count each mean that the
    // folder's order cannot be used. No error text is passed on, since the caller has a fallback.
    if (view.octreeDir.empty() || !view.madeFrom.records.empty() ||
        !readWholeOrder(view.octreeDir, records, wholeFirst, total, nullptr) || total != view.points.size())
        return false;
    // Rounded up, because index 0 is always sampled: 10 points with stride 4 give 3 samples, at 0,
    // 4 and 8.
    std::vector<OctreePoint> own(size_t((total + stride - 1) / stride));
    uint64_t covered = 0;
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end() || w->second + n.count > total || size_t(n.first) + n.count > view.points.size())
            return false;
        covered += n.count;
        // Starts at the first multiple of the stride inside the node. A node at whole index 10
        // with 7 points and stride 4 yields 12 and 16, which are slots 3 and 4 and the node's
        // points 2 and 6.
        for (uint64_t k = (w->second + stride - 1) / stride * stride; k < w->second + n.count; k += stride)
            own[size_t(k / stride)] = view.points[size_t(n.first + (k - w->second))];
    }
    // Nodes missing from the view would leave slots that were never filled. The seed is written
    // only after this test, so a refusal leaves it as the caller prepared it.
    if (covered != total) return false;
    seed.own = std::move(own);
    seed.total = total;
    return true;
}

}  // namespace

// A reduced view already gets folder order from seedWholeSample. For a complete one the folder's
// order is tried first, and failing that the sample follows the view's own order, which still
// counts as success.
bool seedFolderOrderSample(const LoadedOctree& view, uint64_t stride, WholeSampleSeed& seed, std::string* error) {
    if (cloudIsReduced(view)) return seedWholeSample(view, stride, seed, error);
    seed = WholeSampleSeed();
    seed.stride = stride = std::max<uint64_t>(stride, 1);
    if (ownInFolderOrder(view, stride, seed)) return true;
    return seedWholeSample(view, stride, seed, error);
}

// First half of the sampling: copies out of the view all that wholeSampleFrom needs, so the second
// half reads just the seed and the folder. A stride of 0 is taken as 1.
bool seedWholeSample(const LoadedOctree& view, uint64_t stride, WholeSampleSeed& seed, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    seed = WholeSampleSeed();
    seed.stride = stride = std::max<uint64_t>(stride, 1);
    if (!cloudIsReduced(view)) {
        for (uint64_t i = 0; i < view.points.size(); i += stride) seed.own.push_back(view.points[size_t(i)]);
        seed.total = view.points.size();
        return true;
    }
    seed.reduced = true;
    seed.dir = view.octreeDir;
    seed.taken = view.folderTaken;
    // The bounds stand in for the view when fitFolderMove works out its tolerance; extentOf reads
    // nothing else of the cloud.
    seed.bounds.boundsMin = view.boundsMin;
    seed.bounds.boundsMax = view.boundsMax;
    std::unordered_map<uint64_t, uint64_t> wholeFirst;  // file place -> whole index
    if (!readWholeOrder(view.octreeDir, seed.records, wholeFirst, seed.total, error)) return false;
    if (seed.total < view.points.size()) return fail("its folder holds fewer points than the view");
    // The held points the fit stands on, as a whole read pairs them; and those the samples hit.
    const size_t step = std::max<size_t>(1, view.points.size() / kFitPairs);
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end() || w->second + n.count > seed.total || size_t(n.first) + n.count > view.points.size())
            return fail("its folder changed since the view loaded it");
        seed.held.push_back({n.fileFirst, w->second, n.count});
        // Same spacing as pairHeldPoints, but the folder's half of each pair is not known yet.
        // Hidden points are still in here; wholeSampleFrom drops them once it has read the
        // records.
        for (uint32_t j = 0; j < n.count; j += uint32_t(step))
            if (!heldPointRewritten(view, n.fileFirst + j))
                seed.pairs.push_back({n.fileFirst + j, view.points[size_t(n.first) + j]});
        // The slots are counted over the whole cloud, so they match those that wholeSampleFrom
        // computes from the node records. Hidden points go in with their NaN and stay hidden in
        // the sample.
        for (uint64_t k = (w->second + stride - 1) / stride * stride; k < w->second + n.count; k += stride)
            seed.heldSamples.push_back({k / stride, view.points[size_t(n.first + (k - w->second))]});
    }
    return true;
}

// On failure this returns false with the error set, yet leaves a usable seed made of the view's
// points alone. A caller can therefore go on with wholeSampleFrom either way.
bool seedShownSample(const LoadedOctree& view, uint64_t stride, WholeSampleSeed& seed, std::string* error) {
    const bool filtered = !view.horizontalHidden.empty() || !view.confidenceHidden.empty();
    std::unique_ptr<LoadedOctree> shown;
    if (filtered) {
        shown = std::make_unique<LoadedOctree>();
        shown->points = view.points;
        showFilteredIn(view, *shown);
        shown->nodes = view.nodes;
        if (!view.madeFrom.records.empty()) shown->madeFrom.records.assign(1, 0);  // only whether it has any is read
        shown->octreeDir = view.octreeDir;
        shown->totalPoints = view.totalPoints;
        shown->boundsMin = view.boundsMin;
        shown->boundsMax = view.boundsMax;
        shown->folderTaken = view.folderTaken;
        shown->folderClasses = view.folderClasses;
        shown->heldRewritten = view.heldRewritten;
    }
    const LoadedOctree& c = filtered ? *shown : view;
    if (seedWholeSample(c, stride, seed, error)) return true;
    // The failed attempt may have marked the seed as reduced and half filled it, so it starts
    // afresh. With reduced unset, no folder is read later.
    seed = WholeSampleSeed();
    seed.stride = std::max<uint64_t>(stride, 1);
    for (size_t i = 0; i < c.points.size(); i += size_t(seed.stride)) seed.own.push_back(c.points[i]);
    seed.total = c.points.size();
    return false;
}

// Second half of the sampling: reads the sampled records and the fit's records in one pass, fits
// the move, applies it, then hides the taken records and lays the held points over. out is empty
// after a failure.
bool wholeSampleFrom(const WholeSampleSeed& seed, std::vector<OctreePoint>& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    out.clear();
    if (!seed.reduced) {
        out = seed.own;
        return true;
    }
    const uint64_t stride = seed.stride;
    std::vector<Wanted> wanted;
    uint64_t total = 0;
    // Must walk the nodes exactly as readWholeOrder does, empty ones skipped, or the slots would
    // no longer agree with those of heldSamples.
    for (const OctreeNode& r : seed.records) {
        if (r.count == 0) continue;
        const uint64_t fileFirst = r.offset / sizeof(OctreePoint);
        for (uint64_t k = (total + stride - 1) / stride * stride; k < total + r.count; k += stride)
            wanted.push_back({fileFirst + (k - total), uint32_t(k / stride), false});
        total += r.count;
    }
    for (size_t i = 0; i < seed.pairs.size(); ++i) wanted.push_back({seed.pairs[i].first, uint32_t(i), true});
    // Sorted by file place for two reasons: readWanted then goes through the file once from front
    // to back, and the taken records below can be matched in step. A record wanted both as sample
    // and as pair simply appears twice.
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.file < b.file; });
    // A cloud with nothing but points, because retransformCloudPositions works on a cloud.
    LoadedOctree sample;
    sample.points.resize(size_t((total + stride - 1) / stride));
    std::vector<OctreePoint> pairRecords(seed.pairs.size());
    if (!readWanted(seed.dir, wanted, sample.points, pairRecords))
        return fail("its folder could not be read in full: cannot read points.bin in " + seed.dir);
    std::vector<glm::dvec3> file, held;
    for (size_t i = 0; i < seed.pairs.size(); ++i) {
        const OctreePoint &v = seed.pairs[i].second, &f = pairRecords[i];
        if (std::isnan(v.x) || std::isnan(f.x)) continue;
        held.emplace_back(v.x, v.y, v.z);
        file.emplace_back(f.x, f.y, f.z);
    }
    glm::dmat4 D(1.0);
    bool identity = true;
    std::string why;
    if (!fitFolderMove(seed.bounds, file, held, D, identity, &why)) return fail(why);
    if (!identity) retransformCloudPositions(sample, D);
    // Both lists ascend by file place, so one iterator moves through the taken places alongside
    // the wanted records. Pairs are passed over: their slots count in another list.
    if (seed.taken) {
        auto t = seed.taken->begin();
        for (const Wanted& w : wanted) {
            if (w.pair) continue;
            while (t != seed.taken->end() && *t < w.file) ++t;
            if (t != seed.taken->end() && *t == w.file) leaveOut(sample.points[w.slot]);
        }
    }
    // After the move, since these positions are already the view's; this also replaces recomputed
    // floats with the exact ones on screen.
    for (const auto& [slot, p] : seed.heldSamples) sample.points[size_t(slot)] = p;  // as the view holds them
    out = std::move(sample.points);
    return true;
}

// Both halves in one call, for callers that can keep the view unchanged meanwhile. wholeCount is
// the number of points in the whole cloud, not in the sample, and is written only on success.
bool wholeSampleOf(const LoadedOctree& view, uint64_t stride, std::vector<OctreePoint>& out, uint64_t* wholeCount,
                   std::string* error) {
    WholeSampleSeed seed;
    if (!seedWholeSample(view, stride, seed, error) || !wholeSampleFrom(seed, out, error)) return false;
    if (wholeCount) *wholeCount = seed.total;
    return true;
}

// For jobs that would rather run on fewer points than not at all. The fallback is noted with its
// reason, as the result alone does not tell the two cases apart. A null view comes back as null.
std::shared_ptr<LoadedOctree> wholeCloudOrView(const std::shared_ptr<LoadedOctree>& view) {
    std::string why;
    std::shared_ptr<LoadedOctree> whole = wholeCloudOf(view, &why);
    if (whole) return whole;
    crashNote("job reads the view's %zu points of %s: %s", view ? view->points.size() : size_t(0),
              view ? view->octreeDir.c_str() : "", why.c_str());
    return view;
}

// Runs translate indices between the two clouds. The same object gives an empty list, so callers
// must treat that case as "indices unchanged" and not as "nothing held". Nodes that do not fit are
// left out without an error.
std::vector<HeldRun> heldRunsOf(const LoadedOctree& view, const LoadedOctree& whole) {
    std::vector<HeldRun> runs;
    if (&view == &whole) return runs;
    const std::unordered_map<uint64_t, uint32_t> wholeFirst = firstByFilePlace(whole);
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end() || size_t(w->second) + n.count > whole.points.size() ||
            size_t(n.first) + n.count > view.points.size())
            continue;
        runs.push_back({w->second, n.first, n.count});
    }
    // viewIndicesOf moves through the runs in one direction and depends on this order.
    std::sort(runs.begin(), runs.end(), [](const HeldRun& a, const HeldRun& b) { return a.wholeFirst < b.wholeFirst; });
    return runs;
}

// wholeIndices must ascend, because the run pointer never goes back. With a run of 50 points from
// whole index 100 to view index 0, index 120 becomes 20, while 160 lies past the run and is
// dropped. kept records which inputs survived, so that parallel data can be thinned alike.
std::vector<uint32_t> viewIndicesOf(const std::vector<HeldRun>& runs, const std::vector<uint32_t>& wholeIndices,
                                    std::vector<size_t>* kept) {
    std::vector<uint32_t> out;
    if (kept) kept->clear();
    size_t r = 0;
    for (size_t i = 0; i < wholeIndices.size(); ++i) {
        const uint32_t k = wholeIndices[i];
        while (r < runs.size() && runs[r].wholeFirst + runs[r].count <= k) ++r;
        // Past the last run, and the indices still to come are larger, so none of them can be
        // held.
        if (r == runs.size()) break;
        if (k < runs[r].wholeFirst) continue;
        out.push_back(runs[r].viewFirst + (k - runs[r].wholeFirst));
        if (kept) kept->push_back(i);
    }
    return out;
}

// Works for any cloud with nodes, a reduced view included, as first always refers to the cloud's
// own points. The indices must ascend. Those that belong to no node are dropped, so the result can
// be shorter than the input.
std::vector<uint64_t> folderPlacesOf(const LoadedOctree& whole, const std::vector<uint32_t>& wholeIndices) {
    std::vector<const LoadedNode*> nodes;
    for (const LoadedNode& n : whole.nodes) nodes.push_back(&n);
    std::sort(nodes.begin(), nodes.end(), [](const LoadedNode* a, const LoadedNode* b) { return a->first < b->first; });
    std::vector<uint64_t> out;
    out.reserve(wholeIndices.size());
    size_t at = 0;
    for (uint32_t k : wholeIndices) {
        while (at < nodes.size() && nodes[at]->first + nodes[at]->count <= k) ++at;
        if (at == nodes.size()) break;
        if (k >= nodes[at]->first) out.push_back(nodes[at]->fileFirst + (k - nodes[at]->first));
    }
    return out;
}

// A copy of the view for work that goes on while the view changes. It keeps the folder and the
// total, so cloudIsReduced holds for it too and wholeCloudOf can complete it. Null when there is
// nothing to complete. The edit lists are shared, not copied.
std::shared_ptr<LoadedOctree> heldPointsOf(const LoadedOctree& view, bool withNormals, bool withClasses) {
    if (!cloudIsReduced(view)) return nullptr;
    auto held = std::make_shared<LoadedOctree>();
    held->points = view.points;
    if (withNormals) held->normals = view.normals;
    if (withClasses) held->classes = view.classes;
    held->folderNormals = view.folderNormals;
    held->folderTaken = view.folderTaken;
    held->folderClasses = view.folderClasses;
    held->heldRewritten = view.heldRewritten;
    held->nodes = view.nodes;
    held->octreeDir = view.octreeDir;
    held->totalPoints = view.totalPoints;
    held->nodeCount = view.nodeCount;
    held->origin = view.origin;
    held->centre = view.centre;
    held->boundsMin = view.boundsMin;
    held->boundsMax = view.boundsMax;
    held->source = view.source;
    return held;
}

// The list is searched by halving and so must ascend. No list means that no held point was
// rewritten.
bool heldPointRewritten(const LoadedOctree& view, uint64_t place) {
    const std::vector<uint64_t>* r = view.heldRewritten.get();
    return r && std::binary_search(r->begin(), r->end(), place);
}

// Sets or clears the mark on the given points; the indices may come in any order, hence the sorted
// copy for folderPlacesOf.
void markHeldRewritten(LoadedOctree& view, const std::vector<uint32_t>& viewIndices, bool rewritten) {
    std::vector<uint32_t> sorted = viewIndices;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<uint64_t> places = folderPlacesOf(view, sorted);
    const std::vector<uint64_t> none;
    const std::vector<uint64_t>& had = view.heldRewritten ? *view.heldRewritten : none;
    // A new list instead of a change in place: copies from heldPointsOf share the old one and go
    // on seeing the state they were made with. The old list also has to live until the merge has
    // read it.
    auto now = std::make_shared<std::vector<uint64_t>>();
    if (rewritten)
        std::merge(had.begin(), had.end(), places.begin(), places.end(), std::back_inserter(*now));
    else
        std::set_difference(had.begin(), had.end(), places.begin(), places.end(), std::back_inserter(*now));
    view.heldRewritten = now->empty() ? nullptr : std::move(now);
}

std::vector<uint8_t> wholeFlagsOf(const LoadedOctree& view, const LoadedOctree& whole,
                                  const std::vector<uint8_t>& viewFlags) {
    // Equal counts are taken to mean the same points in the same order, so the flags carry over
    // unchanged.
    if (&view == &whole || whole.points.size() == view.points.size()) return viewFlags;
    // Held points keep their own flag; each of the others takes the flag of the nearest held
    // point. Whatever is not reached stays 0.
    std::vector<uint8_t> out(whole.points.size(), 0);
    std::vector<uint8_t> held(whole.points.size(), 0);
    // The held points the nearest search stands on: their place in the whole cloud and flag.
    std::vector<float> xyz;
    // at[i] is the whole index of the i-th point in xyz. Hidden points are not added, so positions
    // in the tree and in the cloud differ and need this table.
    std::vector<uint32_t> at;
    xyz.reserve(3 * view.points.size());
    at.reserve(view.points.size());
    const std::unordered_map<uint64_t, uint32_t> wholeFirst = firstByFilePlace(whole);
    for (const LoadedNode& n : view.nodes) {
        const auto w = wholeFirst.find(n.fileFirst);
        if (w == wholeFirst.end() || size_t(w->second) + n.count > whole.points.size()) continue;
        for (uint32_t j = 0; j < n.count; ++j) {
            const size_t v = size_t(n.first) + j, k = size_t(w->second) + j;
            if (v >= view.points.size()) break;
            // Set for hidden points as well, so that the search below does not give them a
            // neighbour's flag.
            held[k] = 1;
            // A point the view hides (deleted, filtered) is never taken, nor are those nearest it.
            out[k] = v < viewFlags.size() && !std::isnan(view.points[v].x) ? viewFlags[v] : 0;
            const OctreePoint& p = whole.points[k];
            if (std::isnan(p.x)) continue;
            xyz.insert(xyz.end(), {p.x, p.y, p.z});
            at.push_back(uint32_t(k));
        }
    }
    // With no point to search among, or no flag set, every answer would be 0, so the tree is not
    // built.
    if (at.empty() || std::none_of(out.begin(), out.end(), [](uint8_t f) { return f != 0; })) return out;
    KdTree tree;
    kdTreeBuild(tree, xyz.data(), int32_t(at.size()), unsigned(scanHardwareThreads()));
    // Needs no lock: each thread writes out[k] only for points that are not held and reads out
    // only at held ones, which are all filled in before the loop starts.
    parallelFor(whole.points.size(), scanHardwareThreads(), [&](size_t, size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const OctreePoint& p = whole.points[k];
            if (held[k] || std::isnan(p.x)) continue;
            const float q[3] = {p.x, p.y, p.z};
            int count = 0, index = 0;
            float sq = 0.0f;
            kdTreeKnn(tree, 0, q, 1, count, &index, &sq);
            // The tree answers with a position in xyz, which at turns into a whole index before
            // the flag is read.
            if (count == 1) out[k] = out[at[size_t(index)]];
        }
    });
    return out;
}

}  // namespace tolm
