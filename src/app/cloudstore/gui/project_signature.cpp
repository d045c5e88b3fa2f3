// Whether the project differs from its last save or load (one signature over everything the
// project file stores), which clouds hold point edits that exist only in memory, the crops
// written before a save, and where each cloud's scanner stood.
#include <limits>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/state_signature.h"
#include "cloudstore/station_file.h"
#include "cloudstore/gui/cloud_list.h"
#include "shell/project_details.h"

namespace {

// The style's stored fields, for the signature.
void mixCloudStyle(tolm::StateSignature& s, const tolm::CloudStyle& st) {
    // A style field left out here could change without the project counting as changed, so a newly
    // stored field needs its own line. Visibility is not among these; projectStateHash mixes it
    // separately.
    s.mixBits(st.pointSize);
    s.mixFlag(st.biggerWhenClose);
    s.mixBits(st.baseDistance);
    s.mixFlag(st.roundPoints);
    s.mixBits(st.opacity);
    s.mix(st.mixingMode);
    s.mixBits(st.glowAmount);
    s.mixFlag(st.intensityColouring);
    s.mix(st.intensityScale);
}

}  // namespace

// openPaths compares this value with sv.cleanHash to decide whether opening another project would
// lose work. It reads the live state and keeps nothing between calls, so putting a value back by
// hand can bring the old hash back too.
uint64_t tolm::projectStateHash(CloudListState& st, AppServices& sv) {
    auto& viewCropRevision = st.viewCropRevision;
    const auto projectMeta = [&sv] { return sv.projectDetails.meta(); };
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& bundleLinks = sv.bundleLinks;
    tolm::StateSignature s;
    tolm::mixSharedState(s, shared);
    // List lengths are mixed ahead of their items, so that an item moving from the end of one list
    // to the start of the next cannot read as the same sequence.
    s.mix(static_cast<int64_t>(clouds.size()));
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& slot = clouds[k];
        const bool active = static_cast<int>(k) == activeCloud;
        s.mixText(slot.path);
        s.mix(static_cast<int64_t>(slot.layer) + 1);
        s.mix(static_cast<int64_t>(slot.pivots.size()));
        // The built-in pivot is -1, which the added one turns into 0; the first named pivot
        // becomes 1.
        s.mix(static_cast<int64_t>(slot.activePivot) + 1);
        for (const NamedPivot& p : slot.pivots) {
            s.mixText(p.name);
            for (double v : p.p) s.mixMetres(v);
        }
        // Columns come first in glm, and row 3 is left out because an affine matrix has the
        // constant 0, 0, 0, 1 there.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r) s.mixUnit(slot.transform[c][r]);
        for (double v : slot.shift) s.mixMetres(v);
        // Only a yes or no goes in: a second edit to an already edited cloud does not change this
        // part of the hash.
        s.mixFlag(tolm::cloudUnsavedEdits(st, sv, static_cast<int>(k), nullptr));
        // The active cloud's style is taken from the view's working copy, since its slot may hold
        // older values.
        const CloudStyle& style = active ? viewCloudStyle : slot.style;
        s.mixFlag(style.visible);
        // Stored beside the signature's own steps: the point style and the bundle-follow flag.
        mixCloudStyle(s, style);
        s.mixFlag(slot.bundleFollow);
    }
    // Links between clouds, and the project details.
    s.mix(static_cast<int64_t>(bundleLinks.size()));
    for (const tolm::CloudLink& l : bundleLinks) {
        s.mix(static_cast<int64_t>(l.idA));
        s.mix(static_cast<int64_t>(l.idB));
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r) s.mixUnit(l.relative[c][r]);
        s.mixBits(l.overlap);
        s.mixBits(l.rmse);
    }
    const tolm::ProjectMeta m = projectMeta();
    for (const std::string* f : {&m.project, &m.client, &m.site, &m.job, &m.surveyor, &m.notes}) s.mixText(*f);
    // The crop revision is folded in last with one XOR and multiply, the same kind of step FNV-1a
    // uses.
    return (s.h ^ viewCropRevision()) * tolm::kFnvPrime;
}

