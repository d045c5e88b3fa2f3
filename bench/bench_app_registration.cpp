// The App's three registration roads, each run without a window on a table of simulated scan
// jobs nobody picked for them: Register and solve from perturbed poses (frame 0, the first
// cloud locked as it lands, the rest unlocked), Global register from scanner-local scans
// (frame 1, "Lay out for registration", the first cloud locked), and Guided registration
// (frame 1, laid out, sure pairs accepted on their own and every proposal accepted, then the
// joint solve that ends the run); and the first two each run a second time on the job the other
// placed (Register and solve then Global register, from frame 0; Global register then Register
// and solve, from frame 1). Each
// station is judged against job.json relative to the road's reference cloud, at its scanner:
// right when the road places it within 0.02 deg and 10 mm; wrong_called_placed beyond 0.1 deg
// or 50 mm while the road calls it placed (fixed or solved; for Guided, in the largest part its
// links make once the joins it says rest on a doubted pose are taken out, since it calls those
// not placed); middle when placed between the two; left_out_named when not placed and named in
// what the road says (for Guided, its closing line or NoPair list; for the others, one of the
// lists of clouds left out that they end with), left_out_silent when not placed and not named;
// for Guided, wrong_joined when not placed but joined to the reference's bundle on a doubted
// pose, and wrong. The reference (the road's fixed cloud, or the first of Guided's placed part)
// is the frame the others are judged in and is counted apart, never as right.
//
// The scan jobs come as nirpo-synth writes them: the stations in walking order, each scan with
// its scan time, opened in that order.
//
// A plain program (a sweep of whole jobs has no Google Benchmark shape): a row per job and the
// stations behind its failures, those again at the road's end, and per road one summary line
//   road=<register-and-solve|global-register|guided|...-then-...> stations=N reference=N right=N middle=N
//   wrong_called_placed=N [wrong_joined=N, Guided] left_out_named=N left_out_silent=N
//   worst_deg=X worst_mm=Y seconds=S
// followed by the median error of the placed stations, and with NIRPO_SWEEP_REFINE a line per
// refine engine (below).
//
// Every parallel loop of the program sizes itself from the cores the process may use (its CPU
// affinity, cgroup quota, NIRPO_THREADS): run the sweep under taskset (taskset -c 0-2: three cores).
//
// NIRPO_SWEEP_JOBS   replaces the table: jobs separated by ';', each the nirpo-synth scanjob
//                    options of one job ("--seed 31 --points 150000 --set roomsX=3"); the
//                    road sets the frame.
// NIRPO_SWEEP_POINTS points per station of a job that does not give --points. The default is
//                    40000, not the 150000 a user's scan job has: the whole table then runs in
//                    minutes rather than hours.
// NIRPO_SWEEP_ROADS  the roads to run, comma-separated (default all): register-and-solve,
//                    global-register, guided, and each of the first two run again on the job the
//                    other placed: register-and-solve-then-global-register,
//                    global-register-then-register-and-solve.
// NIRPO_SWEEP_FIRST, NIRPO_SWEEP_LAST
//                    run only the jobs numbered FIRST to LAST (from 1, of the table or of
//                    NIRPO_SWEEP_JOBS); rows keep those numbers.
// NIRPO_SWEEP_PAIRS  1: after each job, a PAIR line per registered pair: its pose against the
//                    truth at the source's scanner, the range scale it read (or "rigid") with
//                    its standard error, the true ratio of the two stations' range scales and
//                    whether the solve used it, then the gates' figures ("conf" as sure / sure
//                    with the overlap read on sparsely held surfaces); a pair that found no
//                    pose prints where it started from against the truth and why. 2: also each pair's
//                    log, each station's estimate (Find pairs') against its scanner, every
//                    job's note, and per placed station (BYREF) how many placed stations are
//                    right taken against it rather than the road's reference. Each level also
//                    prints a PLACED line per placed station, so that split runs pool their
//                    medians, with where its error lies: the shift of its scanner in the true
//                    world (mm) and the heading and tilt of its turn. 3: as 2, and for Global register, before its finish, every
//                    pair the search ran with each pose it found against the truth (SEARCH
//                    and HYP lines, each ending in the pose of b in a's file frame, 12 numbers
//                    by columns, so a script can try what the finish might do with them);
//                    for Guided, every pose list put before the user (a GSHOW line with the
//                    run's doubt, what leaves it not sure and the whole job's evidence (0 not
//                    ready, 1 ready, 2 failed), a GJOB line with where that evidence lays the
//                    pair against the truth, a GPOSE line per pose against the truth with its figures),
//                    and after the run the whole job's search as SEARCH lines give it, as EVIDENCE
//                    lines, with where its layout lays each cloud against the truth (ELAYOUT).
//                    Before its pair lines each search prints its arguments (-ARGS) and, per
//                    cloud, the station, scanner and verdicts it stood on (-CLOUD).
// NIRPO_SWEEP_STARTS with level 3, under each search pair a START line per wall-map start: its
//                    scores, how far it lay from the truth, and where its ICP ended and why.
// NIRPO_SWEEP_GUIDED_USER  the user of the Guided road: unset, one who takes what it proposes
//                    (the pose on show, or Refuse where Accept is off: no pose, every pose
//                    refuted, or one the run doubts); "heed", one who
//                    refuses a pose the run doubts for more than a runner-up as good by RMSE;
//                    "truth", one who looks at every pose and takes
//                    the one nearest the truth unless all are wrong (what the flow reaches with a
//                    perfect eye; a doubted pose so chosen taken with Accept as checked); "refine", as "truth" and then, once a pair, Refine from
//                    current pose on the pose taken, accepted unless it came out wrong.
//                    Each Guided job also prints a TORN line for every link whose two scans
//                    no longer stand as it joined them, and a GTIME line: the seconds of its
//                    pairs (and when the whole job's evidence was ready) and of its joint solve,
//                    a GSTEPS line with the seconds and the searches of each phase (the pairs
//                    by the clock, the loose ones against the rest, the NoPair review, the
//                    end's second look; also when the run ran out of time),
//                    a GSOLVE line with the joint solve's summary, and a GLEVEL line per scan
//                    it solved: how far its own floor stands off the fixed cloud's, degrees.
// NIRPO_SWEEP_STATIONS 1: each scan's station file written beside it by the scan job, as an
//                    E57 scan carries it; by default the roads estimate the stations.
// NIRPO_SWEEP_TILT   1: Refine tilt on (Register options) for every road, as a user who has
//                    ticked it; by default it is off and the roads measure the tilt themselves.
// NIRPO_SWEEP_DRAW   BASE,N: replaces the table with N jobs drawn whole from seeds BASE+1..BASE+N
//                    (drawnJob: the layout too, not only the noise).
// NIRPO_SWEEP_SEEDS  BASE: every job with --seed BASE + its number (from 1), a fresh set of
//                    seeds on the same layouts (201 gives seeds 202.., which no test uses).
// NIRPO_SWEEP_REFINE "v2", "v3" or "v2,v3": after each road, from where it left the clouds,
//                    Refine bundle V2 and/or V3 on the reference's bundle (after Register and
//                    solve, the links its used pairs make) with each scanner's position beside
//                    its scan; per job and per road a line
//                      refine=<v2|v3> road=... placed=N right=B->A middle=B->A wrong=B->A
//                      right_lost=N worst_mm=B->A median_mm=B->A
//                    over the stations the road placed, before (B) and after (A) the refine,
//                    right_lost counting those right before and not after.
// Arguments are ignored, so scripts/bench may pass its own.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_reg_step.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/se3.h"
#include "registration/engines/levelling_plane.h"
#include "registration/engines/scene_descriptor.h"
#include "registration/workflow/guided_search.h"
#include "registration/workflow/reg_solve.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_state.h"
#include "synth/scan_job.h"
#include "synth/scan_job_keys.h"

