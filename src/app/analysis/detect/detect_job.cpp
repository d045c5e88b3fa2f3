// The detection job's thread bodies and its window-free helpers. The threads never touch the
// App: they read the scans under their shared locks, write only the job record, and end by
// setting done and clearing running whatever happened.
#include "analysis/detect/detect_job.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <new>
#include <shared_mutex>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/visible_las_writer.h"
#include "formats/scan_grid_query.h"

namespace tolm {

namespace {

namespace fs = std::filesystem;

// The folder names here and in the foliage row below are repeated as upper-case literals in
// isDetectionPath, so a renamed folder has to change in both places or its files stop being
// recognised.
const DetectWording djMoving = {"Detect moving objects", "MOVING_OBJECTS", "moving_objects", "MOVING_OBJECTS",
                                "object", "objects", "the moving objects"};
const DetectWording djFoliage = {"Detect foliage", "FOLIAGE", "foliage", "FOLIAGE", "clump", "clumps", "the foliage"};

// Points copied a chunk at a time, so a re-transform waiting for the lock is held up briefly.
constexpr size_t djChunk = size_t(1) << 20;

// Three floats per point in xyz and four bytes per point (x, y, z, valid) in normals, which stays
// empty when the source has no normals.
struct DjCopy {
    std::vector<float> xyz;
    std::vector<int8_t> normals;
};

// The lock is dropped between chunks, so the cloud may change while it is copied. The point count
// is fixed once at the start and the output keeps that size; after a cancel the copy is only
// partly filled, which the caller checks for.
DjCopy djCopySource(const MovSource& s, const std::atomic<bool>& cancel) {
    DjCopy out;
    const LoadedOctree& c = *s.cloud;
    size_t n;
    {
        std::shared_lock<std::shared_mutex> lk(c.positionsLock.mutex);
        n = c.points.size();
    }
    // NaN marks a gap that the engines skip, so a point that is never reached, because the cloud
    // shrank meanwhile, counts as missing and not as a point at the origin.
    out.xyz.assign(n * 3, std::numeric_limits<float>::quiet_NaN());
    if (s.normals) out.normals.assign(n * 4, 0);
    const float off[3] = {float(s.offset[0]), float(s.offset[1]), float(s.offset[2])};
    for (size_t b = 0; b < n && !cancel.load(); b += djChunk) {
        std::shared_lock<std::shared_mutex> lk(c.positionsLock.mutex);
        // The cloud's size is read again under this chunk's lock. With 2,500,000 points the chunks
        // start at 0, 1048576 and 2097152 and the last ends at 2500000; if the cloud now ends
        // before b, then e is below b and the loops do nothing.
        const size_t e = std::min({b + djChunk, n, c.points.size()});
        for (size_t i = b; i < e; ++i) {
            const OctreePoint& p = c.points[i];
            out.xyz[i * 3] = p.x + off[0];
            out.xyz[i * 3 + 1] = p.y + off[1];
            out.xyz[i * 3 + 2] = p.z + off[2];
        }
        // Normals that do not cover the whole chunk are passed over; those entries keep their zero
        // valid byte, which reads as no normal.
        if (s.normals && c.normals.size() >= e) {
            for (size_t i = b; i < e; ++i) {
                const PackedNormal& q = c.normals[i];
                out.normals[i * 4] = q.x;
                out.normals[i * 4 + 1] = q.y;
                out.normals[i * 4 + 2] = q.z;
                out.normals[i * 4 + 3] = int8_t(q.valid);
            }
        }
    }
    return out;
}

void djDetect(MovJob& job, const std::vector<MovSource>& sources) {
    // The inputs built below hold bare pointers into these arrays, so the copies must live until
    // the engine has returned.
    std::vector<DjCopy> copies;
    copies.reserve(sources.size());
    for (const MovSource& s : sources) copies.push_back(djCopySource(s, job.cancel));
    if (job.cancel.load()) {  // the copies are incomplete
        job.ok = false;
        job.summary = MovingSummary();
        job.summary.message = "cancelled";
        return;
    }
    std::vector<DetectCloudInput> inputs(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        DetectCloudInput& in = inputs[i];
        in.points = copies[i].xyz.empty() ? nullptr : copies[i].xyz.data();
        in.count = copies[i].xyz.size() / 3;
        in.stride = 12;
        for (int a = 0; a < 3; ++a) in.station[a] = sources[i].station[a];
        in.normals = copies[i].normals.empty() ? nullptr : copies[i].normals.data();
        in.normalStride = 4;
        // Cell i belongs to point i, so the grid is handed over only when the counts agree;
        // otherwise the input stays without a grid.
        if (!sources[i].gridCells.empty() && sources[i].gridCells.size() == in.count) {
            in.gridCells = sources[i].gridCells.data();
            in.gridColumns = sources[i].gridColumns;
            in.gridRows = sources[i].gridRows;
        }
    }
    // Any kind but foliage runs the moving-object engine, the same rule detectKindTexts uses for
    // the wording.
    if (job.kind != kDetectFoliage) {
        job.ok = detectMovingObjects(inputs, MovingParams(), &job.cancel, &job.progress, &job.results, &job.summary);
        return;
    }
    std::vector<FoliageCloudInput> fin(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        fin[i].points = inputs[i].points;
        fin[i].count = inputs[i].count;
        fin[i].stride = inputs[i].stride;
        fin[i].normals = inputs[i].normals;
        fin[i].normalStride = inputs[i].normalStride;
        for (int a = 0; a < 3; ++a) fin[i].station[a] = inputs[i].station[a];
    }
    std::vector<FoliageCloudResult> fr;
    // Inside this function fs is the summary and hides the namespace alias of the same name.
    FoliageSummary fs;
    job.ok = detectFoliage(fin, FoliageParams(), &job.cancel, &job.progress, &fr, &fs);
    // One result per input cloud, even if the engine returned fewer, so results keep the order and
    // number of the sources.
    job.results.assign(inputs.size(), MovingCloudResult());
    for (size_t i = 0; i < inputs.size() && i < fr.size(); ++i) {
        job.results[i].pointIndices = std::move(fr[i].pointIndices);
        // Only the number of clusters is carried over: the entries hold default figures, and
        // objectOfPoint stays empty for foliage.
        job.results[i].objects.resize(size_t(fr[i].clusters));
    }
    job.passedOver = fs.cloudsPassedOver;
    job.summary = MovingSummary();
    job.summary.message = fs.message;
    job.summary.seconds = fs.seconds;
}

std::string djFailure(const char* what) { return std::string("failed (") + what + ")"; }

}  // namespace

const DetectWording& detectKindTexts(int kind) { return kind == kDetectFoliage ? djFoliage : djMoving; }

namespace {

// The found points of the whole read (found, ascending) but those brought back to the view
// (kept, positions in found): their folder places, points and classes.
void djKeepUnheld(const LoadedOctree& whole, const std::vector<uint32_t>& found, const std::vector<size_t>& kept,
                  MovUnheld& out) {
    // Both lists ascend, so one walk separates them. With found {4, 7, 9, 12} and kept {1, 3},
    // positions 1 and 3 (points 7 and 12) are skipped and points 4 and 9 are left.
    std::vector<uint32_t> unheld;
    size_t next = 0;
    for (size_t k = 0; k < found.size(); ++k) {
        if (next < kept.size() && kept[next] == k) {
            ++next;
            continue;
        }
        if (found[k] < whole.points.size() && !std::isnan(whole.points[found[k]].x)) unheld.push_back(found[k]);
    }
    out.places = folderPlacesOf(whole, unheld);
    const bool classes = whole.hasClasses();
    // Points and classes are appended in the order of unheld, the list the places were asked for,
    // so entry i of each list speaks of the same point.
    for (uint32_t k : unheld) {
        out.points.push_back(whole.points[k]);
        if (classes) out.classes.push_back(whole.classes[k]);
    }
}

}  // namespace

// The found points of a cloud read whole, brought back to the points its view holds; the others
// kept by their folder records, so the landing takes them out of the folder as well.
void djBackToViews(MovJob& job, const std::vector<MovSource>& sources) {
    job.unheld.assign(job.results.size(), MovUnheld());
    for (size_t i = 0; i < sources.size() && i < job.results.size(); ++i) {
        if (!sources[i].readWhole) continue;
        MovingCloudResult& r = job.results[i];
        std::vector<size_t> kept;
        // Taken out first because the next line overwrites pointIndices, while the whole cloud's
        // indices are still needed to tell which points the view lacks.
        const std::vector<uint32_t> found = std::move(r.pointIndices);
        r.pointIndices = viewIndicesOf(sources[i].toView, found, &kept);
        djKeepUnheld(*sources[i].cloud, found, kept, job.unheld[i]);
        if (r.objectOfPoint.empty()) continue;
        std::vector<int32_t> objects;
        objects.reserve(kept.size());
        // Object numbers follow the kept points: with objects {0, 0, 1} and kept {0, 2} the new
        // list is {0, 1}. The objects list itself is not shortened, so the numbers stay valid
        // indices into it.
        for (size_t k : kept) objects.push_back(r.objectOfPoint[k]);
        r.objectOfPoint.swap(objects);
    }
}

namespace {

// The reduced views' folders read here, not at the start: every point, the view's held ones
// brought back through the runs; a view whose normals were computed here and whose folder has
// none keeps the view.
void djReadFolders(MovJob& job, std::vector<MovSource>& sources) {
    // Must run before the copying, since it decides which cloud is read and whether normals and
    // grid cells go with it. Sources without folderOf keep what they came with.
    for (MovSource& src : sources) {
        if (job.cancel.load()) return;
        if (!src.folderOf) continue;
        // Declared outside the block so that the view's lock is released before the folder is
        // read, which would otherwise hold up anyone waiting to write the positions.
        std::shared_ptr<LoadedOctree> held;
        {
            std::shared_lock<std::shared_mutex> lock(src.folderOf->positionsLock.mutex);
            held = heldPointsOf(*src.folderOf, true);
        }
        if (held)
            if (std::shared_ptr<LoadedOctree> whole = wholeCloudOrView(held);
                whole != held && (whole->hasNormals() || !held->hasNormals())) {
                // The runs need both clouds, so they are made before whole is moved into
                // src.cloud.
                src.toView = heldRunsOf(*held, *whole);
                src.cloud = std::move(whole);
                src.readWhole = true;
            }
        src.folderOf.reset();
        // The cloud may just have been exchanged, so the normals flag and the grid cells are taken
        // from the one that will really be copied; cells of another cloud would not line up with
        // its points.
        src.normals = src.cloud->hasNormals();
        uint32_t w = 0, h = 0;
        if (src.wantsGrid && sg::cellIndices(*src.cloud, src.gridCells, &w, &h)) {
            src.gridColumns = int32_t(w);
            src.gridRows = int32_t(h);
        } else {
            src.gridCells.clear();
        }
    }
}

}  // namespace

// The three steps depend on each other: the folders settle the clouds and runs, the engine fills
// the results, and the last step turns whole-cloud indices into view indices.
void runDetection(MovJob& job, std::vector<MovSource> sources) {
    try {
        djReadFolders(job, sources);
        djDetect(job, sources);
        djBackToViews(job, sources);
    } catch (const std::bad_alloc&) {
        // The results are dropped on each failure, so a partly filled list is not left for the
        // landing.
        job.ok = false;
        job.results.clear();
        job.summary = MovingSummary();
        job.summary.message = "not enough memory";
    } catch (const std::exception& e) {
        job.ok = false;
        job.results.clear();
        job.summary = MovingSummary();
        job.summary.message = djFailure(e.what());
    } catch (...) {
        job.ok = false;
        job.results.clear();
        job.summary = MovingSummary();
        job.summary.message = "failed";
    }
    // The thread's references to the clouds go before done is set. As done is stored before
    // running is cleared, whoever sees running go false already finds done true.
    sources.clear();
    job.done.store(true);
    job.running.store(false);
}

// Each record succeeds or fails by itself, and the loop goes on to the next. After a cancel the
// remaining records are marked cancelled one by one.
void runDetectionWriter(MovJob& job) {
    const size_t n = job.writes.size();
    for (size_t i = 0; i < n; ++i) {
        MovWrite& r = job.writes[i];
        try {
            if (job.cancel.load()) {
                r.error = "cancelled";
                r.cloud.reset();
                continue;
            }
            job.setMessage("Writing " + fs::path(r.path).filename().string() + "...");
            std::error_code ec;
            fs::create_directories(fs::path(r.path).parent_path(), ec);
            std::string error;
            // Writing takes the first 0.3 of a file's share of the progress and the octree the
            // other 0.7. For the second of two files, half written gives (1 + 0.15) / 2 = 0.575
            // and half built gives (1 + 0.3 + 0.35) / 2 = 0.825.
            const float base = float(i), count = float(n);
            CloudFileSave how;
            how.sourceToSaved = r.sourceToSaved;
            how.shift = r.shift;
            how.holdEdits = true;  // a new file: classes above 31 and painted colours find their format
            std::string notKept;
            RecordSaveOutcome outcome;
            bool ok = writeCloudFile(r.path, *r.cloud, how, nullptr,
                                     [&](float f) { job.progress.exchange((base + 0.3f * f) / count); }, &error, &notKept,
                                     &outcome);
            r.notKept = notKept.empty() ? outcome.notKept : notKept;
            // The octree is built from the LAS just written, so only after a good write. written
            // then means both steps succeeded; when the build fails it is false although the LAS
            // was written.
            if (ok)
                ok = buildOctree(r.path, octreeDirFor(r.path), OctreeBuildOptions(), nullptr, &error,
                                 [&](float f, const char*) { job.progress.exchange((base + 0.3f + 0.7f * f) / count); });
            r.written = ok;
            if (!ok) r.error = error.empty() ? "could not write" : error;
        } catch (const std::bad_alloc&) {
            r.written = false;
            r.error = "not enough memory";
        } catch (const std::exception& e) {
            r.written = false;
            r.error = e.what()[0] ? e.what() : "could not write";
        } catch (...) {
            r.written = false;
            r.error = "could not write";
        }
        // Frees this cloud's reference before the next file is written, after success and failure
        // alike; the cancelled branch does it itself because continue skips this line.
        r.cloud.reset();
    }
    job.done.store(true);
    job.running.store(false);
}

bool chooseDetectionPath(const std::string& firstScanPath, const DetectWording& w, std::string* path) {
    fs::path folder = fs::path(firstScanPath).parent_path();
    if (folder.empty()) folder = fs::current_path();
    folder /= w.folder;
    for (int n = 1; n <= 999; ++n) {
        // The first try has no number: moving_objects.las, then moving_objects_2.las up to
        // moving_objects_999.las.
        const std::string name = n == 1 ? std::string(w.stem) + ".las" : std::string(w.stem) + "_" + std::to_string(n) + ".las";
        const std::string candidate = (folder / name).string();
        std::error_code ec;
        // An octree folder left behind without its LAS also blocks the name, so a new cloud does
        // not build into an old folder.
        if (fs::exists(candidate, ec) || fs::exists(octreeDirFor(candidate), ec)) continue;
        *path = candidate;
        return true;
    }
    return false;
}

bool isDetectionPath(const std::string& path) {
    auto named = [](const fs::path& p) {
        std::string s = p.filename().string();
        // The cast matters because toupper is undefined for negative values, which plain char can
        // give for non-ASCII bytes.
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s == "MOVING_OBJECTS" || s == "FOLIAGE";
    };
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return false;
    // A root folder is its own parent, so the inequality keeps it from being tested twice. Going
    // one level up also catches files inside a subfolder of a detection folder.
    return named(parent) || (parent.has_parent_path() && parent.parent_path() != parent && named(parent.parent_path()));
}

uint64_t restoreCellKey(double x, double y, double z) {
    constexpr uint64_t m = (uint64_t(1) << 21) - 1;
    // The mask also folds negative cells: x = 0.005 gives cell 2, x = -0.001 gives cell -1, stored
    // as 2097151. Cells 2^21 apart (about 4194 units) share a key, so a key hit still needs a
    // distance test.
    const uint64_t ix = uint64_t(int64_t(std::floor(x / 0.002))) & m;
    const uint64_t iy = uint64_t(int64_t(std::floor(y / 0.002))) & m;
    const uint64_t iz = uint64_t(int64_t(std::floor(z / 0.002))) & m;
    return (ix << 42) | (iy << 21) | iz;
}

// Needs one match for each selected point. Calls with the same matches add up: an entry replaces
// an earlier one only when it is nearer, whichever slot or stack it came from.
void matchStashEntries(const std::unordered_map<uint64_t, std::vector<uint32_t>>& cells,
                       const std::vector<float>& selected, const float* positions, uint64_t entries,
                       const double offset[3], int32_t slot, uint8_t stack, std::vector<RestoreMatch>& matches,
                       uint64_t firstEntry) {
    for (uint64_t e = 0; e < entries; ++e) {
        const double p[3] = {double(positions[e * 3]) + offset[0], double(positions[e * 3 + 1]) + offset[1],
                             double(positions[e * 3 + 2]) + offset[2]};
        if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
        const double c[3] = {std::floor(p[0] / 0.002), std::floor(p[1] / 0.002), std::floor(p[2] / 0.002)};
        // A point less than one cell width away can lie at most one cell off on each axis, so
        // these 27 cells hold every possible match.
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The key is asked for at the cell's centre, so rounding cannot tip it into a
                    // neighbour: cell 3 with dx = 1 gives 4.5 * 0.002 = 0.009, which floors back
                    // to 4.
                    const auto it = cells.find(restoreCellKey((c[0] + dx + 0.5) * 0.002, (c[1] + dy + 0.5) * 0.002,
                                                              (c[2] + dz + 0.5) * 0.002));
                    if (it == cells.end()) continue;
                    for (uint32_t s : it->second) {
                        const double ex = double(selected[size_t(s) * 3]) - p[0];
                        const double ey = double(selected[size_t(s) * 3 + 1]) - p[1];
                        const double ez = double(selected[size_t(s) * 3 + 2]) - p[2];
                        const double d2 = ex * ex + ey * ey + ez * ez;
                        RestoreMatch& m = matches[s];
                        // d2 starts at 4e-6, the square of 0.002, so a point exactly at that
                        // distance does not match; on a tie the earlier entry stays.
                        if (d2 < m.d2) m = {d2, slot, firstEntry + e, stack};
                    }
                }
    }
}

}  // namespace tolm
