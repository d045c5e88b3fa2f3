// Refine bundle V3: the scans of one bundle read as range images around their stations and
// moved all at once, coarse to fine, so that the surfaces they share agree point by point;
// optionally held by a reference cloud that never moves. Pure logic on plain float copies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/adjust/refine_control.h"

#include "registration/engines/voxel_hash.h"

namespace tolm::sr {

struct ScanIn {
    uint64_t id = 0;
    bool fixed = false;
    std::vector<float> xyz;  // working frame, three floats a point
    bool hasStation = false;
    glm::dvec3 station{0.0};
    std::vector<int32_t> neighbours;  // indices into the scan list
    std::vector<uint32_t> cells;      // slow x gridWidth + fast, one per point; empty without a grid
    uint32_t gridWidth = 0;
    uint32_t gridHeight = 0;
    // Fills xyz and the grid on the job's thread before the refine (a read of the cloud's folder
    // takes long enough for the window to wait on it); empty when they are filled already.
    std::function<void(ScanIn&)> gather;
};

struct RefIn {
    std::vector<float> xyz;
    // Fills xyz on the job's thread before the refine reads it (a reduced view's folder); null when filled.
    std::function<void(RefIn&)> gather;
};

struct Options {
    double nearDrop = 1.5;
    bool useScanGrid = true;
    double angularStepDeg = 0.0;  // 0: estimated from the points
    bool levelled = false;
    int32_t correspondenceMode = 0;  // 0 projection into the partner's image, 1 voxel-hash nearest
    bool bisectorNormal = true;
    int32_t spreadSamples = 1;
    int32_t samplesPerScan = 4000;
    bool noiseWeights = true;
    double sigma0 = 0.003;
    double sigmaPerMetre = 0.0003;
    int32_t levels = 3;
    double coarsestGate = 0.3;
    double minGate = 0.02;
    int32_t roundsPerLevel = 8;
    double maxNormalAngleDeg = 30.0;
    double maxSurfaceVariation = 0.05;
    double minIncidenceCos = 0.2;
    double capTranslation = 0.05;
    double capRotationDeg = 0.2;
    double priorWeight = 0.001;
    int32_t minCorrespondences = 100;
    // Each scan's range scale about its station is read with its pose: scans whose ranges
    // differ by a few hundred parts per million meet only so, and a rigid fit alone moves them
    // off their true places to share the difference. Their mean is held at 1 unless a
    // reference holds the scale.
    bool fitRangeScale = true;
    double referenceWeight = 4.0;
    double minReferenceVoxel = 0.02;
    uint64_t maxReferencePoints = 40000000;
    // Scans that share surface where they stand at the start are connected as well as by their
    // neighbours: a chain of kept pairs holds a block's heading only as well as its weakest
    // link, the loops of every overlap hold it together (shared_surface.h).
    bool joinEveryOverlap = false;
    bool verbose = false;
};

using Control = RefineControl;

struct ScanResult {
    uint64_t id = 0;
    uint64_t points = 0;
    uint64_t kept = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    double stepDeg = 0.0;
    bool fromScanGrid = false;
    uint64_t cleanNormals = 0;
    uint64_t correspondences = 0;
    double rmsBefore = 0.0;
    double rmsAfter = 0.0;
    double moved = 0.0;
    double turned = 0.0;
    std::string status;
    glm::dmat4 correction{1.0};
    double rangeScale = 1.0;  // read about the station; the correction stays rigid
    double reach = 0.0;  // RMS distance of its kept points from its centroid: how far a turn carries them
    // The RMS misfit its rigid move shows on its correspondences (the move along their normals,
    // m): its move alone, its partners staying; and with their moves.
    double moveMisfit = 0.0;
    double moveMisfitWithPartners = 0.0;
    uint64_t referenceCorrespondences = 0;
    double referenceRmsBefore = 0.0;
    double referenceRmsAfter = 0.0;
};

struct PairCount {
    int32_t a = 0, b = 0;
    uint64_t before = 0, after = 0;
};

struct Result {
    std::vector<ScanResult> scans;
    std::vector<PairCount> pairs;
    double rmsBefore = 0.0, rmsAfter = 0.0;
    uint64_t correspondencesBefore = 0, correspondencesAfter = 0;
    uint64_t referencePoints = 0;
    double referenceRmsBefore = 0.0, referenceRmsAfter = 0.0;
    int32_t rounds = 0;
    double seconds = 0.0;
    int32_t overlapsJoined = 0;  // connections joinEveryOverlap added to the neighbours given
    std::string error;
};

// One level of a scan's pyramid: point indices per cell, -1 empty; columns wrap.
struct LevelImage {
    double step = 0.0;  // radians a cell
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> cells;
};

struct ScanWork {
    glm::dvec3 station{0.0};
    std::vector<glm::vec3> points;  // kept points, the scan's frame at the call's start
    std::vector<float> ranges;
    std::vector<glm::vec3> normals;
    std::vector<float> weights;  // incidence cosine of a clean normal, else 0
    double step = 0.0;
    std::vector<LevelImage> images;  // finest first
    bool usable = false;
    bool fromGrid = false;
    std::vector<int32_t> lookup;  // direction bin -> level-0 cell (grid scans)
    int32_t azimuthBins = 0;
    int32_t elevationBins = 0;
    double lookupStep = 0.0;  // the bins' step: the work step, coarser when the table would outgrow the scan
};

struct Problem {
    std::vector<ScanWork*> works;
    std::vector<uint8_t> fixed;
    std::vector<uint8_t> hasStation;
    std::vector<std::vector<int32_t>> neighbours;
    std::vector<glm::dvec3> centroids;
    std::vector<glm::dmat4> corrections;
    std::vector<double> scales;  // each scan's range scale about its station, 1 at the start