namespace {

// The built-in table: rooms in a row, a grid of rooms, alike (bare) rooms, furniture counts,
// outside stations, tilted scanners, yards and furnished houses, 4 to 42 stations.
const char* const kTable[] = {
    "--seed 11 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set houseD=6",
    "--seed 12 --set roomsX=3 --set roomsY=1 --set stationsOutside=0",
    "--seed 13 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set houseW=12",
    "--seed 31 --set roomsX=3 --set roomsY=1 --set stationsOutside=0",
    "--seed 7 --set roomsX=2 --set roomsY=1 --set stationsOutside=0",
    "--seed 8 --set roomsX=2 --set roomsY=1 --set stationsOutside=0",
    "--seed 9 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set houseD=8",
    "--seed 14 --set roomsX=4 --set roomsY=1 --set stationsOutside=0 --set houseW=18",
    "--seed 15 --set roomsX=4 --set roomsY=1 --set stationsOutside=0 --set houseW=16 --set houseD=7",
    "--seed 16 --set roomsX=2 --set roomsY=2 --set stationsOutside=0",
    "--seed 17 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set houseW=12",
    "--seed 18 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set extraDoorChance=0",
    "--seed 19 --set roomsX=3 --set roomsY=2 --set stationsOutside=0",
    "--seed 20 --set roomsX=3 --set roomsY=2 --set stationsOutside=0 --set houseW=16",
    "--seed 21 --set roomsX=4 --set roomsY=2 --set stationsOutside=0 --set houseW=18 --set houseD=11",
    "--seed 22 --set roomsX=1 --set roomsY=2 --set stationsOutside=0 --set houseW=8",
    "--seed 7 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=0 --set furnitureMax=0",
    "--seed 8 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=0 --set furnitureMax=0",
    "--seed 9 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set furnitureMin=0 --set furnitureMax=0",
    "--seed 23 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=1 --set furnitureMax=1",
    "--seed 24 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=3 --set furnitureMax=3",
    "--seed 25 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=10 --set furnitureMax=10",
    "--seed 26 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set furnitureMin=14 --set furnitureMax=14",
    "--seed 27 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set furnitureMin=6 --set furnitureMax=6",
    "--seed 28 --set roomsX=1 --set roomsY=1 --set scanSpacing=20 --set siteW=40 --set siteD=36",
    "--seed 29 --set roomsX=2 --set roomsY=1 --set scanSpacing=20 --set siteW=44 --set siteD=40",
    "--seed 30 --set roomsX=2 --set roomsY=1 --set scanSpacing=16 --set siteW=40 --set siteD=36 --set trees=6",
    "--seed 32 --set roomsX=3 --set roomsY=1 --set scanSpacing=20 --set siteW=48 --set siteD=40",
    "--seed 33 --set roomsX=1 --set roomsY=1 --set scanSpacing=14 --set siteW=40 --set siteD=36 --set bushes=5",
    "--seed 34 --set roomsX=2 --set roomsY=2 --set scanSpacing=22 --set siteW=44 --set siteD=44",
    "--seed 35 --set roomsX=3 --set roomsY=2 --set scanSpacing=25 --set siteW=50 --set siteD=44",
    "--seed 36 --set roomsX=4 --set roomsY=2 --set stationsOutside=0 --set houseW=20 --set houseD=12",
    // Scanners off level (each tilted by a normal draw of this spread about each axis), the tilt
    // in each scan's own frame: every road meets it, from the files' poses (frame 0) and from
    // the scanner-local frame (frame 1) alike.
    "--seed 37 --set roomsX=2 --set roomsY=2 --set stationsOutside=0 --set poseErrTiltDeg=0.3 --set scannerTilt=1",
    "--seed 38 --set roomsX=3 --set roomsY=1 --set stationsOutside=0 --set poseErrTiltDeg=0.8 --set scannerTilt=1",
    "--seed 39 --set roomsX=2 --set roomsY=1 --set stationsOutside=0 --set poseErrTiltDeg=1.5 --set scannerTilt=1",
    "--seed 40 --set roomsX=3 --set roomsY=2 --set stationsOutside=0 --set poseErrTiltDeg=1.0 --set scannerTilt=1",
    "--seed 41 --set roomsX=1 --set roomsY=1 --set scanSpacing=16 --set siteW=40 --set siteD=36 --set poseErrTiltDeg=0.8 --set scannerTilt=1",
    // Yards reached only through doorways and windows, and a house full of furniture: a 3x1
    // house and its yard, a 2x2 house in the synth's own site (its yard grid at 10 m), a 2x1
    // house with trees and furniture in its yard, 4 rooms of 10-16 pieces each.
    "--seed 42 --set roomsX=3 --set roomsY=1 --set scanSpacing=21 --set siteW=44 --set siteD=40",
    "--seed 43 --set roomsX=2 --set roomsY=2 --set houseW=12",
    "--seed 45 --set roomsX=2 --set roomsY=1 --set scanSpacing=18 --set siteW=44 --set siteD=40 --set furnitureMin=6 "
    "--set furnitureMax=10",
    "--seed 44 --set roomsX=4 --set roomsY=1 --set stationsOutside=0 --set houseW=18 --set furnitureMin=10 "
    "--set furnitureMax=16",
};

// A job drawn whole from its seed: the layout as well as the noise (rooms 1-4 by 1-3, the yard
// on or off and its grid, furniture, trees, the scanners' own tilt, the frame's origin).
std::string drawnJob(uint32_t seed) {
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    auto next = [&s](int lo, int hi) {
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        return lo + int((s * 0x2545F4914F6CDD1Dull >> 33) % uint64_t(hi - lo + 1));
    };
    const int rx = next(1, 4), ry = next(1, 3), yard = next(0, 2), furn = next(0, 12), tilt = next(0, 3);
    std::string job = "--seed " + std::to_string(seed) + " --set roomsX=" + std::to_string(rx) +
                      " --set roomsY=" + std::to_string(ry) + " --set houseW=" + std::to_string(5 * rx + 2) +
                      " --set furnitureMin=" + std::to_string(furn / 2) + " --set furnitureMax=" + std::to_string(furn);
    if (yard == 0) {
        job += " --set stationsOutside=0";
    } else {
        const int spacing = next(12, 24), site = 20 + 6 * rx + next(0, 10);
        job += " --set scanSpacing=" + std::to_string(spacing) + " --set siteW=" + std::to_string(site) +
               " --set siteD=" + std::to_string(site - 4) + " --set trees=" + std::to_string(next(0, 12)) +
               " --set bushes=" + std::to_string(next(0, 10));
    }
    const char* tilts[] = {"0", "0.3", "0.8", "1.5"};
    if (tilt > 0) job += std::string(" --set poseErrTiltDeg=") + tilts[tilt] + " --set scannerTilt=1";
    // The frame: half the jobs far from the origin, as a job in map coordinates stands.
    if (next(0, 1) == 1)
        job += " --set originX=" + std::to_string(400000 + 1000 * next(0, 200)) +
               " --set originY=" + std::to_string(5000000 + 1000 * next(0, 200)) + " --set originZ=" +
               std::to_string(next(0, 400));
    return job;
}

// The last two: each road run a second time on the job the other road placed.
enum class Road { RegisterAndSolve, GlobalRegister, Guided, RegisterAndSolveThenGlobal, GlobalThenRegisterAndSolve };

const char* roadName(Road r) {
    switch (r) {
        case Road::RegisterAndSolve: return "register-and-solve";
        case Road::GlobalRegister: return "global-register";
        case Road::Guided: return "guided";
        case Road::RegisterAndSolveThenGlobal: return "register-and-solve-then-global-register";
        case Road::GlobalThenRegisterAndSolve: return "global-register-then-register-and-solve";
    }
    return "?";
}

// A road's job in the frame its first road opens it in.
int roadFrame(Road r) { return r == Road::RegisterAndSolve || r == Road::RegisterAndSolveThenGlobal ? 0 : 1; }

bool parseCount(const std::string& s, long long& out) { return tolm::parseWholeNumber(s, out) && out >= 0; }

// One job's nirpo-synth scanjob options onto p; false with the reason when one is not known.
bool parseJobOptions(const std::string& text, long long defaultPoints, tolm::ScanJobParams& p, std::string& why) {
    std::istringstream in(text);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    p.pointsPerScan = int32_t(defaultPoints);
    for (size_t k = 0; k < t.size(); ++k) {
        const std::string& o = t[k];
        if (o == "--no-reference" || o == "--no-obj" || o == "--quiet") continue;
        if (k + 1 >= t.size()) {
            why = "missing value for " + o;
            return false;
        }
        const std::string& v = t[++k];
        long long n = 0;
        if (o == "--set") {
            if (!tolm::setScanJobKey(p, v, why)) return false;
        } else if ((o == "--seed" || o == "--points" || o == "--frame" || o == "--workers") && parseCount(v, n)) {
            if (o == "--seed") p.seed = uint32_t(n);
            if (o == "--points") p.pointsPerScan = int32_t(std::min<long long>(n, INT32_MAX));
        } else {
            why = "unknown or bad option " + o + " " + v;
            return false;
        }
    }
    return true;
}

// A job's options with its --seed replaced by seed (added when it gives none).
std::string withSeed(const std::string& job, uint64_t seed) {
    std::istringstream in(job);
    std::string out, w;
    bool replaced = false;
    while (in >> w) {
        if (w == "--seed" && in >> w) {
            w = "--seed " + std::to_string(seed);
            replaced = true;
        }
        out += (out.empty() ? "" : " ") + w;
    }
    return replaced ? out : "--seed " + std::to_string(seed) + (out.empty() ? "" : " " + out);
}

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

// A pose against the truth: right within 0.02 deg and 10 mm, wrong beyond 0.1 deg or 50 mm.
bool poseRight(double deg, double mm) { return deg <= 0.02 && mm <= 10.0; }
bool poseWrong(double deg, double mm) { return deg > 0.1 || mm > 50.0; }

// How one station came out.
struct Station {
    std::string name;
    // joined: Guided only, in the reference's bundle through a join the run doubts.
    bool placed = false, named = false, reference = false, joined = false;
    double deg = 0.0, mm = 0.0;
    // Where the error lies (PLACED lines): the shift at the scanner in the true world (mm) and
    // the turn split into heading and tilt (deg).
    glm::dvec3 shiftMm{0.0};
    double yawDeg = 0.0, tiltDeg = 0.0;
    bool right() const { return poseRight(deg, mm); }
    bool wrong() const { return poseWrong(deg, mm); }
};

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

// How the stations a road placed stand before and after one refine of the reference's bundle.
struct RefineRun {
    std::string engine, summary;
    bool ok = false;
    int placed = 0, right[2] = {0, 0}, middle[2] = {0, 0}, wrong[2] = {0, 0}, worse = 0;
    double worstMm[2] = {0.0, 0.0};
    std::vector<double> mms[2];
};

struct JobRun {
    std::vector<Station> stations;
    std::vector<RefineRun> refines;
    double seconds = 0.0;
    bool ended = true;
    std::string note;
};

// What a Guided user returns having pressed Refine from current pose.
constexpr int kRefined = -2;

// Next pose until pose k of the list is on show.
void guidedShowPose(App& a, int k) {
    for (size_t turns = 0; a.guided->poseIndex != k && turns < a.guided->poses.size(); ++turns) a.guidedNextPose();
}

// Where a Guided run's pair searches went, phase by phase (0 pairing, 1 the loose ones against
// the rest, 2 the NoPair review, 3 the end's second look): wall seconds, and the searches each
// ran (counted by the search's kind as its thread takes it up; 3 and 9 are the loose round's,
// 6 the review's, 8 the second look's, the rest the pairing's).
struct GuidedSteps {
    double seconds[4] = {0.0, 0.0, 0.0, 0.0};
    std::atomic<int> searches[4] = {0, 0, 0, 0};
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    explicit GuidedSteps(App& a) {
        // An App that replaced no worker runs the engines' (an empty worker stands for them).
        const tolm::GuidedWorker inner =
            a.guidedRun->guidedWorker ? a.guidedRun->guidedWorker : tolm::GuidedWorker(tolm::guidedAlignWorker);
        a.guidedRun->guidedWorker = [this, inner](tolm::GuidedSearchJob* j, int threads) {
            const int k = j->kind;
            searches[k == 3 || k == 9 || k == 10 ? 1 : k == 6 ? 2 : k == 8 ? 3 : 0].fetch_add(1);
            inner(j, threads);
        };
    }
    void poll(const App& a) {
        const auto now = std::chrono::steady_clock::now();
        seconds[std::clamp(int(a.guided->phase), 0, 3)] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
    void print() const {
        std::printf("GSTEPS pairing %.1f s %d searches, loose %.1f s %d, review %.1f s %d, second look %.1f s %d\n",
                    seconds[0], searches[0].load(), seconds[1], searches[1].load(), seconds[2], searches[2].load(),
                    seconds[3], searches[3].load());
    }
};

// Steps Guided registration through the card's buttons as a user who accepts every pose it
// proposes and refuses a pair where Accept is off (no pose, or one the run doubts); false when
// it did not end within the limit. choose, when given, is another user: the pose to accept (an
// index of the list), or -1 to refuse the pair; one who checks (a perfect eye) takes a doubted
// pose it chose with Accept as checked.
bool guidedRunsToItsEnd(App& a, double seconds, const std::function<void(App&)>& onAccepted,
                        const std::function<void(App&)>& onShown,
                        const std::function<int(App&)>& choose = nullptr, bool checks = false) {
    a.guided->acceptSure = true;
    // Every cloud of a folder laid out for registration lands locked: the card's start asks.
    for (App::CloudSlot& c : a.clouds) c.pose.transformLocked = true;
    app_test::guidedStartAsAUserDoes(a);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t logged = 0;
    const auto begun = std::chrono::steady_clock::now();
    double evidenceAt = -1.0;
    auto solveFrom = begun;
    GuidedSteps steps(a);
    // The end may put joins held apart before the user again once the evidence is in: the run is
    // active once more, and judged as before.
    do {
    while (a.guided->active) {
        if (std::chrono::steady_clock::now() > until) {
            steps.print();
            a.guidedFinish(false);
            return false;
        }
        a.guidedPump();
        steps.poll(a);
        if (evidenceAt < 0.0 && a.guidedRun->guidedEvidenceState != 0)
            evidenceAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        // Joins the run made on its own (sure pairs) as well as the ones accepted below.
        if (onAccepted && a.guided->log.size() > logged) onAccepted(a);
        logged = a.guided->log.size();
        if (a.guidedRun->guidedPairJob.running.load() || a.guidedRun->guidedPairJob.done.load() || a.guidedRun->guidedAheadJob.running.load() ||
            a.guided->pendingKind >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!a.guided->active) break;
        if (a.guided->poseOnShow && !a.guided->poses.empty() && onShown) onShown(a);
        int pick = a.guided->poseOnShow && !a.guided->poses.empty() ? a.guided->poseIndex : -1;
        if (pick >= 0 && choose) pick = choose(a);
        // The user who takes what the run proposes refuses where it proposes refusing.
        else if (pick >= 0 && app_test::roleStep(a, *a.guidedRun, tolm::guidedProposesRefusal))
            pick = -1;
        if (pick == kRefined) continue;  // the user pressed Refine from current pose
        if (pick >= 0) {
            guidedShowPose(a, pick);
            if (app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty())
                a.guidedRun->guidedAccept(nullptr);
            else if (checks)
                a.guidedRun->guidedAccept(tolm::kGuidedCheckedByYou);
            else
                a.guidedRefuse();
            if (onAccepted && a.guided->log.size() > logged) onAccepted(a);
            logged = a.guided->log.size();
        } else
            a.guidedRefuse();
    }
    // The run's end stopped its pair searches; the whole job's evidence it may wait for.
    if (solveFrom == begun) solveFrom = std::chrono::steady_clock::now();
    // The joint solve that ends the run (after the evidence where it waits), pumped as the frame
    // loop pumps it.
    bool awaited = false;
    while (a.guided->solveStage != 0) {
        if (std::chrono::steady_clock::now() > until) {
            steps.print();
            std::printf("GCUT in the run's end: %s\n", a.guided->solveStage == tolm::kGuidedSolveAwaitsEvidence
                                                            ? "the whole job's evidence awaited"
                                                            : "the joint solve");
            return false;
        }
        a.overlayRows.clear();
        a.batchPump();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        awaited = awaited || a.guided->solveStage == tolm::kGuidedSolveAwaitsEvidence;
        a.guidedPump();
        if (awaited && evidenceAt < 0.0 && a.guided->solveStage != tolm::kGuidedSolveAwaitsEvidence)
            evidenceAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (a.guided->active) break;
    }
    } while (a.guided->active);
    // Where the machine's time went: the pairs (the evidence beside them) and the joint solve.
    const auto end = std::chrono::steady_clock::now();
    std::printf("GTIME pairs %.1f s (the whole job's evidence ready at %.1f s) evidence awaited and joint solve %.1f s\n",
                std::chrono::duration<double>(solveFrom - begun).count(), evidenceAt,
                std::chrono::duration<double>(end - solveFrom).count());
    steps.print();
    std::printf("GSOLVE %s\n", a.regRun->regSolveSummary.c_str());
    for (const App::CloudSlot& c : a.clouds)
        if (const auto it = a.guided->solveLevelOff.find(c.id); it != a.guided->solveLevelOff.end())
            std::printf("GLEVEL %s %.4f\n", c.name.c_str(), it->second);
    return true;
}

// NIRPO_SWEEP_PAIRS as a level, 0 when unset or not one of 1-3.
int pairsLevel() {
    const char* e = std::getenv("NIRPO_SWEEP_PAIRS");
    return e && *e >= '1' && *e <= '3' && e[1] == '\0' ? *e - '0' : 0;
}

void printMatrix(const glm::dmat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) std::printf(" %.6f", m[c][r]);
    std::printf("\n");
}

// The global search's pairs as it left them, each pose it found for a pair against the truth
// at b's scanner (frame 1: the files are scanner-local).
void printSearchPoses(App& a, const tolm::GlobalSearchJob& job, const std::vector<testscene::JobStation>& st,
                      const char* label = "SEARCH") {
    const size_t n = job.ids.size();
    if (job.transforms.size() != n) return;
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
        auto inFiles = [&](const glm::dmat4& pose) {
            return glm::inverse(fileToShared(size_t(r.a))) * pose * fileToShared(size_t(r.b));
        };
        double deg = 0.0, mm = 0.0;
        app_test::poseErrorAt(want, inFiles(r.pose), glm::dvec3(0.0), &deg, &mm);
        std::printf(
            "%s %-22s %-22s ok %d %-18s chosen deg %.3f mm %.0f poses %zu overlap %.3f struct %.3f rmse %.1f "
            "free %.3f/%.3f of %d/%d |",
            label, st[size_t(ia)].file.c_str(), st[size_t(ib)].file.c_str(), int(r.ok),
            r.text.empty() ? "-" : r.text.c_str(), deg, mm, r.hypotheses.size(), r.icp.matchedShare,
            r.icp.structureShare, r.icp.rmse * 1000.0, r.freeSpace[1], r.freeSpace[2], r.freeTested[0],
            r.freeTested[1]);
        printMatrix(want);
        if (std::getenv("NIRPO_SWEEP_STARTS"))
            for (size_t k = 0; k < r.starts.size(); ++k) {
                const tolm::BlockStart& bs = r.starts[k];
                double d0 = 0.0, m0 = 0.0, d1 = 0.0, m1 = 0.0;
                app_test::poseErrorAt(want, inFiles(bs.startPose), glm::dvec3(0.0), &d0, &m0);
                app_test::poseErrorAt(want, inFiles(bs.finalPose), glm::dvec3(0.0), &d1, &m1);
                std::printf(
                    "  START %zu score %.3f pre %.3f start deg %.2f mm %.0f tried %d passed %d final deg "
                    "%.3f mm %.0f rmse %.1f struct %.3f free %.3f/%.3f %s\n",
                    k, bs.score, bs.preScore, d0, m0, int(bs.tried), int(bs.passed), d1, m1, bs.rmse * 1000.0,
                    bs.structure, bs.freeSpace[1], bs.freeSpace[2], bs.reason.c_str());
            }
        for (const tolm::PoseHypothesis& h : r.hypotheses) {
            const glm::dmat4 got = inFiles(h.pose);
            app_test::poseErrorAt(want, got, glm::dvec3(0.0), &deg, &mm);
            std::printf("  HYP %s deg %7.3f mm %7.0f rmse %.1f struct %.3f overlap %.3f free %.3f/%.3f |",
                        !poseWrong(deg, mm) ? "right" : "WRONG", deg, mm, h.icp.rmse * 1000.0,
                        h.icp.structureShare, h.icp.matchedShare, h.freeSpace[1], h.freeSpace[2]);
            printMatrix(got);
        }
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

// NIRPO_SWEEP_REFINE: the refine engines to try after a road, "v2" and/or "v3".
std::vector<std::pair<std::string, int>> refineEngines() {
    const char* e = std::getenv("NIRPO_SWEEP_REFINE");
    const std::string want = e ? e : "";
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [name, engine] : {std::pair<const char*, int>{"v2", 1}, {"v3", 2}})
        if (want.find(name) != std::string::npos) out.push_back({name, engine});
    return out;
}

// Each refine engine asked for, from where the road left the clouds, on the reference's bundle:
// the road's placed stations against job.json before and after. The scanners' positions are
// written beside the scans first, as an E57 scan carries them (the road has run without them).
std::vector<RefineRun> refineRows(App& a, const std::vector<testscene::JobStation>& st, int frame,
                                  const std::vector<std::string>& paths, size_t ref,
                                  const std::vector<Station>& judged) {
    std::vector<RefineRun> out;
    const auto engines = refineEngines();
    if (engines.empty()) return out;
    for (size_t k = 0; k < st.size(); ++k) {
        const glm::dvec3 at = frame == 0   ? glm::dvec3(st[k].worldFromLocalPerturbed[3])
                              : frame == 2 ? glm::dvec3(st[k].worldFromLocalTrue[3])
                                           : glm::dvec3(0.0);
        std::ofstream(paths[k] + ".station.txt") << std::to_string(at.x) << " " << std::to_string(at.y) << " "
                                                 << std::to_string(at.z) << "\n";
    }
    // Register and solve leaves no bundle links: the ones its used pairs make, as Global
    // register's finish makes them.
    if (a.bundleLinks.empty()) a.makeBundleLinks();
    std::vector<glm::dmat4> roadEnd;
    for (const App::CloudSlot& c : a.clouds) roadEnd.push_back(c.transform);
    for (const auto& [name, engine] : engines) {
        RefineRun r;
        r.engine = name;
        for (size_t k = 0; k < a.clouds.size(); ++k)
            if (a.clouds[k].transform != roadEnd[k]) {
                a.setCloudPoseFromMatrix(a.clouds[k], roadEnd[k]);
                a.retransformCloud(int(k), false);
            }
        a.refine->refineEngine = engine;
        a.refine->refineResults = tolm::RefineResults{};
        a.startRefineBundle(a.clouds[ref].id);
        while (a.refine->bundleRefineJob.running.load() && !a.refine->bundleRefineJob.done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app_test::regLinkStep(a, *a.refine, tolm::refineBundlePump);
        r.ok = a.refine->refineResults.present && a.refine->refineResults.ok;
        r.summary = a.refine->refineResults.present ? a.refine->refineResults.summary : a.shared.statusText();
        for (size_t i = 0; i < st.size(); ++i) {
            const Station& before = judged[i];
            if (before.reference || !before.placed) continue;
            Station after = before;
            app_test::stationPoseError(a, st, frame, ref, i, &after.deg, &after.mm);
            ++r.placed;
            int k = 0;
            for (const Station* s : {&before, static_cast<const Station*>(&after)}) {
                r.right[k] += s->right();
                r.wrong[k] += s->wrong();
                r.middle[k] += !s->right() && !s->wrong();
                r.worstMm[k] = std::max(r.worstMm[k], s->mm);
                r.mms[k].push_back(s->mm);
                ++k;
            }
            r.worse += before.right() && !after.right();
        }
        out.push_back(r);
    }
    return out;
}

// The Guided road with its user (NIRPO_SWEEP_GUIDED_USER) and, by NIRPO_SWEEP_PAIRS, the lines
// that judge each join and each pose list against the truth; false when it did not end.
bool runGuidedUsers(App& a, const std::vector<testscene::JobStation>& st, const tolm::ScanJobParams& p,
                    double limit) {
    // Each join against the truth, with the line the run logged for it.
    std::function<void(App&)> onAccepted;
    if (pairsLevel() > 0)
        onAccepted = [&](App& app) {
            const int ia = app.cloudSlotById(app.guided->acceptedA), ib = app.cloudSlotById(app.guided->acceptedB);
            // Only a line of a join (the rankings' lines name no join).
            if (ia < 0 || ib < 0 || app.guided->log.empty() ||
                app.guided->log.back().find(" refused:") != std::string::npos ||
                app.guided->log.back().find(" -> ") == std::string::npos)
                return;
            double deg = 0.0, mm = 0.0;
            app_test::stationPoseError(app, st, p.outputFrame, size_t(ia), size_t(ib), &deg, &mm);
            std::printf("GJOIN deg %.3f mm %.1f %s| %s\n", deg, mm,
                        poseRight(deg, mm) ? "right " : poseWrong(deg, mm) ? "WRONG " : "",
                        app.guided->log.back().c_str());
        };
    // Level 3: every pose put before the user, against the truth, with the run's doubt.
    std::function<void(App&)> onShown;
    if (pairsLevel() == 3)
        onShown = [&](App& app) {
            const App::Guided& g = *app.guided;
            const int ia = app.cloudSlotById(g.idA), ib = app.cloudSlotById(g.idB);
            if (ia < 0 || ib < 0) return;
            const size_t ka = size_t(ia), kb = size_t(ib);
            std::printf("GSHOW %s -> %s phase %d sure %d doubt \"%s\" not sure \"%s\" job %d\n", st[kb].file.c_str(),
                        st[ka].file.c_str(), int(g.phase), int(app.guidedPoseIsSure()), app_test::roleStep(app, *app.guidedRun, tolm::guidedDoubt).c_str(),
                        app_test::roleStep(app, *app.guidedRun, tolm::guidedNotSure).c_str(), app.guidedRun->guidedEvidenceState);
            for (const glm::dmat4& m : app_test::roleStep(app, *app.guidedRun, tolm::guidedJobMoves, g.idA, g.idB)) {
                double deg = 0.0, mm = 0.0;
                app_test::stationPoseErrorWith(app, st, p.outputFrame, ka, kb, m * app.clouds[kb].transform, &deg,
                                               &mm);
                std::printf("  GJOB  %s deg %.3f mm %.0f\n",
                            poseRight(deg, mm) ? "right" : poseWrong(deg, mm) ? "WRONG" : "mid  ", deg, mm);
            }
            for (const auto& q : g.poses) {
                double deg = 0.0, mm = 0.0;
                app_test::stationPoseErrorWith(app, st, p.outputFrame, ka, kb, q.delta * g.searchStartB, &deg,
                                               &mm);
                std::printf("  GPOSE %s deg %.3f mm %.0f rmse %.2f fit %.3f struct %.3f free %.3f/%.3f clash %d "
                            "colour %.2f\n",
                            poseRight(deg, mm) ? "right" : poseWrong(deg, mm) ? "WRONG" : "mid  ", deg,
                            mm, q.rmse * 100.0, q.fit, q.structure, q.freeSpaceA, q.freeSpaceB, int(q.clash),
                            q.colour);
            }
        };
    // The user (NIRPO_SWEEP_GUIDED_USER, above).
    std::function<int(App&)> choose;
    const char* userEnv = std::getenv("NIRPO_SWEEP_GUIDED_USER");
    const std::string user = userEnv ? userEnv : "";
    if (user == "heed")
        choose = [](App& app) {
            const std::string d = app_test::roleStep(app, *app.guidedRun, tolm::guidedDoubt);
            return d.empty() || d == tolm::kGuidedTwinDoubt ? app.guided->poseIndex : -1;
        };
    const bool refine = user == "refine";
    std::pair<uint64_t, uint64_t> refined{0, 0};
    if (user == "truth" || refine)
        choose = [&](App& app) {
            const App::Guided& g = *app.guided;
            const int ia = app.cloudSlotById(g.idA), ib = app.cloudSlotById(g.idB);
            if (ia < 0 || ib < 0) return -1;
            const bool again = refined == std::make_pair(g.idA, g.idB);
            // Looks at every pose before choosing, as the summary asks of a twin.
            for (size_t k = 1; k < g.poses.size(); ++k) app.guidedNextPose();
            int best = -1;
            double bestErr = 1e300;
            for (size_t k = 0; k < g.poses.size(); ++k) {
                double deg = 0.0, mm = 0.0;
                app_test::stationPoseErrorWith(app, st, p.outputFrame, size_t(ia), size_t(ib),
                                               g.poses[k].delta * g.searchStartB, &deg, &mm);
                if (!poseWrong(deg, mm) && mm + 100.0 * deg < bestErr) best = int(k), bestErr = mm + 100.0 * deg;
            }
            if (!refine || again || best < 0) return best;
            guidedShowPose(app, best);
            refined = {g.idA, g.idB};
            app.guidedRefineHere();
            return kRefined;
        };
    const bool ended = guidedRunsToItsEnd(a, limit, onAccepted, onShown, choose, user == "truth" || refine);
    if (pairsLevel() == 3) {
        printSearchPoses(a, a.guidedRun->guidedEvidenceJob.search, st, "EVIDENCE");
        printEvidenceLayout(a, st, p.outputFrame);
    }
    return ended;
}

double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Register and solve's passes and its final Refine V3 pumped to their end, as
// app_test::batchRunsToItsEnd pumps them, with where their time went (printed after label, no
// line end): the passes (their pairs) and the final refine.
bool passesRunToTheirEnd(App& a, double limit, const char* label, std::chrono::steady_clock::time_point from) {
    const auto until = from + std::chrono::duration<double>(limit);
    auto passesEnd = from;
    bool passing = true;
    int passes = 0;
    std::vector<double> passStarts;  // seconds from `from` at which each pass was first seen
    while (a.regRun->regBatchActive || a.regRun->regPass != 0 || a.regRun->finalRefineV3Pending) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (a.regRun->regPass > passes) passStarts.push_back(seconds(from, std::chrono::steady_clock::now()));
        passes = std::max(passes, a.regRun->regPass);
        a.overlayRows.clear();
        a.batchPump();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        if (passing && !a.regRun->regBatchActive && a.regRun->regPass == 0) passing = false, passesEnd = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (passing) passesEnd = std::chrono::steady_clock::now();
    std::printf("%s%spasses %.1f s (%zu pairs, %d passes", label, *label ? " " : "", seconds(from, passesEnd),
                a.regRun->regPairs.size(), passes);
    for (size_t k = 0; k < passStarts.size(); ++k)
        std::printf("%s %.1f s", k == 0 ? ":" : ",",
                    (k + 1 < passStarts.size() ? passStarts[k + 1] : seconds(from, passesEnd)) - passStarts[k]);
    std::printf(") final refine %.1f s", seconds(passesEnd, std::chrono::steady_clock::now()));
    return true;
}

// NIRPO_SWEEP_UPS=1 (with NIRPO_SWEEP_STATIONS=1, so each scan knows its scanner): instead of the
// road, each scan's own ups (its floor, its ceiling, its walls) against its true up, and whether a
// road would turn it level first; then (SCENE) what the scene judge says about the same scanner
// and where the plane the ceiling's fit found lies: its height over the scanner, its points, how
// many within 2 m of the scanner's plumb line and in how many of 12 directions about it.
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
                    tolm::upAngleDeg(u.ceiling, trueUp), int(u.wallsFound),
                    tolm::upAngleDeg(u.walls, trueUp), tolm::upAngleDeg(u.floor, u.walls), tolm::upAngleDeg(trueUp, z),
                    int(level));
        // The scene judge about the same scanner, and where the ceiling's points lie.
        glm::dvec3 scanner;
        if (!app_test::roleStep(a, *a.regRun, [&](tolm::RegRunState& wf, tolm::AppServices& sv) {
                return tolm::regScannerNow(wf, sv, a.clouds[k], scanner);
            }))
            continue;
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
                    st[k].file.c_str(), tolm::sceneClassName(d.sceneClass), d.ceilingCover, d.ceilingRange,
                    int(c.found), -c.offset, c.span, c.support, band, band ? hsum / band : 0.0, over, sectors);
    }
}

