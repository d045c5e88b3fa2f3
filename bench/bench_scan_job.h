// The benchmarks' data: simulated scan jobs of a two-room house (its two room stations and
// two doorway stations, 1 million points each), written once into a temporary folder and
// read back with the true and perturbed pose of every station.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "analysis/kd_tree.h"
#include "registration/engines/match_support.h"
#include "registration/engines/ransac_poses.h"
#include "scan_job_files.h"
#include "synth/scan_job.h"

namespace benchjob {

struct Job {
    std::vector<testscene::JobStation> stations;
    std::vector<std::vector<float>> clouds;
};

// A scan job made with these parameters in a temporary folder (tag names it), read back and
// the folder removed; a job that cannot be made ends the benchmark run with the reason.
inline Job makeJob(const tolm::ScanJobParams& params, const std::string& tag) {
    Job j;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("nirpo-bench-" + tag + "-" +
                         std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
    std::string error;
    if (!tolm::runSynthScanJob(folder.string(), params, tolm::SynthHooks(), nullptr, &error, nullptr)) {
        std::fprintf(stderr, "scan job: %s\n", error.c_str());
        std::exit(1);
    }
    j.stations = testscene::readJobJson((folder / "job.json").string());
    for (const auto& s : j.stations) {
        j.clouds.emplace_back();
        testscene::readLasXyz((folder / s.file).string(), j.clouds.back());
    }
    std::filesystem::remove_all(folder);
    return j;
}

// The two-room job of one seed, made on first use; outputFrame as the scan job takes it (0
// perturbed world, 1 scanner-local). NIRPO_BENCH_EXACT_RANGES=1 gives every station an exact
// range scale: the simulated scale error (0.05 %, one sigma a station) bends each scan about its own
// station, so no rigid pose fits two scans exactly and the error against the true pose then
// measures the scans as much as the matcher.
inline const Job& job(uint32_t seed, int32_t outputFrame = 0) {
    static std::map<std::pair<uint32_t, int32_t>, Job> jobs;
    Job& j = jobs[{seed, outputFrame}];
    if (!j.stations.empty()) return j;
    tolm::ScanJobParams p;
    p.seed = seed;
    p.roomsX = 2;
    p.roomsY = 1;
    p.stationsOutside = false;
    p.pointsPerScan = 1000000;
    p.writeReference = false;
    p.writeObj = false;
    p.outputFrame = outputFrame;
    p.walkOrder = false;  // the cases name stations by their placement order
    if (const char* exact = std::getenv("NIRPO_BENCH_EXACT_RANGES"); exact && *exact == '1') p.rangeScaleErr = 0.0;
    j = makeJob(p, "job-" + std::to_string(seed) + "-" + std::to_string(outputFrame));
    return j;
}

// The pose that carries station b's written points onto station a's.
inline glm::dmat4 truePair(const Job& j, size_t a, size_t b) {
    return glm::inverse(j.stations[a].correction()) * j.stations[b].correction();
}

inline glm::dvec3 station(const Job& j, size_t i) {
    return glm::dvec3(j.stations[i].worldFromLocalPerturbed[3]);
}

// Rotation angle of a * b^-1 in degrees; atan2 keeps small angles where acos rounds to zero.
inline double angleErrorDeg(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat4 d = a * glm::inverse(b);
    const glm::dvec3 v(d[1][2] - d[2][1], d[2][0] - d[0][2], d[0][1] - d[1][0]);
    return std::atan2(0.5 * glm::length(v), (d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0) * 180.0 / M_PI;
}

inline double shiftErrorM(const glm::dmat4& a, const glm::dmat4& b) {
    return glm::length(glm::dvec3(a[3]) - glm::dvec3(b[3]));
}

// The rigid pose that best fits station src's points onto station ref's as both were measured,
// in scanner-local frames. A station's range error stretches its scan about its own origin, so
// two scans are related by a similarity and the true pose is not what a rigid fit of them
// can reach: a source point's true place is its measured point over its station's range
// scale, and the reference scan saw that place at the reference's range scale. The source is
// thinned to voxel cells (so the dense ground near the scanner does not outweigh the rest),
// each cell's centroid is paired with that predicted place where the reference has a point
// within `near`, and the pairs are fitted by least squares. With exact ranges this is the true
// pose. pairs (when given) gets the number of pairs; identity when fewer than 3.
inline glm::dmat4 bestRigidFit(const Job& j, size_t ref, size_t src, size_t* pairs = nullptr,
                               double voxel = 0.05, double near = 0.05) {
    const testscene::JobStation &a = j.stations[ref], &b = j.stations[src];
    const glm::dmat4 truth = glm::inverse(a.worldFromLocalTrue) * b.worldFromLocalTrue;
    std::vector<float> thin;
    tolm::voxelCentroids(j.clouds[src], voxel, thin);
    tolm::KdTree tree;
    tolm::kdTreeBuild(tree, j.clouds[ref].data(), int32_t(j.clouds[ref].size() / 3));
    std::vector<double> from, to;
    for (size_t i = 0; i + 2 < thin.size(); i += 3) {
        const glm::dvec3 p(thin[i], thin[i + 1], thin[i + 2]);
        const glm::dvec3 q = glm::dvec3(truth * glm::dvec4(p * (1.0 / b.rangeScale), 1.0)) * a.rangeScale;
        const float qf[3] = {float(q.x), float(q.y), float(q.z)};
        int index = -1;
        float sq = 0.0f;
        if (!tolm::kdTreeNearestWithin(tree, qf, float(near * near), index, sq)) continue;
        from.insert(from.end(), {p.x, p.y, p.z});
        to.insert(to.end(), {q.x, q.y, q.z});
    }
    if (pairs) *pairs = from.size() / 3;
    tolm::RigidPose fit;
    if (!tolm::fitRigid(from.data(), to.data(), int(from.size() / 3), fit)) return glm::dmat4(1.0);
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) pose[col][row] = fit.r[row * 3 + col];
        pose[3][row] = fit.t[row];
    }
    return pose;
}

// The benchmark cases: (seed, reference station, source station). Each room station with
// its doorway station, in two jobs whose stations carry different pose errors.
struct Case {
    uint32_t seed;
    size_t ref, src;
};
inline const std::vector<Case>& cases() {
    static const std::vector<Case> c{{7, 0, 2}, {7, 1, 3}, {9, 0, 2}, {9, 1, 3}};
    return c;
}

}  // namespace benchjob
