// The sweep's judge: each station as the road left it against job.json (placed or not, named or
// not, how far off), and the lines NIRPO_SWEEP_PAIRS and NIRPO_SWEEP_UPS print against the
// truth: pairs, searches, estimates, levels and the scans' own ups.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_reg_step.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "app_registration/sweep.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/adjust/se3.h"
#include "registration/engines/levelling_plane.h"
#include "registration/engines/scene_descriptor.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_search.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/reg_solve.h"

namespace sweep {

namespace {

// Whether name stands whole in one of the lists of clouds left out that Global register and
// Register and solve end with: "Not placed with any other cloud: a, b.", the pose graph's
// "NOT PLACED: ... (a, b)" and "NOT CONNECTED: ... (a, b)", and Global register's "N clouds
// not placed (a, b)". A name said elsewhere (a pair, a bridge) does not tell the user the
// cloud was left out.
bool namedAsLeftOut(const std::string& text, const std::string& name) {
    const std::pair<const char*, const char*> lists[] = {{"Not placed with any other cloud: ", "."},
                                                         {"NOT PLACED: ", ")"},
                                                         {"NOT CONNECTED: ", ")"},
                                                         {" cloud not placed (", ")"},
                                                         {" clouds not placed (", ")"}};
    for (const auto& [marker, end] : lists) {
        const std::string m = marker;
        for (size_t at = text.find(m); at != std::string::npos; at = text.find(m, at + 1)) {
            size_t b = at + m.size();
            if (*end == ')' && m.back() != '(') b = text.find('(', b) + 1;
            if (b == 0) continue;
            const size_t e = text.find(end, b);
            std::stringstream list(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
            for (std::string item; std::getline(list, item, ',');) {
                const size_t f = item.find_first_not_of(' ');
                if (f != std::string::npos && item.compare(f, std::string::npos, name) == 0) return true;
            }
        }
    }
    return false;
}

// Station i's error as stationPoseError measures it, in the true world: the shift its pose makes
// of its scanner and the turn's heading and tilt parts.
void errorDirection(const App& a, const std::vector<testscene::JobStation>& st, int frame, size_t ref, size_t i,
                    Station& s) {
    auto file = [&](size_t k) {
        return frame == 0 ? st[k].worldFromLocalPerturbed : frame == 2 ? st[k].worldFromLocalTrue : glm::dmat4(1.0);
    };
    const glm::dmat4 toTrue = st[ref].worldFromLocalTrue * glm::inverse(file(ref));
    const glm::dmat4 got = toTrue * glm::inverse(app_test::placedFromFile(a, ref, a.clouds[ref].transform)) *
                           app_test::placedFromFile(a, i, a.clouds[i].transform) * file(i) *
                           glm::inverse(st[i].worldFromLocalTrue);
    const glm::dvec3 scanner(st[i].worldFromLocalTrue[3]);
    s.shiftMm = (glm::dvec3(got * glm::dvec4(scanner, 1.0)) - scanner) * 1000.0;
    s.yawDeg = std::atan2(got[0][1] - got[1][0], got[0][0] + got[1][1]) * 57.29577951308232;
    s.tiltDeg = tolm::upAngleDeg(glm::dmat3(got) * glm::dvec3(0.0, 0.0, 1.0), glm::dvec3(0.0, 0.0, 1.0));
}

// Station k's file frame as the pair lines read it: the perturbed pose of frame 0, else the
// scanner's own.
glm::dmat4 jobFile(const std::vector<testscene::JobStation>& st, int frame, size_t k) {
    return frame == 0 ? st[k].worldFromLocalPerturbed : glm::dmat4(1.0);
}

// Guided: what it calls placed (the largest part its links make, less the scans its joint solve
// does not call placed) and the scans joined to the reference on a doubted pose; the reference.
size_t guidedPlaced(App& a, const std::vector<testscene::JobStation>& st, std::vector<char>& placed,
                    std::vector<char>& joined, size_t ref) {
    // With no part left the fixed cloud stands alone where it was.
    const std::vector<uint64_t> part = app_test::guidedPlacedPart(a);
    if (!part.empty()) ref = size_t(std::max(0, a.cloudSlotById(part[0])));
    placed[ref] = 1;
    // After the joint solve, a scan it does not call placed (its join contradicted) is not.
    for (size_t i = 0; i < st.size(); ++i)
        if (std::find(part.begin(), part.end(), a.clouds[i].id) != part.end() &&
            (a.regRun->regSolveStates.empty() || i == ref || app_test::solveCallsPlaced(a, a.clouds[i].id)))
            placed[i] = 1;
    for (size_t i = 0; i < st.size(); ++i) joined[i] = !placed[i] && a.sameBundle(a.clouds[ref].id, a.clouds[i].id);
    return ref;
}

// A link whose two clouds no longer stand as it joined them: the bundle was torn.
void printTornLinks(App& a, const std::vector<testscene::JobStation>& st) {
    for (const tolm::CloudLink& l : a.bundleLinks) {
        const int ia = a.cloudSlotById(l.idA), ib = a.cloudSlotById(l.idB);
        if (ia < 0 || ib < 0) continue;
        const glm::dmat4 now = glm::inverse(a.clouds[size_t(ia)].transform) * a.clouds[size_t(ib)].transform;
        double deg = 0.0, mm = 0.0;
        app_test::poseErrorAt(l.relative, now, glm::dvec3(0.0), &deg, &mm);
        if (deg > 1e-3 || mm > 1.0)
            std::printf("TORN %s - %s by %.3f deg %.1f mm\n", st[size_t(ia)].file.c_str(), st[size_t(ib)].file.c_str(),
                        deg, mm);
    }
}

// Each placed station taken as the reference in turn: a block that agrees with itself and is
// tied off to the road's reference reads nearly all right from any of its own.
void printByReference(App& a, const std::vector<testscene::JobStation>& st, int frame, const JobRun& run) {
    auto counted = [&](size_t k) { return run.stations[k].placed || run.stations[k].reference; };
    for (size_t r = 0; r < st.size(); ++r) {
        if (!counted(r)) continue;
        int right = 0, placedCount = 0;
        for (size_t i = 0; i < st.size(); ++i) {
            if (!counted(i)) continue;
            Station e;
            app_test::stationPoseError(a, st, frame, r, i, &e.deg, &e.mm);
            ++placedCount;
            right += e.right();
        }
        std::printf("BYREF %-26s right %d of %d placed\n", run.stations[r].name.c_str(), right, placedCount);
    }
}

// The last Refine V3's rows (the final one of the road, taken or not): how far it carried each
// scan against its misfit before and the misfit that move shows on its own matches.
void printFinalRefineRows(App& a) {
    for (const tolm::RefineRow& r : a.refine->refineResults.rows)
        std::printf("FRROW %-26s shift %.1f mm moved %.1f turned %.4f deg misfit %.1f -> %.1f mm move-misfit %.1f "
                    "with-partners %.1f mm%s\n",
                    r.name.c_str(), tolm::refineShift(r) * 1000.0, r.moved * 1000.0, r.turned, r.rmsBefore * 1000.0,
                    r.rmsAfter * 1000.0, r.moveMisfit * 1000.0, r.moveMisfitWithPartners * 1000.0,
                    tolm::refineMoveUnsupported(r) ? " UNSUPPORTED" : "");
}

// Find pairs' estimate of each station taken back to the file's frame from the poses the clouds
// had when it ran (after a search has moved them), against the truth; and each scan's scene
// kind and its own level as the run read it (under a sky: no ceiling).
void printStationsAndLevels(App& a, const std::vector<testscene::JobStation>& st, int frame) {
    for (size_t k = 0; k < st.size(); ++k) {
        const auto it = a.regRun->regStations.find(a.clouds[k].id);
        const auto ft = a.regRun->regFindingTransforms.find(a.clouds[k].id);
        if (it == a.regRun->regStations.end() || ft == a.regRun->regFindingTransforms.end()) continue;
        const glm::dvec3 est =
            glm::dvec3(glm::inverse(ft->second) * glm::dvec4(it->second, 1.0)) + a.clouds[k].cloud->origin;
        const glm::dvec3 tru(jobFile(st, frame, k)[3]);
        std::printf("STATION %-26s est-true %+.3f %+.3f %+.3f\n", st[k].file.c_str(), est.x - tru.x, est.y - tru.y,
                    est.z - tru.z);
    }
    for (size_t k = 0; k < st.size(); ++k) {
        const tolm::OwnLevel l = app_test::roleStep(a, *a.regRun, [&](tolm::RegRunState& wf, tolm::AppServices& sv) {
            return tolm::regOwnLevel(wf, sv, a.clouds[k]);
        });
        std::printf("OWNLEVEL %-26s kind %d agreed %d under-sky %d\n", st[k].file.c_str(),
                    a.cloudSceneKind(a.clouds[k].id), int(l.agreed), int(l.underSky));
    }
}

// A pair that found no pose: where it started from, against the truth at the source's scanner,
// and why; at level 2 its log too.
void printPairWithoutPose(App& a, const std::vector<testscene::JobStation>& st, int frame, const tolm::RegPair& row,
                          size_t ia, size_t ib, int level) {
    double startDeg = 0.0, startMm = 0.0;
    app_test::stationPoseErrorWith(a, st, frame, ia, ib, a.clouds[ia].transform * glm::inverse(row.aAtStart) * row.bAtStart,
                                   &startDeg, &startMm);
    std::printf("PAIR %-22s %-22s no pose (start deg %.3f mm %.0f): %s\n", st[ia].file.c_str(), st[ib].file.c_str(),
                startDeg, startMm, row.result.error.c_str());
    if (level >= 2) std::printf("  %s\n", row.result.text.c_str());
}

// The range scale a pair's fit read (ppm) and its standard error, from its log.
void readScale(const std::string& text, double& ppm, double& se) {
    if (const size_t at = text.find("ranges read "); at != std::string::npos) ppm = std::atof(text.c_str() + at + 12);
    if (const size_t at = text.find("(se "); at != std::string::npos) se = std::atof(text.c_str() + at + 4);
    if (const size_t at = text.find("scale reads "); at != std::string::npos)
        std::sscanf(text.c_str() + at, "scale reads %lf ppm +- %lf", &ppm, &se);
}

// A pair's pose against the truth at the source's scanner: want (the truth) and got (the
// pose) in the files' frames.
struct PairTruth {
    glm::dmat4 want, got;
    double deg = 0.0, mm = 0.0, tiltDeg = 0.0;
};

PairTruth pairTruth(App& a, const std::vector<testscene::JobStation>& st, int frame, const tolm::RegPair& row,
                    size_t i, size_t k) {
    PairTruth t;
    t.want = jobFile(st, frame, i) * glm::inverse(st[i].worldFromLocalTrue) * st[k].worldFromLocalTrue *
             glm::inverse(jobFile(st, frame, k));
    t.got = glm::translate(glm::dmat4(1.0), a.clouds[i].cloud->origin) * row.measured *
            glm::translate(glm::dmat4(1.0), -a.clouds[k].cloud->origin);
    app_test::poseErrorAt(t.want, t.got, glm::dvec3(jobFile(st, frame, k)[3]), &t.deg, &t.mm);
    // The tilt part of its error: the true up of B's file carried by the pose and by the truth.
    const glm::dvec3 upB =
        glm::dmat3(jobFile(st, frame, k) * glm::inverse(st[k].worldFromLocalTrue)) * glm::dvec3(0.0, 0.0, 1.0);
    t.tiltDeg = tolm::upAngleDeg(glm::dmat3(t.got) * upB, glm::dmat3(t.want) * upB);
    return t;
}

// The PAIR line of a pair with a pose: its error, the range scale read, the gates' figures.
void printPairLine(App& a, const std::vector<testscene::JobStation>& st, const tolm::RegPair& row, size_t i,
                   size_t k, const PairTruth& t) {
    const std::string& text = row.result.text;
    double ppm = 0.0, se = 0.0;
    readScale(text, ppm, se);
    const bool rigid = text.find("fitted rigid") != std::string::npos;
    // The ratio the fit reads: the reference's range scale over the source's.
    const tolm::RegResult& r = row.result;
    std::printf("PAIR %-22s %-22s deg %.4f mm %.1f read %+.0f se %.0f%s true %+.0f used %d | fit %.3f "
                "rmse %.1f struct %.3f/%d free %.3f/%.3f margin %.2f conf %d/%d move %.2f turn %.2f overlap "
                "%.3f tilt %.4f level %.4f within %d accepted %d hand %d dropped %d across %d\n",
                st[i].file.c_str(), st[k].file.c_str(), t.deg, t.mm, ppm, se, rigid ? " (fitted rigid)" : "",
                (st[i].rangeScale / st[k].rangeScale - 1.0) * 1e6, int(row.used), r.fitness, r.rmse * 1000.0,
                r.structure, int(r.structureMatched), r.freeSpaceRef, r.freeSpaceSrc, r.margin, int(r.confident),
                int(r.confidentOnSurface), row.stationMove, row.turn, row.overlap, t.tiltDeg, row.levelOffDeg,
                int(row.withinBlock),
                int(app_test::roleStep(a, *a.regRun, [&](tolm::RegRunState& wf, tolm::AppServices& sv) {
                    return tolm::pairAccepted(wf, sv, row);
                })),
                int(row.hand), int(row.graphDropped), int(row.readAcrossJoin));
}

// Level 2: its last reading's tilt reach, how far it tilted from its start, and that start's
// error against the truth; then its log.
void printTiltRead(App& a, const std::vector<testscene::JobStation>& st, int frame, const tolm::RegPair& row,
                   size_t i, size_t k) {
    double startDeg = 0.0, startMm = 0.0;
    const glm::dmat4 start = glm::inverse(row.aAtStart) * row.bReadFrom * row.bAtStart;
    app_test::stationPoseErrorWith(a, st, frame, i, k, a.clouds[i].transform * start, &startDeg, &startMm);
    std::printf("TILTREAD %-22s %-22s reach %.3f tilted %.3f at-reach %d cap-next %.3f apart %.3f from-landing %d "
                "start deg %.4f mm %.1f\n",
                st[i].file.c_str(), st[k].file.c_str(), row.tiltReachDeg,
                tolm::readingTiltMoveDeg(row.aAtStart, start, row.measured), int(row.tiltAtReach), row.tiltCapDeg,
                row.tiltCapApartDeg, int(row.bReadFrom != glm::dmat4(1.0)), startDeg, startMm);
    std::printf("  %s\n", row.result.text.c_str());
}

// How a pair's correspondences hold each direction of translation, and how much of its error
// lies along the weakest (in the frame it was registered in).
void printHold(const std::vector<testscene::JobStation>& st, int frame, const tolm::RegPair& row, size_t i,
               size_t k, const PairTruth& t) {
    glm::dvec3 values;
    glm::dmat3 vectors;
    tolm::pg::eigenSym3(tolm::pairTranslationInformation(row, row.bAtStart), values, vectors);
    const glm::dvec3 pB(jobFile(st, frame, k)[3]);
    const glm::dvec3 err =
        glm::dmat3(row.aAtStart) * (glm::dvec3(t.got * glm::dvec4(pB, 1.0)) - glm::dvec3(t.want * glm::dvec4(pB, 1.0)));
    std::printf("HOLD %-22s %-22s l0 %.4f l1 %.4f of l2 %.0f weak %+.2f %+.2f %+.2f err %.1f along %+.1f mm\n",
                st[i].file.c_str(), st[k].file.c_str(), values[2] > 0 ? values[0] / values[2] : 0.0,
                values[2] > 0 ? values[1] / values[2] : 0.0, values[2], vectors[0].x, vectors[0].y, vectors[0].z,
                glm::length(err) * 1000.0, glm::dot(err, vectors[0]) * 1000.0);
}

// Every registered pair of Register and solve against the truth.
void printPairs(App& a, const std::vector<testscene::JobStation>& st, int frame, int level) {
    for (const auto& row : a.regRun->regPairs) {
        const int ia = a.cloudSlotById(row.idA), ib = a.cloudSlotById(row.idB);
        if (ia < 0 || ib < 0) continue;
        const size_t i = size_t(ia), k = size_t(ib);
        if (row.state != tolm::kPairPose) {
            printPairWithoutPose(a, st, frame, row, i, k, level);
            continue;
        }
        const PairTruth t = pairTruth(a, st, frame, row, i, k);
        printPairLine(a, st, row, i, k, t);
        if (level >= 2) printTiltRead(a, st, frame, row, i, k);
        printHold(st, frame, row, i, k, t);
    }
}

void printMatrix(const glm::dmat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) std::printf(" %.6f", m[c][r]);
    std::printf("\n");
}

// A search's arguments, and per cloud the station, scanner and verdicts it stood on.
void printSearchArgs(const tolm::GlobalSearchJob& job, const char* label) {
    const size_t n = job.ids.size();
    const tolm::GlobalSearchArgs& g = job.args;
    std::printf(
        "%s-ARGS threads %d fixed %d growing %d apart %d orderGates %d allTimed %d indoor %d freeSpace %d\n",
        label, g.threads, g.fixedPosition, int(g.growingBlock), int(g.indoorOutdoorApart),
        int(g.surveyOrderGates), int(g.allTimed), int(g.indoorJob), int(g.freeSpaceGate));
    for (size_t p = 0; p < n && p < job.stations.size() && p < job.frameScanners.size(); ++p)
        std::printf(
            "%s-CLOUD %zu station %.3f %.3f %.3f scanner %.3f %.3f %.3f kind %d order %d registered %d noise "
            "%.4f\n",
            label, p, job.stations[p][0], job.stations[p][1], job.stations[p][2], job.frameScanners[p][0],
            job.frameScanners[p][1], job.frameScanners[p][2], p < job.kinds.size() ? job.kinds[p] : -9,
            p < job.surveyOrder.size() ? job.surveyOrder[p] : -9,
            p < job.registered.size() ? job.registered[p] : -9, p < job.noise.size() ? job.noise[p] : -1.0);
}

// NIRPO_SWEEP_STARTS: a search pair's wall-map starts, each against the truth (inFiles takes a
// pose of the search into the files' frames).
void printStarts(const tolm::BlockResult& r, const glm::dmat4& want,
                 const std::function<glm::dmat4(const glm::dmat4&)>& inFiles) {
    for (size_t k = 0; k < r.starts.size(); ++k) {
        const tolm::BlockStart& bs = r.starts[k];
        double d0 = 0.0, m0 = 0.0, d1 = 0.0, m1 = 0.0;
        app_test::poseErrorAt(want, inFiles(bs.startPose), glm::dvec3(0.0), &d0, &m0);
        app_test::poseErrorAt(want, inFiles(bs.finalPose), glm::dvec3(0.0), &d1, &m1);
        std::printf(
            "  START %zu score %.3f pre %.3f start deg %.2f mm %.0f tried %d passed %d final deg "
            "%.3f mm %.0f rmse %.1f struct %.3f free %.3f/%.3f %s\n",
            k, bs.score, bs.preScore, d0, m0, int(bs.tried), int(bs.passed), d1, m1, bs.rmse * 1000.0, bs.structure,
            bs.freeSpace[1], bs.freeSpace[2], bs.reason.c_str());
    }
}

// One search pair: the pose it chose and each pose it found, against the truth.
void printSearchPair(const tolm::BlockResult& r, const std::vector<testscene::JobStation>& st, int ia, int ib,
                     const glm::dmat4& want, const std::function<glm::dmat4(const glm::dmat4&)>& inFiles,
                     const char* label) {
    double deg = 0.0, mm = 0.0;
    app_test::poseErrorAt(want, inFiles(r.pose), glm::dvec3(0.0), &deg, &mm);
    std::printf(
        "%s %-22s %-22s ok %d %-18s chosen deg %.3f mm %.0f poses %zu overlap %.3f struct %.3f rmse %.1f "
        "free %.3f/%.3f of %d/%d |",
        label, st[size_t(ia)].file.c_str(), st[size_t(ib)].file.c_str(), int(r.ok), r.text.empty() ? "-" : r.text.c_str(),
        deg, mm, r.hypotheses.size(), r.icp.matchedShare, r.icp.structureShare, r.icp.rmse * 1000.0, r.freeSpace[1],
        r.freeSpace[2], r.freeTested[0], r.freeTested[1]);
    printMatrix(want);
    if (std::getenv("NIRPO_SWEEP_STARTS")) printStarts(r, want, inFiles);
    for (const tolm::PoseHypothesis& h : r.hypotheses) {
        const glm::dmat4 got = inFiles(h.pose);
        app_test::poseErrorAt(want, got, glm::dvec3(0.0), &deg, &mm);
        std::printf("  HYP %s deg %7.3f mm %7.0f rmse %.1f struct %.3f overlap %.3f free %.3f/%.3f |",
                    !poseWrong(deg, mm) ? "right" : "WRONG", deg, mm, h.icp.rmse * 1000.0, h.icp.structureShare,
                    h.icp.matchedShare, h.freeSpace[1], h.freeSpace[2]);
        printMatrix(got);
    }
}

// The scene judge about scan k's scanner, and where the plane the ceiling's fit found lies: its
// height over the scanner, its points, how many within 2 m of the scanner's plumb line and in
// how many of 12 directions about it.
void printScene(App& a, const std::vector<testscene::JobStation>& st, size_t k, const glm::dvec3& scanner) {
    std::vector<float> about, flipped;
    for (const tolm::OctreePoint& q : a.clouds[k].cloud->points) {
        if (std::isnan(q.x)) continue;
        const glm::dvec3 w = glm::dvec3(a.clouds[k].transform * glm::dvec4(q.x, q.y, q.z, 1.0)) - scanner;
        about.insert(about.end(), {float(w.x), float(w.y), float(w.z)});
        flipped.insert(flipped.end(), {float(w.x), float(w.y), -float(w.z)});
    }
    tolm::SceneDescriptor d;
    const glm::dvec3 origin(0.0);
    tolm::describeScene(d, about, &origin);
    const tolm::LevellingPlane c = tolm::findLevellingPlane(flipped, 0.01);
    int band = 0, over = 0, sectors = 0;
    bool seen[12] = {};
    double hsum = 0.0;
    for (size_t i = 0; c.found && i + 2 < flipped.size(); i += 3) {
        const float* q = &flipped[i];
        if (std::fabs(c.normal[0] * q[0] + c.normal[1] * q[1] + c.normal[2] * q[2] - c.offset) > 0.03) continue;
        const double h = std::hypot(double(q[0]), double(q[1]));
        ++band;
        hsum += h;
        over += h < 2.0;
        seen[std::clamp(int((std::atan2(q[1], q[0]) + M_PI) / (2.0 * M_PI) * 12.0), 0, 11)] = true;
    }
    for (bool b : seen) sectors += b;
    std::printf("SCENE %-26s judged %s cover %.2f range %.1f | ceiling found %d height %.2f span %.1f support %d "
                "band %d mean-h %.1f over-2m %d azimuths %d of 12\n",
                st[k].file.c_str(), tolm::sceneClassName(d.sceneClass), d.ceilingCover, d.ceilingRange, int(c.found),
                -c.offset, c.span, c.support, band, band ? hsum / band : 0.0, over, sectors);
}

}  // namespace

void judgeStations(App& a, Road road, const std::vector<testscene::JobStation>& st, int frame, JobRun& run,
                   size_t& ref) {
    // What the road calls placed, and its reference cloud.
    std::vector<char> placed(st.size(), 0), joined(st.size(), 0);
    ref = size_t(std::max(0, a.cloudSlotById(a.regRun->regFixedCloud)));
    if (road == Road::Guided) {
        ref = guidedPlaced(a, st, placed, joined, ref);
        run.note = a.guided->message;
        for (const std::string& line : a.guided->log) run.note += "\n" + line;
        printTornLinks(a, st);
    } else {
        for (size_t i = 0; i < st.size(); ++i) placed[i] = app_test::solveCallsPlaced(a, a.clouds[i].id);
        run.note = a.regRun->globalSearchNote + "\n" + a.regRun->regSolveSummary;
    }
    run.note += "\n" + a.shared.statusText();
    for (size_t i = 0; i < st.size(); ++i) {
        Station s;
        const char* name = a.cloudNameById(a.clouds[i].id);
        s.name = name ? name : std::filesystem::path(st[i].file).stem().string();
        s.placed = run.ended && placed[i];
        s.reference = i == ref;
        s.joined = run.ended && joined[i];
        // Guided's log names every join it made; what it says of a station left out is in its
        // closing line (a doubted join) or its NoPair list.
        s.named = road == Road::Guided
                      ? a.guided->noPair.count(a.clouds[i].id) > 0 || a.guided->message.find(s.name) != std::string::npos
                      : namedAsLeftOut(run.note, s.name);
        app_test::stationPoseError(a, st, frame, ref, i, &s.deg, &s.mm);
        errorDirection(a, st, frame, ref, i, s);
        run.stations.push_back(s);
    }
}

void printJobLines(App& a, const std::vector<testscene::JobStation>& st, int frame, const JobRun& run) {
    const int level = pairsLevel();
    if (level >= 2) printByReference(a, st, frame, run);
    if (level == 0) return;
    printFinalRefineRows(a);
    if (level >= 2) printStationsAndLevels(a, st, frame);
    printPairs(a, st, frame, level);
}

// The global search's pairs as it left them, each pose it found for a pair against the truth
// at b's scanner (frame 1: the files are scanner-local).
void printSearchPoses(App& a, const tolm::GlobalSearchJob& job, const std::vector<testscene::JobStation>& st,
                      const char* label) {
    const size_t n = job.ids.size();
    if (job.transforms.size() != n) return;
    printSearchArgs(job, label);
    // A cloud's file coordinates into the common frame the search's poses are in.
    auto fileToShared = [&](size_t pos) {
        const int k = a.cloudSlotById(job.ids[pos]);
        return job.transforms[pos] * glm::translate(glm::dmat4(1.0), -a.clouds[size_t(k)].cloud->origin);
    };
    for (const tolm::BlockResult& r : job.results) {
        if (r.a < 0 || r.b < 0 || size_t(r.a) >= n || size_t(r.b) >= n) continue;
        const int ia = a.cloudSlotById(job.ids[size_t(r.a)]), ib = a.cloudSlotById(job.ids[size_t(r.b)]);
        if (ia < 0 || ib < 0) continue;
        const glm::dmat4 want = glm::inverse(st[size_t(ia)].worldFromLocalTrue) * st[size_t(ib)].worldFromLocalTrue;
        const std::function<glm::dmat4(const glm::dmat4&)> inFiles = [&](const glm::dmat4& pose) {
            return glm::inverse(fileToShared(size_t(r.a))) * pose * fileToShared(size_t(r.b));
        };
        printSearchPair(r, st, ia, ib, want, inFiles, label);
    }
}

// Where the whole job's evidence laid each cloud against the first cloud of its part, against
// the truth, with whether its layout check trusts the two.
void printEvidenceLayout(App& a, const std::vector<testscene::JobStation>& st, int frame) {
    const tolm::GuidedJobLayout& layout = a.guidedRun->guidedEvidenceJob.layout;
    std::unordered_map<int32_t, uint64_t> first;
    for (const App::CloudSlot& c : a.clouds)
        if (auto part = layout.part.find(c.id); part != layout.part.end()) first.emplace(part->second, c.id);
    for (const App::CloudSlot& c : a.clouds) {
        const auto part = layout.part.find(c.id);
        if (part == layout.part.end()) {
            std::printf("ELAYOUT %-22s not laid\n", c.name.c_str());
            continue;
        }
        const uint64_t idA = first[part->second];
        const tolm::GuidedJobPair pair = tolm::guidedJobPair(layout, idA, c.id);
        const int ka = a.cloudSlotById(idA), kb = a.cloudSlotById(c.id);
        double deg = 0.0, mm = 0.0;
        app_test::stationPoseErrorWith(a, st, frame, size_t(ka), size_t(kb),
                                       a.clouds[size_t(ka)].transform * pair.relative, &deg, &mm);
        std::printf("ELAYOUT %-22s part %d from %-22s %s deg %.3f mm %.0f %s\n", c.name.c_str(), part->second,
                    a.clouds[size_t(ka)].name.c_str(),
                    poseRight(deg, mm)   ? "right"
                    : poseWrong(deg, mm) ? "WRONG"
                                         : "mid  ",
                    deg, mm, layout.untrusted.count(c.id) ? "untrusted" : "trusted");
    }
}

// NIRPO_SWEEP_UPS=1 (with NIRPO_SWEEP_STATIONS=1, so each scan knows its scanner): instead of the
// road, each scan's own ups (its floor, its ceiling, its walls) against its true up, and whether a
// road would turn it level first; then (SCENE) what the scene judge says about the same scanner.
void printScanUps(App& a, const std::vector<testscene::JobStation>& st, int frame) {
    const glm::dvec3 z(0.0, 0.0, 1.0);
    const glm::dvec3 target = z;
    for (size_t k = 0; k < a.clouds.size() && k < st.size(); ++k) {
        const glm::dmat4 file = frame == 0 ? st[k].worldFromLocalPerturbed : glm::dmat4(1.0);
        const glm::dvec3 trueUp = glm::normalize(glm::dmat3(a.clouds[k].transform) *
                                                 (glm::dmat3(file * glm::inverse(st[k].worldFromLocalTrue)) * z));
        const tolm::ScanUps u = app_test::roleStep(a, *a.regRun, tolm::regScanUps, a.clouds[k]);
        double tilt = 0.0;
        const bool level = tolm::levelFirst(u, target, &tilt);
        std::printf("UPS %-26s floor %d %.3f ceiling %d %.3f walls %d %.3f agree %.3f truetilt %.3f level-first %d\n",
                    st[k].file.c_str(), int(u.floorFound), tolm::upAngleDeg(u.floor, trueUp), int(u.ceilingFound),
                    tolm::upAngleDeg(u.ceiling, trueUp), int(u.wallsFound), tolm::upAngleDeg(u.walls, trueUp),
                    tolm::upAngleDeg(u.floor, u.walls), tolm::upAngleDeg(trueUp, z), int(level));
        glm::dvec3 scanner;
        if (!app_test::roleStep(a, *a.regRun, [&](tolm::RegRunState& wf, tolm::AppServices& sv) {
                return tolm::regScannerNow(wf, sv, a.clouds[k], scanner);
            }))
            continue;
        printScene(a, st, k, scanner);
    }
}

}  // namespace sweep
