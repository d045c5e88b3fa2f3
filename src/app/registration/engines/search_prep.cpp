// Per-cloud preparation of the global search: thinned and prepared copies for the ICP, range
// panoramas for the free-space test, and wall samples for the pre-score of start poses.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "edit/parallel_for.h"
#include "registration/engines/icp.h"
#include "registration/engines/point_support.h"
#include "registration/engines/search_state.h"

namespace tolm {

void searchParallel(size_t n, unsigned threads, const std::function<void(size_t)>& fn) {
    if (n == 0) return;
    const size_t t = std::max<size_t>(1, std::min<size_t>(n, threads));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    // Items cost very different amounts (an ICP run or none), so workers claim them one at a
    // time; a worker that cannot start leaves its share to the others through the counter.
    parallelFor(t, t, [&](size_t, size_t b, size_t e) {
        for (size_t w = b; w < e; ++w) {
            try {
                for (size_t i = next.fetch_add(1); i < n && !failed.load(); i = next.fetch_add(1)) fn(i);
            } catch (...) {
                failed.store(true);
                throw;
            }
        }
    });
}

int32_t buildSearchMaps(SearchState& s, const std::vector<BlockCloud>& clouds, const SearchParams& p,
                        int32_t* withWalls) {
    const size_t nc = clouds.size();
    s.maps.assign(nc, WallMap{});
    searchParallel(nc, s.threads, [&](size_t i) {
        if (clouds[i].points && !s.cancelled()) buildWallMap(*clouds[i].points, clouds[i].station, p, s.maps[i]);
    });
    int32_t N = 0, walled = 0;
    for (const WallMap& m : s.maps) {
        if (!m.hasWalls) continue;
        ++walled;
        N = m.size;
    }
    if (withWalls) *withWalls = walled;
    if (walled < 2 || s.cancelled()) return N;
    int32_t M = 1;
    while (M < 2 * N) M *= 2;
    s.plan = FftPlan(M);
    s.spectra.assign(nc, {});
    s.energies.assign(nc, 0.0);
    searchParallel(nc, s.threads, [&](size_t i) {
        if (!s.maps[i].hasWalls || s.maps[i].size != N) return;
        wallSpectrum(s.maps[i].walls, N, s.plan, s.spectra[i]);
        s.energies[i] = whitenSpectrum(s.spectra[i], p.spectrumExponent, M);
    });
    return N;
}

std::vector<double> wallPairScores(const std::vector<BlockCloud>& clouds,
                                   const std::vector<std::pair<size_t, size_t>>& pairs, const SearchParams& p,
                                   const std::atomic<bool>* cancel) {
    std::vector<double> out(pairs.size(), -1.0);
    SearchState s;
    s.clouds = &clouds;
    s.params = &p;
    s.cancel = cancel;
    s.threads = searchThreadCount(p.threads);
    const int32_t N = buildSearchMaps(s, clouds, p, nullptr);
    auto usable = [&](size_t i) { return i < clouds.size() && s.maps[i].hasWalls && s.maps[i].size == N; };
    searchParallel(pairs.size(), s.threads, [&](size_t k) {
        const auto [a, b] = pairs[k];
        if (s.cancelled() || a == b || !usable(a) || !usable(b)) return;
        std::vector<WallStart> starts;
        wallMapStarts(s.maps[a], s.spectra[a], s.energies[a], s.maps[b], p, s.plan, starts);
        if (!starts.empty()) out[k] = starts.front().score;
    });
    return out;
}

namespace {

// The scanner's noise as the search's own evaluation reads it: the points the thinning left
// out, thinned the same way, against the thinned sample at the identity. Both are samples of
// the same surfaces with their own noise, as a second scan of them would be.
double selfNoiseRmse(const std::vector<float>& points, const SearchCloud& d, const SearchParams& p,
                     const glm::dvec3* station) {
    if (!d.prepared.prepared) return 0.0;
    std::vector<uint32_t> picked;
    voxelDownsampleIndices(points, p.icpVoxel, uint64_t(std::max<int64_t>(p.icpPoints, 1)), picked);
    std::vector<char> taken(points.size() / 3, 0);
    for (uint32_t k : picked) taken[k] = 1;
    std::vector<float> rest, restThin;
    rest.reserve(points.size() - 3 * picked.size());
    for (size_t k = 0; k < taken.size(); ++k)
        if (!taken[k]) rest.insert(rest.end(), &points[3 * k], &points[3 * k] + 3);
    voxelDownsample(rest, p.icpVoxel, uint64_t(std::max<int64_t>(p.icpPoints, 1)), restThin);
    IcpPrepared other;
    icpPrepare(restThin, p.icp, other, nullptr, station);
    IcpOptions o = p.icp;
    o.evaluateOnly = true;
    IcpResult r;
    if (!other.prepared || !icpLevels(d.prepared, other, glm::dmat4(1.0), o, &r, nullptr)) return 0.0;
    return r.rmse;
}

}  // namespace

double noiseRmseGate(const SearchState& s, double gate, const std::vector<int32_t>& clouds) {
    double sum = 0.0;
    int32_t n = 0;
    for (int32_t c : clouds) {
        if (c < 0 || size_t(c) >= s.data.size()) continue;
        sum += s.data[size_t(c)].noise * s.data[size_t(c)].noise;
        ++n;
    }
    if (n == 0) return gate;
    return noiseScaledRmseGate(*s.params, gate, std::sqrt(sum / n));
}

void prepareSearchCloud(SearchState& s, size_t i) {
    const BlockCloud& c = (*s.clouds)[i];
    const SearchParams& p = *s.params;
    if (!c.points || !s.maps[i].hasWalls) return;
    SearchCloud& d = s.data[i];
    const uint64_t cap = uint64_t(std::max<int64_t>(p.icpPoints, 1));
    const bool grey = c.colours && c.colours->size() == c.points->size() / 3;
    if (grey) {
        voxelDownsampleTagged(*c.points, *c.colours, p.icpVoxel, cap, d.thin, d.grey);
    } else {
        voxelDownsample(*c.points, p.icpVoxel, cap, d.thin);
        d.grey.clear();
    }
    const glm::dvec3 st(c.station[0], c.station[1], c.station[2]);
    const bool known = !std::isnan(st.x);
    icpPrepare(d.thin, p.icp, d.prepared, grey ? &d.grey : nullptr, known ? &st : nullptr);
    d.noise = selfNoiseRmse(*c.points, d, p, known ? &st : nullptr);
    if (s.wantPanoramas && known) {
        // A doorway's edges looked at from a tenth of a metre off the tripod put the other scan's
        // points where this scanner saw through: the scanner itself, where the file showed it.
        const glm::dvec3 eye = std::isnan(c.scanner[0]) ? st : glm::dvec3(c.scanner[0], c.scanner[1], c.scanner[2]);
        const uint64_t most = uint64_t(std::max<int64_t>(p.panoramaPoints, 1));
        d.panorama.buildForScan(*c.points, eye, p.panoramaCellDeg, most);
        // Drawn by the points themselves, not by a stride, so the test does not depend on the
        // order the points come in.
        const uint64_t n = c.points->size() / 3;
        const uint64_t limit = pointDrawLimit(n, uint64_t(std::max<int64_t>(p.freeSpaceSamples, 1)));
        d.freeSample.clear();
        for (uint64_t k = 0; k < n; ++k) {
            const float* q = &(*c.points)[3 * k];
            if (!std::isnan(q[0]) && pointDraw(q[0], q[1], q[2]) <= limit) d.freeSample.insert(d.freeSample.end(), q, q + 3);
        }
    }
}

void buildWallSamples(SearchState& s, size_t i) {
    SearchCloud& d = s.data[i];
    const SearchParams& p = *s.params;
    WallSamples& w = d.walls;
    if (!s.maps[i].hasWalls || d.thin.empty()) return;
    VoxelHash hash;
    hash.build(d.thin, 2.5 * p.icpVoxel);
    std::vector<float> normals;
    estimateNormals(d.thin, hash, 2.5 * p.icpVoxel, normals);
    const size_t n = d.thin.size() / 3;
    for (size_t k = 0; k < n; ++k) {
        if (std::abs(normals[3 * k + 2]) >= p.flatNormalZ) continue;
        w.wallPoints.insert(w.wallPoints.end(), &d.thin[3 * k], &d.thin[3 * k] + 3);
    }
    if (w.wallPoints.empty()) return;
    w.hash.build(w.wallPoints, p.preScoreRadius);
    const size_t count = w.wallPoints.size() / 3;
    const size_t step = std::max<size_t>(1, count / size_t(std::max(1, p.preScoreSamples)));
    for (size_t k = 0; k < count; k += step) w.samples.insert(w.samples.end(), &w.wallPoints[3 * k], &w.wallPoints[3 * k] + 3);
}

double preScoreStart(const SearchState& s, size_t a, size_t b, const glm::dmat4& pose) {
    const WallSamples& wa = s.data[a].walls;
    const WallSamples& wb = s.data[b].walls;
    if (wb.samples.empty() || wa.wallPoints.empty()) return 0.0;
    const size_t n = wb.samples.size() / 3;
    size_t hit = 0;
    for (size_t k = 0; k < n; ++k) {
        const glm::dvec3 q(pose * glm::dvec4(wb.samples[3 * k], wb.samples[3 * k + 1], wb.samples[3 * k + 2], 1.0));
        if (wa.hash.nearest(float(q.x), float(q.y), float(q.z), s.params->preScoreRadius) >= 0) ++hit;
    }
    return double(hit) / double(n);
}

double poseAngleDeg(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat3 r = glm::transpose(glm::dmat3(a)) * glm::dmat3(b);
    const double c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / 3.14159265358979323846;
}

double poseYawDeg(const glm::dmat4& m) { return std::atan2(m[0][1], m[0][0]) * 180.0 / 3.14159265358979323846; }

}  // namespace tolm
