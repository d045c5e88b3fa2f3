// The Geometric features job: one worker thread over flat copies of a cloud's points. The
// worker never touches the cloud; the finish on the GUI thread writes results back.
#include "analysis/features/geo_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>

#include "analysis/geometry/confidence.h"

namespace tolm {

const std::string& geoNoteFor(const GeoNote& note, uint64_t cloudId) {
    static const std::string none;
    return cloudId != 0 && note.cloudId == cloudId ? note.text : none;
}

const char* geoMeasureName(int measure) {
    switch (measure) {
        case 0: return "density confidence";
        case 1: return "normal confidence";
        default: return "global confidence";
    }
}

GeoJob::~GeoJob() { resetGeoJob(*this); }

void runGeoJobWorker(GeoJob& job) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string* st = &job.status;
    try {
        switch (job.kind) {
            case kGeoDensity: densityConfidence(job.xyz, job.neighboursUsed, job.values, &job.ctl, st); break;
            case kGeoNormalConf:
                normalConfidence(job.xyz, job.normals, job.neighboursUsed, job.values, &job.ctl, st);
                break;
            case kGeoGroups:
                groupPlanes(job.xyz, job.normals, job.angleTolerance, job.planeDistance, job.minGroupPoints, 250,
                            &job.labels, &job.groups, &job.ctl, st, &job.directions);
                break;
            case kGeoPlanes:
                fitGroupPlanes(job.xyz, job.labels, job.groups, job.keepFraction, job.marginUsed, job.bandUsed,
                               job.pixelUsed, 50331648, &job.planes, &job.ctl, st);
                break;
            case kGeoComplex:
                findComplexSurfaces(job.xyz, job.normals, job.voxelUsed, job.smallestPatchUsed, job.spreadUsed, 250,
                                    &job.labels, &job.surfaces, &job.ctl, st);
                break;
            default: job.status = "nothing to run"; break;
        }
    } catch (const std::bad_alloc&) {
        job.status = "out of memory -- try a smaller cloud or fewer neighbours";
    } catch (const std::exception& e) {
        job.status = std::string("failed: ") + e.what();
    } catch (...) {
        job.status = "failed";
    }
    if (!job.status.empty()) {  // a failure leaves no partial output for the finish to take
        job.values.clear();
        job.planes.clear();
    }
    job.seconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) / 1e9;
    std::vector<float>().swap(job.xyz);
    if (job.kind != kGeoPlanes) std::vector<float>().swap(job.normals);
    job.done.store(true);
    job.busy.store(false);
}

bool startGeoJob(GeoJob& job, int32_t kind, uint64_t cloudId, const LoadedOctree& cloud, std::string* error) {
    job.kind = kind;
    job.cloudId = cloudId;
    job.cloudSerial = cloud.loadSerial;
    job.pointCount = cloud.points.size();
    job.status.clear();
    job.seconds = 0;
    job.ctl.cancel.store(false);
    job.ctl.progress.store(0.0f);
    job.done.store(false);
    job.busy.store(true);
    try {
        job.thread = std::thread([&job] { runGeoJobWorker(job); });
    } catch (const std::system_error& e) {
        job.busy.store(false);
        if (error) *error = std::string("the job's thread could not start: ") + e.what();
        return false;
    }
    return true;
}

void resetGeoJob(GeoJob& job) {
    job.ctl.cancel.store(true);
    if (job.thread.joinable()) job.thread.join();
    job.done.store(false);
    job.busy.store(false);
    job.indices.clear();
    job.xyz.clear();
    job.normals.clear();
    job.values.clear();
    job.labels.clear();
    job.groups.clear();
    job.planes.clear();
    job.surfaces.clear();
}

bool geoResultFits(const GeoJob& job, const LoadedOctree* cloud) {
    if (!cloud || cloud->loadSerial != job.cloudSerial || cloud->points.size() != job.pointCount) return false;
    switch (job.kind) {
        case kGeoDensity:
        case kGeoNormalConf: return job.values.size() == job.indices.size();
        case kGeoGroups:
        case kGeoComplex: return job.labels.size() == job.indices.size();
        default: return true;
    }
}

HiddenPositions::HiddenPositions(const LoadedOctree& c) : entry(c.points.size(), -1) {
    const size_t n = c.points.size();
    for (size_t i = 0; i < c.confidenceHidden.size() && 3 * i + 2 < c.confidenceSaved.size(); ++i)
        if (c.confidenceHidden[i] < n) entry[c.confidenceHidden[i]] = int64_t(i);
    const int64_t base = int64_t(c.confidenceHidden.size());
    for (size_t i = 0; i < c.horizontalHidden.size() && 3 * i + 2 < c.horizontalSaved.size(); ++i)
        if (c.horizontalHidden[i] < n) entry[c.horizontalHidden[i]] = base + int64_t(i);
}

bool HiddenPositions::position(const LoadedOctree& c, size_t i, float out[3]) const {
    const OctreePoint& p = c.points[i];
    if (!std::isnan(p.x)) {
        out[0] = p.x, out[1] = p.y, out[2] = p.z;
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    }
    const int64_t e = entry[i];
    if (e < 0) return false;
    const int64_t base = int64_t(c.confidenceHidden.size());
    const float* s = e < base ? &c.confidenceSaved[3 * size_t(e)] : &c.horizontalSaved[3 * size_t(e - base)];
    out[0] = s[0], out[1] = s[1], out[2] = s[2];
    return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]);
}

