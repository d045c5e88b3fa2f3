// V2's measuring of one cloud: confidences, plane groups and fitted planes from the
// geometric-features algorithms, each plane refined on the peak of its points' distances and
// given an occupancy image; with complex surfaces, thinned samples and targets of them.
#include "registration/adjust/surface_refine.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "analysis/geometry/complex_surfaces.h"
#include "analysis/geometry/confidence.h"
#include "analysis/geometry/fitted_planes.h"
#include "analysis/geometry/normals_pca.h"
#include "analysis/geometry/plane_groups.h"
#include "common/sym_eigen.h"
#include "registration/engines/voxel_hash.h"

namespace tolm::pr {

namespace {

// Points and normals are stored as consecutive x, y, z floats, so i counts points and not floats.
inline glm::dvec3 prPoint(const std::vector<float>& v, size_t i) {
    return glm::dvec3(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
}

}  // namespace

// Finds the densest layer of the group's points along the normal, refits a plane to that layer,
// and does so twice so that the second histogram is taken along the improved normal. The plane's
// geometry is written only after the checks on the kept points and the rms pass; rms itself is set
// earlier. On false the caller must discard the plane.
bool refinePlane(Plane& plane, const std::vector<float>& points, const std::vector<uint32_t>& groupPoints,
                 const Options& options) {
    if (groupPoints.size() < 50) return false;
    const glm::dvec3 fitted = plane.normal;
    glm::dvec3 n = plane.normal;
    double d0 = glm::dot(n, plane.origin);
    const double w = std::max(2.0 * double(options.peakBand), double(options.imageBand));
    // Bins are 0.005 wide over [-w, w). With w = 0.03 there are 12; a distance of 0.012 falls in
    // bin 8, whose centre is 8.5 * 0.005 - 0.03 = 0.0125.
    const int bins = std::max(1, int(std::ceil(2.0 * w / 0.005)));
    std::vector<uint32_t> kept;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint32_t> hist(size_t(bins), 0);
        for (uint32_t i : groupPoints) {
            const double r = glm::dot(prPoint(points, i), n) - d0;
            if (r < -w || r >= w) continue;
            // The min guards the upper edge, where rounding in the division could otherwise yield
            // an index equal to bins.
            hist[size_t(std::min(int((r + w) / 0.005), bins - 1))]++;
        }
        const int peak = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
        const double centre = (peak + 0.5) * 0.005 - w;
        kept.clear();
        for (uint32_t i : groupPoints)
            if (std::fabs(glm::dot(prPoint(points, i), n) - d0 - centre) <= options.peakBand) kept.push_back(i);
        // A peak must hold 50 points and the required share of the whole group, not just of those
        // inside the histogram window. With a share of 0.5, a group of 1000 needs 500.
        if (kept.size() < 50 || double(kept.size()) < double(options.keptShare) * double(groupPoints.size()))
            return false;
        glm::dvec3 c(0.0);
        for (uint32_t i : kept) c += prPoint(points, i);
        c /= double(kept.size());
        double a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t i : kept) {
            const glm::dvec3 e = prPoint(points, i) - c;
            const double v[3] = {e.x, e.y, e.z};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) a[r * 3 + k] += v[r] * v[k];
        }
        double values[3], vectors[9];
        symmetricEigen(a, 3, values, vectors);
        // The first column belongs to the smallest eigenvalue, the direction in which the kept
        // points spread least, hence the normal. The matrix is not divided by the point count,
        // since scaling leaves the eigenvectors unchanged.
        glm::dvec3 nn(vectors[0], vectors[3], vectors[6]);
        const double len = glm::length(nn);
        if (!(len > 0.0)) return false;
        nn /= len;
        // An eigenvector's sign is arbitrary; comparing with the fitted normal keeps the side the
        // plane faced on entry.
        if (glm::dot(nn, fitted) < 0.0) nn = -nn;
        n = nn;
        d0 = glm::dot(n, c);
    }
    double sum = 0.0;
    for (uint32_t i : kept) {
        const double r = glm::dot(prPoint(points, i), n) - d0;
        sum += r * r;
    }
    plane.rms = std::sqrt(sum / double(kept.size()));
    if (plane.rms > options.maxPlaneRms) return false;
    plane.normal = n;
    // The normal has tilted, so U is projected back into the plane and V rebuilt from the cross
    // product, leaving the axes perpendicular and of unit length.
    glm::dvec3 u = plane.axisU - glm::dot(plane.axisU, n) * n;
    const double ul = glm::length(u);
    if (!(ul > 0.0)) return false;
    plane.axisU = u / ul;
    plane.axisV = glm::cross(n, plane.axisU);
    // The origin shifts along the normal alone, which puts it on the refined plane without sliding
    // the image sideways.
    plane.origin += (d0 - glm::dot(n, plane.origin)) * n;
    return true;
}

