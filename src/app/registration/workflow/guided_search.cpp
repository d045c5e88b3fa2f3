// The guided search's worker: the global block search for a pair without a pose (with the
// pose the whole job gives it, refined), the Levelled ICP for a refinement, and the free-space
// figures of a refined pose.
#include "registration/workflow/guided_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include <glm/matrix.hpp>

#include "registration/engines/block_search.h"
#include "registration/engines/icp.h"
#include "registration/engines/range_panorama.h"
#include "registration/engines/scene_descriptor.h"
#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/guided_layout.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/tilt_note.h"

namespace tolm {

namespace {

bool gsFinite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Within a millimetre and a few thousandths of a degree: the same pose found twice.
bool gsSamePose(const glm::dmat4& a, const glm::dmat4& b) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            if (std::fabs(a[c][r] - b[c][r]) > (c == 3 ? 1e-3 : 1e-4)) return false;
    return true;
}

// Each pose tested as the layout check tests a solved job's clouds that meet: a pose that
// passed the pair's own gates may still put one scan's surfaces where the other scanner saw
// through, as a room laid on its alike neighbour does.
void gsMarkClashes(GuidedSearchJob& job) {
    if (job.poses.empty() || !gsFinite(job.stationA) || !gsFinite(job.stationB)) return;
    LayoutViews views;
    LayoutCheckIn in;
    prepareLayoutViews({&job.pointsA, &job.pointsB},
                       {{job.stationA.x, job.stationA.y, job.stationA.z}, {job.stationB.x, job.stationB.y, job.stationB.z}},
                       in.params, &job.cancel, views);
    in.views = &views;
    in.placed = {1, 1};
    for (GuidedPose& p : job.poses) {
        if (job.cancel.load()) return;
        in.moves = {glm::dmat4(1.0), p.delta};
        const std::vector<LayoutMeeting> m = layoutMeetings(in);
        p.clash = !m.empty() && m[0].clash;
    }
}

// B's points (and scanner) moved by move, as a refinement from there reads them.
void gsMovedB(const GuidedSearchJob& job, const glm::dmat4& move, std::vector<float>& points, glm::dvec3& station) {
    points.resize(job.pointsB.size());
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
        const glm::dvec3 q(move * glm::dvec4(job.pointsB[i], job.pointsB[i + 1], job.pointsB[i + 2], 1.0));
        points[i] = float(q.x);
        points[i + 1] = float(q.y);
        points[i + 2] = float(q.z);
    }
    station = gsFinite(job.stationB) ? glm::dvec3(move * glm::dvec4(job.stationB, 1.0)) : job.stationB;
}

// How the fine alignment starts: the gate of its first level (0: as the job's mode has it), or
// only the start evaluated. The whole job's pose is listed however thin the pair's own overlap
// there: the other scans hold it, and its figures say how little the pair shares.
struct GsFrom {
    double capture = 0.0;
    bool evaluateOnly = false;
    bool anyOverlap = false;
    bool probeTilt = false;   // the tilt probe's figures into *icp
    double tiltCapDeg = 0.0;  // more than 0: the fine levels solve six freedoms, tilting this far
    IcpResult* icp = nullptr;
    // The last level as Register and solve reads a pair already close: each scanner's range scale
    // fitted, its residuals weighed by their own spread, both clouds fitted onto each other.
    bool asRow = false;
};

