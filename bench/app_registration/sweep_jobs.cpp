// The sweep's jobs: the built-in table of layouts, jobs drawn whole from a seed, and the
// environment's choice among them, each as the nirpo-synth scanjob options of one job.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_registration/sweep.h"
#include "synth/scan_job.h"
#include "synth/scan_job_keys.h"

namespace sweep {

namespace {

// The built-in table: rooms in a row, a grid of rooms, alike (bare) rooms, furniture counts,
// outside stations, tilted scanners, yards and furnished houses, 4 to 42 stations.
const char* const kTable[] = {
    "--seed 11 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set houseD=6",
    "--seed 12 --set roomsX=3 --set roomsY=1 --set stationsOutside=0",
    "--seed 13 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set houseW=12",
    "--seed 31 --set roomsX=3 --set roomsY=1 --set stationsOutside=0",
    "--seed 7 --set roomsX=2 --set roomsY=1 --set stationsOutside=0",
    "--seed 8 --set roomsX=2 --set roomsY=1 --set stationsOutside=0",
    "--seed 9 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set houseD=8",
    "--seed 14 --set roomsX=4 --set roomsY=1 --set stationsOutside=0 --set houseW=18",
    "--seed 15 --set roomsX=4 --set roomsY=1 --set stationsOutside=0 --set houseW=16 --set houseD=7",
    "--seed 16 --set roomsX=2 --set roomsY=2 --set stationsOutside=0",
    "--seed 17 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set houseW=12",
    "--seed 18 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set extraDoorChance=0",
    "--seed 19 --set roomsX=3 --set roomsY=2 --set stationsOutside=0",
    "--seed 20 --set roomsX=3 --set roomsY=2 --set stationsOutside=0 --set houseW=16",
    "--seed 21 --set roomsX=4 --set roomsY=2 --set stationsOutside=0 --set houseW=18 --set houseD=11",
    "--seed 22 --set roomsX=1 --set roomsY=2 --set stationsOutside=0 --set houseW=8",
    "--seed 7 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=0 --set furnitureMax=0",
    "--seed 8 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=0 --set furnitureMax=0",
    "--seed 9 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set furnitureMin=0 --set furnitureMax=0",
    "--seed 23 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=1 --set furnitureMax=1",
    "--seed 24 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=3 --set furnitureMax=3",
    "--seed 25 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=10 --set furnitureMax=10",
    "--seed 26 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set furnitureMin=14 --set furnitureMax=14",
    "--seed 27 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=6 --set furnitureMax=6",
    "--seed 28 --set roomsX=1 --set roomsY=1 --set scanSpacing=20 --set siteW=40 --set siteD=36",
    "--seed 29 --set roomsX=2 --set roomsY=1 --set scanSpacing=20 --set siteW=44 --set siteD=40",
    "--seed 30 --set roomsX=2 --set roomsY=1 --set scanSpacing=16 --set siteW=40 --set siteD=36 --set trees=6",
    "--seed 32 --set roomsX=3 --set roomsY=1 --set scanSpacing=20 --set siteW=48 --set siteD=40",
    "--seed 33 --set roomsX=1 --set roomsY=1 --set scanSpacing=14 --set siteW=40 --set siteD=36 --set bushes=5",
    "--seed 34 --set roomsX=2 --set roomsY=2 --set scanSpacing=22 --set siteW=44 --set siteD=44",
    "--seed 35 --set roomsX=3 --set roomsY=2 --set scanSpacing=25 --set siteW=50 --set siteD=44",
    "--seed 36 --set roomsX=4 --set roomsY=2 --set stationsOutside=0 --set houseW=20 --set houseD=12",
    // Scanners off level (each tilted by a normal draw of this spread about each axis), the tilt
    // in each scan's own frame: every road meets it, from the files' poses (frame 0) and from
    // the scanner-local frame (frame 1) alike.
    "--seed 37 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set poseErrTiltDeg=0.3 --set scannerTilt=1",
    "--seed 38 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set poseErrTiltDeg=0.8 --set scannerTilt=1",
    "--seed 39 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set poseErrTiltDeg=1.5 --set scannerTilt=1",
    "--seed 40 --set roomsX=3 --set roomsY=2 --set stationsOutside=0 --set poseErrTiltDeg=1.0 --set scannerTilt=1",
    "--seed 41 --set roomsX=1 --set roomsY=1 --set scanSpacing=16 --set siteW=40 --set siteD=36 --set poseErrTiltDeg=0.8 --set scannerTilt=1",
    // Yards reached only through doorways and windows, and a house full of furniture: a 3x1
    // house and its yard, a 2x2 house in the synth's own site (its yard grid at 10 m), a 2x1
    // house with trees and furniture in its yard, 4 rooms of 10-16 pieces each.
    "--seed 42 --set roomsX=3 --set roomsY=1 --set scanSpacing=21 --set siteW=44 --set siteD=40",
    "--seed 43 --set roomsX=2 --set roomsY=2 --set houseW=12",
    "--seed 45 --set roomsX=2 --set roomsY=1 --set scanSpacing=18 --set siteW=44 --set siteD=40 --set furnitureMin=6 "
    "--set furnitureMax=10",
    "--seed 44 --set roomsX=4 --set roomsY=1 --set stationsOutside=0 --set houseW=18 --set furnitureMin=10 "
    "--set furnitureMax=16",
};

// A job drawn whole from its seed: the layout as well as the noise (rooms 1-4 by 1-3, the yard
// on or off and its grid, furniture, trees, the scanners' own tilt, the frame's origin).
std::string drawnJob(uint32_t seed) {
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    auto next = [&s](int lo, int hi) {
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        return lo + int((s * 0x2545F4914F6CDD1Dull >> 33) % uint64_t(hi - lo + 1));
    };
    const int rx = next(1, 4), ry = next(1, 3), yard = next(0, 2), furn = next(0, 12), tilt = next(0, 3);
    std::string job = "--seed " + std::to_string(seed) + " --set roomsX=" + std::to_string(rx) +
                      " --set roomsY=" + std::to_string(ry) + " --set houseW=" + std::to_string(5 * rx + 2) +
                      " --set furnitureMin=" + std::to_string(furn / 2) + " --set furnitureMax=" + std::to_string(furn);
    if (yard == 0) {
        job += " --set stationsOutside=0";
    } else {
        const int spacing = next(12, 24), site = 20 + 6 * rx + next(0, 10);
        job += " --set scanSpacing=" + std::to_string(spacing) + " --set siteW=" + std::to_string(site) +
               " --set siteD=" + std::to_string(site - 4) + " --set trees=" + std::to_string(next(0, 12)) +
               " --set bushes=" + std::to_string(next(0, 10));
    }
    const char* tilts[] = {"0", "0.3", "0.8", "1.5"};
    if (tilt > 0) job += std::string(" --set poseErrTiltDeg=") + tilts[tilt] + " --set scannerTilt=1";
    // The frame: half the jobs far from the origin, as a job in map coordinates stands.
    if (next(0, 1) == 1)
        job += " --set originX=" + std::to_string(400000 + 1000 * next(0, 200)) +
               " --set originY=" + std::to_string(5000000 + 1000 * next(0, 200)) + " --set originZ=" +
               std::to_string(next(0, 400));
    return job;
}

bool parseCount(const std::string& s, long long& out) { return tolm::parseWholeNumber(s, out) && out >= 0; }

}  // namespace

bool parseJobOptions(const std::string& text, long long defaultPoints, tolm::ScanJobParams& p, std::string& why) {
    std::istringstream in(text);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    p.pointsPerScan = int32_t(defaultPoints);
    for (size_t k = 0; k < t.size(); ++k) {
        const std::string& o = t[k];
        if (o == "--no-reference" || o == "--no-obj" || o == "--quiet") continue;
        if (k + 1 >= t.size()) {
            why = "missing value for " + o;
            return false;
        }
        const std::string& v = t[++k];
        long long n = 0;
        if (o == "--set") {
            if (!tolm::setScanJobKey(p, v, why)) return false;
        } else if ((o == "--seed" || o == "--points" || o == "--frame" || o == "--workers") && parseCount(v, n)) {
            if (o == "--seed") p.seed = uint32_t(n);
            if (o == "--points") p.pointsPerScan = int32_t(std::min<long long>(n, INT32_MAX));
        } else {
            why = "unknown or bad option " + o + " " + v;
            return false;
        }
    }
    return true;
}

namespace {

// A job's options with its --seed replaced by seed (added when it gives none).
std::string withSeed(const std::string& job, uint64_t seed) {
    std::istringstream in(job);
    std::string out, w;
    bool replaced = false;
    while (in >> w) {
        if (w == "--seed" && in >> w) {
            w = "--seed " + std::to_string(seed);
            replaced = true;
        }
        out += (out.empty() ? "" : " ") + w;
    }
    return replaced ? out : "--seed " + std::to_string(seed) + (out.empty() ? "" : " " + out);
}

// NIRPO_SWEEP_JOBS (jobs separated by ';'), NIRPO_SWEEP_DRAW or the table; false after a message.
bool jobList(std::vector<std::string>& jobs) {
    if (const char* e = std::getenv("NIRPO_SWEEP_JOBS"); e && *e) {
        std::string all = e;
        for (size_t at = 0; at <= all.size();) {
            size_t end = all.find(';', at);
            if (end == std::string::npos) end = all.size();
            const std::string one = all.substr(at, end - at);
            if (one.find_first_not_of(" \t") != std::string::npos) jobs.push_back(one);
            at = end + 1;
        }
    } else if (const char* d = std::getenv("NIRPO_SWEEP_DRAW"); d && *d) {
        unsigned base = 0, n = 0;
        if (std::sscanf(d, "%u,%u", &base, &n) != 2 || n == 0 || n > 1000) {
            std::fprintf(stderr, "NIRPO_SWEEP_DRAW: want BASE,N, not %s\n", d);
            return false;
        }
        for (unsigned k = 1; k <= n; ++k) jobs.push_back(drawnJob(base + k));
    } else {
        jobs.assign(std::begin(kTable), std::end(kTable));
    }
    return true;
}

}  // namespace

int sweepJobs(std::vector<std::string>& jobs, size_t& firstNumber, long long& points) {
    if (!jobList(jobs)) return 2;
    points = 40000;
    if (const char* e = std::getenv("NIRPO_SWEEP_POINTS"); e && *e && (!parseCount(e, points) || points < 1000)) {
        std::fprintf(stderr, "NIRPO_SWEEP_POINTS: want a count of at least 1000, not %s\n", e);
        return 2;
    }
    long long first = 1, last = (long long)jobs.size();
    for (auto [name, out] : {std::pair{"NIRPO_SWEEP_FIRST", &first}, std::pair{"NIRPO_SWEEP_LAST", &last}})
        if (const char* e = std::getenv(name); e && *e && (!parseCount(e, *out) || *out < 1)) {
            std::fprintf(stderr, "%s: want a job number from 1, not %s\n", name, e);
            return 2;
        }
    if (const char* e = std::getenv("NIRPO_SWEEP_SEEDS"); e && *e) {
        long long base = 0;
        if (!parseCount(e, base) || base > 4000000000LL) {
            std::fprintf(stderr, "NIRPO_SWEEP_SEEDS: want a seed base, not %s\n", e);
            return 2;
        }
        for (size_t k = 0; k < jobs.size(); ++k) jobs[k] = withSeed(jobs[k], uint64_t(base) + k + 1);
    }
    last = std::min(last, (long long)jobs.size());
    if (first > last) {
        std::fprintf(stderr, "no jobs between %lld and %lld of %zu\n", first, last, jobs.size());
        return 2;
    }
    jobs = std::vector<std::string>(jobs.begin() + (first - 1), jobs.begin() + last);
    firstNumber = size_t(first);
    return 0;
}

}  // namespace sweep
