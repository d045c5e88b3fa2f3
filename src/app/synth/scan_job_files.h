// The files the scan job leaves in its folder: one LAS per station, the truth of every
// station in "job.json" and "scans.csv", and optionally "world_reference.las" (the model
// sampled without noise) and "world.obj" (the model's triangles).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "synth/scan_movers.h"
#include "synth/scan_simulation.h"

namespace tolm {

// The truth of one station as the files give it.
struct StationTruth {
    int index = 0;
    const ScanStation* station = nullptr;
    std::string file;  // file name without the folder
    size_t points = 0;
    double rangeScale = 1, dyaw = 0, tiltX = 0, tiltY = 0;  // angles in radians
    double dx = 0, dy = 0, dz = 0;
    Mat3 RTrue, RPert;
    glm::dvec3 tTrue{0.0}, tPert{0.0};
    double scanStart = 0;  // E57 date-time seconds; 0 when the job writes no times
    bool withMovers = false;        // the job has movers: the record lists where they stood
    std::vector<ScanMover> movers;  // those this station's scan saw standing (site frame)
};

// LAS 1.2, point format 2, "tolm-synth-scanjob": offsets at the floor of the minimum, the
// first return count = the number of points, intensities, classes and colours x 257.
// Compressed: the same records in a LAZ file at path (written as LAS beside it first).
bool writeScanJobLas(const std::string& path, const std::vector<ScanPoint>& points, std::string* error,
                     bool compressed = false);

std::string jsonQuote(const std::string& text);
// "[r00, r01, r02, tx, r10, ..., tz, 0, 0, 0, 1]" with "%.6f" numbers.
std::string poseJson(const Mat3& R, const glm::dvec3& t);

// "scan_%03d_%s.las" (".laz" compressed).
std::string scanFileName(int index, const std::string& stationName, bool compressed = false);

// job.json from its head (origin, frame, parameters, rooms, doors) and the station records.
std::string jobJsonHead(const ScanJobParams& params, const ScanModel& model);
std::string jobJsonStation(const StationTruth& t, const glm::dvec3& origin);
std::string jobJsonTail();

extern const char* const kScansCsvHeader;
std::string scansCsvLine(const StationTruth& t, const glm::dvec3& origin);

// The model sampled without noise at the reference spacing, in the true world frame; the
// engine is reseeded with seed + 100007. Refused (false) when it would hold more than
// kMaxReferencePoints.
constexpr uint64_t kMaxReferencePoints = 60000000;
bool sampleWorldReference(const ScanModel& model, const ScanJobParams& params, std::mt19937_64& engine,
                          std::vector<ScanPoint>& points, std::string* error);

bool writeWorldObj(const std::string& path, const ScanModel& model, const glm::dvec3& origin,
                   std::string* error);

}  // namespace tolm