// The pose the fine alignment reaches from B moved by start, with its figures; false with the
// reason when it finds none.
bool gsAlignFrom(GuidedSearchJob& job, const glm::dmat4& start, int threads, GuidedPose& p, std::string& why,
                 GsFrom from = GsFrom()) {
    std::vector<float> moved;
    glm::dvec3 stationB = job.stationB;
    const bool fromStart = start != glm::dmat4(1.0);
    if (fromStart) gsMovedB(job, start, moved, stationB);
    const std::vector<float>& pointsB = fromStart ? moved : job.pointsB;
    IcpOptions opt;
    opt.captureRange = from.capture > 0.0 ? from.capture : job.mode == 1 ? 0.5 : 0.6;
    opt.yawSearchDeg = job.mode == 1 ? 5.0 : 0.0;
    opt.evaluateOnly = from.evaluateOnly;
    opt.referenceStation = job.stationA;
    opt.sourceStation = stationB;
    opt.threads = threads;
    opt.probeTilt = from.probeTilt;
    if (from.tiltCapDeg > 0.0) {
        opt.refineTilt = true;
        opt.maxTiltDeg = from.tiltCapDeg;
    }
    if (from.asRow) {
        opt.fitRangeScale = opt.robustFinish = opt.twoSidedFinish = true;
        opt.scalePivotRef = job.stationA;
        opt.scalePivotSrc = stationB;
    }
    IcpResult r;
    const bool ran = icpRegister(job.pointsA, pointsB, opt, &r, &job.cancel);
    if (from.icp) *from.icp = r;
    if (!ran || !r.ok) {
        why = r.error.empty() ? "no pose" : r.error;
        return false;
    }
    if (!from.anyOverlap && (r.matchedShare < 0.05 || r.rmse > 0.03)) {
        why = "thin overlap where they stand";
        return false;
    }
    p.delta = r.pose * start;
    p.fit = r.matchedShare;
    p.structure = r.structureShare;
    p.rmse = r.rmse;
    p.colour = r.colourAll;
    if (gsFinite(job.stationA) && gsFinite(job.stationB)) {
        // In cells no finer than each scan's own spacing, as the search's and the layout check's:
        // finer, a 40,000-point scan's empty cells read a right doorway pose 4-10 % in free space.
        const SearchParams sp;
        const uint64_t most = uint64_t(sp.panoramaPoints);
        RangePanorama panA, panB;
        panA.buildFromPoints(job.pointsA, &job.stationA,
                             scanPanoramaCellDeg(job.pointsA, job.stationA, sp.panoramaCellDeg, most), most);
        panB.buildFromPoints(job.pointsB, &job.stationB,
                             scanPanoramaCellDeg(job.pointsB, job.stationB, sp.panoramaCellDeg, most), most);
        if (panA.valid)
            p.freeSpaceA = panA.freeSpaceViolation(job.pointsB, p.delta, sp.freeSpaceAbsMargin, sp.freeSpaceRelMargin,
                                                   uint64_t(sp.freeSpaceSamples))
                               .fraction;
        if (panB.valid)
            p.freeSpaceB = panB.freeSpaceViolation(job.pointsA, glm::inverse(p.delta), sp.freeSpaceAbsMargin,
                                                   sp.freeSpaceRelMargin, uint64_t(sp.freeSpaceSamples))
                               .fraction;
    }
    return true;
}

void gsFineAlignment(GuidedSearchJob& job, int threads) {
    GuidedPose p;
    if (!gsAlignFrom(job, glm::dmat4(1.0), threads, p, job.text)) return;
    job.poses.push_back(p);
    job.ok = true;
}