JobRun runJob(Road road, const tolm::ScanJobParams& params, const std::string& folder) {
    JobRun run;
    tolm::ScanJobParams p = params;
    p.outputFrame = roadFrame(road);
    p.writeReference = false;
    p.writeObj = false;
    // The job writes each scan's station file beside it only when asked.
    const char* stations = std::getenv("NIRPO_SWEEP_STATIONS");
    p.stationFiles = stations && *stations == '1';
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::string error;
    if (!tolm::runSynthScanJob(folder, p, tolm::SynthHooks(), nullptr, &error, nullptr)) {
        std::fprintf(stderr, "scan job: %s\n", error.c_str());
        std::exit(1);
    }
    const std::vector<testscene::JobStation> st = testscene::readJobJson(folder + "/job.json");
    app_test::AppRig rig("sweep");
    App& a = *rig.app;
    a.installCallbacks();
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(folder + "/" + s.file);
    if (!app_test::openJobAsAUserDoes(a, paths, p.outputFrame == 1)) {
        std::fprintf(stderr, "cannot read the scan job in %s\n", folder.c_str());
        std::exit(1);
    }

    if (const char* ups = std::getenv("NIRPO_SWEEP_UPS"); ups && *ups == '1') {
        printScanUps(a, st, p.outputFrame);
        std::filesystem::remove_all(folder, ec);
        return run;
    }
    if (const char* tilt = std::getenv("NIRPO_SWEEP_TILT"); tilt && *tilt == '1') a.regRun->reg.refineTilt = true;
    if (const char* nf = std::getenv("NIRPO_SWEEP_NOFINAL"); nf && *nf == '1') a.regRun->reg.finishRefineV3 = false;
    const double limit = 1800.0;
    const auto start = std::chrono::steady_clock::now();
    auto registerAndSolve = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        a.startRegisterAndSolve();
        const bool ended = passesRunToTheirEnd(a, limit, "RSTIME", t0);
        std::printf("\n");
        return ended;
    };
    auto globalRegister = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        if (!app_test::globalSearchRunsToItsEnd(a)) return false;
        const auto t1 = std::chrono::steady_clock::now();
        if (pairsLevel() == 3) printSearchPoses(a, a.regRun->globalSearchJob, st);
        a.globalSearchFinish();
        const auto t2 = std::chrono::steady_clock::now();
        const tolm::BlockReport& r = a.regRun->globalSearchJob.report;
        std::printf("GRTIME search %.1f s (maps %.1f starts %.1f prepare %.1f verify %.1f placement %.1f; %d pairs, "
                    "%d ICP runs) finish %.1f s ",
                    seconds(t0, t1), r.secondsMaps, r.secondsStarts, r.secondsPrepare,
                    r.secondsSearch - r.secondsPlacement, r.secondsPlacement, r.pairs, r.icpRuns, seconds(t1, t2));
        const bool ended = passesRunToTheirEnd(a, limit, "", t2);
        std::printf("\nGRVERIFY trials %.1f s machine (ICP first levels %.1f, later levels and evaluation %.1f, "
                    "slid starts run again %.1f, gates %.1f); %d of the trials ended where an earlier start of "
                    "their pair had; %d starts left untried, the pair settled; %d runs given up "
                    "once they slid far\n",
                    r.cpuTrials, r.cpuFirstLevels, r.cpuOnward, r.cpuRetries,
                    r.cpuTrials - r.cpuFirstLevels - r.cpuOnward - r.cpuRetries, r.icpRepeats, r.startsSpared, r.slidCut);
        return ended;
    };
    if (road == Road::RegisterAndSolve) {
        run.ended = registerAndSolve();
    } else if (road == Road::GlobalRegister) {
        run.ended = globalRegister();
    } else if (road == Road::RegisterAndSolveThenGlobal) {
        run.ended = registerAndSolve() && globalRegister();
    } else if (road == Road::GlobalThenRegisterAndSolve) {
        run.ended = globalRegister() && registerAndSolve();
    } else {
        run.ended = runGuidedUsers(a, st, p, limit);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // What the road calls placed, and its reference cloud.
    std::vector<char> placed(st.size(), 0), joined(st.size(), 0);
    size_t ref = size_t(std::max(0, a.cloudSlotById(a.regRun->regFixedCloud)));
    if (road == Road::Guided) {
        // With no part left the fixed cloud stands alone where it was.
        const std::vector<uint64_t> part = app_test::guidedPlacedPart(a);
        if (!part.empty()) ref = size_t(std::max(0, a.cloudSlotById(part[0])));
        placed[ref] = 1;
        // After the joint solve, a scan it does not call placed (its join contradicted) is not.
        for (size_t i = 0; i < st.size(); ++i)
            if (std::find(part.begin(), part.end(), a.clouds[i].id) != part.end() &&
                (a.regRun->regSolveStates.empty() || i == ref || app_test::solveCallsPlaced(a, a.clouds[i].id)))
                placed[i] = 1;
        for (size_t i = 0; i < st.size(); ++i)
            joined[i] = !placed[i] && a.sameBundle(a.clouds[ref].id, a.clouds[i].id);
        run.note = a.guided->message;
        for (const std::string& line : a.guided->log) run.note += "\n" + line;
        // A link whose two clouds no longer stand as it joined them: the bundle was torn.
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
    } else {
        for (size_t i = 0; i < st.size(); ++i) {
            placed[i] = app_test::solveCallsPlaced(a, a.clouds[i].id);
        }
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
        app_test::stationPoseError(a, st, p.outputFrame, ref, i, &s.deg, &s.mm);
        errorDirection(a, st, p.outputFrame, ref, i, s);
        run.stations.push_back(s);
    }
    if (pairsLevel() >= 2) {
        // Each placed station taken as the reference in turn: a block that agrees with itself
        // and is tied off to the road's reference reads nearly all right from any of its own.
        auto counted = [&](size_t k) { return run.stations[k].placed || run.stations[k].reference; };
        for (size_t r = 0; r < st.size(); ++r) {
            if (!counted(r)) continue;
            int right = 0, placedCount = 0;
            for (size_t i = 0; i < st.size(); ++i) {
                if (!counted(i)) continue;
                Station e;
                app_test::stationPoseError(a, st, p.outputFrame, r, i, &e.deg, &e.mm);
                ++placedCount;
                right += e.right();
            }
            std::printf("BYREF %-26s right %d of %d placed\n", run.stations[r].name.c_str(), right, placedCount);
        }
    }
    if (pairsLevel() > 0)
        // The last Refine V3's rows (the final one of the road, taken or not): how far it carried
        // each scan against its misfit before and the misfit that move shows on its own matches.
        for (const tolm::RefineRow& r : a.refine->refineResults.rows)
            std::printf("FRROW %-26s shift %.1f mm moved %.1f turned %.4f deg misfit %.1f -> %.1f mm move-misfit %.1f "
                        "with-partners %.1f mm%s\n",
                        r.name.c_str(), tolm::refineShift(r) * 1000.0, r.moved * 1000.0, r.turned, r.rmsBefore * 1000.0,
                        r.rmsAfter * 1000.0, r.moveMisfit * 1000.0, r.moveMisfitWithPartners * 1000.0, tolm::refineMoveUnsupported(r) ? " UNSUPPORTED" : "");
    if (const int level = pairsLevel(); level > 0) {
        auto file = [&](size_t k) { return p.outputFrame == 0 ? st[k].worldFromLocalPerturbed : glm::dmat4(1.0); };
        if (level >= 2)
            for (size_t k = 0; k < st.size(); ++k) {
                // Find pairs' estimate taken back to the file's frame from the poses the clouds had
                // when it ran (after a search has moved them).
                const auto it = a.regRun->regStations.find(a.clouds[k].id);
                const auto ft = a.regRun->regFindingTransforms.find(a.clouds[k].id);
                if (it == a.regRun->regStations.end() || ft == a.regRun->regFindingTransforms.end()) continue;
                const glm::dvec3 est = glm::dvec3(glm::inverse(ft->second) * glm::dvec4(it->second, 1.0)) +
                                       a.clouds[k].cloud->origin;
                const glm::dvec3 tru(file(k)[3]);
                std::printf("STATION %-26s est-true %+.3f %+.3f %+.3f\n", st[k].file.c_str(), est.x - tru.x,
                            est.y - tru.y, est.z - tru.z);
            }
        if (level >= 2)
            // Each scan's scene kind and its own level as the run read it (under a sky: no ceiling).
            for (size_t k = 0; k < st.size(); ++k) {
                const tolm::OwnLevel l = app_test::roleStep(a, *a.regRun, [&](tolm::RegRunState& wf, tolm::AppServices& sv) {
                    return tolm::regOwnLevel(wf, sv, a.clouds[k]);
                });
                std::printf("OWNLEVEL %-26s kind %d agreed %d under-sky %d\n", st[k].file.c_str(),
                            a.cloudSceneKind(a.clouds[k].id), int(l.agreed), int(l.underSky));
            }
        for (const auto& row : a.regRun->regPairs) {
            const int ia = a.cloudSlotById(row.idA), ib = a.cloudSlotById(row.idB);
            if (ia >= 0 && ib >= 0 && row.state != tolm::kPairPose) {
                // Where the pair started from, against the truth at the source's scanner.
                double startDeg = 0.0, startMm = 0.0;
                app_test::stationPoseErrorWith(a, st, p.outputFrame, size_t(ia), size_t(ib),
                                               a.clouds[size_t(ia)].transform * glm::inverse(row.aAtStart) * row.bAtStart,
                                               &startDeg, &startMm);
                std::printf("PAIR %-22s %-22s no pose (start deg %.3f mm %.0f): %s\n", st[size_t(ia)].file.c_str(),
                            st[size_t(ib)].file.c_str(), startDeg, startMm, row.result.error.c_str());
            }
            if (ia >= 0 && ib >= 0 && row.state != tolm::kPairPose && pairsLevel() >= 2)
                std::printf("  %s\n", row.result.text.c_str());
            if (ia < 0 || ib < 0 || row.state != tolm::kPairPose) continue;
            const size_t i = size_t(ia), k = size_t(ib);
            const glm::dmat4 want =
                file(i) * glm::inverse(st[i].worldFromLocalTrue) * st[k].worldFromLocalTrue * glm::inverse(file(k));
            const glm::dmat4 got = glm::translate(glm::dmat4(1.0), a.clouds[i].cloud->origin) * row.measured *
                                   glm::translate(glm::dmat4(1.0), -a.clouds[k].cloud->origin);
            double deg = 0.0, mm = 0.0;
            app_test::poseErrorAt(want, got, glm::dvec3(file(k)[3]), &deg, &mm);
            // The tilt part of its error: the true up of B's file carried by the pose and by the truth.
            const glm::dvec3 upB = glm::dmat3(file(k) * glm::inverse(st[k].worldFromLocalTrue)) * glm::dvec3(0.0, 0.0, 1.0);
            const double tiltDeg = tolm::upAngleDeg(glm::dmat3(got) * upB, glm::dmat3(want) * upB);
            const std::string& text = row.result.text;
            double ppm = 0.0, se = 0.0;
            if (const size_t at = text.find("ranges read "); at != std::string::npos)
                ppm = std::atof(text.c_str() + at + 12);
            if (const size_t at = text.find("(se "); at != std::string::npos) se = std::atof(text.c_str() + at + 4);
            if (const size_t at = text.find("scale reads "); at != std::string::npos)
                std::sscanf(text.c_str() + at, "scale reads %lf ppm +- %lf", &ppm, &se);
            const bool rigid = text.find("fitted rigid") != std::string::npos;
            // The ratio the fit reads: the reference's range scale over the source's.
            const tolm::RegResult& r = row.result;
            std::printf("PAIR %-22s %-22s deg %.4f mm %.1f read %+.0f se %.0f%s true %+.0f used %d | fit %.3f "
                        "rmse %.1f struct %.3f/%d free %.3f/%.3f margin %.2f conf %d/%d move %.2f turn %.2f overlap "
                        "%.3f tilt %.4f level %.4f within %d accepted %d hand %d dropped %d across %d\n",
                        st[i].file.c_str(), st[k].file.c_str(), deg, mm, ppm, se, rigid ? " (fitted rigid)" : "",
                        (st[i].rangeScale / st[k].rangeScale - 1.0) * 1e6, int(row.used), r.fitness,
                        r.rmse * 1000.0, r.structure, int(r.structureMatched), r.freeSpaceRef, r.freeSpaceSrc,
                        r.margin, int(r.confident), int(r.confidentOnSurface), row.stationMove, row.turn, row.overlap,
                        tiltDeg, row.levelOffDeg, int(row.withinBlock), int(app_test::roleStep(a, *a.regRun, [&](tolm::RegRunState& wf, tolm::AppServices& sv) {
                            return tolm::pairAccepted(wf, sv, row);
                        })),
                        int(row.hand), int(row.graphDropped), int(row.readAcrossJoin));
            if (level >= 2) {
                // Its last reading's tilt reach, how far it tilted from its start, and that start's
                // error against the truth.
                double startDeg = 0.0, startMm = 0.0;
                app_test::stationPoseErrorWith(a, st, p.outputFrame, i, k,
                                               a.clouds[i].transform * glm::inverse(row.aAtStart) * row.bAtStart,
                                               &startDeg, &startMm);
                std::printf("TILTREAD %-22s %-22s reach %.3f tilted %.3f at-reach %d cap-next %.3f start deg %.4f "
                            "mm %.1f\n",
                            st[i].file.c_str(), st[k].file.c_str(), row.tiltReachDeg,
                            tolm::readingTiltMoveDeg(row.aAtStart, glm::inverse(row.aAtStart) * row.bAtStart,
                                                     row.measured),
                            int(row.tiltAtReach), row.tiltCapDeg, startDeg, startMm);
                std::printf("  %s\n", r.text.c_str());
            }
            // How its correspondences hold each direction of translation, and how much of its
            // error lies along the weakest (in the frame it was registered in).
            glm::dvec3 values;
            glm::dmat3 vectors;
            tolm::pg::eigenSym3(tolm::pairTranslationInformation(row, row.bAtStart), values, vectors);
            const glm::dvec3 pB(file(k)[3]);
            const glm::dvec3 err = glm::dmat3(row.aAtStart) * (glm::dvec3(got * glm::dvec4(pB, 1.0)) -
                                                               glm::dvec3(want * glm::dvec4(pB, 1.0)));
            std::printf("HOLD %-22s %-22s l0 %.4f l1 %.4f of l2 %.0f weak %+.2f %+.2f %+.2f err %.1f along %+.1f mm\n",
                        st[i].file.c_str(), st[k].file.c_str(), values[2] > 0 ? values[0] / values[2] : 0.0,
                        values[2] > 0 ? values[1] / values[2] : 0.0, values[2], vectors[0].x, vectors[0].y,
                        vectors[0].z, glm::length(err) * 1000.0, glm::dot(err, vectors[0]) * 1000.0);
        }
    }
    // Last: the refines move the clouds.
    if (run.ended) run.refines = refineRows(a, st, p.outputFrame, paths, ref, run.stations);
    std::filesystem::remove_all(folder, ec);
    return run;
}

