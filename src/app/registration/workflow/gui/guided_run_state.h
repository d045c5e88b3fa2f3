// Guided registration's interface state: the searches of the pair on show and of the pair ahead,
// the whole job's evidence, the flat-filter look of the run, a saved run's lines waiting for their
// clouds, and the run's steps. The App owns one; the steps are registration/workflow/gui/guided_run.h.
// The run's own record (tolm::GuidedState, guided_state.h) stays the App's: other roles' panels and
// the view read it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cloudstore/project_cloud_line.h"
#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/guided_state.h"

namespace tolm {

struct RegRunState;
struct ScanSamplesJob;
struct OwnLevelsJob;
struct GuidedBlameJob;
struct GuidedStartJob;
struct GuidedFirstSolve;

struct GuidedFlatFilter {
    bool on = false;
    float angle = 20.0f;
};
// What a finished search left: the pose list taken (or the pair's own kept), the pose applied.
struct GuidedResult {
    bool applied = false, keepPair = false, swapped = false, sameBundle = false;
    double slid = 0.0;  // how far the seam refinement would move the pair
};

struct GuidedRunState {
    // The pair on show's search and the search of the predicted next pair.
    GuidedSearchJob guidedPairJob, guidedAheadJob;
    GuidedWorker guidedWorker;  // the searches' thread body (the engines unless replaced)
    // The whole job's layout, searched in the background from the start of a run (the engines
    // unless replaced); its state for the run: 0 not ready, 1 ready, 2 failed.
    GuidedEvidenceJob guidedEvidenceJob;
    GuidedEvidenceWorker guidedEvidenceBody;
    int guidedEvidenceState = 0;
    bool guidedHideFlat = true;
    std::unordered_map<uint64_t, GuidedFlatFilter> guidedSavedFlatFilters;
    std::unordered_map<std::string, std::string> guidedLines;  // cloud path -> saved guided part
    // cloud path -> the saved run's doubted joins onto it, restored with the run
    std::unordered_map<std::string, std::vector<CloudLineDoubt>> guidedDoubtLines;
    // The run's steps, installed once at start-up so that they can call one another.
    std::function<void()> guidedEndOfRound, guidedReviewNext, guidedNextPair, guidedLooseBegin,
        guidedNextLooseSide, guidedNextCandidate;
    std::function<void(const char*)> guidedAccept;
    std::function<void(int)> guidedOnResult;
    std::function<std::string(uint64_t)> guidedLineTail;
    // Reads beside the window on reduced views: a start whose scans' own levels are measured on a
    // thread (the pair it was asked for), the run's scans its close weighs the joins on, the solved
    // scans' own levels the joint solve's end holds them to; the close's layout test of its joins.
    bool guidedStartLevelling = false;
    uint64_t guidedStartA = 0, guidedStartB = 0;
    std::shared_ptr<ScanSamplesJob> guidedCloseReads;
    std::shared_ptr<OwnLevelsJob> guidedSolveLevels;
    std::shared_ptr<GuidedBlameJob> guidedCloseBlame;
    // What a start reads for the whole job's evidence, read on a thread: the run stands still
    // (the card waits) until it lands.
    std::shared_ptr<GuidedStartJob> guidedStartJob;
    // What the close's first joint solve left while it solves once more (app_guided_solve.cpp):
    // set back where that solve loses a scan the first placed.
    std::shared_ptr<GuidedFirstSolve> guidedFirstSolve;

    // Registration's other rooms the run reads and starts (the App's, set when it makes them).
    GuidedState* guided = nullptr;
    RegRunState* regRun = nullptr;
};

}  // namespace tolm