// Scanners off level against each other: a levelled pose leaves the pair's far surfaces off by
// the tilt (the real corridor's pairs, 0.5-0.8 deg: walls in seen empty space, and joins along
// the run that put two scans where each other's scanner saw through). Each pose's tilt is
// measured from it as Register and solve's pairs measure theirs; where it reads not level, or the
// run reads every pair with tilt, the pose is read again in six freedoms as Register and solve's
// tilted passes read it: first as far as it measured, then again from that tilt with the short
// reach of a re-read (a single reading keeps a share of its start's tilt: sure joins of scanners
// 0.8 deg off level stood 0.11-0.19 deg off). Levelled scans keep their pose.
void gsTakeTilt(GuidedSearchJob& job, int threads) {
    for (GuidedPose& p : job.poses) {
        if (job.cancel.load()) return;
        IcpResult probe;
        GuidedPose levelled, tilted;
        std::string why;
        GsFrom from{kGuidedTiltCaptureM, false, true, true, 0.0, &probe};
        if (!gsAlignFrom(job, p.delta, threads, levelled, why, from)) continue;
        const bool measured = probe.tiltRmseLevelled > 0.0;
        if (!job.readTilt && !tiltReadsNotLevel(probe.tiltDeg, probe.tiltRmseLevelled, probe.tiltRmseFree)) continue;
        from = GsFrom{kGuidedTiltCaptureM, false, true, false, tiltCapFor(measured ? probe.tiltDeg : -1.0), nullptr, true};
        // Where the run reads every pair with tilt the reading stands as Register and solve's
        // rows stand, its fit judged by the gates; a tilt only this pair's probe reads must fit
        // better than the level it replaces.
        if (!gsAlignFrom(job, levelled.delta, threads, tilted, why, from) ||
            (!job.readTilt && !(tilted.rmse < levelled.rmse)))
            continue;
        from.tiltCapDeg = kTiltCapAfterTiltedDeg;
        for (int read = 1; read < kTiltedPasses; ++read) {
            GuidedPose again;
            if (!gsAlignFrom(job, tilted.delta, threads, again, why, from)) break;
            tilted = again;
        }
        // The colours' agreement the search measured where it put the pair holds a few
        // hundredths of a degree from there: left unmeasured, a pose whose colours disagree
        // (a wrong one) would lose what keeps it from being sure.
        tilted.colour = p.colour;
        tilted.tiltDeg = measured ? probe.tiltDeg : 0.0;
        p = tilted;
    }
}

}  // namespace

namespace {

// Each of moves that no listed pose comes near, refined from there and listed with its figures.
// standsAsLaid: a move the pair's own alignment does not hold is listed as laid, measured there
// (the job's moves: the other scans hold them); else it is left out (a reading is this one
// pair's word alone).
void gsAddPosesFrom(GuidedSearchJob& job, const std::vector<glm::dmat4>& moves, int threads, bool standsAsLaid) {
    const glm::dvec3 at = gsFinite(job.stationB) ? job.stationB : glm::dvec3(0.0);
    auto agrees = [&](const glm::dmat4& move, const glm::dmat4& pose) {
        double deg = 0.0, m = 0.0;
        guidedOffJob(move, pose, at, &deg, &m);
        return guidedAgreesWithJob(deg, m);
    };
    for (const glm::dmat4& move : moves) {
        if (job.cancel.load()) return;
        if (std::any_of(job.poses.begin(), job.poses.end(), [&](const GuidedPose& q) { return agrees(move, q.delta); }))
            continue;
        // Refined within the job's own tolerance: where the walls leave a pair free to slide (a
        // row of alike rooms), a wider refinement runs off into the alike place. Past that
        // tolerance the pose stands as the job lays it, measured there.
        GuidedPose p;
        std::string why;
        bool ok = gsAlignFrom(job, move, threads, p, why, {2.0 * kGuidedJoinWrongM, false, false});
        if (!ok || !agrees(move, p.delta)) {
            if (!standsAsLaid) continue;
            ok = gsAlignFrom(job, move, threads, p, why, {2.0 * kGuidedJoinWrongM, true, true});
        }
        if (!ok) continue;
        if (!job.ok) job.text.clear();
        job.poses.push_back(p);
        job.ok = true;
    }
}

}  // namespace

void guidedAddJobPoses(GuidedSearchJob& job, int threads) { gsAddPosesFrom(job, job.jobMoves, threads, true); }

void guidedAddReadingPoses(GuidedSearchJob& job, int threads) {
    if (job.poses.empty()) gsAddPosesFrom(job, job.readingMoves, threads, false);
}

