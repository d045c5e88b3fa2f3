// The merge job: one cloud gathered from the ticked clouds, written with their source records
// (widened to one point format that holds every source's fields; as converted where a cloud has
// none), its names and its octree folder.
#include "cloudstore/merge_clouds.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <shared_mutex>

#include <glm/common.hpp>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/visible_las_writer.h"
#include "cloudstore/whole_cloud.h"
#include "platform/atomic_file.h"

namespace tolm {

std::string pointNamesText(const std::string& targetFileName, const std::vector<PointName>& names) {
    std::string text = "# NIRPO point names for " + targetFileName + "  (x y z name)\n";
    char buf[128];
    for (const PointName& n : names) {
        std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f ", n.p[0], n.p[1], n.p[2]);
        text += buf;
        text += n.name;
        text += '\n';
    }
    return text;
}

bool gatherMergedCloud(const std::vector<MergeSource>& sources, LoadedOctree& out, std::atomic<float>* progress,
                       std::vector<glm::dmat4>* toSaved) {
    out = LoadedOctree{};
    if (sources.empty()) return false;
    uint64_t total = 0;
    // Classes are kept only when every source has them; normals are kept when at least one does,
    // and points of the others get a default PackedNormal.
    bool classes = true, normals = false;
    for (const MergeSource& s : sources) {
        total += s.cloud->points.size();
        classes = classes && s.cloud->hasClasses();
        normals = normals || s.cloud->hasNormals();
    }
    // The count must fit 32 bits: 4294967295 points pass, one more is refused before anything is
    // reserved.
    if (total > 0xFFFFFFFFull) return false;
    out.points.reserve(total);
    if (classes) out.classes.reserve(total);
    if (normals) out.normals.reserve(total);
    // With origin 1000 and shift 200 the merged origin is 800; a second source with origin 1500
    // and the same shift then gets the offset 500 below. The subtraction runs in doubles and only
    // the small difference is narrowed to float.
    out.origin = sources.front().cloud->origin - sources.front().shift;
    glm::vec3 lo(1e30f), hi(-1e30f);
    uint64_t gathered = 0;
    for (const MergeSource& s : sources) {
        const LoadedOctree& c = *s.cloud;
        const size_t first = out.points.size();
        const glm::vec3 off(glm::dvec3(c.origin - s.shift - out.origin));
        {
            const size_t n = c.points.size();
            // The lock is taken anew for each block of 65536 points, so a thread that wants to
            // change the live positions waits for one block at most, not for the whole cloud.
            for (size_t b = 0; b < n; b += 65536) {
                std::shared_lock<std::shared_mutex> lock(c.positionsLock.mutex);
                const size_t e = std::min(b + 65536, c.points.size());
                // Colours of any other length, empty included, are ignored and the points keep
                // their own.
                const bool colours = s.colours.size() == 3 * c.points.size();
                const bool ownNormals = c.hasNormals();
                for (size_t i = b; i < e; ++i) {
                    OctreePoint p = c.points[i];
                    if (colours) p.r = s.colours[3 * i], p.g = s.colours[3 * i + 1], p.b = s.colours[3 * i + 2];
                    out.points.push_back(p);
                    if (classes) out.classes.push_back(i < c.classes.size() ? c.classes[i] : 0);
                    if (normals) out.normals.push_back(ownNormals && i < c.normals.size() ? c.normals[i] : PackedNormal{});
                }
                gathered += e - b;
                if (progress) *progress = float(0.3 * double(gathered) / double(std::max<uint64_t>(total, 1)));
            }
        }
        // The view-hidden points come back from their saved positions, in the copy only.
        const size_t m = std::min(s.shownIndices.size(), s.shownPositions.size() / 3);
        // This must run before the offset is added, because the saved positions are in the
        // source's own frame. The indices count from the source's first point, hence first + i,
        // and one past its end is skipped.
        for (size_t k = 0; k < m; ++k) {
            const uint32_t i = s.shownIndices[k];
            if (i >= out.points.size() - first) continue;
            OctreePoint& p = out.points[first + i];
            p.x = s.shownPositions[3 * k], p.y = s.shownPositions[3 * k + 1], p.z = s.shownPositions[3 * k + 2];
        }
        for (size_t i = first; i < out.points.size(); ++i) {
            OctreePoint& p = out.points[i];
            // What is still NaN after the hidden points came back is a deleted point. It stays in
            // the array, so that classes, normals and source records keep matching by index, but
            // it must not reach the bounds.
            if (std::isnan(p.x)) continue;
            p.x += off.x, p.y += off.y, p.z += off.z;
            lo = glm::min(lo, glm::vec3(p.x, p.y, p.z));
            hi = glm::max(hi, glm::vec3(p.x, p.y, p.z));
        }
    }
    if (toSaved) {
        toSaved->clear();
        for (const MergeSource& s : sources) {
            std::shared_lock<std::shared_mutex> lock(s.cloud->positionsLock.mutex);
            if (!appendPointRecords(out.madeFrom, *toSaved, *s.cloud, nullptr, s.sourceToSaved)) break;
        }
        // Records are kept for all points or for none: after a source that could not supply them
        // the counts differ, and a partial list would pair points with the wrong records.
        if (out.madeFrom.records.size() != out.points.size()) out.madeFrom = SourceRecords{}, toSaved->clear();
    }
    // An axis no point has touched still has lo at 1e30 and hi at -1e30; it becomes 0 so the
    // centre stays finite.
    for (int a = 0; a < 3; ++a)
        if (!(hi[a] >= lo[a])) lo[a] = hi[a] = 0.0f;
    out.boundsMin = lo, out.boundsMax = hi, out.centre = (lo + hi) * 0.5f;
    out.totalPoints = out.points.size();
    return true;
}

namespace {

// The reduced views read whole, here rather than at the start: a folder of 20 M points takes
// the better part of a second. A folder that cannot be read leaves the view's own points.
void readReducedSources(std::vector<MergeSource>& sources, MergeState& state) {
    size_t count = 0, done = 0;
    for (const MergeSource& s : sources) count += s.readFolderOf != nullptr;
    for (MergeSource& s : sources) {
        if (!s.readFolderOf) continue;
        state.setText("Reading every point of the reduced clouds' folders (" + std::to_string(done + 1) + " of " +
                      std::to_string(count) + ")...");
        std::shared_ptr<LoadedOctree> held;
        {
            // Only the copy of the held points is made under the lock; the slow read of the folder
            // below works on that copy and leaves the live cloud free.
            std::shared_lock<std::shared_mutex> lock(s.readFolderOf->positionsLock.mutex);
            held = heldPointsOf(*s.readFolderOf, true, true);
            if (held) showFilteredIn(*s.readFolderOf, *held);
        }
        std::vector<uint8_t> wholeColours;
        std::string why;
        const bool colours = !s.colours.empty();
        if (std::shared_ptr<LoadedOctree> whole = held ? wholeCloudOf(held, &why, colours ? &s.colours : nullptr,
                                                                      &wholeColours)
                                                       : nullptr) {
            s.cloud = std::move(whole);
            if (colours) s.colours = std::move(wholeColours);
            // These indices belong to the reduced view and would hit other points in the whole
            // cloud; the filtered points were already put back in the held copy.
            s.shownIndices.clear();
            s.shownPositions.clear();
        }
        s.readFolderOf.reset();
        state.progress = float(0.1 * double(++done) / double(count));
    }
}

}  // namespace

// Runs the stages in order, each only if the one before succeeded: gathering takes progress to
// 0.3, writing the LAS to 0.7 and the octree to 1. Both arguments are shared pointers taken by
// value, so they live until the job ends.
void mergeCloudsJob(std::shared_ptr<MergeInput> input, std::shared_ptr<MergeState> state) {
    std::string error, notKept, changes;
    uint64_t written = 0;
    bool ok = false;
    try {
        readReducedSources(input->sources, *state);
        state->setText("Merging...");
        LoadedOctree merged;
        CloudFileSave how = input->how;
        how.holdEdits = true;
        if (!gatherMergedCloud(input->sources, merged, &state->progress, &how.sourceToSaved)) {
            error = "the clouds hold more than 4 billion points";
        } else {
            state->setText("Writing the merged LAS...");
            RecordSaveOutcome outcome;
            ok = writeCloudFile(input->output, merged, how, nullptr, [&](float f) { state->progress = 0.3f + 0.4f * f; },
                                &error, &notKept, &outcome);
            written = outcome.written;
            // The writer's own remark wins; the outcome's is used only when there is none.
            if (ok && notKept.empty()) notKept = outcome.notKept;
            if (ok) changes = outcome.changes;
            if (!ok) {
                // The GUI thread can read the offer while the job still runs, so it is set under
                // the mutex.
                std::lock_guard<std::mutex> g(state->mutex);
                state->offer = outcome;
            }
        }
        // The merged points are on the disk by now; freeing them leaves their memory to the octree
        // build.
        merged = LoadedOctree{};
        const std::string namesPath = std::filesystem::path(input->output).replace_extension(".names").string();
        if (ok && !input->names.empty()) {
            const std::string text =
                pointNamesText(std::filesystem::path(input->output).filename().string(), input->names);
            std::string why;
            // A failure here fails the whole merge and skips the octree, though the LAS is already
            // written and stays.
            if (!writeFileAtomic(namesPath, text, &why)) {
                ok = false;
                error = "cannot write the point names " + namesPath + ": " + why;
            }
        }
        if (ok) {
            state->setText("Building the octree...");
            const std::string dir = octreeDirFor(input->output);
            OctreeBuildOptions options;
            options.gridResolution = 128;
            options.maxLevel = 20;
            options.leafPointLimit = 10000;
            ok = buildOctree(input->output, dir, options, nullptr, &error, [&](float f, const char* stage) {
                state->progress = 0.7f + 0.3f * f;
                if (stage && *stage) state->setText(stage);
            });
            // The names go in last, since the folder they are copied into is made by the build.
            if (ok && !input->names.empty()) copyNamesIntoOctree(input->output, dir);
        }
    } catch (const std::exception& e) {
        // ok may already be true from the LAS write when a later step throws, so it has to be
        // taken back.
        ok = false;
        error = e.what();
    }
    if (ok)
        state->setText("Merged " + std::to_string(input->sources.size()) + " clouds (" + std::to_string(written) +
                       " points) into " + std::filesystem::path(input->output).filename().string() + "." +
                       (changes.empty() ? std::string() : " Written: " + changes + ".") +
                       (notKept.empty() ? std::string() : " Not kept: " + notKept + "."));
    else
        state->setText("Merge failed: " + error);
    // The text is set before the result, and busy is cleared last, so whoever sees busy false
    // finds both in place.
    state->result = ok ? 1 : 2;
    state->busy = false;
}

}  // namespace tolm
