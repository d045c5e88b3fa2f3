// Scans off level turned level first, before a road reads their pairs: each unplaced picked
// scan's floor and ceiling (where its walls agree) against the common up, turned about its scanner (scan_level.h). One undo
// group, the run's first. Then the tilt a levelled pass measured, which the run's later passes take.
#include <cmath>
#include <memory>

#include "cloudstore/whole_cloud.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/own_levels_job.h"
#include "registration/workflow/scan_level.h"
#include "registration/workflow/tilt_note.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/reg_solve.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"

namespace {

// A scan's own level is read on registration's sample of it (scan_sample.h), about its scanner:
// the one read beside the window as the run started, where it is of the cloud as it stands.
std::vector<float> rlAboutScanner(tolm::RegRunState& wf, const tolm::CloudSlot& s, const glm::dvec3& scanner) {
    std::vector<float> xyz;
    if (!wf.regLevelReads || !wf.regLevelReads->take(s.id, s.cloud, s.transform, xyz, true))
        tolm::scanSampleReader(s.cloud, tolm::kOwnLevelSample)(xyz);
    return tolm::aboutScanner(xyz, scanner);
}

// A scan a solve placed (in the block or in a bundle apart) keeps the tilt it solved.
bool rlPlaced(tolm::RegRunState& wf, tolm::AppServices&, uint64_t id) {
    const auto it = wf.regSolveStates.find(id);
    if (it == wf.regSolveStates.end()) return false;
    const int32_t state = it->second & 15;
    return state == 1 || state == 2 || state == tolm::kSolveApart;
}

}  // namespace

// Its own station first; withFound takes where Find pairs put the scanner, carried as the cloud
// has moved since, before the estimate from its floor.
bool tolm::regScannerNow(RegRunState& wf, AppServices& sv, const CloudSlot& s, glm::dvec3& out, bool withFound) {
    auto& regScanners = wf.regScanners;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    double st[3];
    if (cloudStationWorld(s, st)) {
        out = glm::dvec3(st[0], st[1], st[2]);
        return true;
    }
    return (withFound && tolm::regCarriedSinceFinding(wf, sv, s, regScanners, out)) || tolm::regStationNow(wf, sv, s, out);
}

// Ground outside slopes, and a scan there sees too little plumb to tell it from a tilt (the
// bench's yard scans read their ground 0.2-15 deg and their walls 0.1-14 deg off level): an
// outdoor scan measures no tilt of its own.
tolm::ScanUps tolm::regScanUps(RegRunState& wf, AppServices& sv, const CloudSlot& s) {
    const auto& cloudSceneKind = sv.cloudSceneKind;
    // Measured on the run's thread: turned as the scan has turned since.
    if (const auto m = wf.regMeasuredUps.find(s.id); m != wf.regMeasuredUps.end()) {
        tolm::ScanUps u = m->second.first;
        if (s.transform == m->second.second) return u;
        const glm::dmat3 R = glm::dmat3(s.transform) * glm::transpose(glm::dmat3(m->second.second));
        u.floor = R * u.floor, u.ceiling = R * u.ceiling, u.walls = R * u.walls;
        return u;
    }
    glm::dvec3 scanner;
    if (!s.cloud || cloudSceneKind(s.id) == 2 || !tolm::regScannerNow(wf, sv, s, scanner)) return tolm::ScanUps();
    return tolm::scanUps(rlAboutScanner(wf, s, scanner));
}

namespace {

// A scan's own level from its ups, read when it stood at transform.
tolm::OwnLevel rlOwnLevel(const tolm::ScanUps& u, const glm::dmat4& transform) {
    tolm::OwnLevel l;
    l.agreed = u.agreed();
    l.underSky = !u.ceilingFound;
    l.up = glm::normalize(glm::transpose(glm::dmat3(transform)) * u.up());
    return l;
}

}  // namespace

const tolm::OwnLevel& tolm::regOwnLevel(RegRunState& wf, AppServices& sv, const CloudSlot& s) {
    auto it = wf.regOwnLevels.find(s.id);
    if (it == wf.regOwnLevels.end())
        it = wf.regOwnLevels.emplace(s.id, rlOwnLevel(tolm::regScanUps(wf, sv, s), s.transform)).first;
    return it->second;
}

