// Moving objects on simulated scan jobs whose people walk about the site: each scan holds them
// where the other stations saw empty ground. The scans come in as the job wrote them (the
// perturbed world), each with the scanner position its station file gives, and are carried to
// the true world by job.json's truth, as a right registration would place them; what the
// detection finds is scored against job.json's movers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

#include "../registration/scan_job_files.h"
#include "analysis/detect/detect_job.h"
#include "analysis/detect/detect_types.h"
#include "cloudstore/station_file.h"
#include "moving_house_job.h"
#include "synth/scan_job.h"
#include "synth/scan_model.h"
#include "support/test_tree.h"

namespace moving_job {

namespace fs = std::filesystem;

// A point belongs to a mover when it lies within its body grown by the scan's noise and above
// the terrain under it by more than the noise: the body starts below the foot, so that on a
// slope its downhill side reaches down to the ground.
constexpr double kTruthMargin = 0.05;
constexpr double kAboveTerrain = 0.02;
// A mover counts as seen by a scan from this many of its points on (the detection's least
// cluster).
constexpr size_t kSeenPoints = 25;
// The measure: a person seen by this many of its points on must be found.
constexpr size_t kWellSeenPoints = 300;

struct Scan {
    const tolm::ScanModel* model = nullptr;  // the job's world, for the terrain under a point
    std::vector<float> xyz;  // true world
    glm::dvec3 station{0.0};
    std::vector<testscene::JobMover> movers;
};

struct Score {
    int scans = 0, seen = 0, found = 0, missed = 0, falseObjects = 0, wellSeen = 0, wellFound = 0;
    size_t truthPoints = 0, foundPoints = 0, missedPoints = 0, falsePoints = 0;
    double seconds = 0.0;
    std::map<std::string, int> missedBy;  // the rejection of the largest candidate on a missed mover
    std::map<std::string, int> falseBy;   // where the false points lie (NIRPO_SWEEP_WHY set)
};

tolm::ScanJobParams moverJob(uint32_t seed) {
    tolm::ScanJobParams p = moving_test::houseJob();
    p.seed = seed;
    p.movers = 4;
    return p;
}

// The job's scans in the true world, each scanner position read from its station file.
bool readScans(const fs::path& folder, const tolm::ScanModel& model, std::vector<Scan>& scans) {
    for (const testscene::JobStation& st : testscene::readJobJson((folder / "job.json").string())) {
        Scan s;
        s.model = &model;
        const std::string path = (folder / st.file).string();
        double at[3];
        if (!testscene::readLasXyz(path, s.xyz) || !tolm::readStationFile(path, at)) return false;
        const glm::dmat4 c = st.correction();
        s.station = glm::dvec3(c * glm::dvec4(at[0], at[1], at[2], 1.0));
        for (size_t i = 0; i < s.xyz.size(); i += 3) {
            const glm::dvec3 q(c * glm::dvec4(s.xyz[i], s.xyz[i + 1], s.xyz[i + 2], 1.0));
            for (int a = 0; a < 3; ++a) s.xyz[i + size_t(a)] = float(q[a]);
        }
        s.movers = st.movers;
        scans.push_back(std::move(s));
    }
    return scans.size() >= 2;
}

// The mover a point belongs to, or -1.
int moverOf(const Scan& s, size_t i) {
    const float* p = &s.xyz[3 * i];
    for (size_t m = 0; m < s.movers.size(); ++m) {
        const testscene::JobMover& v = s.movers[m];
        if (std::hypot(p[0] - v.foot.x, p[1] - v.foot.y) > v.radius + kTruthMargin ||
            p[2] > v.foot.z + v.height + kTruthMargin || p[2] <= v.foot.z - kTruthMargin)
            continue;
        if (p[2] > tolm::scanTerrainHeight(*s.model, p[0], p[1]) + kAboveTerrain) return int(m);
    }
    return -1;
}

// Why a mover was missed: the reason the largest rejected candidate over it was given, or
// "no candidate" (too few of its points were seen through).
std::string missReason(const testscene::JobMover& v, const tolm::MovingCloudResult& r) {
    const char* why = "no candidate";
    uint32_t most = 0;
    for (const tolm::RejectedCandidate& c : r.rejected) {
        const bool over = c.stats.boxMin[0] <= v.foot.x + v.radius && c.stats.boxMax[0] >= v.foot.x - v.radius &&
                          c.stats.boxMin[1] <= v.foot.y + v.radius && c.stats.boxMax[1] >= v.foot.y - v.radius;
        if (over && c.stats.members >= most) most = c.stats.members, why = c.reason;
    }
    return why;
}

// Each false object (mostly off every mover): where it lies, what the site holds there and how
// it was judged.
void printFalseObjects(const Scan& s, const tolm::MovingCloudResult& r, const std::vector<std::map<int, size_t>>& votes) {
    for (size_t o = 0; o < votes.size(); ++o) {
        size_t total = 0, best = 0;
        for (const auto& [m, c] : votes[o]) total += c, best = m >= 0 ? std::max(best, c) : best;
        const tolm::MovingObjectStats& st = r.objects[o];
        if (2 * best >= total && best > 0) {
            if (std::getenv("NIRPO_SWEEP_WHY_ALL"))
                std::printf("  found %zu pts around %u members %u lift %.2f thick %.3f\n", total, st.around, st.members,
                            st.lift, st.thickness);
            continue;
        }
        const double cx = 0.5 * (st.boxMin[0] + st.boxMax[0]), cy = 0.5 * (st.boxMin[1] + st.boxMax[1]);
        std::printf("  false %zu pts (mover %zu) box %.2f %.2f %.2f .. %.2f %.2f %.2f terrain %.2f station %.1f %.1f %.1f "
                    "members %u seeds %u lift %.2f thick %.3f width %.2f planar %.2f bottom %.2f ground %.2f around %u\n",
                    total, best, st.boxMin[0], st.boxMin[1], st.boxMin[2], st.boxMax[0], st.boxMax[1], st.boxMax[2],
                    tolm::scanTerrainHeight(*s.model, cx, cy), s.station.x, s.station.y, s.station.z, st.members,
                    st.seedMembers, st.lift, st.thickness, st.width, st.planarShare, st.bottom, st.groundLevel, st.around);
    }
}

// Objects: one found per mover seen whose points most of a detected object are; a detected
// object mostly off every mover is false; a mover seen and found by none is missed.
void scoreScan(const Scan& s, const tolm::MovingCloudResult& r, Score& out) {
    const size_t n = s.xyz.size() / 3;
    std::vector<int> owner(n);
    std::vector<size_t> truthCount(s.movers.size(), 0);
    for (size_t i = 0; i < n; ++i) {
        owner[i] = moverOf(s, i);
        if (owner[i] >= 0) ++truthCount[size_t(owner[i])];
    }
    std::vector<char> detected(n, 0);
    std::vector<std::map<int, size_t>> votes(r.objects.size());
    for (size_t k = 0; k < r.pointIndices.size(); ++k) {
        const uint32_t i = r.pointIndices[k];
        detected[i] = 1;
        votes[size_t(r.objectOfPoint[k])][owner[i]]++;
    }
    std::vector<char> moverFound(s.movers.size(), 0);
    for (const auto& v : votes) {
        size_t total = 0, best = 0;
        int bestMover = -1;
        for (const auto& [m, c] : v) {
            total += c;
            if (m >= 0 && c > best) best = c, bestMover = m;
        }
        if (bestMover >= 0 && 2 * best >= total)
            moverFound[size_t(bestMover)] = 1;
        else
            ++out.falseObjects;
    }
    if (std::getenv("NIRPO_SWEEP_WHY")) printFalseObjects(s, r, votes);
    for (size_t m = 0; m < s.movers.size(); ++m) {
        if (truthCount[m] < kSeenPoints) continue;
        ++out.seen;
        moverFound[m] ? ++out.found : ++out.missed;
        if (truthCount[m] >= kWellSeenPoints) ++out.wellSeen, out.wellFound += moverFound[m];
        if (!moverFound[m]) ++out.missedBy[missReason(s.movers[m], r)];
        if (!moverFound[m] && truthCount[m] >= kWellSeenPoints && std::getenv("NIRPO_SWEEP_WHY")) {
            const testscene::JobMover& v = s.movers[m];
            for (const tolm::RejectedCandidate& c : r.rejected)
                if (c.stats.boxMin[0] <= v.foot.x + v.radius && c.stats.boxMax[0] >= v.foot.x - v.radius &&
                    c.stats.boxMin[1] <= v.foot.y + v.radius && c.stats.boxMax[1] >= v.foot.y - v.radius)
                    std::printf("  miss %zu pts: %s members %u seeds %u z %.2f..%.2f foot %.2f lift %.2f thick %.3f "
                                "width %.2f\n", truthCount[m], c.reason, c.stats.members, c.stats.seedMembers,
                                c.stats.boxMin[2], c.stats.boxMax[2], v.foot.z, c.stats.lift, c.stats.thickness,
                                c.stats.width);
            std::printf("  miss %zu pts at %.1f %.1f %.1f, station %.1f %.1f\n", truthCount[m], v.foot.x, v.foot.y,
                        v.foot.z, s.station.x, s.station.y);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const bool truth = owner[i] >= 0 && truthCount[size_t(owner[i])] >= kSeenPoints;
        out.truthPoints += truth;
        if (detected[i] && owner[i] < 0 && std::getenv("NIRPO_SWEEP_WHY")) {
            const float* p = &s.xyz[3 * i];
            double best = 1e9;
            for (const auto& v : s.movers) best = std::min(best, std::hypot(p[0] - v.foot.x, p[1] - v.foot.y) - v.radius);
            const double h = p[2] - tolm::scanTerrainHeight(*s.model, p[0], p[1]);
            const char* k = best > 1.0              ? "far"
                            : h <= kTruthMargin ? (best <= kTruthMargin ? "underfoot" : "ground")
                            : best <= 0.15      ? "skin"
                                                : "beside";
            out.falseBy[k]++;
        }
        if (detected[i])
            owner[i] >= 0 ? ++out.foundPoints : ++out.falsePoints;
        else if (truth)
            ++out.missedPoints;
    }
    ++out.scans;
}

// The detection's parameters, with those a sweep names in NIRPO_SWEEP_SET ("name value ...")
// changed: the road to try a setting on many seeds without a rebuild.
tolm::MovingParams sweepParams() {
    tolm::MovingParams p;
    const char* e = std::getenv("NIRPO_SWEEP_SET");
    if (!e) return p;
    std::istringstream in(e);
    std::string name;
    double v;
    while (in >> name >> v) {
        if (name == "minBinsSeen") p.minBinsSeen = int32_t(v);
        else if (name == "minThroughStations") p.minThroughStations = int32_t(v);
        else if (name == "minThickness") p.minThickness = v;
        else if (name == "minPoints") p.minPoints = uint64_t(v);
        else if (name == "seedShare") p.seedShare = v;
        else if (name == "freeMarginAbs") p.freeMarginAbs = v;
        else if (name == "voxel") p.voxel = v;
        else if (name == "skyAbove") p.skyAbove = v;
        else if (name == "maxAroundRatio") p.maxAroundRatio = v;
        else ADD_FAILURE() << "unknown parameter " << name;
    }
    return p;
}

// The detection as Detect moving objects runs it: each scan a loaded cloud with its station,
// through the job's own detection thread body and its parameters.
bool detectAsTheButton(const std::vector<Scan>& scans, std::vector<tolm::MovingCloudResult>& r,
                       tolm::MovingSummary& sum) {
    tolm::MovJob job;
    job.kind = tolm::kDetectMoving;
    std::vector<tolm::MovSource> sources;
    for (const Scan& s : scans) {
        auto cloud = std::make_shared<tolm::LoadedOctree>();
        cloud->points.resize(s.xyz.size() / 3);
        for (size_t i = 0; i < cloud->points.size(); ++i)
            cloud->points[i].x = s.xyz[3 * i], cloud->points[i].y = s.xyz[3 * i + 1], cloud->points[i].z = s.xyz[3 * i + 2];
        tolm::MovSource src;
        src.cloud = cloud;
        for (int a = 0; a < 3; ++a) src.station[a] = s.station[a];
        sources.push_back(std::move(src));
    }
    tolm::runDetection(job, std::move(sources));
    r = std::move(job.results);
    sum = job.summary;
    return job.ok;
}

// The engine alone with the parameters NIRPO_SWEEP_SET names.
bool detectWithSweepParams(const std::vector<Scan>& scans, std::vector<tolm::MovingCloudResult>& r,
                           tolm::MovingSummary& sum) {
    std::vector<tolm::DetectCloudInput> in;
    for (const Scan& s : scans) {
        tolm::DetectCloudInput c;
        c.points = s.xyz.data();
        c.count = s.xyz.size() / 3;
        for (int a = 0; a < 3; ++a) c.station[a] = s.station[a];
        in.push_back(c);
    }
    return tolm::detectMovingObjects(in, sweepParams(), nullptr, nullptr, &r, &sum);
}

Score measureJob(const tolm::ScanJobParams& p, const std::string& tag) {
    const fs::path folder = fs::temp_directory_path() / ("nirpo-movers-" + tag + "-" + std::to_string(::getpid()));
    Score score;
    std::string error;
    EXPECT_TRUE(tolm::runSynthScanJob(folder.string(), p, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    std::vector<Scan> scans;
    tolm::ScanModel model;
    std::mt19937_64 engine(p.seed);
    tolm::buildScanModel(model, p, engine);
    const bool read = readScans(folder, model, scans);
    test_support::removeTestTree(folder);
    EXPECT_TRUE(read) << folder;
    if (!read) return score;
    std::vector<tolm::MovingCloudResult> r;
    tolm::MovingSummary sum;
    EXPECT_TRUE(std::getenv("NIRPO_SWEEP_SET") ? detectWithSweepParams(scans, r, sum) : detectAsTheButton(scans, r, sum))
        << sum.message;
    if (r.size() != scans.size()) return score;
    for (size_t c = 0; c < scans.size(); ++c) scoreScan(scans[c], r[c], score);
    score.seconds = sum.seconds;
    return score;
}

std::string scoreRow(const std::string& seed, const Score& s) {
    char row[320];
    const size_t taken = s.foundPoints + s.falsePoints;
    std::snprintf(row, sizeof row, "| %s | %d | %d | %d | %d | %d/%d | %d | %zu | %zu | %zu | %zu | %.2f %% | %.1f |",
                  seed.c_str(), s.scans, s.seen, s.found, s.missed, s.wellFound, s.wellSeen, s.falseObjects,
                  s.truthPoints, s.foundPoints, s.missedPoints, s.falsePoints,
                  taken ? 100.0 * double(s.falsePoints) / double(taken) : 0.0, s.seconds);
    std::string text = row;
    for (const auto& [why, count] : s.missedBy) text += " " + why + " " + std::to_string(count) + ";";
    for (const auto& [why, count] : s.falseBy) text += " false " + why + " " + std::to_string(count) + ";";
    return text;
}

const char* const kScoreHead =
    "| seed | scans | movers seen | found | missed | found of seen by >= 300 | false objects | mover points | found | "
    "missed | false | false share | s | missed by";

// Four people walk about a small site of a two-room house: a good share of the movers the
// scans see are found (one on steep ground stands "lifted" above the lowest ground beside it;
// one that too few other stations looked through gives no candidate), and what is found is
// theirs.
TEST(MovingJob, PeopleWalkingAboutTheSiteAreFoundInTheirScans) {
    const Score s = measureJob(moverJob(7), "seed7");
    std::printf("%s\n%s\n", kScoreHead, scoreRow("7", s).c_str());
    ASSERT_GT(s.seen, 10);
    EXPECT_GE(5 * s.found, 2 * s.seen);
    EXPECT_LE(s.falseObjects, s.found / 10);
    EXPECT_LE(s.falsePoints, s.foundPoints / 10);
}

// Not a CI test: the same job over fresh seeds (NIRPO_SWEEP_SEEDS="first last", else 301 to
// 308), its table on the standard output. The detection runs as the button runs it, unless
// NIRPO_SWEEP_SET changes a parameter.
TEST(MovingJob, DISABLED_Sweep) {
    std::printf("%s\n", kScoreHead);
    Score all;
    uint32_t first = 301, last = 308;
    if (const char* e = std::getenv("NIRPO_SWEEP_SEEDS")) std::sscanf(e, "%u %u", &first, &last);
    for (uint32_t seed = first; seed <= last; ++seed) {
        const Score s = measureJob(moverJob(seed), "sweep" + std::to_string(seed));
        std::printf("%s\n", scoreRow(std::to_string(seed), s).c_str());
        std::fflush(stdout);
        all.scans += s.scans, all.seen += s.seen, all.found += s.found, all.missed += s.missed;
        all.wellSeen += s.wellSeen, all.wellFound += s.wellFound;
        all.falseObjects += s.falseObjects, all.truthPoints += s.truthPoints, all.foundPoints += s.foundPoints;
        all.missedPoints += s.missedPoints, all.falsePoints += s.falsePoints, all.seconds += s.seconds;
        for (const auto& [why, count] : s.missedBy) all.missedBy[why] += count;
        for (const auto& [why, count] : s.falseBy) all.falseBy[why] += count;
    }
    std::printf("%s\n", scoreRow("all", all).c_str());
}

}  // namespace moving_job
