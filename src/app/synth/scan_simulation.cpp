#include "synth/scan_simulation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <system_error>
#include <thread>

#include <glm/geometric.hpp>

#include "synth/synth_random.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace {

constexpr double kScanPi = std::numbers::pi;
constexpr double kDegToRad = kScanPi / 180.0;

struct ScanWorker {
    std::mt19937_64 eng;
    KeptNormal normal;
    std::vector<ScanPoint> points;
    std::vector<size_t> columnEnds;  // where each of its columns' points end, in its order
    ScanCounters counters;

    double U() { return canonical(eng); }
    double N() { return normal.next(eng); }
};

struct ScanSetup {
    const TriBvh& tree;
    const ScanJobParams& p;
    glm::dvec3 pos;
    Mat3 R;
    double e0, e1, angleSigma, rangeScale;
    int32_t columns, rows;
    uint64_t seed;
};

// Mean distance a beam travels inside a crown or a bush before a leaf returns it: foliage is a
// volume of leaves, not the hull that stands for it in the model.
constexpr double kLeafFreePath = 0.5;
// Hull faces a beam may cross in foliage before it is given up.
constexpr int kLeafCrossings = 8;

bool isLeafMaterial(uint8_t m) { return m == kMatCanopy || m == kMatBush; }

// Casts one beam from start metres along it through up to three panes of glass; false when it
// gives no return.
bool castThroughGlass(const ScanSetup& s, ScanWorker& w, const glm::dvec3& d, double start, double& range,
                      uint32_t& tri) {
    glm::dvec3 o = s.pos + d * start;
    double travelled = start;
    for (int cast = 0; cast < 4; ++cast) {
        double t;
        if (!raycastTriBvh(s.tree, o, d, 1e-4, s.p.maxRange - travelled, t, tri)) return false;
        if (!scanMaterial((*s.tree.model)[tri].material).glass || w.U() < s.p.glassReturn) {
            range = travelled + t;
            return true;
        }
        travelled += t + 0.001;
        o += d * (t + 0.001);
    }
    return false;
}

// A beam that enters a crown or a bush goes on to an exponentially drawn depth and returns
// from a leaf there, unless the hull's far side or a trunk comes first: then it goes on from
// there. False when the beam leaves the scene.
bool castThroughLeaves(const ScanSetup& s, ScanWorker& w, const glm::dvec3& d, double& range, uint32_t& tri) {
    if (!castThroughGlass(s, w, d, 0.0, range, tri)) return false;
    for (int k = 0; k < kLeafCrossings; ++k) {
        const ScanTriangle& t = (*s.tree.model)[tri];
        if (!isLeafMaterial(t.material)) return true;
        const bool entering = glm::dot(glm::cross(t.b - t.a, t.c - t.a), d) < 0;  // hulls face out
        const double depth = entering ? -kLeafFreePath * std::log(1.0 - w.U()) : 0.0;
        double next;
        uint32_t nextTri;
        const bool further = castThroughGlass(s, w, d, range + 1e-4, next, nextTri);
        if (entering && (!further || range + depth < next)) {
            range += depth;
            return true;
        }
        if (!further) return false;
        range = next;
        tri = nextTri;
    }
    return true;
}

void scanBeam(const ScanSetup& s, ScanWorker& w, const glm::dvec3& d) {
    ++w.counters.rays;
    double r;
    uint32_t tri;
    if (!castThroughLeaves(s, w, d, r, tri)) return;
    const ScanTriangle& t = (*s.tree.model)[tri];
    const ScanMaterial& mat = scanMaterial(t.material);
    glm::dvec3 n = glm::cross(t.b - t.a, t.c - t.a);
    double len = glm::length(n);
    n = len > 0 ? n / len : glm::dvec3(0, 0, 1);
    const double cosine = std::fabs(glm::dot(n, d));
    ++w.counters.hits;
    if (w.U() < s.p.dropoutFrac) {
        ++w.counters.dropouts;
        return;
    }
    const double z1 = w.N();
    bool outlier = w.U() < s.p.outlierFrac;
    double range;
    if (outlier) {
        range = 0.3 + w.U() * std::min(s.p.maxRange, std::max(1.5 * r, 1.0));
        ++w.counters.outliers;
    } else {
        range = s.rangeScale * r + (s.p.rangeNoise + s.p.rangeNoisePerM * r) * z1;
    }
    glm::dvec3 pt = s.pos + range * d;
    if (s.angleSigma > 0) {
        glm::dvec3 axis = std::fabs(d.z) >= 0.9 ? glm::dvec3(1, 0, 0) : glm::dvec3(0, 0, 1);
        glm::dvec3 u = glm::normalize(glm::cross(d, axis));
        glm::dvec3 w2 = glm::normalize(glm::cross(d, u));
        double g1 = w.N(), g2 = w.N();
        pt += range * s.angleSigma * (g1 * u + g2 * w2);
    }
    const double z2 = w.N();
    double I =
        mat.reflectance * (0.65 * cosine + 0.35) / (1 + r / 25) * (1 + z2 * s.p.intensityNoise) * 65535;
    ScanPoint sp;
    sp.x = pt.x;
    sp.y = pt.y;
    sp.z = pt.z;
    sp.intensity = static_cast<uint16_t>(std::clamp(I, 0.0, 65535.0));
    const double shade = 0.62 + 0.38 * cosine;
    const uint8_t bytes[3] = {mat.r, mat.g, mat.b};
    uint8_t* channels[3] = {&sp.r, &sp.g, &sp.b};
    for (int c = 0; c < 3; ++c)
        *channels[c] =
            static_cast<uint8_t>(std::clamp(bytes[c] * shade + w.N() * s.p.colourNoise, 0.0, 255.0));
    sp.cls = outlier ? 7 : mat.cls;
    w.points.push_back(sp);
}