std::shared_ptr<tolm::OwnLevelsJob> tolm::ownLevelsJobFor(RegRunState& wf, AppServices& sv,
                                                          const std::vector<uint64_t>& ids, bool* reduced) {
    auto job = std::make_shared<tolm::OwnLevelsJob>();
    if (reduced) *reduced = false;
    for (uint64_t id : ids) {
        const int k = sv.cloudSlotById(id);
        if (k < 0) continue;
        const CloudSlot& s = sv.clouds[size_t(k)];
        glm::dvec3 scanner;
        // Outdoors or without a scanner: no fit, regOwnLevel says so at once (as regScanUps reads them).
        if (!s.cloud || sv.cloudSceneKind(s.id) == 2 || !tolm::regScannerNow(wf, sv, s, scanner)) continue;
        if (reduced) *reduced = *reduced || tolm::cloudIsReduced(*s.cloud);
        job->ids.push_back(s.id);
        job->transforms.push_back(s.transform);
        // The sample read beside the window as the run started, where it is of the cloud as it stands.
        auto read = std::make_shared<std::vector<float>>();
        if (wf.regLevelReads && wf.regLevelReads->take(s.id, s.cloud, s.transform, *read, true))
            job->reads.push_back([read](std::vector<float>& out) { out.swap(*read); });
        else
            job->reads.push_back(tolm::scanSampleReader(s.cloud, tolm::kOwnLevelSample));
        job->scanners.push_back(scanner);
    }
    return job;
}

void tolm::startOwnLevels(RegRunState& wf, AppServices& sv) {
    wf.regOwnLevelsJob.reset();
    wf.regMeasuredUps.clear();
    tolm::syncRegPicked(wf, sv);
    std::vector<uint64_t> picked;
    for (size_t k = 0; k < sv.clouds.size() && k < wf.regPicked.size(); ++k)
        if (wf.regPicked[k]) picked.push_back(sv.clouds[k].id);
    std::shared_ptr<tolm::OwnLevelsJob> job = tolm::ownLevelsJobFor(wf, sv, picked);
    std::string why;
    if (job->ids.empty() || !job->start(&why)) return;  // measured on the frame as each is asked for
    wf.regOwnLevelsJob = std::move(job);
}

bool tolm::ownLevelsPending(RegRunState& wf, AppServices&) {
    tolm::OwnLevelsJob* job = wf.regOwnLevelsJob.get();
    if (!job) return false;
    if (job->running.load()) return true;
    job->join();
    // A failed fit leaves them to the frame, as before.
    if (job->ups.size() == job->ids.size())
        for (size_t k = 0; k < job->ids.size(); ++k) {
            wf.regOwnLevels.emplace(job->ids[k], rlOwnLevel(job->ups[k], job->transforms[k]));
            // Kept only for the run's levelling just after: a later read measures again.
            if (wf.regLevelFirst) wf.regMeasuredUps[job->ids[k]] = {job->ups[k], job->transforms[k]};
        }
    wf.regOwnLevelsJob.reset();
    return false;
}

bool tolm::regHeldToLevel(RegRunState& wf, AppServices& sv, size_t k) {
    const CloudSlot& s = sv.clouds[k];
    if (k >= wf.regPicked.size() || !wf.regPicked[k] || !s.cloud || rlPlaced(wf, sv, s.id)) return false;
    return s.pose.transformLocked || s.id == wf.regFixedCloud;
}

std::vector<std::pair<size_t, glm::dmat4>> tolm::heldLevellingMoves(RegRunState& wf, AppServices& sv) {
    auto& clouds = sv.clouds;
    std::vector<std::pair<size_t, glm::dmat4>> moves;
    tolm::syncRegPicked(wf, sv);
    const glm::dvec3 target(0.0, 0.0, 1.0);
    for (size_t k = 0; k < clouds.size(); ++k) {
        CloudSlot& s = clouds[k];
        if (!tolm::regHeldToLevel(wf, sv, k)) continue;
        glm::dvec3 scanner;
        const tolm::ScanUps u = tolm::regScanUps(wf, sv, s);
        if (!tolm::regScannerNow(wf, sv, s, scanner) || !tolm::levelFirst(u, target, nullptr)) continue;
        moves.emplace_back(k, tolm::levellingMove(u.up(), target, scanner));
    }
    return moves;
}