    // A kept point of scan i with its range scale, in the scan's frame at the call's start.
    glm::dvec3 scaled(size_t i, const glm::vec3& p) const {
        if (i >= scales.size() || scales[i] == 1.0) return glm::dvec3(p);
        const glm::dvec3 c = works[i]->station;
        return c + scales[i] * (glm::dvec3(p) - c);
    }
};

struct Correspondence {
    int32_t a = 0;
    int32_t b = 0;  // -1: the reference
    glm::dvec3 pa{0.0}, pb{0.0}, n{0.0, 0.0, 1.0};
    double w = 1.0;
};

struct RefLevel {
    std::vector<float> points;
    std::vector<float> normals;
    VoxelHash hash;
};

// Everything the correspondence search reads in one round.
struct MatchState {
    const Problem* problem = nullptr;
    const Options* options = nullptr;
    std::vector<std::vector<int32_t>> samples;    // per scan, kept-point indices
    std::vector<std::vector<int32_t>> adjacency;  // per scan, partner scans
    std::vector<RefLevel> refLevels;              // empty: no reference
    double cosLimit = 0.866;
    // correspondence mode 1: per scan the hashed positions of the level and their point indices
    std::vector<std::vector<float>> hashPoints;
    std::vector<std::vector<int32_t>> hashIndex;
    std::vector<VoxelHash> hashes;
};

// Range images --------------------------------------------------------------------------

// Largest number of cells an image or direction table of a scan of `kept` points may hold.
uint64_t imageCellBound(uint64_t kept);

// The cell (row x width + column) of direction d at a step, width and height.
int32_t directionCell(const glm::dvec3& d, double step, int32_t width, int32_t height);

void prepareScan(const std::vector<float>& xyz, const glm::dvec3& station, const Options& options, int levels,
                 ScanWork& work, ScanResult& result, glm::dvec3& centroid, const std::vector<uint32_t>& cells,
                 uint32_t gridWidth, uint32_t gridHeight);
void buildGridImages(ScanWork& work, const std::vector<uint32_t>& keptCells, uint32_t gridWidth, uint32_t gridHeight,
                     int levels);
double estimateAngularStep(const ScanWork& work);
void buildAngularImage(const ScanWork& work, double step, LevelImage& image);
void computeImageNormals(const LevelImage& image, ScanWork& work, const Options& options, int32_t firstRow,
                         int32_t endRow);

// Correspondences -----------------------------------------------------------------------

std::vector<int32_t> pickSamples(const ScanWork& work, int32_t scan, int32_t level, const Options& options);
void scanCorrespondences(const MatchState& state, int32_t scan, int32_t level, double gate,
                         std::vector<Correspondence>& out);
void findCorrespondences(MatchState& state, int32_t level, double gate, std::vector<Correspondence>& out);
// False with "cancelled" when the flag is set between levels.
bool buildReferenceLevels(const RefIn& ref, const Problem& problem, const Options& options, int levels,
                          Control* control, std::vector<RefLevel>& out, uint64_t* referencePoints, std::string* error);

// Solve -----------------------------------------------------------------------------------

struct ResidualStats {
    double rms = 0.0;
    double referenceRms = 0.0;
    std::vector<double> scanRms, scanReferenceRms;
    std::vector<uint64_t> scanCount, scanReferenceCount;
};
ResidualStats residualStats(const std::vector<Correspondence>& cs, size_t scans);
std::vector<PairCount> countPairCorrespondences(const std::vector<Correspondence>& cs);

bool solve(Problem& problem, const Options& options, Control* control, Result& result, const RefIn* reference,
           std::chrono::steady_clock::time_point start);

// The entry: false with result.error on failure (every correction then the identity).
bool refineScans(std::vector<ScanIn>& scans, const Options& options, Control* control, Result* destination,
                 const RefIn* reference);

}  // namespace tolm::sr