// Columns w, w + T, w + 2T, ...: each worker gets every part of the horizon. Each column
// draws from its own stream, so that its beams do not depend on which worker casts them.
void scanColumns(const ScanSetup& s, ScanWorker& w, int worker, int workers) {
    for (int32_t c = worker; c < s.columns; c += workers) {
        w.eng.seed(streamSeed(s.seed, static_cast<uint64_t>(c)));
        w.normal = KeptNormal();
        const double f = c * 2 * kScanPi / s.columns;
        for (int32_t k = 0; k < s.rows; ++k) {
            double v = s.e0 + (s.e1 - s.e0) * (k + 0.5) / s.rows;
            glm::dvec3 local(std::cos(v) * std::cos(f), std::cos(v) * std::sin(f), std::sin(v));
            scanBeam(s, w, s.R * local);
        }
        w.columnEnds.push_back(w.points.size());
    }
}

// The workers' points in column order, whatever the number of workers.
void gatherColumns(const std::vector<ScanWorker>& ws, int32_t columns, std::vector<ScanPoint>& points) {
    size_t total = 0;
    for (const ScanWorker& w : ws) total += w.points.size();
    points.clear();
    points.reserve(total);
    const size_t T = ws.size();
    for (int32_t c = 0; c < columns; ++c) {
        const ScanWorker& w = ws[static_cast<size_t>(c) % T];
        const size_t j = static_cast<size_t>(c) / T;
        const size_t begin = j == 0 ? 0 : w.columnEnds[j - 1];
        points.insert(points.end(), w.points.begin() + static_cast<std::ptrdiff_t>(begin),
                      w.points.begin() + static_cast<std::ptrdiff_t>(w.columnEnds[j]));
    }
}

}  // namespace

int scanWorkerCount() {
    return static_cast<int>(platform::coresFor(16));
}

void scanStation(const TriBvh& tree, const ScanJobParams& p, const ScanStation& st, int32_t columns,
                 int32_t rows, double rangeScale, uint64_t scanSeed, std::vector<ScanPoint>& points,
                 ScanCounters& counters, int workers) {
    const int T = workers > 0 ? workers : scanWorkerCount();
    const ScanSetup setup{tree,
                          p,
                          glm::dvec3(st.x, st.y, st.z),
                          rotZ(st.yaw),
                          p.elevMinDeg * kDegToRad,
                          p.elevMaxDeg * kDegToRad,
                          p.angleNoiseDeg * kDegToRad,
                          rangeScale,
                          columns,
                          rows,
                          scanSeed};
    std::vector<ScanWorker> ws(T);
    std::vector<std::thread> threads;
    std::vector<char> started(T, 0);
    for (int w = 0; w < T; ++w) {
        try {
            threads.emplace_back([&setup, &ws, w, T] { scanColumns(setup, ws[w], w, T); });
            started[w] = 1;
        } catch (const std::system_error&) {
            break;  // no more threads: the rest run below, with the same columns
        }
    }
    for (std::thread& t : threads) t.join();
    for (int w = 0; w < T; ++w)
        if (!started[w]) scanColumns(setup, ws[w], w, T);
    gatherColumns(ws, columns, points);
    for (const ScanWorker& w : ws) {
        counters.rays += w.counters.rays;
        counters.hits += w.counters.hits;
        counters.outliers += w.counters.outliers;
        counters.dropouts += w.counters.dropouts;
    }
}

}  // namespace tolm
