// foliage-sweep: measures Detect foliage on simulated scan jobs against the simulated classes,
// through the application's own path (job LAS -> octree -> load -> the Compute normals job at
// its default radius -> the detection job). One table row per job, then the total.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/detect/detect_job.h"
#include "analysis/detect/detect_types.h"
#include "analysis/features/normals_job.h"
#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/point_filters.h"
#include "synth/scan_job.h"

namespace {

using namespace tolm;

namespace fs = std::filesystem;

// Printed on standard error with exit status 2 when fewer than two arguments are given or one
// can't be read. The scan and point counts in brackets repeat the starting values of scans and
// points in main, so a new default has to be changed in both places.
const char* const kUsage =
    "usage: foliage-sweep FOLDER SEED... [-n SCANS] [-p POINTS] [-s]\n"
    "\n"
    "Writes one simulated scan job per seed (outside stations only) into FOLDER/job_SEED (kept\n"
    "for the next run), takes its first SCANS scans (2), each of POINTS points (200000), and\n"
    "prints the foliage found against classes 4 and 5 as a Markdown table.\n"
    "FOLIAGE_SET=\"name value ...\" changes detection parameters (nearCell, midCell,\n"
    "maxNormalConsistency, minNormalSpread, minScatter, maxLinearity, smoothShare, minNeighbours,\n"
    "trunkMaxWidth (0 leaves trunks out), levelNormalCos (1 keeps level normals), faceShare (0\n"
    "judges bare neighbourhoods by shape alone), faceMinGrazing.\n"
    "  -s  the scanner known (normals turned to it, ranges from it), as a station file gives it;\n"
    "      else normals turned up and ranges from the points' mean, as for a LAS alone\n";

// The job's scan workers, fixed: the same seed gives the same points only with the same count.
constexpr int kJobWorkers = 4;

// Range limits of the table's leaf columns (the detection's own bands).
constexpr double kBandNear = 12.0, kBandFar = 25.0;

// Raw counts for one job or for the whole run. Each class 4 or 5 point is counted once in
// vegetation and then either in trunk or in one leaves band, so vegetation equals trunk plus the
// three leaves, and foundVegetation splits the same way. found covers points of every class, so
// groundFound and buildingFound are parts of it that lie outside foundVegetation.
struct Tally {
    long long points = 0, vegetation = 0, found = 0, foundVegetation = 0;
    long long trunk = 0, trunkFound = 0;
    long long leaves[3] = {0, 0, 0}, leavesFound[3] = {0, 0, 0};  // by range band
    long long groundFound = 0, buildingFound = 0;                  // classes 2 and 6 taken
    void add(const Tally& o) {
        points += o.points, vegetation += o.vegetation, found += o.found, foundVegetation += o.foundVegetation;
        groundFound += o.groundFound, buildingFound += o.buildingFound;
        trunk += o.trunk, trunkFound += o.trunkFound;
        for (int b = 0; b < 3; ++b) leaves[b] += o.leaves[b], leavesFound[b] += o.leavesFound[b];
    }
};

// An empty denominator gives 0 instead of a division by zero, so a band without leaves prints
// 0.000, the same as a band in which nothing was found.
double share(long long a, long long b) { return b > 0 ? double(a) / double(b) : 0.0; }

// The stations in the files' frame, by file name, from the job's "scans.csv".
std::map<std::string, std::array<double, 3>> readStations(const std::string& folder) {
    // Stays empty when the file can't be opened; main then finds no station for the first scan and
    // stops with "not measured".
    std::map<std::string, std::array<double, 3>> out;
    std::ifstream csv(folder + "/scans.csv");
    std::string line;
    // The first line is read and dropped as the header.
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        // Field 12 is the highest index read below, so a row needs 13 fields; shorter rows, blank
        // lines among them, are passed over.
        if (f.size() < 13) continue;
        // Each coordinate is the sum of two columns four apart: x from 6 and 10, y from 7 and 11,
        // z from 8 and 12. With 100.5 in field 6 and 2.0 in field 10, x becomes 102.5. A file name
        // that occurs twice keeps its last row, and std::stod throws on text that is not a number.
        out[f[4]] = {std::stod(f[6]) + std::stod(f[10]), std::stod(f[7]) + std::stod(f[11]),
                     std::stod(f[8]) + std::stod(f[12])};
    }
    return out;
}