namespace {

void gsPoseSearch(GuidedSearchJob& job, int threads) {
    std::vector<BlockCloud> clouds(2);
    clouds[0].points = &job.pointsA;
    clouds[0].colours = job.greyA.size() * 3 == job.pointsA.size() ? &job.greyA : nullptr;
    clouds[1].points = &job.pointsB;
    clouds[1].colours = job.greyB.size() * 3 == job.pointsB.size() ? &job.greyB : nullptr;
    if (gsFinite(job.stationA)) clouds[0].station = {job.stationA.x, job.stationA.y, job.stationA.z};
    if (gsFinite(job.stationB)) clouds[1].station = {job.stationB.x, job.stationB.y, job.stationB.z};
    SceneDescriptor da, db;
    describeScene(da, job.pointsA, gsFinite(job.stationA) ? &job.stationA : nullptr);
    describeScene(db, job.pointsB, gsFinite(job.stationB) ? &job.stationB : nullptr);
    SearchParams params = searchParamsFor(da.sceneClass == db.sceneClass ? da.sceneClass : 0);
    params.threads = threads;
    params.pairsPerCloud = 1;
    params.startsTried = 20;
    params.retrySlidStarts = false;
    params.structurePointsBySample = true;
    params.machineShared = &job.machineShared;
    std::vector<BlockResult> results;
    BlockReport report;
    if (!blockSearch(clouds, params, &job.cancel, &job.progress, &results, &report)) {
        job.text = report.error.empty() ? "failed" : report.error;
        return;
    }
    job.text = "no pose passed the gates";
    // The pair comes back both ways: a doubt from either stands, whichever is listed last.
    std::string doubt;
    for (const BlockResult& r : results) {
        if (r.hypotheses.empty()) {
            if (!r.text.empty()) job.text = r.text;
            continue;
        }
        for (const PoseHypothesis& h : r.hypotheses) {
            GuidedPose p;
            p.delta = r.a != 0 ? glm::inverse(h.pose) : h.pose;
            // The search reports the pair both ways: a pose listed already would only come
            // back as its own twin (and make every pose look ambiguous).
            if (std::any_of(job.poses.begin(), job.poses.end(),
                            [&](const GuidedPose& q) { return gsSamePose(q.delta, p.delta); }))
                continue;
            p.fit = h.icp.matchedShare;
            p.structure = h.icp.structureShare;
            p.rmse = h.icp.rmse;
            p.colour = h.icp.colourAll;
            p.freeSpaceA = h.freeSpace[1];
            p.freeSpaceB = h.freeSpace[2];
            job.poses.push_back(p);
        }
        job.ok = true;
        if (doubt.empty() && !(r.ok && r.text.empty())) doubt = r.text.empty() ? "not confirmed" : r.text;
    }
    if (job.ok) job.text = doubt;
}

// The wall overlap of each listed pair of scans, as the global search's first step scores it.
void gsRankPairs(GuidedSearchJob& job, int threads) {
    std::vector<BlockCloud> clouds(job.bundleScans.size());
    for (size_t i = 0; i < clouds.size(); ++i) {
        GuidedBundleScan& b = job.bundleScans[i];
        guidedEstimateStation(b.points, b.station, b.fileOrigin);
        clouds[i].points = &b.points;
        if (gsFinite(b.station)) clouds[i].station = {b.station.x, b.station.y, b.station.z};
    }
    SearchParams params;
    params.threads = threads;
    job.rankScores = wallPairScores(clouds, job.rankPairs, params, &job.cancel);
    job.ok = true;
}

}  // namespace

