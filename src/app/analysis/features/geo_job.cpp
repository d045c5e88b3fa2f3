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

// Returns a reference, either into note or to the shared empty string, so the caller must not keep
// it past the note's life. Id 0 means no cloud: a default note (id 0) asked about id 0 still gives
// the empty text.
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

// Destroying a joinable std::thread ends the program, so the reset cancels and joins the worker
// first, while the members it uses still exist.
GeoJob::~GeoJob() { resetGeoJob(*this); }

namespace {

// A reduced view's job: its folder read and the job's points gathered from it, on this thread.
bool gatherFromFolder(GeoJob& job) {
    GeoWholeInput& in = job.whole;
    const bool normals = job.kind != kGeoDensity && job.kind != kGeoPlanes;
    // src keeps the read cloud alive while c refers to it. It is released on return, so only the
    // gathered copies stay in memory during the engine run.
    const std::shared_ptr<LoadedOctree> src = geoWholeCloud(in, normals);
    const LoadedOctree& c = *src;
    uint64_t used = 0;
    switch (job.kind) {
        case kGeoDensity:
        case kGeoNormalConf:
            if (gatherMeasureInput(c, job.kind, job)) used = job.indices.size();
            break;
        case kGeoGroups:
            used = gatherGroupingInput(c, job.minGlobalConfidence, in.hasScanner ? in.scanner : nullptr, job);
            // The smallest group is a percentage of the points really used, known only after
            // gathering, and never under 50. With 200000 points at 0.5 percent it is 1000; with
            // 4000 it would be 20, so 50 is taken.
            job.minGroupPoints = uint64_t(std::max<long long>(50, std::llround(double(used) * double(in.minGroupPct) / 100.0)));
            break;
        case kGeoPlanes: used = gatherPlaneInput(c, job); break;
        case kGeoComplex: used = gatherComplexInput(c, job.minGlobalConfidence, job); break;
        default: break;
    }
    in.wholeUsed = used;
    // A non-empty status marks the run as failed: the worker then skips the engine and the step
    // back to the view.
    if (used == 0) job.status = "no point of its folder to use";
    return used > 0;
}

// The result on every point read, kept for the next step, and the held points' share of it
// brought back to the view's indices.
void bringBackToView(GeoJob& job) {
    GeoWholeInput& in = job.whole;
    const size_t n = size_t(in.wholePoints);
    // Must run before the indices are replaced below: here they still number the folder's points,
    // which is what in.out is laid out by.
    if (job.kind == kGeoDensity || job.kind == kGeoNormalConf) in.out = measureBytesOf(n, job.indices, job.values);
    else if (job.kind == kGeoGroups || job.kind == kGeoComplex) writeLabels(in.out, n, job.indices, job.labels);
    if (in.runs.empty()) return;  // the view's own points were read
    std::vector<size_t> kept;
    // kept receives the places in the old arrays that survive. Values and labels are thinned by
    // that same list, so entry u of each still belongs to indices[u], as geoResultFits checks by
    // size.
    job.indices = viewIndicesOf(in.runs, job.indices, &kept);
    auto pick = [&kept](auto& v) {
        std::remove_reference_t<decltype(v)> out;
        out.reserve(kept.size());
        for (size_t k : kept)
            if (k < v.size()) out.push_back(v[k]);
        v.swap(out);
    };
    if (!job.values.empty()) pick(job.values);
    if (!job.labels.empty()) pick(job.labels);
}

}  // namespace

// Takes in.out out of the record in every case, so call geoFolderCounts first: afterwards it finds
// no folder result and leaves its counts alone. A result that does not have one byte per folder
// point is dropped.
void keepGeoWhole(GeoJob& job) {
    GeoWholeInput& in = job.whole;
    std::vector<uint8_t> out = std::move(in.out);
    in.out.clear();
    if (in.runs.empty() || out.size() != in.wholePoints) return;
    GeoWholeStores& k = job.wholeStores[job.cloudId];
    // The kept bytes are indexed by folder point, so those of another load or another point count
    // would land on the wrong points. All of them are discarded together, not just the one being
    // replaced.
    if (k.loadSerial != job.cloudSerial || k.points != in.wholePoints) {
        k = GeoWholeStores{};
        k.loadSerial = job.cloudSerial;
        k.points = in.wholePoints;
    }
    if (job.kind == kGeoDensity) k.density = std::move(out);
    else if (job.kind == kGeoNormalConf) k.normalConf = std::move(out);
    else if (job.kind == kGeoGroups) k.groups = std::move(out);
}