// Appends the job's scan files to files, either from an earlier run or by simulating the job now.
// The presence of scans.csv alone decides; seed and points are not compared with what the folder
// holds, so the caller must give each combination its own folder.
bool jobFiles(const std::string& folder, uint32_t seed, int points, std::vector<std::string>& files) {
    if (fs::exists(folder + "/scans.csv")) {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".las") files.push_back(e.path().string());
        // Directory order is unspecified, and main measures only the first few files, so without
        // the sort a repeated run could measure other scans.
        std::sort(files.begin(), files.end());
        return true;
    }
    ScanJobParams p;
    p.seed = seed;
    // With the room and doorway stations off, only the outside ones remain. The reference cloud
    // and the OBJ are switched off as well, since nothing here reads them.
    p.stationsRooms = p.stationsDoors = false;
    p.writeReference = p.writeObj = false;
    p.pointsPerScan = points;
    std::string summary, error;
    if (runSynthScanJob(folder, p, SynthHooks(), &summary, &error, &files, kJobWorkers)) return true;
    std::fprintf(stderr, "job %u: %s\n", seed, error.c_str());
    return false;
}

// The trunks share class 5 with the crowns; the simulation colours them brown, the leaves green.
bool isTrunk(const LoadedOctree& c, size_t i) { return c.classes[i] == 5 && c.points[i].r > c.points[i].g; }

// The detection's parameters, with those FOLIAGE_SET ("name value ...") names changed: a
// setting tried over many jobs without a rebuild.
FoliageParams sweepParams() {
    FoliageParams p;
    const char* e = std::getenv("FOLIAGE_SET");
    // An unset variable leaves the detection's own defaults untouched.
    if (!e) return p;
    std::istringstream in(e);
    std::string name;
    double v;
    // Reads pairs until one fails to parse. An unknown name followed by a number is reported and
    // skipped, but a value that is not a number ends the loop, and the pairs after it are not
    // applied.
    while (in >> name >> v) {
        // The smoothing cell follows the feature cell at 1.5 times its size, so "nearCell 0.1"
        // gives 0.1 and 0.15. midCell does the same for the second band.
        if (name == "nearCell") p.featureCell[0] = v, p.smoothCell[0] = 1.5 * v;
        else if (name == "midCell") p.featureCell[1] = v, p.smoothCell[1] = 1.5 * v;
        else if (name == "maxNormalConsistency") p.maxNormalConsistency = v;
        else if (name == "minNormalSpread") p.minNormalSpread = v;
        else if (name == "minScatter") p.minScatter = v;
        else if (name == "maxLinearity") p.maxLinearity = v;
        else if (name == "smoothShare") p.smoothShare = v;
        else if (name == "minNeighbours") p.minNeighbours = int32_t(v);
        else if (name == "sparseGrowth") p.sparseGrowth = v;
        else if (name == "trunkMaxWidth") p.trunkMaxWidth = v;
        else if (name == "levelNormalCos") p.levelNormalCos = v;
        else if (name == "faceShare") p.faceShare = v;
        else if (name == "faceMinGrazing") p.faceMinGrazing = v;
        else if (name == "faceClusterShare") p.faceClusterShare = v;
        else std::fprintf(stderr, "unknown parameter %s\n", name.c_str());
    }
    return p;
}

// The engine alone on a scan with normals, with the parameters FOLIAGE_SET names.
bool foundWithSweepParams(const LoadedOctree& c, const glm::dvec3& scanner, bool withStation,
                          std::vector<uint32_t>& found) {
    // The engine takes flat arrays: three floats per point and four bytes per normal, the fourth
    // being the valid flag. Both keep the cloud's point order, so the indices that come back
    // address the cloud directly.
    const size_t n = c.points.size();
    std::vector<float> xyz(n * 3);
    std::vector<int8_t> normals(n * 4);
    for (size_t i = 0; i < n; ++i) {
        xyz[3 * i] = c.points[i].x, xyz[3 * i + 1] = c.points[i].y, xyz[3 * i + 2] = c.points[i].z;
        const PackedNormal& q = c.normals[i];
        normals[4 * i] = q.x, normals[4 * i + 1] = q.y, normals[4 * i + 2] = q.z, normals[4 * i + 3] = int8_t(q.valid);
    }
    // Holds bare pointers into xyz and normals, so both vectors must stay alive and unresized
    // until detectFoliage returns.
    FoliageCloudInput in;
    in.points = xyz.data();
    in.count = n;
    in.normals = normals.data();
    // Without -s the station keeps the value FoliageCloudInput starts with; the scanner position
    // is not passed on.
    if (withStation)
        for (int a = 0; a < 3; ++a) in.station[a] = scanner[a];
    std::vector<FoliageCloudResult> res;
    if (!detectFoliage({in}, sweepParams(), nullptr, nullptr, &res, nullptr)) return false;
    // One cloud went in, so its result is the first.
    found = std::move(res[0].pointIndices);
    return true;
}

