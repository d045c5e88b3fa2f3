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
//                    world (mm) and the heading and tilt of its turn; and a LEFTOUT line per
//                    station left out, with its error as the road left it. 3: as 2, and for Global register, before its finish, every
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
//                    a GSOLVE line with the joint solve's summary, a GHELD line with the joins its
//                    end found holding scans alone (where it found any), and a GLEVEL line per scan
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
//
// Its parts live in app_registration/: the jobs (sweep_jobs.cpp), the roads' drivers
// (sweep_roads.cpp), the Guided user (sweep_guided.cpp), the judging against the truth and its
// lines (sweep_truth.cpp), the table (sweep_table.cpp).
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app_registration/sweep.h"

int main() {
    std::vector<std::string> jobs;
    size_t first = 1;
    long long points = 0;
    if (const int rc = sweep::sweepJobs(jobs, first, points)) return rc;
    std::string roads =
        "register-and-solve,global-register,guided,register-and-solve-then-global-register,"
        "global-register-then-register-and-solve";
    if (const char* e = std::getenv("NIRPO_SWEEP_ROADS"); e && *e) roads = e;
    std::vector<std::string> asked;
    std::stringstream list(roads);
    for (std::string name; std::getline(list, name, ',');) asked.push_back(name);
    using sweep::Road;
    for (Road r : {Road::RegisterAndSolve, Road::GlobalRegister, Road::Guided, Road::RegisterAndSolveThenGlobal,
                   Road::GlobalThenRegisterAndSolve})
        if (std::find(asked.begin(), asked.end(), sweep::roadName(r)) != asked.end())
            sweep::runRoad(r, jobs, first, points);
    return 0;
}
