/*
 * Runs a whole simulated scan job: it checks the settings, builds one triangle model with its ray
 * tree, places the stations, then scans, converts and writes one station after another. A
 * StationTruth goes along with each scan and gathers its errors, rotations, positions and counts,
 * so its fields must be filled in the order the loop keeps. One random engine runs through model
 * and placement and is seeded anew for the errors, so a changed order of draws changes the job
 * that a seed gives. The truth texts grow in memory and reach the disk after the last scan.
 */
#include "synth/scan_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <system_error>

#include "cloudstore/station_file.h"
#include "formats/converter.h"
#include "formats/sidecars.h"
#include "platform/atomic_file.h"
#include "synth/scan_job_files.h"
#include "synth/synth_random.h"
#include "synth/synth_text.h"

namespace tolm {

namespace {

constexpr double kJobDegToRad = std::numbers::pi / 180.0;

// A walked job's scan times (E57 date-time seconds): the first starts 2025-06-02 08:00:00 UTC,
// each takes four minutes, and moving the tripod to the next takes two.
constexpr double kFirstScanStart = 1432886400.0;
constexpr double kScanSeconds = 240.0;
// Counted from start to start: 240 s of scanning plus 120 s of moving. Station 2 starts 720 s
// after station 0 and ends at 960 s.
constexpr double kStationSeconds = 360.0;

// Gives back false so that a caller can fail in one statement, "return failJob(...)"; a null error
// drops the text.
bool failJob(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

void reportJob(const SynthHooks& hooks, float f, const std::string& text) {
    hooks.report(f, text);
}

// The grid of the real scan, sized so that about pointsPerScan beams return.
void realScanGrid(double span, int32_t pointsPerScan, const ScanCounters& probe, int32_t& rows,
                  int32_t& columns) {
    // The probe's share of beams that came back. The inner max keeps a probe without rays from
    // dividing by zero, and the floor of 0.02 does the same for the division below when nothing
    // was hit.
    double hitFraction = std::max(
        static_cast<double>(probe.hits) / static_cast<double>(std::max<uint64_t>(probe.rays, 1)), 0.02);
    // Asks for 6 % more returns than wanted, so that thinScan usually has a surplus to trim. The
    // cap of six beams per wanted point takes over once the hit share falls below about 0.177
    // (1.06 / 6), and such a scan may end up with fewer points than wanted.
    double raysWanted = std::min(pointsPerScan / hitFraction * 1.06, pointsPerScan * 6.0);
    // Rows to columns are as span to 360, which makes a step as many degrees up as around. For
    // 100000 points, a hit share of 0.5 and a span of 150 degrees: 212000 beams, 297 rows, 714
    // columns, about 0.505 degrees each way.
    rows = static_cast<int32_t>(std::max(std::lround(std::sqrt(span * raysWanted / 360.0)), 8L));
    columns = static_cast<int32_t>(std::max(std::lround(raysWanted / rows), 16L));
}

// Keeps exactly wanted points at evenly stepped positions, in their order.
void thinScan(std::vector<ScanPoint>& pts, int32_t wanted) {
    // A surplus of up to 5 % is left in place, as is a scan that came out short. With 1000 wanted,
    // 1050 points stay whole and 1051 are cut to 1000.
    if (!(static_cast<double>(pts.size()) > wanted * 1.05)) return;
    // The step is fractional, so the dropped points are spread over the whole scan and not cut off
    // its end: 1500 points for 1000 wanted give a step of 1.5 and keep positions 0, 1, 3, 4, 6 and
    // so on.
    const double step = static_cast<double>(pts.size()) / wanted;
    std::vector<ScanPoint> kept;
    kept.reserve(static_cast<size_t>(wanted));
    for (size_t k = 0; kept.size() < static_cast<size_t>(wanted); ++k) {
        size_t at = static_cast<size_t>(static_cast<double>(k) * step);
        // The last position lies below the size by arithmetic; this catches a product that rounds
        // up to it.
        if (at >= pts.size()) break;
        kept.push_back(pts[at]);
    }
    pts.swap(kept);
}

// A site-frame point in the frame the scan files are written in.
glm::dvec3 outputFramePoint(const glm::dvec3& q, const StationTruth& t, const ScanJobParams& p) {
    const glm::dvec3 origin(p.originX, p.originY, p.originZ);
    // The transpose undoes the true rotation. The poses in t must be complete before this call,
    // since the frames below read RTrue, tTrue, RPert and tPert.
    const Mat3 RtT = transposed(t.RTrue);
    // Scanner-local: the true pose undone, without the job's origin. The station itself lands on
    // (0, 0, 0).
    if (p.outputFrame == 1) return RtT * (q - t.tTrue);
    if (p.outputFrame == 2) return origin + q;
    // The perturbed world, also taken for any frame number other than 1 and 2. The point goes back
    // to scanner-local by the true pose and out again by the perturbed one, so the scan keeps its
    // shape and moves as one rigid body. The station itself lands on origin + tPert.
    return origin + t.tPert + (t.RPert * RtT) * (q - t.tTrue);
}

// Works in place, so it must run once per scan: a second pass would apply the pose to coordinates
// that have already been moved. The order of the points and their other values stay as they are.
void toOutputFrame(std::vector<ScanPoint>& pts, const StationTruth& t, const ScanJobParams& p) {
    for (ScanPoint& sp : pts) {
        const glm::dvec3 q = outputFramePoint(glm::dvec3(sp.x, sp.y, sp.z), t, p);
        sp.x = q.x;
        sp.y = q.y;
        sp.z = q.z;
    }
}

// The station's true and perturbed rotations: the tilt the scanner's own (in its local frame,
// the perturbed pose level) or an error of the perturbed pose.
void stationRotations(const ScanStation& st, const ScanJobParams& p, StationTruth& t) {
    const Mat3 tilt = rotY(t.tiltY) * rotX(t.tiltX);
    // Tilt goes into exactly one of the two poses. With scannerTilt the true pose leans and the
    // perturbed one is level, with the yaw error added: yaw 30 and error 0.1 degrees give 30.1.
    // Otherwise the true pose is level and the perturbed one takes both the yaw error and the
    // tilt.
    t.RTrue = p.scannerTilt ? rotZ(st.yaw) * tilt : rotZ(st.yaw);
    t.RPert = p.scannerTilt ? rotZ(st.yaw + t.dyaw) : t.RTrue * rotZ(t.dyaw) * tilt;
}

// The scan's sidecars: its scanner position (the beams' origin, carried as its points are)
// and its scan time. Each is written or removed, so that a folder written before keeps none
// of another job.
bool writeScanSidecars(const std::string& path, const StationTruth& t, const ScanJobParams& p,
                       std::string* error) {
    if (p.stationFiles) {
        // Sent through the same conversion as the points, so the position fits the file beside it:
        // (0, 0, 0) in the scanner-local frame, the perturbed position in frame 0.
        if (!writeStationSidecar(path, {outputFramePoint(t.tTrue, t, p)}, error)) return false;
    } else {
        std::error_code ec;
        // The error code is not looked at: a sidecar that was not there is the usual case.
        std::filesystem::remove(withSuffix(path, kStationFileSuffix), ec);
    }
    // Reads t.scanStart, which the caller must have set before when the job has a walking order.
    const std::string times =
        p.walkOrder ? timeSidecarLine(t.scanStart, t.scanStart + kScanSeconds, false, true) : std::string();
    return writeTimeSidecar(path, times, error);
}

// One station's scan in the site frame: a probe to size the grid, the real scan, thinned to
// the wanted count. With movers the station sees the model with them where they stand now.
void simulateStation(const ScanModel& model, const TriBvh& tree, const ScanJobParams& p, const ScanStation& st,
                     size_t placed, double span, int workers, StationTruth& t, std::vector<ScanPoint>& pts) {
    // Built from the place in the placement order, so a walking order leaves each station's noise
    // as it was. Probe and real scan share this seed.
    const uint64_t scanSeed = static_cast<uint64_t>(p.seed) + placed;
    TriBvh withMovers;
    std::vector<ScanTriangle> moverTris;
    t.withMovers = p.movers > 0;
    if (t.withMovers) {
        t.movers = placeScanMovers(model, p, st, placed);
        // The movers are meshed into a copy. The shared model stays free of them, so they don't
        // pile up from station to station or get into the reference cloud and the OBJ. The price
        // is a full copy and a new tree for each station.
        moverTris = model.triangles;
        meshScanMovers(moverTris, t.movers);
        buildTriBvh(withMovers, moverTris);
    }
    const TriBvh& seen = t.withMovers ? withMovers : tree;
    ScanCounters probe;
    // The probe sends about 20000 beams, shaped by the same rule as the real grid: a span of 150
    // degrees gives 91 rows and 220 columns.
    int32_t rows = static_cast<int32_t>(std::max(std::lround(std::sqrt(span * 20000.0 / 360.0)), 8L));
    int32_t columns = static_cast<int32_t>(std::max(std::lround(20000.0 / rows), 16L));
    // The probe runs at a range scale of 1.0; the station's own rangeScale applies to the real
    // scan below.
    scanStation(seen, p, st, columns, rows, 1.0, scanSeed, pts, probe, workers);
    realScanGrid(span, p.pointsPerScan, probe, rows, columns);
    ScanCounters counters;
    scanStation(seen, p, st, columns, rows, t.rangeScale, scanSeed, pts, counters, workers);
    thinScan(pts, p.pointsPerScan);
}

// Settings from outside (the dialog clamps them; a command line or a project may not).
bool scanSettingsUsable(const ScanJobParams& p, std::string* error) {
    // The list is kept by hand: a new floating-point setting has to be added here to be checked. A
    // NaN elevation, for one, would pass through the std::max that sets the span and reach lround,
    // which has no defined result for it.
    const double values[] = {
        p.houseW,        p.houseD,         p.wallH,          p.wallThick,       p.doorW,
        p.doorH,         p.windowW,        p.windowH,        p.windowSill,      p.extraDoorChance,
        p.roofPitchDeg,  p.roofOverhang,   p.glassReturn,    p.siteW,           p.siteD,
        p.treeHeightMin, p.treeHeightMax,  p.hillHeight,     p.hillRadius,      p.hillPosX,
        p.hillPosY,      p.terrainRough,   p.roadWidth,      p.roadPos,         p.originX,
        p.originY,       p.originZ,        p.scanSpacing,    p.tripodHeight,    p.elevMinDeg,
        p.elevMaxDeg,    p.maxRange,       p.rangeNoise,     p.rangeNoisePerM,  p.angleNoiseDeg,
        p.outlierFrac,   p.dropoutFrac,    p.intensityNoise, p.colourNoise,     p.poseErrPos,
        p.poseErrYawDeg, p.poseErrTiltDeg, p.rangeScaleErr,  p.referenceSpacing};
    for (double v : values)
        if (!std::isfinite(v)) return failJob(error, "a scan job setting is not a finite number");
    // Refused, not clamped: 10000 trees pass and 10001 stop the job.
    if (p.trees > kMaxScanPlants || p.bushes > kMaxScanPlants || p.furnitureMin > kMaxFurniturePerRoom ||
        p.furnitureMax > kMaxFurniturePerRoom)
        return failJob(error, "too many trees, bushes or furniture pieces -- ask for fewer");
    return true;
}

}  // namespace

// On failure, scans written so far stay in the folder, while summary and scanFiles are left
// untouched; both are filled at the very end.
bool runSynthScanJob(const std::string& folder, const ScanJobParams& paramsIn, const SynthHooks& hooks,
                     std::string* summary, std::string* error, std::vector<std::string>* scanFiles,
                     int workers) {
    ScanJobParams p = paramsIn;
    // Works on a copy, so the caller's settings stay as given. These five are pulled into range
    // without a message, and job.json and the summary then show the values really used. The lower
    // bound on pointsPerScan also keeps thinScan from dividing by zero.
    p.roomsX = std::clamp(p.roomsX, 1, 8);
    p.roomsY = std::clamp(p.roomsY, 1, 8);
    p.pointsPerScan = std::clamp(p.pointsPerScan, 1000, 20000000);
    p.movers = std::clamp(p.movers, 0, kMaxScanMovers);
    const auto start = std::chrono::steady_clock::now();
    if (!scanSettingsUsable(p, error)) return false;
    if (!(p.houseW >= 3 && p.houseD >= 3 && p.houseW + 8 <= p.siteW && p.houseD + 8 <= p.siteD))
        return failJob(error, "the site must be at least 8 m larger than the house in both directions");
    // Two cells per metre each way, multiplied as doubles so that a huge site cannot overflow an
    // integer. A site of 2000 by 2000 m gives 4000 * 4000 = 16000000 cells and just passes.
    if (std::ceil(2 * p.siteW) * std::ceil(2 * p.siteD) > static_cast<double>(kMaxSiteCells))
        return failJob(error,
                       "the site is too large for the model (more than 16 million ground cells) -- make it "
                       "smaller");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    if (ec) return failJob(error, "cannot create " + folder);

    reportJob(hooks, 0.0f, "Building the model...");
    // The model draws from this engine first and the station placement goes on from where it
    // stopped, so one more draw in the model also moves the stations.
    std::mt19937_64 eng(p.seed);
    ScanModel model;
    buildScanModel(model, p, eng);
    TriBvh tree;
    buildTriBvh(tree, model.triangles);
    std::vector<ScanStation> stations;
    placeScanStations(model, p, eng, stations);
    if (stations.empty()) return failJob(error, "no stations (every kind is switched off)");
    const size_t N = stations.size();
    // Maps a place in the job to a place in stations. Without walkOrder both are the same.
    std::vector<size_t> order(N);
    for (size_t k = 0; k < N; ++k) order[k] = k;
    if (p.walkOrder) order = walkingOrder(stations);
    reportJob(hooks, 0.04f,
              "Model: " + std::to_string(model.triangles.size()) + " triangles, " + std::to_string(N) +
                  " stations");

    // Each station's errors, drawn in placement order: one normal draw for the whole job (its
    // spare value carries across stations).
    KeptNormal normal;
    std::vector<StationTruth> errors(N);
    for (size_t k = 0; k < N; ++k) {
        StationTruth& t = errors[k];
        // Seeds in 64 bits, so that large seeds don't wrap at 32. Seed 1 and station 2 give 7919 +
        // 3 + 209458 = 217380.
        eng.seed(static_cast<uint64_t>(p.seed) * 7919u + 3u + static_cast<uint64_t>(k) * 104729u);
        // Seven draws per station in a fixed order. An error setting of 0 still uses up its draw,
        // so switching one error off leaves the others as they were. The setting is a fraction:
        // 0.001 with a draw of 1.5 gives a scale of 1.0015.
        t.rangeScale = 1 + normal.next(eng) * p.rangeScaleErr;
        t.dyaw = normal.next(eng) * p.poseErrYawDeg * kJobDegToRad;
        t.tiltX = normal.next(eng) * p.poseErrTiltDeg * kJobDegToRad;
        t.tiltY = normal.next(eng) * p.poseErrTiltDeg * kJobDegToRad;
        t.dz = normal.next(eng) * p.poseErrPos;
        t.dy = normal.next(eng) * p.poseErrPos;
        t.dx = normal.next(eng) * p.poseErrPos;
    }
    const glm::dvec3 origin(p.originX, p.originY, p.originZ);
    std::string json = jobJsonHead(p, model);
    std::string csv = kScansCsvHeader;
    // At least one degree, also when the limits are equal or swapped; a span of 0 or less would
    // break the square roots that size the grids.
    const double span = std::max(p.elevMaxDeg - p.elevMinDeg, 1.0);
    std::vector<std::string> written;
    size_t totalPoints = 0;
    int roomStations = 0, doorStations = 0, outsideStations = 0;
    std::vector<ScanPoint> pts;
    // i is the station's place in the job (its file name and index); placed is where the
    // stations were placed, which seeds its scan, so that the order changes no scan.
    for (size_t i = 0; i < N; ++i) {
        const size_t placed = order[i];
        const ScanStation& st = stations[placed];
        // Asked between stations, so a scan under way is finished and written first.
        if (hooks.cancelled()) return failJob(error, "cancelled");
        // Scanning takes the bar from 0.05 towards 0.85: the third of four stations starts at
        // 0.45.
        reportJob(hooks, static_cast<float>(0.05 + 0.8 * static_cast<double>(i) / static_cast<double>(N)),
                  "Scanning " + std::to_string(i + 1) + " / " + std::to_string(N) + ": " + st.name);
        // errors is indexed by placement, t.index by place in the job; mixing them up would pair a
        // scan with another station's truth.
        StationTruth t = errors[placed];
        t.index = static_cast<int>(i);
        t.station = &st;

        simulateStation(model, tree, p, st, placed, span, workers, t, pts);

        // Rotations and both positions must be in place before toOutputFrame and the sidecars,
        // which read them through outputFramePoint.
        stationRotations(st, p, t);
        t.tTrue = {st.x, st.y, st.z};
        t.tPert = t.tTrue + glm::dvec3(t.dx, t.dy, t.dz);
        toOutputFrame(pts, t, p);

        t.file = scanFileName(static_cast<int>(i), st.name, p.compressed);
        const std::string path = folder + "/" + t.file;
        if (!writeScanJobLas(path, pts, error, p.compressed)) return false;
        if (p.walkOrder) t.scanStart = kFirstScanStart + kStationSeconds * static_cast<double>(i);
        if (!writeScanSidecars(path, t, p, error)) return false;
        written.push_back(path);
        // Counted after thinning, so the truth files give the number of points in the scan file.
        t.points = pts.size();
        totalPoints += pts.size();
        if (st.kind == "room")
            ++roomStations;
        else if (st.kind == "outside")
            ++outsideStations;
        else
            ++doorStations;
        json += jobJsonStation(t, origin);
        // JSON allows no comma after the last element, so the last station gets a bare line break.
        json += i + 1 < N ? ",\n" : "\n";
        csv += scansCsvLine(t, origin);
    }
    pts = {};
    json += jobJsonTail();
    // Written once all scans are on disk: a job that stops earlier writes no truth files.
    if (!writeFileAtomic(folder + "/job.json", json, error)) return false;
    if (!writeFileAtomic(folder + "/scans.csv", csv, error)) return false;

    // From here on a cancel no longer fails the job; it passes over the extra files.
    if (p.writeReference && !hooks.cancelled()) {
        reportJob(hooks, 0.87f, "Writing world_reference.las...");
        std::vector<ScanPoint> ref;
        if (!sampleWorldReference(model, p, eng, ref, error)) return false;
        if (!writeScanJobLas(folder + "/world_reference.las", ref, error)) return false;
    }
    if (p.writeObj && !hooks.cancelled()) {
        reportJob(hooks, 0.95f, "Writing world.obj...");
        if (!writeWorldObj(folder + "/world.obj", model, origin, error)) return false;
    }
    reportJob(hooks, 1.0f, "Done");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (scanFiles) *scanFiles = written;
    // The inner strFormat returns a temporary string. It lives until the end of the whole
    // statement, so its c_str() still holds while the outer call reads it.
    if (summary)
        *summary = strFormat(
            "Scan job written: %zu stations (%d rooms, %d doorways, %d outside), %zu points in total (about "
            "%d per "
            "station). Model: %zu rooms, %zu doors, %d windows, %d furniture pieces, %zu trees, %zu bushes, "
            "%zu "
            "triangles. Output frame: %s.%s%s Truth in job.json / scans.csv%s%s. %.1f s.",
            N, roomStations, doorStations, outsideStations, totalPoints, p.pointsPerScan, model.rooms.size(),
            model.doors.size(), model.windowCount, model.furnitureCount, model.treeBases.size(),
            model.bushBases.size(), model.triangles.size(), outputFrameName(p.outputFrame),
            p.walkOrder ? " Stations in walking order, each with a scan time." : "",
            p.movers > 0 ? strFormat(" %d movers walk about, elsewhere in each scan.", p.movers).c_str() : "",
            p.writeReference ? ", world_reference.las" : "", p.writeObj ? ", world.obj" : "", seconds);
    return true;
}

}  // namespace tolm
