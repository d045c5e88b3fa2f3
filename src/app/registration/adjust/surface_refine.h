// Refine bundle V2: the clouds of one bundle measured for their flat matching surfaces (and,
// when asked, complex surfaces) with the geometric-features algorithms, then moved all at once
// in capped rounds so that the planes connected clouds share agree. Pure logic on float copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/adjust/refine_control.h"

namespace tolm::pr {

struct CloudIn {
    uint64_t id = 0;
    bool fixed = false;
    std::vector<float> xyz;
    std::vector<float> normals;  // used only with exactly as many floats as xyz
    bool hasStation = false;
    glm::dvec3 station{0.0};
    std::vector<int> neighbours;
    // Fills xyz and normals on the job's thread first (a read of the cloud's folder).
    std::function<void(CloudIn&)> gather;
};

struct Options {
    int32_t densityNeighbours = 10;
    int32_t normalNeighbours = 10;
    float nearDrop = 1.5f;
    float farDrop = 20.0f;
    float minConfidence = 0.5f;
    float angleTolerance = 10.0f;
    float planeDistance = 0.05f;
    float smallestGroup = 1.0f;  // percent of the trusted points
    float fitShare = 0.98f;
    float quadMargin = 0.05f;
    float imageBand = 0.03f;
    float cell = 0.1f;
    float matchAngle = 5.0f;
    float matchDistance = 0.1f;
    float minOverlap = 0.25f;
    int32_t rounds = 10;
    bool levelled = false;
    double huberDistance = 0.02;
    double stepCapDistance = 0.05;
    double stepCapAngle = 0.2;
    float peakBand = 0.015f;
    float keptShare = 0.3f;
    float maxPlaneRms = 0.01f;
    bool verbose = false;
    bool useComplex = false;
    float complexVoxel = 0.1f;
    int32_t complexMinPatch = 100;
    float complexSpread = 0.1f;
    float complexAngle = 30.0f;
    float complexWeight = 1.0f;
    int32_t complexSampleCap = 4000;
    int32_t complexTargetCap = 60000;
};

using Control = RefineControl;

struct Plane {
    glm::dvec3 normal{0.0, 0.0, 1.0};
    glm::dvec3 origin{0.0};
    glm::dvec3 axisU{1.0, 0.0, 0.0};
    glm::dvec3 axisV{0.0, 1.0, 0.0};
    double sideU = 0.0, sideV = 0.0;
    double cell = 0.1;
    int32_t cols = 0, rows = 0;
    std::vector<uint8_t> occupancy;  // cols x rows, row r column c at r x cols + c
    uint64_t filled = 0;
    double rms = 0.0;
};

struct CloudOut {
    uint64_t id = 0;
    uint32_t planes = 0;
    uint32_t matches = 0;
    uint64_t samples = 0;
    double rmsBefore = 0.0;
    double rmsAfter = 0.0;
    double moved = 0.0;
    double turned = 0.0;
    std::string freeDirections;
    glm::dmat4 correction{1.0};
    uint32_t complexSurfaces = 0;
    uint64_t complexSamples = 0;
    uint64_t complexFitted = 0;
};

struct Report {
    std::vector<CloudOut> clouds;
    double rmsBefore = 0.0, rmsAfter = 0.0;
    uint64_t samplesBefore = 0, samplesAfter = 0;
    int32_t matches = 0;
    uint64_t complexSamples = 0;
    int32_t rounds = 0;
    double seconds = 0.0;
    std::string message;
};

struct Sample {
    int32_t cloudA = 0;  // the point's cloud
    int32_t cloudB = 0;  // the plane's cloud
    glm::dvec3 point{0.0};
    glm::dvec3 normal{0.0, 0.0, 1.0};
    double offset = 0.0;
    double weight = 0.0;
};

// The engine's working data of one call, read by the matching pass.
struct Work {
    const Options* options = nullptr;
    int32_t n = 0;
    std::vector<std::vector<Plane>> planes;
    std::vector<glm::dmat4> corrections;
    std::vector<std::pair<int32_t, int32_t>> connections;  // (smaller, larger), ascending
    std::vector<uint8_t> hasStation;
    std::vector<std::vector<glm::dvec3>> complexPos, complexNrm, targetPos, targetNrm;
};

Plane planeToWorld(const Plane& plane, const glm::dmat4& correction);
double overlapSamples(const Plane& aMoved, const Plane& aMeasured, const Plane& bMoved, const Plane& bMeasured,
                      int32_t cloudA, int32_t cloudB, std::vector<Sample>& out);
double sampleRms(int32_t clouds, const std::vector<Sample>& samples, std::vector<double>* cloudRms,
                 std::vector<uint64_t>* cloudCount);
// One matching pass; returns the plane matches. complexFitted and complexTotal may be null.
int32_t matchPlanes(const Work& work, std::vector<Sample>& samples, std::vector<int32_t>& matchCounts,
                    std::vector<uint64_t>* complexFitted, uint64_t* complexTotal, bool verbose);

// Measures one cloud: its matching planes and complex samples and targets. False when a cancel
// was seen (the cloud's arrays then kept).
bool measureCloud(CloudIn& cloud, const Options& options, std::vector<Plane>& planes, CloudOut& out,
                  std::vector<glm::dvec3>& complexPos, std::vector<glm::dvec3>& complexNrm,
                  std::vector<glm::dvec3>& targetPos, std::vector<glm::dvec3>& targetNrm, glm::dvec3& centroid,
                  const std::atomic<bool>* cancel);

// Refines a fitted plane on its group's points: two passes of the distance peak. False when
// the plane is dropped.
bool refinePlane(Plane& plane, const std::vector<float>& points, const std::vector<uint32_t>& groupPoints,
                 const Options& options);

// The entry: false with the report's message on failure (every correction then the identity).
bool refineBundle(std::vector<CloudIn>& clouds, const Options& options, Control* control, Report* destination);

}  // namespace tolm::pr