// Compute normals and Detect foliage on one loaded scan as their buttons run them: the normals
// job's thread body at the panel's default radius, then the detection job's; the point
// indices found. FOLIAGE_SET runs the engine alone with its parameters instead.
bool foundAsTheButtons(const std::shared_ptr<LoadedOctree>& c, const glm::dvec3& scanner, bool withStation,
                       std::vector<uint32_t>& found) {
    // The job is filled in by hand and its body called directly on this thread, so the normals are
    // complete when the call returns and can be read without waiting.
    NormalsJob nj;
    NormalsTarget t;
    t.cloud = c;
    t.loadSerial = c->loadSerial;
    // The radius follows the scan's density: a typical spacing of 0.02 gives 0.06.
    t.radius = 3.0 * typicalPointSpacing(*c);
    t.hasScanner = withStation;
    // Set in either mode; hasScanner says whether it is meant to be used.
    t.scanner = scanner;
    nj.targets.push_back(std::move(t));
    nj.running.store(true);
    runNormalsJob(nj);
    // There must be one normal per point, because foundWithSweepParams indexes the normals by
    // point. Any other size ends the measurement of this scan.
    if (nj.targets[0].normals.size() != c->points.size()) return false;
    // The normals must be in the cloud before either detection path below, since both read them
    // from there.
    c->normals = std::move(nj.targets[0].normals);
    // The variable's presence makes the choice, whatever it contains, and the normals are computed
    // the same way in both cases.
    if (std::getenv("FOLIAGE_SET")) return foundWithSweepParams(*c, scanner, withStation, found);
    MovJob job;
    job.kind = kDetectFoliage;
    MovSource src;
    src.cloud = c;
    src.normals = c->hasNormals();
    if (withStation)
        for (int a = 0; a < 3; ++a) src.station[a] = scanner[a];
    runDetection(job, {src});
    // One source went in, so exactly one result is expected before its indices are taken.
    if (!job.ok || job.results.size() != 1) return false;
    found = std::move(job.results[0].pointIndices);
    return true;
}

// Measures one scan and adds its counts to t. The steps that can return false all come before the
// first count, so a failed scan leaves t unchanged.
bool measureScan(const std::string& file, const std::array<double, 3>& station, bool withStation, Tally& t) {
    const std::string dir = octreeDirFor(file);
    std::string error;
    // An octree whose metadata.json exists is reused, which spares the build on later runs;
    // buildOctree is called only when that file is absent.
    if (!fs::exists(dir + "/metadata.json") && !buildOctree(file, dir, OctreeBuildOptions(), nullptr, &error, {})) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
        return false;
    }
    auto cloud = std::make_shared<LoadedOctree>();
    if (!loadOctree(dir, 99, 1ull << 32, cloud.get(), &error)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
        return false;
    }
    const LoadedOctree& c = *cloud;
    // The station is in the files' frame and the loaded points are relative to the cloud's origin,
    // so the origin is taken off: a station x of 1005 with an origin x of 1000 becomes 5. The
    // ranges below would be wrong by the origin without this.
    const glm::dvec3 scanner(station[0] - c.origin.x, station[1] - c.origin.y, station[2] - c.origin.z);
    std::vector<uint32_t> found;
    if (!foundAsTheButtons(cloud, scanner, withStation, found)) return false;
    const size_t n = c.points.size();
    // One flag per point makes the lookup in the loop direct and counts an index once even if the
    // detection lists it twice.
    std::vector<uint8_t> hit(n, 0);
    for (uint32_t i : found) hit[i] = 1;
    t.points += static_cast<long long>(n);
    for (size_t i = 0; i < n; ++i) {
        t.found += hit[i];
        if (hit[i] && c.classes[i] == 2) ++t.groundFound;
        if (hit[i] && c.classes[i] == 6) ++t.buildingFound;
        // Points of other classes stop here, after their share in found, groundFound and
        // buildingFound has been counted.
        if (c.classes[i] != 4 && c.classes[i] != 5) continue;
        ++t.vegetation;
        t.foundVegetation += hit[i];
        // Trunk points leave the loop here, so the leaf columns are not mixed with them.
        if (isTrunk(c, i)) {
            ++t.trunk;
            t.trunkFound += hit[i];
            continue;
        }
        const double r = std::hypot(c.points[i].x - scanner.x, c.points[i].y - scanner.y, c.points[i].z - scanner.z);
        // The limits belong to the farther band: 11.9 falls in band 0, 12.0 in band 1 and 25.0 in
        // band 2.
        const int b = r < kBandNear ? 0 : r < kBandFar ? 1 : 2;
        ++t.leaves[b];
        t.leavesFound[b] += hit[i];
    }
    return true;
}