std::string geoReadNote(const GeoJob& job) {
    const GeoWholeInput& in = job.whole;
    if (!in.readView.empty()) return " (the view's points only: " + in.readView + ")";
    if (in.runs.empty()) return "";
    return " of every point of its folder (" + std::to_string(in.wholePoints) + "; the view holds " +
           std::to_string(job.pointCount) + ")";
}

void geoFolderCounts(const GeoJob& job, uint64_t& used, uint64_t& labelled) {
    const GeoWholeInput& in = job.whole;
    if (in.runs.empty() || in.out.size() != in.wholePoints) return;
    used = in.wholeUsed;
    // Labels below kInNoLabel are real groups or surfaces. The test leaves out both the points
    // that ended in no group and the ones marked kNotUsed.
    labelled = uint64_t(std::count_if(in.out.begin(), in.out.end(), [](uint8_t l) { return l < kInNoLabel; }));
}

void runGeoJobWorker(GeoJob& job) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string* st = &job.status;
    // An exception leaving a thread's function ends the whole program, so everything is caught
    // here and turned into a status. bad_alloc comes first because it is itself a std::exception
    // and would otherwise get the general text.
    try {
        // Without a held folder the inputs were already gathered into the record before the start;
        // with one, they are read here, and that time counts in seconds.
        const bool gathered = !job.whole.held || gatherFromFolder(job);  // else the status says why
        if (gathered) switch (job.kind) {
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
        if (job.whole.held && job.status.empty()) bringBackToView(job);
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
    job.whole.held.reset();
    // Swapping with an empty vector gives the memory back at once; clear() would keep the capacity
    // until the record is reused.
    std::vector<float>().swap(job.xyz);
    if (job.kind != kGeoPlanes) std::vector<float>().swap(job.normals);
    // These stores come last. Whoever reads done as true also sees the results and status written
    // before it, and whoever sees this worker clear busy finds done already set.
    job.done.store(true);
    job.busy.store(false);
}

// The previous thread must have been joined, since assigning to a joinable std::thread ends the
// program. resetGeoJob does that but also empties the inputs, so it belongs before the gathering,
// not between gathering and start.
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
    // Set before the thread exists: a short job could finish first, and a later store here would
    // leave busy true for good.
    job.busy.store(true);
    try {
        // The worker holds the record by reference, so the record must neither move nor die while
        // it runs.
        job.thread = std::thread([&job] { runGeoJobWorker(job); });
    } catch (const std::system_error& e) {
        job.busy.store(false);
        if (error) *error = std::string("the job's thread could not start: ") + e.what();
        return false;
    }
    return true;
}

// The join comes before any clearing because the worker reads and writes these vectors without a
// lock. The flags are cleared after it, since a finishing worker sets done itself. The cancel flag
// stays up until the next startGeoJob lowers it.
void resetGeoJob(GeoJob& job) {
    job.ctl.cancel.store(true);
    if (job.thread.joinable()) job.thread.join();
    job.done.store(false);
    job.busy.store(false);
    job.whole.held.reset();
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
        // A failed run had its values cleared, so 1000 indices against 0 values is refused here as
        // well.
        case kGeoNormalConf: return job.values.size() == job.indices.size();
        case kGeoGroups:
        case kGeoComplex: return job.labels.size() == job.indices.size();
        default: return true;
    }
}

// One number per point tells which saved list holds its position: -1 for none, i for the
// confidence list, base + i for the horizontal one. With 3 confidence-hidden points, entry 4 is
// horizontal item 1, read from horizontalSaved[3] to [5]. A point in both lists keeps the
// horizontal entry, written last. Both loops stop where the saved coordinates no longer hold a
// full triple.
HiddenPositions::HiddenPositions(const LoadedOctree& c) : entry(c.points.size(), -1) {
    const size_t n = c.points.size();
    for (size_t i = 0; i < c.confidenceHidden.size() && 3 * i + 2 < c.confidenceSaved.size(); ++i)
        if (c.confidenceHidden[i] < n) entry[c.confidenceHidden[i]] = int64_t(i);
    const int64_t base = int64_t(c.confidenceHidden.size());
    for (size_t i = 0; i < c.horizontalHidden.size() && 3 * i + 2 < c.horizontalSaved.size(); ++i)
        if (c.horizontalHidden[i] < n) entry[c.horizontalHidden[i]] = base + int64_t(i);
}