std::vector<std::pair<size_t, glm::dmat4>> tolm::heldLevellingMovesMeasured(RegRunState& wf, AppServices& sv,
                                                                            const OwnLevelsJob& levels) {
    std::vector<uint64_t> lent;
    for (size_t i = 0; levels.ups.size() == levels.ids.size() && i < levels.ids.size(); ++i) {
        const int k = sv.cloudSlotById(levels.ids[i]);
        if (k < 0 || wf.regMeasuredUps.count(levels.ids[i])) continue;
        const CloudSlot& s = sv.clouds[size_t(k)];
        // regScanUps takes measured ups before it asks the kind and the scanner: lent only where
        // both still read as they did when the sample was taken.
        glm::dvec3 scanner;
        if (!s.cloud || s.transform != levels.transforms[i] || sv.cloudSceneKind(s.id) == 2 ||
            !tolm::regScannerNow(wf, sv, s, scanner) || scanner != levels.scanners[i])
            continue;
        wf.regMeasuredUps[s.id] = {levels.ups[i], levels.transforms[i]};
        lent.push_back(s.id);
    }
    std::vector<std::pair<size_t, glm::dmat4>> moves = tolm::heldLevellingMoves(wf, sv);
    for (uint64_t id : lent) wf.regMeasuredUps.erase(id);
    return moves;
}

std::vector<std::pair<size_t, glm::dmat4>> tolm::levelHeldScansForSearch(RegRunState& wf, AppServices& sv) {
    return tolm::levelHeldScansBy(wf, sv, tolm::heldLevellingMoves(wf, sv));
}

std::vector<std::pair<size_t, glm::dmat4>> tolm::levelHeldScansBy(RegRunState&, AppServices& sv,
                                                                  const std::vector<std::pair<size_t, glm::dmat4>>& moves) {
    auto& clouds = sv.clouds;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    std::vector<std::pair<size_t, glm::dmat4>> held;
    for (const auto& [k, move] : moves) {
        CloudSlot& s = clouds[k];
        held.emplace_back(k, s.transform);
        setCloudPoseFromMatrix(s, move * s.transform);
        retransformCloud(int(k), false);
    }
    return held;
}

void tolm::putBackHeldScans(RegRunState&, AppServices& sv, const std::vector<std::pair<size_t, glm::dmat4>>& held) {
    auto& clouds = sv.clouds;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    for (const auto& [k, transform] : held) {
        setCloudPoseFromMatrix(clouds[k], transform);
        retransformCloud(int(k), false);
    }
}

void tolm::levelTiltedScans(RegRunState& wf, AppServices& sv) {
    auto& regLevelNote = wf.regLevelNote;
    auto& regPicked = wf.regPicked;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regRunFirstGroup = wf.regRunFirstGroup;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    regLevelNote.clear();
    tolm::syncRegPicked(wf, sv);
    // Turned to the common up, not to the fixed cloud's floor: the search turns each scan about
    // the common up, and two scans levelled to a floor 0.6 deg off it met 1.2 deg apart when
    // turned half about (a tilted fixed cloud's own pairs carry its tilt alone).
    const glm::dvec3 target(0.0, 0.0, 1.0);
    std::vector<tolm::LevelledScan> levelled;
    bool grouped = false;
    for (size_t k = 0; k < clouds.size(); ++k) {
        CloudSlot& s = clouds[k];
        if (k >= regPicked.size() || !regPicked[k] || !s.cloud || s.pose.transformLocked || s.id == regFixedCloud)
            continue;
        if (rlPlaced(wf, sv, s.id)) continue;
        glm::dvec3 scanner;
        const tolm::ScanUps u = tolm::regScanUps(wf, sv, s);
        double tilt = 0.0;
        if (!tolm::regScannerNow(wf, sv, s, scanner) || !tolm::levelFirst(u, target, &tilt)) continue;
        const glm::dvec3 up = u.up();
        if (!grouped) {
            if (regRunFirstGroup == 0) regRunFirstGroup = view.drawingUndo.undoGroupCounter + 1;
            tolm::beginUndoGroup(view.drawingUndo);
            grouped = true;
        }
        const glm::dmat4 before = s.transform;
        setCloudPoseFromMatrix(s, tolm::levellingMove(up, target, scanner) * s.transform);
        retransformCloud(int(k), false);
        pushCloudTransformUndo(int(k), before, "level first");
        levelled.push_back({s.name, tilt});
    }
    if (grouped) view.drawingUndo.undoGroup = 0;
    regLevelNote = tolm::levelledFirstNote(std::move(levelled));
}

// From its tilted passes on, and after it (its last refine, a solve of the user's).
bool tolm::regSolvesTilt(RegRunState& wf, AppServices&) {
    auto& regTiltFromPass = wf.regTiltFromPass;
    auto& regPass = wf.regPass;
    return regTiltFromPass > 0 && (regPass == 0 || regPass >= regTiltFromPass);
}