// Returns false only when cancelled. A cloud with too few points, or one for which an algorithm
// fails, returns true with whatever was filled so far, so callers have to look at the outputs to
// see whether anything was measured. Cancellation is tested between the early stages, not during
// the plane and complex work.
bool measureCloud(CloudIn& cloud, const Options& o, std::vector<Plane>& planes, CloudOut& out,
                  std::vector<glm::dvec3>& complexPos, std::vector<glm::dvec3>& complexNrm,
                  std::vector<glm::dvec3>& targetPos, std::vector<glm::dvec3>& targetNrm, glm::dvec3& centroid,
                  const std::atomic<bool>* cancel) {
    auto cancelled = [&] { return cancel && cancel->load(); };
    const size_t n = cloud.xyz.size() / 3;
    if (n < 100) return true;
    glm::dvec3 sum(0.0);
    for (size_t i = 0; i < n; ++i) sum += prPoint(cloud.xyz, i);
    centroid = sum / double(n);
    GeoCtl ctl;  // the algorithms' own record, never cancelled: the engine tests its own flag
    std::string error;
    // Supplied normals are used only when there is one per point. They are brought to unit length
    // and, given a station, turned to face it; a near-zero normal keeps its length. Otherwise
    // normals are computed here.
    if (cloud.normals.size() == cloud.xyz.size()) {
        for (size_t i = 0; i < n; ++i) {
            glm::dvec3 v = prPoint(cloud.normals, i);
            const double len = glm::length(v);
            if (len > 1e-6) v /= len;
            if (cloud.hasStation && glm::dot(cloud.station - prPoint(cloud.xyz, i), v) < 0.0) v = -v;
            cloud.normals[3 * i] = float(v.x), cloud.normals[3 * i + 1] = float(v.y), cloud.normals[3 * i + 2] = float(v.z);
        }
    } else {
        const double st[3] = {cloud.station.x, cloud.station.y, cloud.station.z};
        if (!computeNormalsPca(cloud.xyz, 12, cloud.hasStation, st, cloud.normals, &ctl, &error)) return true;
    }
    if (cancelled()) return false;
    std::vector<float> density, normalConf;
    if (!densityConfidence(cloud.xyz, o.densityNeighbours, density, &ctl, &error)) return true;
    if (cancelled()) return false;
    if (!normalConfidence(cloud.xyz, cloud.normals, o.normalNeighbours, normalConf, &ctl, &error)) return true;
    if (cancelled()) return false;
    std::vector<float> tp, tn;
    std::vector<uint32_t> trustedIndex;
    const bool ranged = cloud.hasStation && (o.nearDrop > 0.0f || o.farDrop > 0.0f);
    for (size_t i = 0; i < n; ++i) {
        // The product demands both confidences: 0.9 and 0.5 give 0.45. Points outside the near and
        // far limits get 0, and those limits apply only with a known station, since the range is
        // measured from it.
        double g = double(density[i]) * double(normalConf[i]);
        if (ranged) {
            const glm::dvec3 d = prPoint(cloud.xyz, i) - cloud.station;
            const double d2 = glm::dot(d, d);
            if ((o.nearDrop > 0.0f && d2 < double(o.nearDrop) * o.nearDrop) ||
                (o.farDrop > 0.0f && d2 > double(o.farDrop) * o.farDrop))
                g = 0.0;
        }
        // The small slack keeps a point whose confidence equals the threshold from being lost to
        // rounding.
        if (g + 1e-6 >= o.minConfidence) {
            trustedIndex.push_back(uint32_t(i));
            tp.insert(tp.end(), {cloud.xyz[3 * i], cloud.xyz[3 * i + 1], cloud.xyz[3 * i + 2]});
            tn.insert(tn.end(), {cloud.normals[3 * i], cloud.normals[3 * i + 1], cloud.normals[3 * i + 2]});
        }
    }
    const size_t m = trustedIndex.size();
    if (m < 100) return true;
    // The smallest group is a percentage of the trusted points with a floor of 50: 200000 points
    // at 0.5 give 1000.
    const uint64_t minGroup = uint64_t(std::max<long long>(50, std::llround(double(m) * o.smallestGroup / 100.0)));
    std::vector<uint8_t> trustedLabels;
    std::vector<PlaneGroup> groups;
    if (!groupPlanes(tp, tn, o.angleTolerance, o.planeDistance, minGroup, 250, &trustedLabels, &groups, &ctl, &error,
                     nullptr) ||
        groups.empty())
        return true;
    // Grouping saw only the trusted points, but the plane fit takes the whole cloud, so the labels
    // are spread back through trustedIndex. Points that were not trusted keep 255.
    std::vector<uint8_t> labels(n, 255);
    for (size_t k = 0; k < m; ++k) labels[trustedIndex[k]] = trustedLabels[k];
    std::vector<FittedPlane> fitted;
    if (!fitGroupPlanes(cloud.xyz, labels, groups, o.fitShare, o.quadMargin, o.imageBand, o.cell, 4194304, &fitted,
                        &ctl, &error))
        return true;
    std::vector<std::vector<uint32_t>> groupPoints(groups.size());
    for (size_t i = 0; i < n; ++i)
        if (labels[i] < groups.size()) groupPoints[labels[i]].push_back(uint32_t(i));
    for (const FittedPlane& f : fitted) {
        Plane p;
        p.normal = glm::dvec3(f.nx, f.ny, f.nz);
        p.origin = glm::dvec3(f.originX, f.originY, f.originZ);
        p.axisU = glm::dvec3(f.ux, f.uy, f.uz);
        p.axisV = glm::dvec3(f.vx, f.vy, f.vz);
        p.sideU = f.width;
        p.sideV = f.height;
        p.cell = f.pixel;
        p.cols = f.cols;
        p.rows = f.rows;
        // The clamp keeps the index inside groupPoints; groups cannot be empty here because of the
        // return above.
        const size_t group = size_t(std::clamp<int32_t>(f.group, 0, int32_t(groups.size()) - 1));
        if (!refinePlane(p, cloud.xyz, groupPoints[group], o)) continue;
        const size_t cells = size_t(std::max(p.cols, 0)) * size_t(std::max(p.rows, 0));
        // Four bytes a cell are read below, so a shorter image drops the plane.
        if (f.rgba.size() < cells * 4) continue;
        p.occupancy.assign(cells, 0);
        // The fourth byte of a cell decides whether it is occupied; filled counts those cells, and
        // a plane with none is dropped.
        for (size_t k = 0; k < cells; ++k)
            if (f.rgba[4 * k + 3] != 0) p.occupancy[k] = 1, ++p.filled;
        if (p.filled == 0) continue;
        planes.push_back(std::move(p));
    }
    out.planes = uint32_t(planes.size());
    if (o.useComplex) {
        std::vector<float> cp, cn;
        // Only trusted points that joined no plane group go on to the complex surfaces, so a point
        // does not serve both as plane and as complex data.
        for (size_t k = 0; k < m; ++k) {
            if (trustedLabels[k] < groups.size()) continue;
            cp.insert(cp.end(), {tp[3 * k], tp[3 * k + 1], tp[3 * k + 2]});
            cn.insert(cn.end(), {tn[3 * k], tn[3 * k + 1], tn[3 * k + 2]});
        }
        std::vector<uint8_t> clabels;
        std::vector<ComplexSurface> surfaces;
        if (cp.size() / 3 > 29 &&
            findComplexSurfaces(cp, cn, o.complexVoxel, uint64_t(std::max(10, o.complexMinPatch)), o.complexSpread,
                                250, &clabels, &surfaces, &ctl, &error)) {
            out.complexSurfaces = uint32_t(surfaces.size());
            // One representative a voxel. A point beyond the key range is left out rather than
            // given a key that wraps onto another voxel's.
            const double inv = 1.0 / double(o.complexVoxel);
            std::unordered_set<uint64_t> seen;
            std::vector<size_t> reps, inSurface;
            for (size_t k = 0; k < cp.size() / 3; ++k) {
                if (clabels[k] == 254 || clabels[k] >= surfaces.size()) continue;
                // Recorded before the key range test, so a point beyond that range can still be a
                // target though not a sample.
                inSurface.push_back(k);
                int64_t ix, iy, iz;
                if (!voxelCoord(cp[3 * k], inv, ix) || !voxelCoord(cp[3 * k + 1], inv, iy) ||
                    !voxelCoord(cp[3 * k + 2], inv, iz))
                    continue;
                // The first point met in a voxel represents it, which makes the choice depend on
                // the order of the points.
                if (seen.insert(voxelKey(ix, iy, iz)).second) reps.push_back(k);
            }
            // Rounding the stride up keeps the samples within the cap, itself at least 100. For
            // 2500 representatives and a cap of 1000 the stride is 3, giving 834 samples.
            const size_t ks = std::max<size_t>(1, (reps.size() + size_t(std::max(100, o.complexSampleCap)) - 1) /
                                                      size_t(std::max(100, o.complexSampleCap)));
            for (size_t r = 0; r < reps.size(); r += ks) {
                complexPos.push_back(prPoint(cp, reps[r]));
                complexNrm.push_back(prPoint(cn, reps[r]));
            }
            out.complexSamples = complexPos.size();
            // Targets are thinned by stride alone, not by voxel, with a cap of at least 1000. For
            // 45000 points and a cap of 20000 the stride is 3 and 15000 remain.
            const size_t kt = std::max<size_t>(1, (inSurface.size() + size_t(std::max(1000, o.complexTargetCap)) - 1) /
                                                      size_t(std::max(1000, o.complexTargetCap)));
            for (size_t r = 0; r < inSurface.size(); r += kt) {
                targetPos.push_back(prPoint(cp, inSurface[r]));
                targetNrm.push_back(prPoint(cn, inSurface[r]));
            }
        }
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do. The caller's
    // cloud has no points or normals after this.
    std::vector<float>().swap(cloud.xyz);
    std::vector<float>().swap(cloud.normals);
    return true;
}

}  // namespace tolm::pr