// The best pose, and each pose that fits as well as it, tested as a solved layout is against the
// scans already joined to either side (those of the moving side carried by the pose): how many
// each agrees with and contradicts. Of a twin, the one pose that agrees with them while every
// other contradicts them leads, marked settled; otherwise the order stays.
void guidedSettleTwinByBundle(GuidedSearchJob& job) {
    std::vector<GuidedPose>& poses = job.poses;
    if (job.mode != 0 || job.bundleScans.empty() || poses.empty()) return;
    const bool searchTwin = job.text == kTwinAmbiguity;
    std::vector<size_t> twin;
    for (size_t i = 0; i < poses.size(); ++i)
        if (i == 0 || searchTwin || guidedRmseClose(poses[0], poses[i])) twin.push_back(i);
    bool estimated = job.stationEstimated;
    for (GuidedBundleScan& b : job.bundleScans) {
        estimated = estimated || !gsFinite(b.station);
        guidedEstimateStation(b.points, b.station, b.fileOrigin);
    }
    std::vector<const std::vector<float>*> points{&job.pointsA, &job.pointsB};
    std::vector<std::array<double, 3>> stations{{job.stationA.x, job.stationA.y, job.stationA.z},
                                                {job.stationB.x, job.stationB.y, job.stationB.z}};
    std::vector<uint8_t> moving{0, 1};
    for (const GuidedBundleScan& b : job.bundleScans) {
        points.push_back(&b.points);
        stations.push_back({b.station.x, b.station.y, b.station.z});
        moving.push_back(b.moving ? 1 : 0);
    }
    LayoutViews views;
    LayoutCheckIn in;
    // Scanners estimated from the floor make a right room seen through a doorway float a bulk of
    // one sample: only a contradiction both ways, or a scanner inside the other's surfaces, counts.
    in.oneWayBulk = !estimated;
    prepareLayoutViews(points, stations, in.params, &job.cancel, views);
    in.views = &views;
    in.placed.assign(points.size(), 1);
    // Only what the pose changes meets: a scan of one side against one of the other, the pair
    // itself aside (its own search judged it).
    for (int32_t x = 0; x < int32_t(points.size()); ++x)
        for (int32_t y = x + 1; y < int32_t(points.size()); ++y)
            if (moving[size_t(x)] == moving[size_t(y)] || (x == 0 && y == 1)) in.skip.emplace_back(x, y);
    std::vector<GuidedBundleMeet> meets;
    for (size_t i : twin) {
        if (job.cancel.load()) return;
        in.moves.assign(points.size(), glm::dmat4(1.0));
        for (size_t k = 0; k < points.size(); ++k)
            if (moving[k]) in.moves[k] = poses[i].delta;
        GuidedBundleMeet m;
        for (const LayoutMeeting& meeting : layoutMeetings(in)) {
            m.clashes += meeting.clash ? 1 : 0;
            m.agrees += meeting.agree ? 1 : 0;
        }
        meets.push_back(m);
        poses[i].bundleAgrees = m.agrees;
        poses[i].bundleClashes = m.clashes;
    }
    if (poses[0].clash) return;
    const int settled = guidedTwinSettledBy(meets);
    if (settled < 0) return;
    GuidedPose lead = poses[twin[size_t(settled)]];
    lead.settled = true;
    lead.settledBySight = false;
    poses.erase(poses.begin() + std::ptrdiff_t(twin[size_t(settled)]));
    poses.insert(poses.begin(), lead);
}

namespace {

void gsWork(GuidedSearchJob* job, int threads) {
    if (job->mode == 3) {
        try {
            gsRankPairs(*job, threads);
        } catch (...) {
            job->rankScores.assign(job->rankPairs.size(), -1.0);  // unranked: nothing more is tried
        }
        return;
    }
    if (job->mode == 4) {
        // The list stays in the order it landed (a twin the bundle settled leads): the new
        // poses follow it.
        try {
            const size_t listed = job->poses.size();
            guidedAddJobPoses(*job, threads);
            guidedAddReadingPoses(*job, threads);
            if (job->poses.size() > listed) gsMarkClashes(*job);
        } catch (...) {
            // The list as it landed.
        }
        return;
    }
    try {
        // The seam of two bundles mixes scans: no one scanner stands for it. Without a scanner
        // the search neither turns normals to it nor tests free space, and a room laid on an
        // alike room passes unchallenged.
        if (job->mode != 2) {
            job->stationEstimated = !gsFinite(job->stationA) || !gsFinite(job->stationB);
            guidedEstimateStation(job->pointsA, job->stationA, glm::dvec3(NAN));
            guidedEstimateStation(job->pointsB, job->stationB, glm::dvec3(NAN));
        }
        if (job->mode == 0) {
            gsPoseSearch(*job, threads);
            guidedAddJobPoses(*job, threads);
            guidedAddReadingPoses(*job, threads);
        } else
            gsFineAlignment(*job, threads);
        gsTakeTilt(*job, threads);
        gsMarkClashes(*job);
    } catch (const std::exception& e) {
        job->poses.clear();
        job->ok = false;
        job->text = std::string("failed: ") + e.what();
    } catch (...) {
        job->poses.clear();
        job->ok = false;
        job->text = "failed";
    }
    guidedRankPoses(job->poses);
    guidedFoldSamePlaces(job->poses, gsFinite(job->stationB) ? job->stationB : glm::dvec3(0.0));
    if (guidedTwinSettledBySight(job->poses, job->text == kTwinAmbiguity))
        job->poses[0].settled = job->poses[0].settledBySight = true;
    try {
        guidedSettleTwinByBundle(*job);
    } catch (...) {
        // Unsettled: the twin stays to be judged.
    }
}

}  // namespace