// Every run's first pass keeps the scans level and measures each pair's tilt: its tilted passes
// (from the second, under Refine tilt) start from a levelled layout, each pair free to tilt as
// far as it measured.
void tolm::startRunLevelled(RegRunState& wf, AppServices&) {
    auto& regTiltFromPass = wf.regTiltFromPass;
    auto& reg = wf.reg;
    auto& regTiltNote = wf.regTiltNote;
    regTiltFromPass = reg.refineTilt ? 2 : 0;
    regTiltNote.clear();
}

// After a levelled pass: scans tilted beyond what levelled scanners show are not solved level.
// The run takes their tilt from its next pass on (every registered pair read again, with
// tilt, from the layout this pass solved), and its summary names what was measured.
// Scans the road turned level by their floors first are level only as far as a floor tells (a
// tenth of a degree, less where a doorway sees little of it), below what the pairs' probe names:
// the run solves their tilt too. So does Guided's joint solve of a run whose joins were read with
// tilt: it took the joins' tilt back before its levelled pass, and a solve once more at the run's
// end has said its levelling already, so nothing else would keep it from calling a levelled
// result on tilted scans solved.
bool tolm::takeMeasuredTilt(RegRunState& wf, AppServices& sv) {
    auto& reg = wf.reg;
    auto& regTiltFromPass = wf.regTiltFromPass;
    auto& regLevelNote = wf.regLevelNote;
    auto& regPass = wf.regPass;
    auto& regTiltNote = wf.regTiltNote;
    if (reg.engine != 0 || !reg.levelled || regTiltFromPass > 0) return false;
    std::vector<tolm::TiltedPair> tilted = tolm::measuredTilts(wf, sv);
    const bool joinsTilted = wf.guided && tolm::guidedJointSolveRuns(wf.guided->solveStage) && wf.guided->readsTilt;
    if (tilted.empty() && regLevelNote.empty() && !joinsTilted) return false;
    regTiltFromPass = regPass + 1;
    regTiltNote = !tilted.empty()         ? tolm::tiltTakenNote(std::move(tilted), regTiltFromPass)
                  : !regLevelNote.empty() ? tolm::tiltLeftByFloorsNote(regTiltFromPass)
                                          : tolm::tiltOfJoinsNote(regTiltFromPass);
    return true;
}

// After a levelled solve: the pairs whose scans tilt against each other, of those it used and
// those that place their scans where they stand.
std::string tolm::notLevelNote(RegRunState& wf, AppServices& sv) {
    auto& reg = wf.reg;
    auto& regTiltFromPass = wf.regTiltFromPass;
    if (reg.engine != 0 || !reg.levelled || regTiltFromPass > 0) return {};
    return tolm::notLevelNote(tolm::measuredTilts(wf, sv));
}

// Each pair with a pose is read; one whose reading the kept pairs between its scans gainsay
// names no tilt.
std::vector<tolm::TiltedPair> tolm::measuredTilts(RegRunState& wf, AppServices& sv) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    std::vector<tolm::PairTiltReading> readings;
    std::vector<const RegPair*> rows;
    for (const RegPair& r : wf.regPairs) {
        const int a = cloudSlotById(r.idA), b = cloudSlotById(r.idB);
        if (a < 0 || b < 0 || r.state != tolm::kPairPose) continue;
        const glm::dmat4 solved = glm::inverse(clouds[size_t(a)].transform) * clouds[size_t(b)].transform;
        tolm::PairTiltReading p{r.idA, r.idB, r.result.tiltRmseLevelled > 0.0 ? r.result.tiltDeg : -1.0};
        p.kept = r.used && tolm::pairAccepted(wf, sv, r);
        p.counts = tolm::pairNotLevel(r.result) &&
                   (p.kept || (r.result.confident && tolm::rowStandsAsSolved(r.measured, solved)));
        readings.push_back(p);
        rows.push_back(&r);
    }
    std::vector<tolm::TiltedPair> tilted;
    for (size_t i : tolm::tiltReadingsThatStand(readings)) {
        const RegPair& r = *rows[i];
        tilted.push_back({clouds[size_t(cloudSlotById(r.idA))].name, clouds[size_t(cloudSlotById(r.idB))].name,
                          r.result.tiltDeg});
    }
    return tilted;
}
