// The one Geometric features job: its record, the worker that runs an engine on the record's
// copies of a cloud's points, the start and the reset; and the steps that gather a job's
// inputs from a cloud and write its results back, kept here so they run without a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "analysis/features/geo_stores.h"
#include "analysis/features/geo_whole.h"
#include "analysis/geometry/complex_surfaces.h"
#include "analysis/geometry/fitted_planes.h"
#include "analysis/geometry/plane_groups.h"
#include "analysis/parallel_for.h"

namespace tolm {

// Job kinds.
enum GeoKind : int32_t {
    kGeoDensity = 0,
    kGeoNormalConf = 1,
    kGeoGlobal = 2,  // never a job: built from 0 and 1
    kGeoGroups = 3,
    kGeoPlanes = 4,
    kGeoComplex = 5,
};

// "density confidence", "normal confidence", "global confidence".
const char* geoMeasureName(int measure);

struct MeasureStats {
    uint64_t points = 0;
    double mean = 0, shareBelowHalf = 0, seconds = 0;
    int32_t neighbours = 0;
    uint64_t unmeasured = 0, nearScanner = 0, farScanner = 0;
    bool scannerKnown = false;
};

struct GroupResult {
    uint64_t pointsUsed = 0, pointsGrouped = 0;
    double seconds = 0;
    float minGlobalConfidence = 0, angleTolerance = 0, smallestGroup = 0, planeDistance = 0;
    int32_t directions = 0;
    bool scannerUsed = false;
    std::vector<PlaneGroup> groups;
};

struct ComplexResult {
    uint64_t candidates = 0, inSurfaces = 0;
    double seconds = 0;
    float minGlobalConfidence = 0, voxel = 0, spread = 0;
    int32_t smallestPatch = 0;
    std::vector<ComplexSurface> surfaces;
};

struct ShownPlanes {
    uint64_t cloudId = 0;
    std::vector<FittedPlane> planes;  // without their pixels: the images live on the GPU
    glm::dmat4 transform{1.0};
    double seconds = 0;
    uint64_t pointsUsed = 0;
    float keepPct = 0, margin = 0, band = 0, pixel = 0;
};

// A line of the panel about one cloud (a result, a refusal, a cancel): shown only while that
// cloud, by its id, is the selected one.
struct GeoNote {
    uint64_t cloudId = 0;
    std::string text;
};
// The note's text when it is about cloudId, else an empty text.
const std::string& geoNoteFor(const GeoNote& note, uint64_t cloudId);

struct GeoJob {
    bool repaintPending = false;
    std::atomic<bool> busy{false};
    std::atomic<bool> done{false};
    GeoCtl ctl;
    std::thread thread;
    int32_t kind = 0;
    uint64_t cloudId = 0;
    uint64_t cloudSerial = 0;  // the cloud's load serial at the start: a reload changes it
    uint64_t pointCount = 0;
    std::vector<uint32_t> indices;
    std::vector<float> xyz;
    std::vector<float> normals;
    std::vector<float> values;
    std::vector<uint8_t> labels;
    std::vector<PlaneGroup> groups;
    float angleTolerance = 10, minGlobalConfidence = 0.5f, planeDistance = 0.05f;
    uint64_t minGroupPoints = 50;
    std::vector<FittedPlane> planes;
    std::vector<ComplexSurface> surfaces;
    float keepFraction = 0.98f, marginUsed = 0.05f, bandUsed = 0.03f, pixelUsed = 0.01f;
    // What the complex-surface run was started with (recorded as run, not as set at the end).
    float voxelUsed = 0.1f, spreadUsed = 0.1f;
    uint64_t smallestPatchUsed = 100;
    int32_t directions = 0;
    bool scannerUsed = false;
    int32_t neighboursUsed = 10;
    double seconds = 0;
    std::string status;
    GeoNote measureMessage[3];
    std::unordered_map<uint64_t, MeasureStats> measureStats[3];
    std::unordered_map<uint64_t, GroupResult> groupResults;
    GeoNote message;
    ShownPlanes shownPlanes;
    std::unordered_map<uint64_t, ComplexResult> complexResults;
    // A reduced view's job reads its folder (whole.held set at the start); what each job left on
    // every point of a folder is kept by cloud id for the next step.
    GeoWholeInput whole;
    std::unordered_map<uint64_t, GeoWholeStores> wholeStores;

    ~GeoJob();
};

// The engine of the job's kind on the record's arrays; every failure, thrown or returned, ends
// in status. Sets done, then clears busy.
void runGeoJobWorker(GeoJob& job);

// The start protocol once the inputs are in the record: flags set, the worker's thread
// started. False when the thread cannot start: busy is cleared again and error says why.
bool startGeoJob(GeoJob& job, int32_t kind, uint64_t cloudId, const LoadedOctree& cloud, std::string* error);

// A finished job's result on every point of its folder kept for the cloud's next steps (nothing
// when the job read the view). Call it when the result lands.
void keepGeoWhole(GeoJob& job);

// What the job read, for its message: "" for a whole view, else the folder's point count or why
// the view's points were read instead.
std::string geoReadNote(const GeoJob& job);

// A labelling job's counts (points used, points given a label) on every point of its folder when
// it read the folder; left as the view's otherwise.
void geoFolderCounts(const GeoJob& job, uint64_t& used, uint64_t& labelled);

// Cancels and joins the job and empties its working arrays; results and messages stay.
void resetGeoJob(GeoJob& job);

// The finish's change test: the same load of the cloud, its point count, and one output
// entry per used point for the kinds that have one.
bool geoResultFits(const GeoJob& job, const LoadedOctree* cloud);

// The position of a point for the matching-surface jobs: stored, or saved by a view filter.
struct HiddenPositions {
    explicit HiddenPositions(const LoadedOctree& cloud);
    // False for a point cropped, deleted or otherwise without a position.
    bool position(const LoadedOctree& cloud, size_t i, float out[3]) const;
    std::vector<int64_t> entry;
};

// A packed normal as a unit float vector; false when not valid.
bool unitNormal(const PackedNormal& n, float out[3]);

// Input gathering. Each fills indices, xyz (and normals / labels) of the record.
// Measures: shown points and those the confidence filter hid; normals for measure 1 (points
// without one left out). False (nothing gathered) when measure 1 finds no normals.
bool gatherMeasureInput(const LoadedOctree& cloud, int measure, GeoJob& job);
// Trusted points with a position and a normal, turned to face scanner when given (float frame).
uint64_t gatherGroupingInput(const LoadedOctree& cloud, float minGlobalConf, const double* scanner, GeoJob& job);
// Every point with a position, with its group label.
uint64_t gatherPlaneInput(const LoadedOctree& cloud, GeoJob& job);
// Trusted points in no group with a position and a normal.
uint64_t gatherComplexInput(const LoadedOctree& cloud, float minGlobalConf, GeoJob& job);

// Result writing: the store becomes 255 a point, then each used point's value.
void writeMeasureBytes(LoadedOctree& cloud, int measure, const GeoJob& job, MeasureStats& stats);
// The label store becomes 255 a point, then each used point's label; returns the used points
// whose label is not 254.
uint64_t writeLabels(std::vector<uint8_t>& store, size_t points, const std::vector<uint32_t>& indices,
                     const std::vector<uint8_t>& labels);

}  // namespace tolm