// An index out of range or a slot with no cloud answers false. The text, when asked for, is set on
// every call, and is empty if nothing is edited.
bool tolm::cloudUnsavedEdits(CloudListState& st, AppServices& sv, int i, std::string* text) {
    auto& viewPointsEdited = st.viewPointsEdited;
    auto& viewClassesChanged = st.viewClassesChanged;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    const auto& viewCloudHasEdits = sv.viewCloudHasEdits;
    std::string t;
    bool edited = false;
    if (i >= 0 && i < static_cast<int>(clouds.size()) && clouds[size_t(i)].cloud) {
        // A cloud that is not active is looked up by its id and can only report edited points; the
        // active one is asked through the view, which tells points and classification apart.
        if (i != activeCloud) {
            if (viewCloudHasEdits(clouds[size_t(i)].id)) {
                t = "edited points";
                edited = true;
            }
        } else {
            if (viewPointsEdited()) t = "edited points";
            if (viewClassesChanged()) {
                if (!t.empty()) t += ", ";
                t += "classification";
            }
            edited = !t.empty();
        }
    }
    if (text) *text = edited ? t : std::string();
    return edited;
}

// Returns the names of the clouds whose crops could not be written, joined by commas; an empty
// result means no write failed. Clouds that are skipped are not named.
std::string tolm::saveCloudCrops(CloudListState& st, AppServices& sv) {
    auto& viewCropHistoryConsistent = st.viewCropHistoryConsistent;
    auto& viewWriteCloudCrops = st.viewWriteCloudCrops;
    auto& clouds = sv.clouds;
    std::string result;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& slot = clouds[k];
        if (!slot.cloud || slot.octreeDir.empty()) continue;
        if (!viewCropHistoryConsistent(static_cast<int>(k))) continue;
        std::string error;
        if (!viewWriteCloudCrops(static_cast<int>(k), &error)) {
            if (!result.empty()) result += ", ";
            result += slot.name;
        }
    }
    return result;
}

namespace {

// A point of the cloud's file (before its shift) in the common frame.
glm::dvec3 fileToCommon(const tolm::CloudSlot& slot, const double p[3]) {
    // The loaded points are relative to the cloud's origin, so the file's coordinates are shifted
    // and made relative before the transform applies. With file x 1005, shift 10 and origin 1000,
    // local x is 15. The slot must hold a cloud.
    const glm::dvec4 local(p[0] + slot.shift[0] - slot.cloud->origin.x, p[1] + slot.shift[1] - slot.cloud->origin.y,
                           p[2] + slot.shift[2] - slot.cloud->origin.z, 1.0);
    return glm::dvec3(slot.transform * local);
}

}  // namespace

bool tolm::cloudStationWorld(const CloudSlot& slot, double out[3]) {
    double p[3];
    // The cloud is tested first because fileToCommon reads its origin. On failure out is left
    // untouched.
    if (!slot.cloud || !tolm::readStationFile(slot.path, p)) return false;
    const glm::dvec3 w = fileToCommon(slot, p);
    out[0] = w.x, out[1] = w.y, out[2] = w.z;
    return true;
}

// Without a cloud the result is NaN in all three parts. NaN equals nothing, itself included, so
// callers have to test it with isnan.
glm::dvec3 tolm::cloudFileOriginWorld(const CloudSlot& slot) {
    const double zero[3] = {0.0, 0.0, 0.0};
    return slot.cloud ? fileToCommon(slot, zero) : glm::dvec3(std::numeric_limits<double>::quiet_NaN());
}

bool tolm::readSourceE57(CloudListState& st, const CloudSlot& slot) {
    auto& sourceE57Cache = st.sourceE57Cache;
    const auto it = sourceE57Cache.find(slot.path);
    if (it != sourceE57Cache.end()) return it->second;
    // Both answers are cached, false as well as true, so the source file is examined once per path
    // for as long as the entry stays.
    const bool answer = tolm::sourceE57Unlevelled(slot.path);
    sourceE57Cache[slot.path] = answer;
    return answer;
}
