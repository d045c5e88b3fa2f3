// The registration sweep's parts (bench_app_registration.cpp tells what it measures): the jobs
// it draws, the roads' drivers, the Guided user, the judging against the truth and its lines,
// and the table. What they share is here.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "app/app_scan_job.h"
#include "synth/scan_job_params.h"

namespace sweep {

// The last two: each road run a second time on the job the other road placed.
enum class Road { RegisterAndSolve, GlobalRegister, Guided, RegisterAndSolveThenGlobal, GlobalThenRegisterAndSolve };

const char* roadName(Road r);
// A road's job in the frame its first road opens it in.
int roadFrame(Road r);

// A pose against the truth: right within 0.02 deg and 10 mm, wrong beyond 0.1 deg or 50 mm.
inline bool poseRight(double deg, double mm) { return deg <= 0.02 && mm <= 10.0; }
inline bool poseWrong(double deg, double mm) { return deg > 0.1 || mm > 50.0; }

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

// NIRPO_SWEEP_PAIRS as a level, 0 when unset or not one of 1-3.
int pairsLevel();
double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// The jobs (sweep_jobs.cpp): the table, or NIRPO_SWEEP_JOBS, or NIRPO_SWEEP_DRAW, with
// NIRPO_SWEEP_SEEDS, FIRST and LAST applied; the points a station of a job that gives none;
// 0, or the exit code after a message.
int sweepJobs(std::vector<std::string>& jobs, size_t& firstNumber, long long& points);
// One job's nirpo-synth scanjob options onto p; false with the reason when one is not known.
bool parseJobOptions(const std::string& text, long long defaultPoints, tolm::ScanJobParams& p, std::string& why);

// One job on one road (sweep_roads.cpp), written into folder and deleted after.
JobRun runJob(Road road, const tolm::ScanJobParams& params, const std::string& folder);

// The Guided road with its user (sweep_guided.cpp); false when it did not end.
bool runGuidedUsers(App& a, const std::vector<testscene::JobStation>& st, const tolm::ScanJobParams& p,
                    double limit);

// Against the truth (sweep_truth.cpp): the stations as the road left them, and the lines of
// NIRPO_SWEEP_PAIRS and NIRPO_SWEEP_UPS.
void judgeStations(App& a, Road road, const std::vector<testscene::JobStation>& st, int frame, JobRun& run,
                   size_t& ref);
void printJobLines(App& a, const std::vector<testscene::JobStation>& st, int frame, const JobRun& run);
void printScanUps(App& a, const std::vector<testscene::JobStation>& st, int frame);
void printSearchPoses(App& a, const tolm::GlobalSearchJob& job, const std::vector<testscene::JobStation>& st,
                      const char* label = "SEARCH");
void printEvidenceLayout(App& a, const std::vector<testscene::JobStation>& st, int frame);

// Each refine engine of NIRPO_SWEEP_REFINE from where the road left the clouds (sweep_roads.cpp).
std::vector<RefineRun> refineRows(App& a, const std::vector<testscene::JobStation>& st, int frame,
                                  const std::vector<std::string>& paths, size_t ref,
                                  const std::vector<Station>& judged);

// The table (sweep_table.cpp): every job of jobs on road, a row each and the road's totals.
void runRoad(Road road, const std::vector<std::string>& jobs, size_t firstNumber, long long points);

}  // namespace sweep
