// The optional final Refine V3 of Register and solve: the solved block refined as scans over
// the connections the last solve kept, the fixed and locked clouds staying. It runs as the
// bundle refine job, so its landing (one undo group, a changed cloud refusing it) is that job's;
// its summary joins the solve summary.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "cloudstore/point_filters.h"
#include "formats/scan_grid_query.h"
#include "shell/gui/app.h"

namespace {

// The samples a scan the final refine fits at least. At the window's 4,000 the yard scans of
// simulated jobs, 20 m apart, came out turned by 0.02-0.03 deg while their range scales were
// read; at 20,000 Register and solve's whole tables placed 97-99 % within 0.02 deg and 10 mm.
constexpr int32_t kFinalRefineV3Samples = 20000;

}  // namespace

void App::startFinalRefineV3() {
    if (bundleRefineJob.running.load() || refineJob.running.load()) return;
    // Every open cloud takes part when the picked flags are out of step with the slots.
    const bool allPicked = regPicked.size() != clouds.size();
    auto scans = std::make_shared<std::vector<tolm::sr::ScanIn>>();
    std::unordered_map<uint64_t, int> position;
    std::vector<int> slots;
    for (size_t k = 0; k < clouds.size(); ++k) {
        CloudSlot& s = clouds[k];
        if (!s.cloud || s.cloud->points.empty() || (!allPicked && !regPicked[k])) continue;
        tolm::sr::ScanIn c;
        c.id = s.id;
        c.fixed = s.id == regFixedCloud || s.pose.transformLocked;
        double st[3];
        c.hasStation = cloudStationWorld(s, st);
        if (c.hasStation) {
            c.station = glm::dvec3(st[0], st[1], st[2]);
            std::vector<tolm::LoadedOctree*> lifted;
            tolm::liftPointFilters(lifted, s.cloud.get());
            tolm::sg::sampleOnGrid(*s.cloud, uint64_t(std::max(refineV3Points, 100000)), c.xyz, c.cells, &c.gridWidth,
                                   &c.gridHeight);
            for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
        }
        position[s.id] = int(scans->size());
        slots.push_back(int(k));
        scans->push_back(std::move(c));
    }
    int connections = 0;
    for (const RegPair& r : regPairs) {
        if (!r.used || !pairAccepted(r)) continue;
        const auto a = position.find(r.idA), b = position.find(r.idB);
        if (a == position.end() || b == position.end()) continue;
        (*scans)[size_t(a->second)].neighbours.push_back(b->second);
        (*scans)[size_t(b->second)].neighbours.push_back(a->second);
        ++connections;
    }
    if (connections == 0 || scans->size() < 2) return;
    bundleRefineJob.join();
    bundleRefineIds.clear();
    bundleRefineStart.clear();
    bundleRefineLoads.clear();
    for (int k : slots) {
        bundleRefineIds.push_back(clouds[size_t(k)].id);
        bundleRefineStart.push_back(clouds[size_t(k)].transform);
        bundleRefineLoads.push_back(clouds[size_t(k)].cloud);
    }
    tolm::sr::Options o;
    o.nearDrop = std::clamp(double(refineV3NearDrop), 0.0, 50.0);
    o.levelled = reg.engine == 0 && reg.levelled && !reg.refineTilt;
    o.samplesPerScan = std::clamp(std::max(refineV3Samples, kFinalRefineV3Samples), 500, 100000);
    o.levels = std::clamp(refineV3Levels, 1, 5);
    o.coarsestGate = std::clamp(double(refineV3Gate), 0.02, 5.0);
    o.roundsPerLevel = std::clamp(refineV3Rounds, 1, 100);
    o.referenceWeight = std::clamp(double(refineV3RefWeight), 0.01, 1000.0);
    refineResults = tolm::RefineResults{};
    std::string error;
    if (!bundleRefineJob.startV3(scans, nullptr, o, &error)) {
        regSolveSummary += "  Final Refine V3: " + error + ".";
        shared.setStatus(regSolveSummary);
        return;
    }
    finalRefineV3Pending = true;
    refineNote = "Register and solve: the final Refine V3 over " + std::to_string(scans->size()) + " scans...";
    shared.setStatus(refineNote);
}

void App::finalRefineV3Pump() {
    if (!finalRefineV3Pending) return;
    refineBundlePump();  // lands the job when it is done; nothing otherwise
    if (bundleRefineJob.running.load() || bundleRefineJob.done.load()) return;
    finalRefineV3Pending = false;
    if (!refineResults.ok && bundleRefineJob.cancel.load()) {
        regSolveSummary += "  Final Refine V3: cancelled -- the clouds stay where the solve put them.";
        shared.setStatus(regSolveSummary);
        return;
    }
    regSolveSummary += "  Final Refine V3: " + refineResults.summary;
    // Scans joined by an accepted pair yet sharing next to no surface: the pair is likely wrong.
    if (refineResults.ok) {
        const std::string weak = tolm::weakConnectionsNote(refineResults.pairs);
        if (!weak.empty()) regSolveSummary += "  " + weak;
    }
    shared.setStatus(regSolveSummary);
}