bool unitNormal(const PackedNormal& n, float out[3]) {
    if (!n.valid) return false;
    const float x = n.x, y = n.y, z = n.z;
    const float len = std::sqrt(x * x + y * y + z * z);
    if (len < 1.0f) return false;
    out[0] = x / len, out[1] = y / len, out[2] = z / len;
    return true;
}

namespace {

void gjClearInputs(GeoJob& job) {
    job.indices.clear();
    job.xyz.clear();
    job.normals.clear();
    job.values.clear();
    job.labels.clear();
}

void gjAppend(GeoJob& job, size_t i, const float* p, const float* n) {
    job.indices.push_back(uint32_t(i));
    job.xyz.insert(job.xyz.end(), p, p + 3);
    if (n) job.normals.insert(job.normals.end(), n, n + 3);
}

bool gjTrusted(const LoadedOctree& c, size_t i, float minConf) {
    const float t = std::clamp(minConf, 0.0f, 1.0f) * 250.0f - 0.001f;
    return float(c.confidence[i]) >= t;
}

}  // namespace

bool gatherMeasureInput(const LoadedOctree& c, int measure, GeoJob& job) {
    gjClearInputs(job);
    const size_t n = c.points.size();
    const bool withNormals = measure == 1;
    if (withNormals && !c.hasNormals()) return false;
    job.indices.reserve(n);
    job.xyz.reserve(3 * n);
    if (withNormals) job.normals.reserve(3 * n);
    auto take = [&](size_t i, float x, float y, float z) {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
        float nr[3];
        if (withNormals && !unitNormal(c.normals[i], nr)) return;
        const float p[3] = {x, y, z};
        gjAppend(job, i, p, withNormals ? nr : nullptr);
    };
    for (size_t i = 0; i < n; ++i) take(i, c.points[i].x, c.points[i].y, c.points[i].z);
    for (size_t k = 0; k < c.confidenceHidden.size() && 3 * k + 2 < c.confidenceSaved.size(); ++k)
        if (c.confidenceHidden[k] < n)
            take(c.confidenceHidden[k], c.confidenceSaved[3 * k], c.confidenceSaved[3 * k + 1], c.confidenceSaved[3 * k + 2]);
    return true;
}

uint64_t gatherGroupingInput(const LoadedOctree& c, float minConf, const double* scanner, GeoJob& job) {
    gjClearInputs(job);
    const size_t n = c.points.size();
    if (c.confidence.size() != n || !c.hasNormals()) return 0;
    const HiddenPositions where(c);
    for (size_t i = 0; i < n; ++i) {
        float p[3], nr[3];
        if (!gjTrusted(c, i, minConf) || !where.position(c, i, p) || !unitNormal(c.normals[i], nr)) continue;
        if (scanner) {
            const double f = (scanner[0] - p[0]) * nr[0] + (scanner[1] - p[1]) * nr[1] + (scanner[2] - p[2]) * nr[2];
            if (f < 0)
                for (float& v : nr) v = -v;
        }
        gjAppend(job, i, p, nr);
    }
    return job.indices.size();
}

uint64_t gatherPlaneInput(const LoadedOctree& c, GeoJob& job) {
    gjClearInputs(job);
    const size_t n = c.points.size();
    if (c.planeGroup.size() != n) return 0;
    job.indices.reserve(n);
    job.xyz.reserve(3 * n);
    job.labels.reserve(n);
    const HiddenPositions where(c);
    for (size_t i = 0; i < n; ++i) {
        float p[3];
        if (!where.position(c, i, p)) continue;
        gjAppend(job, i, p, nullptr);
        job.labels.push_back(c.planeGroup[i]);
    }
    return job.indices.size();
}

uint64_t gatherComplexInput(const LoadedOctree& c, float minConf, GeoJob& job) {
    gjClearInputs(job);
    const size_t n = c.points.size();
    if (c.confidence.size() != n || !c.hasNormals() || c.planeGroup.size() != n) return 0;
    const HiddenPositions where(c);
    for (size_t i = 0; i < n; ++i) {
        float p[3], nr[3];
        if (c.planeGroup[i] < kInNoLabel) continue;
        if (!gjTrusted(c, i, minConf) || !where.position(c, i, p) || !unitNormal(c.normals[i], nr)) continue;
        gjAppend(job, i, p, nr);
    }
    return job.indices.size();
}

void writeMeasureBytes(LoadedOctree& c, int measure, const GeoJob& job, MeasureStats& stats) {
    std::vector<uint8_t>* store = measureStore(c, measure);
    if (!store) return;
    store->assign(c.points.size(), kNotMeasured);
    double sum = 0;
    uint64_t below = 0;
    const size_t count = std::min(job.indices.size(), job.values.size());
    for (size_t u = 0; u < count; ++u) {
        float v = job.values[u];
        v = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
        if (job.indices[u] < store->size()) (*store)[job.indices[u]] = uint8_t(lroundf(v * 250.0f));
        sum += v;
        below += v < 0.5f;
    }
    stats.points = count;
    stats.mean = count ? sum / double(count) : 0.0;
    stats.shareBelowHalf = count ? double(below) / double(count) : 0.0;
    stats.neighbours = job.neighboursUsed;
    stats.seconds = job.seconds;
}

uint64_t writeLabels(std::vector<uint8_t>& store, size_t points, const std::vector<uint32_t>& indices,
                     const std::vector<uint8_t>& labels) {
    store.assign(points, kNotUsed);
    uint64_t in = 0;
    const size_t count = std::min(indices.size(), labels.size());
    for (size_t u = 0; u < count; ++u) {
        if (indices[u] < points) store[indices[u]] = labels[u];
        in += labels[u] != kInNoLabel;
    }
    return in;
}

}  // namespace tolm