// The eleven cells must keep the order of the header printed in main. Recall is foundVegetation
// over vegetation and precision is foundVegetation over found: with 1000 vegetation points, 900
// found and 800 of those vegetation, the row shows 0.800 and 0.889.
void printRow(const std::string& name, const Tally& t) {
    std::printf("| %s | %lld | %lld | %lld | %lld | %.3f | %.3f | %.3f / %.3f / %.3f | %lld of %lld | %lld | %lld |\n",
                name.c_str(), t.points, t.vegetation, t.found, t.foundVegetation, share(t.foundVegetation, t.vegetation),
                share(t.foundVegetation, t.found), share(t.leavesFound[0], t.leaves[0]),
                share(t.leavesFound[1], t.leaves[1]), share(t.leavesFound[2], t.leaves[2]), t.trunkFound, t.trunk,
                t.groundFound, t.buildingFound);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string out = argv[1];
    std::vector<uint32_t> seeds;
    int points = 200000, scans = 2;
    bool withStation = false;
    for (int k = 2; k < argc; ++k) {
        const std::string a = argv[k];
        // An -n or -p in last place has no value to take, fails this test and ends in the usage
        // text.
        if ((a == "-n" || a == "-p") && k + 1 < argc)
            (a == "-n" ? scans : points) = std::atoi(argv[++k]);
        else if (a == "-s")
            withStation = true;
        else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos)
            seeds.push_back(uint32_t(std::strtoul(a.c_str(), nullptr, 10)));
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::printf("| job (seed) | points | vegetation (4, 5) | found | found vegetation | recall | precision | "
                "leaf recall < %.0f / < %.0f / beyond m | trunk points found | ground taken | building taken |\n",
                kBandNear, kBandFar);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    Tally all;
    for (uint32_t seed : seeds) {
        // The point count is part of the name because jobFiles reuses whatever job it finds there;
        // another -p therefore gets its own folder.
        const std::string folder = out + "/job_" + std::to_string(seed) + "_" + std::to_string(points);
        std::vector<std::string> files;
        if (!jobFiles(folder, seed, points, files)) return 1;
        const auto stations = readStations(folder);
        Tally job;
        // A job with fewer files than SCANS is measured with those it has.
        for (size_t k = 0; k < files.size() && k < size_t(scans); ++k) {
            // The stations are keyed by bare file name, so the folder is cut from the path first.
            const auto st = stations.find(fs::path(files[k]).filename().string());
            if (st == stations.end() || !measureScan(files[k], st->second, withStation, job)) {
                std::fprintf(stderr, "%s: not measured\n", files[k].c_str());
                return 1;
            }
        }
        printRow(std::to_string(seed), job);
        // Counts are added, not shares, so the total weighs each job by its points: 1 of 2 and 90
        // of 100 give 91 of 102, or 0.892, not the 0.700 mean of the two rows.
        all.add(job);
    }
    printRow("**total**", all);
    return 0;
}
