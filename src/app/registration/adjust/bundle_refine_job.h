// The Refine bundle window's job: Refine bundle V2 or V3 on one bundle on a thread of its own,
// with the progress records the window reads every frame and the rows it shows afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/job_thread.h"
#include "registration/adjust/scan_refine.h"
#include "registration/adjust/surface_refine.h"

namespace tolm {

struct RefineRow {
    std::string name;
    int planes = 0, matches = 0, complexSurfaces = 0;
    uint64_t count = 0, complexFitted = 0;
    double rmsBefore = 0.0, rmsAfter = 0.0, moved = 0.0, turned = 0.0;
    double reach = 0.0;  // V3: how far from its centroid a turn carries its points (m); 0 unknown
    // V3: the misfit its move shows on its matches (m; 0 unknown), alone and with its partners'.
    double moveMisfit = 0.0, moveMisfitWithPartners = 0.0;
    std::string freeDirections;
    bool stays = false;
    uint64_t pointsRead = 0, pointsKept = 0, cleanNormals = 0;
    int imageWidth = 0, imageHeight = 0;
    double imageStep = 0.0;
    bool scanGrid = false;
    uint64_t referencePairs = 0;
    double referenceRmsBefore = 0.0, referenceRmsAfter = 0.0;
};

struct RefinePairRow {
    std::string nameA, nameB;
    uint64_t before = 0, after = 0;
};

// A connection left with fewer surface pairs than this after a Refine V3 joins scans that see
// next to no shared surface: its pull is noise, and the user should look at it.
constexpr uint64_t kWeakSurfacePairs = 20;

inline bool weakConnection(const RefinePairRow& p) { return p.after < kWeakSurfacePairs; }
int weakConnectionCount(const std::vector<RefinePairRow>& pairs);

// The sentence naming the weak connections (the first six, in order) for a solve summary;
// empty when there are none.
std::string weakConnectionsNote(const std::vector<RefinePairRow>& pairs);

// A scan's move that its own misfit before the refine does not explain. A scan a rigid distance d
// off, with walls three ways, shows residuals of about d / sqrt(3) or more; a move beyond this
// many times its RMS before (and beyond the floor, below which scanner noise rules) is the fit
// trading one scan's errors against another's (a range scale, a surface seen alike), not a
// correction it measured.
constexpr double kRefineMoveSupport = 3.0;
constexpr double kRefineMoveFloor = 0.005;  // m
// How far the refine carried the scan's surfaces: its move, or its turn at its points' reach.
inline double refineShift(const RefineRow& r) {
    return std::max(r.moved, r.turned * (3.14159265358979323846 / 180.0) * r.reach);
}
// A larger move its matches measured (V3's figures): its surfaces see it (the misfit the move shows
// on them alone is at least 1 / kRefineMoveSupport of it, not a slide along them), and the misfit
// it shows with its partners' moves is what the refine took out of its misfit (a least-squares
// fit takes out what its move shows: before^2 - after^2 = shown^2), within this factor for the
// two readings' different matches. A yard scan's matches are mostly ground, blind to a slide in
// plan: a right 20 mm move with its block showed 1-4 mm with its partners and took out 2-4 mm.
// A move traded against a range scale (the stretch undoes it on the surfaces) shows far more
// than it takes out: a robot's corridor scans, 45-55 mm, showed 16-18 mm and took out 2-3 mm.
constexpr double kRefineMoveShownOverTaken = 2.0;
inline bool refineMoveShowsWhatItTook(const RefineRow& r) {
    const double taken = std::sqrt(std::max(r.rmsBefore * r.rmsBefore - r.rmsAfter * r.rmsAfter, 0.0));
    return r.moveMisfitWithPartners <= kRefineMoveShownOverTaken * taken;
}
inline bool refineMoveMeasured(const RefineRow& r) {
    return r.moveMisfit > 0.0 && r.moveMisfit * kRefineMoveSupport >= refineShift(r) && refineMoveShowsWhatItTook(r);
}
inline bool refineMoveUnsupported(const RefineRow& r) {
    const double shift = refineShift(r);
    return shift > kRefineMoveFloor && shift > kRefineMoveSupport * r.rmsBefore && !refineMoveMeasured(r);
}
// The scans a run moves beyond what the fit supports, read together as the block they move as:
// a corner of a yard moved 23-30 mm as one, each scan showing a quarter of its move alone and
// 2-4 mm with its partners (ground under them, few walls), and set right. The block's move is
// read where fewer than half the rows move beyond their misfit before (not the whole block off
// what holds it), its surfaces see it (its misfit alone at least 1 / kRefineMoveSupport of its
// misfit before) and, over its scans, it shows with its partners' moves no more than
// kRefineMoveShownOverTaken times what the refine took out of their misfit (a trade against a
// range scale shows far more than it takes out). True when no row is unsupported.
bool refineBlockMoveRead(const std::vector<RefineRow>& rows);
// The scans moved beyond what the fit supports (the first six, "name 71.8 mm (misfit before
// 14.7 mm)"), and how many there are.
std::string unsupportedMovesList(const std::vector<RefineRow>& rows, int& count);
// That list as the sentence of a refine summary; empty when there are none.
std::string unsupportedMovesNote(const std::vector<RefineRow>& rows);

struct RefineResults {
    bool present = false, isV2 = false, isV3 = false, ok = false, withReference = false;
    std::string summary;
    std::vector<RefineRow> rows;
    std::vector<RefinePairRow> pairs;
};

class BundleRefineJob : public JobThread {
public:
    ~BundleRefineJob() { stop(); }

    std::atomic<bool> isV2{false}, isV3{false};
    pr::Control v2;
    sr::Control v3;
    // Read only after done and join().
    bool ok = false;
    pr::Report v2Report;
    sr::Result v3Result;

    // False with the reason when a job runs or its thread cannot start (flags put back).
    bool startV2(std::shared_ptr<std::vector<pr::CloudIn>> clouds, const pr::Options& options, std::string* error);
    bool startV3(std::shared_ptr<std::vector<sr::ScanIn>> scans, std::shared_ptr<sr::RefIn> reference,
                 const sr::Options& options, std::string* error);

private:
    bool begin(bool surfaces, std::string* error);
};

}  // namespace tolm