struct Totals {
    int stations = 0, reference = 0, right = 0, middle = 0, wrong = 0, wrongJoined = 0, named = 0, silent = 0;
    double worstDeg = 0.0, worstMm = 0.0, seconds = 0.0;
    std::vector<double> degs, mms;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The counts of one job or a whole road: the reference apart, right, middle (placed between
// right and wrong), wrong and called placed, (Guided) wrong and joined on a doubted pose, left
// out named and silent.
std::string countsText(Road road, const Totals& t) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "stations=%d reference=%d right=%d middle=%d wrong_called_placed=%d%s left_out_named=%d "
                  "left_out_silent=%d worst_deg=%.4f worst_mm=%.1f",
                  t.stations, t.reference, t.right, t.middle, t.wrong,
                  road == Road::Guided ? (" wrong_joined=" + std::to_string(t.wrongJoined)).c_str() : "", t.named,
                  t.silent, t.worstDeg, t.worstMm);
    return text;
}

// One refine's stations before -> after, for a job row or a road's total.
std::string refineText(const RefineRun& r) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "placed=%d right=%d->%d middle=%d->%d wrong=%d->%d right_lost=%d worst_mm=%.1f->%.1f "
                  "median_mm=%.2f->%.2f",
                  r.placed, r.right[0], r.right[1], r.middle[0], r.middle[1], r.wrong[0], r.wrong[1], r.worse,
                  r.worstMm[0], r.worstMm[1], median(r.mms[0]), median(r.mms[1]));
    return text;
}