// A NaN x means the stored position is gone and the saved one is looked up. The entries are
// offsets into the cloud's lists, so those lists must not have changed since construction. out may
// be written even when the answer is false.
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
    // Rejects a normal too short to give a direction, which also keeps the division below away
    // from zero. A vector (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    if (len < 1.0f) return false;
    out[0] = x / len, out[1] = y / len, out[2] = z / len;
    return true;
}

namespace {

// Old values and labels go too, so no earlier output can be paired with new indices. The groups
// stay, because the plane fit takes them along with the gathered labels.
void gjClearInputs(GeoJob& job) {
    job.indices.clear();
    job.xyz.clear();
    job.normals.clear();
    job.values.clear();
    job.labels.clear();
}

// Keeps the arrays parallel: entry u of indices owns xyz[3u] to xyz[3u + 2], and the same three
// places in normals when they are gathered.
void gjAppend(GeoJob& job, size_t i, const float* p, const float* n) {
    job.indices.push_back(uint32_t(i));
    job.xyz.insert(job.xyz.end(), p, p + 3);
    if (n) job.normals.insert(job.normals.end(), n, n + 3);
}

bool gjTrusted(const LoadedOctree& c, size_t i, float minConf) {
    // Confidence bytes put 1.0 at 250. A minimum of 0.5 gives 124.999, so byte 125 passes and 124
    // does not; the small allowance keeps rounding from refusing a byte exactly on the limit.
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
    // Points without a finite stored position drop out here, and those hidden by the confidence
    // filter come in through the next loop with their saved coordinates. The indices are therefore
    // not in ascending order.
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
            // The sign of the dot product tells whether the normal points towards the scanner.
            // Scanner (0, 0, 0), point (5, 0, 0) and normal (1, 0, 0) give -5, so the normal
            // becomes (-1, 0, 0). Only the local copy is turned.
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
        // Pushed only after the position test, so labels stay in step with indices. Ungrouped and
        // unused labels are passed on too.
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
        // Skips points already in a plane group. Points the grouping left unlabelled or never used
        // remain candidates, subject to the tests below.
        if (c.planeGroup[i] < kInNoLabel) continue;
        if (!gjTrusted(c, i, minConf) || !where.position(c, i, p) || !unitNormal(c.normals[i], nr)) continue;
        gjAppend(job, i, p, nr);
    }
    return job.indices.size();
}

void writeMeasureBytes(LoadedOctree& c, int measure, const GeoJob& job, MeasureStats& stats) {
    std::vector<uint8_t>* store = measureStore(c, measure);
    if (!store) return;
    *store = measureBytesOf(c.points.size(), job.indices, job.values);
    double sum = 0;
    uint64_t below = 0;
    const size_t count = std::min(job.indices.size(), job.values.size());
    for (size_t u = 0; u < count; ++u) {
        // Written so that NaN fails the comparison and counts as 0; values above 1 count as 1.
        // Values 0.2, 0.5 and 0.9 give a share below half of one third, as 0.5 itself is not
        // below.
        const float v = job.values[u] > 0.0f ? std::min(job.values[u], 1.0f) : 0.0f;
        sum += v;
        below += v < 0.5f;
    }
    stats.points = count;
    stats.mean = count ? sum / double(count) : 0.0;
    stats.shareBelowHalf = count ? double(below) / double(count) : 0.0;
    stats.neighbours = job.neighboursUsed;
    stats.seconds = job.seconds;
}

// For 6 points, indices {4, 1, 3} and labels {0, 254, 2}, the store becomes 255, 254, 255, 2, 0,
// 255 and the return is 2. Thus 254 is a used point without a group, and 255 one that took no
// part.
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
