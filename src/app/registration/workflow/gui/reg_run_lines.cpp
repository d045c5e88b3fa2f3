// Registration's part of a project's cloud lines: what a line says of the last global search and
// the solve is kept by the cloud's path until the cloud lands, taken into the run's state then,
// and written back from the state when the project is saved.
#include "cloudstore/project_cloud_line.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"

void tolm::regLineRead(RegRunState& wf, const std::string& path, const CloudLineData& d) {
    auto& regAlikePending = wf.regAlikePending;
    auto& regSolvePending = wf.regSolvePending;
    if (d.alike && !path.empty()) regAlikePending.insert(path);
    if ((d.solveState >= 0 || d.regFixed) && !path.empty())
        regSolvePending[path] = {d.solveState >= 0 ? d.solveState | (d.solveComponent << 4) : -1, d.regFixed};
}

void tolm::regLineLanded(RegRunState& wf, AppServices& sv, const std::string& path, uint64_t id) {
    auto& regAlikePending = wf.regAlikePending;
    auto& regAlikeKept = wf.regAlikeKept;
    auto& regSolvePending = wf.regSolvePending;
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (regAlikePending.erase(path)) regAlikeKept.insert(id);
    if (auto st = regSolvePending.find(path); st != regSolvePending.end()) {
        if (st->second.first >= 0) regSolveStates[id] = st->second.first;
        // A joined project's fixed cloud does not take over from one already open.
        if (st->second.second && cloudSlotById(regFixedCloud) < 0) regFixedCloud = id;
        regSolvePending.erase(st);
    }
}

void tolm::regLineWrite(RegRunState& wf, AppServices& sv, const CloudSlot& s, CloudLineData& d) {
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    d.alike = regAlikeClouds(wf, sv).count(s.id) > 0;
    if (const auto it = regSolveStates.find(s.id); it != regSolveStates.end()) {
        d.solveState = it->second & 15;
        d.solveComponent = it->second >> 4;
    }
    d.regFixed = s.id == regFixedCloud;
}

void tolm::regLinesForget(RegRunState& wf) {
    wf.regAlikePending.clear();
    wf.regSolvePending.clear();
}