void runRoad(Road road, const std::vector<std::string>& jobs, size_t firstNumber, long long points) {
    Totals t;
    std::vector<RefineRun> refineTotals;
    std::string failures;
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("nirpo-sweep-" + std::to_string(::getpid()))).string();
    const int level = pairsLevel();
    for (size_t j = 0; j < jobs.size(); ++j) {
        tolm::ScanJobParams params;
        std::string why;
        if (!parseJobOptions(jobs[j], points, params, why)) {
            std::fprintf(stderr, "job %zu: %s\n", firstNumber + j, why.c_str());
            std::exit(2);
        }
        const JobRun run = runJob(road, params, folder);
        Totals jt;
        std::string bad;
        for (const Station& s : run.stations) {
            ++jt.stations;
            // The reference is the frame the others are judged in, counted apart; a station the
            // road left out is not right however near it happens to lie (a doubted pose may put
            // it there).
            if (s.reference) {
                ++jt.reference;
                continue;
            }
            if (s.placed) {
                jt.right += s.right();
                jt.wrong += s.wrong();
                jt.middle += !s.right() && !s.wrong();
                jt.worstDeg = std::max(jt.worstDeg, s.deg);
                jt.worstMm = std::max(jt.worstMm, s.mm);
                t.degs.push_back(s.deg);
                t.mms.push_back(s.mm);
                if (level > 0)
                    std::printf("PLACED deg %.4f mm %.2f | job %zu %s | shift %+.1f %+.1f %+.1f yaw %+.4f tilt %.4f\n",
                                s.deg, s.mm, firstNumber + j, s.name.c_str(), s.shiftMm.x, s.shiftMm.y,
                                s.shiftMm.z, s.yawDeg, s.tiltDeg);
            } else {
                jt.wrongJoined += s.joined && s.wrong();
                jt.named += s.named;
                jt.silent += !s.named;
            }
            if ((s.placed && s.wrong()) || !s.placed) {
                char line[200];
                std::snprintf(line, sizeof line, "    %-24s %-22s %9.3f deg %10.1f mm%s\n", s.name.c_str(),
                              s.placed ? "WRONG, called placed" : s.named ? "left out, named" : "left out, NOT named",
                              s.deg, s.mm, s.joined ? " (joined on a doubted pose)" : "");
                bad += line;
            }
        }
        std::printf("road=%s job=%zu %s seconds=%.1f%s | %s\n", roadName(road), firstNumber + j,
                    countsText(road, jt).c_str(), run.seconds, run.ended ? "" : " DID-NOT-END", jobs[j].c_str());
        // Scans the road turned level by their floors first, named.
        if (const size_t at = run.note.find("Levelled first: "); at != std::string::npos)
            std::printf("LEVELLED job=%zu %s\n", firstNumber + j, run.note.substr(at, run.note.find(';', at) - at).c_str());
        for (const RefineRun& r : run.refines) {
            std::printf("refine=%s road=%s job=%zu %s | %s\n", r.engine.c_str(), roadName(road), firstNumber + j,
                        refineText(r).c_str(), r.summary.c_str());
            auto it = std::find_if(refineTotals.begin(), refineTotals.end(),
                                   [&](const RefineRun& x) { return x.engine == r.engine; });
            if (it == refineTotals.end()) {
                refineTotals.push_back(RefineRun{});
                it = refineTotals.end() - 1;
                it->engine = r.engine;
            }
            it->placed += r.placed;
            it->worse += r.worse;
            for (int k = 0; k < 2; ++k) {
                it->right[k] += r.right[k];
                it->middle[k] += r.middle[k];
                it->wrong[k] += r.wrong[k];
                it->worstMm[k] = std::max(it->worstMm[k], r.worstMm[k]);
                it->mms[k].insert(it->mms[k].end(), r.mms[k].begin(), r.mms[k].end());
            }
        }
        std::fflush(stdout);
        // Printed as the job ends too, so a long sweep cut short still tells why.
        if (jt.wrong > 0 || jt.silent > 0 || !run.ended || level >= 2) {
            const std::string why = "  job " + std::to_string(firstNumber + j) + " (" + jobs[j] + "):\n" + bad +
                                    "    note: " + run.note + "\n";
            std::printf("%s", why.c_str());
            std::fflush(stdout);
            failures += why;
        }
        t.stations += jt.stations;
        t.reference += jt.reference;
        t.right += jt.right;
        t.middle += jt.middle;
        t.wrong += jt.wrong;
        t.wrongJoined += jt.wrongJoined;
        t.named += jt.named;
        t.silent += jt.silent;
        t.worstDeg = std::max(t.worstDeg, jt.worstDeg);
        t.worstMm = std::max(t.worstMm, jt.worstMm);
        t.seconds += run.seconds;
    }
    if (!failures.empty()) std::printf("failures, road=%s:\n%s", roadName(road), failures.c_str());
    std::printf("road=%s %s seconds=%.0f\n", roadName(road), countsText(road, t).c_str(), t.seconds);
    std::printf("road=%s median_deg=%.4f median_mm=%.2f (over %zu placed stations, the reference left out)\n",
                roadName(road), median(t.degs), median(t.mms), t.degs.size());
    for (const RefineRun& r : refineTotals)
        std::printf("refine=%s road=%s %s\n", r.engine.c_str(), roadName(road), refineText(r).c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::vector<std::string> jobs;
    if (const char* e = std::getenv("NIRPO_SWEEP_JOBS"); e && *e) {
        std::string all = e;
        for (size_t at = 0; at <= all.size();) {
            size_t end = all.find(';', at);
            if (end == std::string::npos) end = all.size();
            const std::string one = all.substr(at, end - at);
            if (one.find_first_not_of(" \t") != std::string::npos) jobs.push_back(one);
            at = end + 1;
        }
    } else if (const char* d = std::getenv("NIRPO_SWEEP_DRAW"); d && *d) {
        unsigned base = 0, n = 0;
        if (std::sscanf(d, "%u,%u", &base, &n) != 2 || n == 0 || n > 1000) {
            std::fprintf(stderr, "NIRPO_SWEEP_DRAW: want BASE,N, not %s\n", d);
            return 2;
        }
        for (unsigned k = 1; k <= n; ++k) jobs.push_back(drawnJob(base + k));
    } else {
        jobs.assign(std::begin(kTable), std::end(kTable));
    }
    long long points = 40000;
    if (const char* e = std::getenv("NIRPO_SWEEP_POINTS"); e && *e && (!parseCount(e, points) || points < 1000)) {
        std::fprintf(stderr, "NIRPO_SWEEP_POINTS: want a count of at least 1000, not %s\n", e);
        return 2;
    }
    long long first = 1, last = (long long)jobs.size();
    for (auto [name, out] : {std::pair{"NIRPO_SWEEP_FIRST", &first}, std::pair{"NIRPO_SWEEP_LAST", &last}})
        if (const char* e = std::getenv(name); e && *e && (!parseCount(e, *out) || *out < 1)) {
            std::fprintf(stderr, "%s: want a job number from 1, not %s\n", name, e);
            return 2;
        }
    if (const char* e = std::getenv("NIRPO_SWEEP_SEEDS"); e && *e) {
        long long base = 0;
        if (!parseCount(e, base) || base > 4000000000LL) {
            std::fprintf(stderr, "NIRPO_SWEEP_SEEDS: want a seed base, not %s\n", e);
            return 2;
        }
        for (size_t k = 0; k < jobs.size(); ++k) jobs[k] = withSeed(jobs[k], uint64_t(base) + k + 1);
    }
    last = std::min(last, (long long)jobs.size());
    if (first > last) {
        std::fprintf(stderr, "no jobs between %lld and %lld of %zu\n", first, last, jobs.size());
        return 2;
    }
    jobs = std::vector<std::string>(jobs.begin() + (first - 1), jobs.begin() + last);
    std::string roads =
        "register-and-solve,global-register,guided,register-and-solve-then-global-register,"
        "global-register-then-register-and-solve";
    if (const char* e = std::getenv("NIRPO_SWEEP_ROADS"); e && *e) roads = e;
    std::vector<std::string> asked;
    std::stringstream list(roads);
    for (std::string name; std::getline(list, name, ',');) asked.push_back(name);
    for (Road r : {Road::RegisterAndSolve, Road::GlobalRegister, Road::Guided, Road::RegisterAndSolveThenGlobal,
                   Road::GlobalThenRegisterAndSolve})
        if (std::find(asked.begin(), asked.end(), roadName(r)) != asked.end()) runRoad(r, jobs, size_t(first), points);
    return 0;
}
