// What the refines, the alignments and the residual colours read of the workflow run, made from
// its state for one call: the link's hooks hold the state and the services by reference.
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/guided_state.h"

tolm::RegRunLink tolm::regRunLink(RegRunState& wf, AppServices& sv) {
    return RegRunLink{
        .reg = wf.reg,
        .regFixedCloud = wf.regFixedCloud,
        .regBatchActive = wf.regBatchActive,
        .regGlobalStage = wf.regGlobalStage,
        .guidedActive = wf.guided->active,
        .finalRefineV3Pending = wf.finalRefineV3Pending,
        .regSolveUndoGroup = wf.regSolveUndoGroup,
        .solveStepTopsHistory = [&wf, &sv] { return solveStepTopsHistory(wf, sv); },
        .acceptedNeighbours = [&wf, &sv](uint64_t id) { return acceptedNeighbours(wf, sv, id); },
        .cloudStationOrCentre = wf.cloudStationOrCentre,
    };
}