// The pair read in its search frame, its poses given back in the shared frame before done.
void guidedAlignWorker(GuidedSearchJob* job, int threads) {
    guidedIntoSearchFrame(*job, true);
    gsWork(job, threads);
    guidedIntoSearchFrame(*job, false);
    job->progress.store(1.0f);
    job->running.store(false);
    job->done.store(true);
}

namespace {

glm::dvec3 gsMovePoint(const glm::dvec3& p, const glm::dmat4& m) {
    return gsFinite(p) ? glm::dvec3(m * glm::dvec4(p, 1.0)) : p;
}

}  // namespace

void guidedIntoSearchFrame(GuidedSearchJob& job, bool into) {
    if (job.frameA == glm::dmat4(1.0) && job.frameB == glm::dmat4(1.0)) return;
    const glm::dmat4 a = into ? job.frameA : glm::inverse(job.frameA);
    const glm::dmat4 b = into ? job.frameB : glm::inverse(job.frameB);
    movePoints(job.pointsA, a);
    movePoints(job.pointsB, b);
    job.stationA = gsMovePoint(job.stationA, a);
    job.stationB = gsMovePoint(job.stationB, b);
    for (GuidedBundleScan& s : job.bundleScans) {
        const glm::dmat4& m = s.moving ? b : a;
        movePoints(s.points, m);
        s.station = gsMovePoint(s.station, m);
        s.fileOrigin = gsMovePoint(s.fileOrigin, m);
    }
    // A move of B's side in the shared frame is a * move * b^-1 in the search's.
    const glm::dmat4 bInverse = glm::inverse(b);
    for (GuidedPose& p : job.poses) p.delta = a * p.delta * bInverse;
    for (glm::dmat4& m : job.jobMoves) m = a * m * bInverse;
    for (glm::dmat4& m : job.readingMoves) m = a * m * bInverse;
}

// The inputs the start left to the thread (GuidedSearchJob::reads); false when the search is
// not to run: cancelled meanwhile, or a seam with too few points read on a side.
bool guidedReadInputs(GuidedSearchJob& job) {
    if (job.reads.empty()) return true;
    for (auto& read : std::exchange(job.reads, {})) {
        if (job.cancel.load()) return false;
        read(job);
    }
    if (job.mode == 0)
        job.bundleScans.erase(std::remove_if(job.bundleScans.begin(), job.bundleScans.end(),
                                             [](const GuidedBundleScan& b) { return b.points.empty(); }),
                              job.bundleScans.end());
    if (job.mode == 2 && (job.pointsA.size() < kGuidedSeamPoints || job.pointsB.size() < kGuidedSeamPoints)) {
        job.ok = false;
        job.poses.clear();
        job.text = "too few points near the seam";
        return false;
    }
    return !job.cancel.load();
}

bool startGuidedThread(GuidedSearchJob& job, const GuidedWorker& worker, int threads) {
    job.join();
    job.running.store(false);  // no thread runs now: a flag left set is stale
    GuidedWorker w = worker ? worker : GuidedWorker(guidedAlignWorker);
    std::string error;
    const bool started = job.launch(
        [&job, w, threads] {
            if (guidedReadInputs(job)) w(&job, threads);
        },
                                    [&job](const char*) {
                                        job.ok = false;
                                        job.text = "failed";
                                    },
                                    &error);
    if (!started) {
        job.ok = false;
        job.poses.clear();
        job.text = "the search " + error;
        job.done.store(true);
    }
    return started;
}

}  // namespace tolm
