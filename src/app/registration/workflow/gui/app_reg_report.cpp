// The registration report the panel writes: every cloud with its state, station and pose, and
// every row of the run (or, after a reopen, the bundle links), read from the run as it stands.
#include "registration/workflow/reg_report.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"

// Gathers plain records of the clouds and the pair rows, then hands both lists with the solve
// summary to the file writer and puts success or failure in the status line. The picks are
// synchronised first, because the cloud loop reads them by slot index. States and stations are
// looked up by cloud id, and a cloud without one keeps its has-flag unset.
void tolm::writeRegReport(RegRunState& wf, AppServices& sv, const std::string& path) {
    auto& regPicked = wf.regPicked;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regSolveStates = wf.regSolveStates;
    auto& regStations = wf.regStations;
    auto& regPairs = wf.regPairs;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudNameById = sv.cloudNameById;
    tolm::syncRegPicked(wf, sv);
    std::vector<tolm::RegReportCloud> cs;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        tolm::RegReportCloud c;
        c.name = s.name;
        c.path = s.path;
        // A slot beyond the end of regPicked counts as not picked.
        c.picked = k < regPicked.size() && regPicked[k];
        c.fixed = s.id == regFixedCloud;
        if (auto it = regSolveStates.find(s.id); it != regSolveStates.end()) {
            c.hasState = true;
            c.stateCode = it->second;
        }
        if (auto it = regStations.find(s.id); it != regStations.end()) {
            c.hasStation = true;
            for (int a = 0; a < 3; ++a) c.station[a] = it->second[a];
        }
        if (s.cloud)
            for (int a = 0; a < 3; ++a) c.origin[a] = s.cloud->origin[a];
        c.transform = s.transform;
        cs.push_back(std::move(c));
    }
    std::vector<tolm::RegReportPair> ps;
    // A copy, so that links filled in below do not enter the run's own pairs.
    std::vector<RegPair> rows = regPairs;
    if (rows.empty())
        for (const tolm::CloudLink& l : bundleLinks) rows.push_back(tolm::regPairOfLink(l));
    for (const RegPair& r : rows) {
        tolm::RegReportPair p;
        // A row can outlive its clouds: an id without a slot is written as a question mark and the
        // row stays.
        const char* a = cloudSlotById(r.idA) >= 0 ? cloudNameById(r.idA) : nullptr;
        const char* b = cloudSlotById(r.idB) >= 0 ? cloudNameById(r.idB) : nullptr;
        p.nameA = a ? a : "?";
        p.nameB = b ? b : "?";
        p.row = r;
        // Rows made from links have no run to be judged by, so they count as accepted.
        p.accepted = regPairs.empty() || tolm::pairAccepted(wf, sv, r);
        ps.push_back(std::move(p));
    }
    std::string error;
    if (!tolm::writeRegReportFile(path, cs, ps, regSolveSummary, &error)) {
        shared.setStatus("Cannot write " + path + ": " + error);
        return;
    }
    shared.setStatus("Registration report written: " + path);
}
