// The control points' own commands of the App: the centre of a point's picks, the point finder
// of an armed pick in the 3D view, the loading of a cloud's named points, and arming the pick.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "render/gui/spectator_view.h"
#include "registration/adjust/gui/control_points.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "cloudstore/point_names.h"
#include "shell/gui/view_draw.h"
#include "shell/view_picking.h"

// Turns cloud picks and named points into control-point data and runs the pick that makes them.
// Named points of chosen clouds go into the shared control-point list, which is changed through
// its edit call. Arming a pick records the selected point's index in ControlPointsState, and the
// view search then turns a cursor position into a cloud slot and a point of that cloud. Stored
// picks are later averaged in world coordinates, so that one point seen in several clouds gives
// one position and a measure of how well the picks agree.
int tolm::controlPointPicksCentre(AppServices& sv, const ControlPoint& cp, glm::dvec3& centre, double& spread) {
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    const auto& cloudToWorld = sv.cloudToWorld;
    std::vector<glm::dvec3> at;
    for (const tolm::ControlObs& o : cp.obs) {
        const int k = cloudSlotByPath(o.cloud);
        // A pick names its cloud by path, so picks in clouds that are not open now drop out of
        // both the mean and the returned count.
        if (k < 0) continue;
        at.push_back(cloudToWorld(k, o.point));
    }
    // On zero, centre and spread keep whatever the caller put there, so the count has to be
    // checked before they are used.
    if (at.empty()) return 0;
    glm::dvec3 sum(0.0);
    for (const glm::dvec3& p : at) sum += p;
    centre = sum / double(at.size());
    double worst = 0.0;
    // The spread is the largest distance from the mean: picks at x = 0, 0 and 3 give centre 1 and
    // spread 2.
    for (const glm::dvec3& p : at) worst = std::max(worst, glm::length(p - centre));
    // One pick has nothing to agree with. It reports -1, because 0 would read as perfect
    // agreement.
    spread = at.size() < 2 ? -1.0 : worst;
    return int(at.size());
}

// Works in two passes: collect the clouds that could lie under the cursor, then pick in each and
// compare the hits on screen. The slot and point outputs are written only when it returns true.
bool tolm::pickControlPointInView(AppServices& sv, float x, float y, bool anyVisible, int& slot, glm::vec3& point) {
    const auto viewMatrices = [&sv] { return tolm::viewMatrices(sv.view); };
    auto& view = sv.view;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& activeLayerHidden = sv.activeLayerHidden;
    auto& shared = sv.shared;
    const auto& cloudLayerVisible = sv.cloudLayerVisible;
    const tolm::ViewMatrices vm = viewMatrices();
    // Goes through the cloud's own draw model, so a projected point lands where that cloud is
    // drawn. Box corners and picked points both pass through here.
    auto clip = [&](const tolm::LoadedOctree* c, const glm::vec3& p) {
        return vm.viewProj * view.cloudDrawModel(vm.model, c) * glm::vec4(p, 1.0f);
    };
    std::vector<int> candidates;
    for (int i = 0; i < int(clouds.size()); ++i) {
        const CloudSlot& s = clouds[size_t(i)];
        if (!s.cloud) continue;
        // In this mode the active cloud is the single candidate, taken without the visibility and
        // screen tests below.
        if (!anyVisible) {
            if (i == activeCloud) candidates.push_back(i);
            continue;
        }
        // The active cloud's hidden state lives in its own flag; the other clouds carry theirs in
        // their style.
        if (i == activeCloud ? activeLayerHidden : !s.style.visible) continue;
        if (!cloudLayerVisible(s)) continue;
        // Screen test: the box's corners, grown by 12 px, must hold the cursor.
        bool behind = false;
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
        for (int c = 0; c < 8; ++c) {
            // The three bits of c choose min or max per axis: c = 5 is binary 101, giving max x,
            // min y, max z.
            const glm::vec3 corner((c & 1) ? s.cloud->boundsMax.x : s.cloud->boundsMin.x,
                                   (c & 2) ? s.cloud->boundsMax.y : s.cloud->boundsMin.y,
                                   (c & 4) ? s.cloud->boundsMax.z : s.cloud->boundsMin.z);
            const glm::vec4 q = clip(s.cloud.get(), corner);
            // A corner at or behind the eye has no usable screen place, since dividing by its w
            // would mirror or blow it up. The box test is then given up and the cloud stays a
            // candidate.
            if (q.w <= 1e-5f) {
                behind = true;
                break;
            }
            // Clip coordinates -1 to 1 become pixels: with x / w = 0.5 and a width of 1000, px is
            // 750. The cursor must be in the same pixels.
            const float px = (q.x / q.w * 0.5f + 0.5f) * float(vm.width), py = (q.y / q.w * 0.5f + 0.5f) * float(vm.height);
            lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
            lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
        }
        if (!behind && (x < lo[0] - 12 || x > hi[0] + 12 || y < lo[1] - 12 || y > hi[1] + 12)) continue;
        candidates.push_back(i);
    }
    struct Hit {
        int slot;
        glm::vec3 point;
        float screen;
        float depth;
    };
    std::vector<Hit> hits;
    const float radius = tolm::uiScaled(14.0f);
    for (int i : candidates) {
        const CloudSlot& s = clouds[size_t(i)];
        glm::vec3 p;
        if (!view.pickPoint(shared, *s.cloud, x, y, radius, p)) continue;
        // The hit is projected again to get its pixel distance from the cursor and its depth,
        // which make hits from different clouds comparable.
        const glm::vec4 q = clip(s.cloud.get(), p);
        if (q.w <= 1e-5f) continue;
        const float px = (q.x / q.w * 0.5f + 0.5f) * float(vm.width), py = (q.y / q.w * 0.5f + 0.5f) * float(vm.height);
        hits.push_back({i, p, std::hypot(x - px, y - py), q.w <= 1e-6f ? 1e9f : q.z / q.w});
    }
    if (hits.empty()) return false;
    // Nearest on screen comes first, then nearest in depth among those within 2 px of it. Hits at
    // 3, 4.5 and 6 px with depths 0.9, 0.4 and 0.1 give a limit of 5 px, so the second wins. The
    // closest hit passes its own limit, so best is set once hits is not empty.
    float d = 1e30f;
    for (const Hit& h : hits) d = std::min(d, h.screen);
    const Hit* best = nullptr;
    for (const Hit& h : hits)
        if (h.screen <= d + 2.0f && (!best || h.depth < best->depth)) best = &h;
    slot = best->slot;
    point = best->point;
    return true;
}

void tolm::loadNamedPoints(ControlPointsState& st, AppServices& sv, const std::vector<uint64_t>& ids) {
    auto& cpMessage = st.cpMessage;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& firstCloudOrigin = sv.firstCloudOrigin;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudToWorld = sv.cloudToWorld;
    glm::dvec3 origin;
    if (!firstCloudOrigin(&origin)) {
        cpMessage = "No cloud is open.";
        return;
    }
    std::string sources;
    int added = 0, already = 0, numbered = 0;
    // Gathered before the list is opened for editing, so the cloud lookups are done by then.
    std::vector<std::pair<std::string, glm::dvec3>> named;  // base name, global position
    for (uint64_t id : ids) {
        const int k = cloudSlotById(id);
        if (k < 0) continue;
        const CloudSlot& s = clouds[size_t(k)];
        if (!sources.empty()) sources += ", ";
        sources += s.name;
        // The first cloud's origin is added because control points store global coordinates; the
        // fits subtract it again.
        for (const CloudPointName& np : s.namedPoints)
            named.emplace_back(np.name.empty() ? "CP" : np.name,
                               cloudToWorld(k, glm::dvec3(np.p[0], np.p[1], np.p[2])) + origin);
    }
    shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
        // The list's names in one table, kept up to date as points are added: a survey of
        // thousands of unnamed points does not walk the list for every candidate name.
        std::unordered_multimap<std::string, size_t> byName;
        for (size_t i = 0; i < list.size(); ++i) byName.emplace(list[i].name, i);
        std::unordered_set<std::string> given;  // names handed out by this load
        // Per base name, the first number not yet handed out: every one below it is skipped
        // anyway, so thousands of points of one name do not retry them all.
        std::unordered_map<std::string, int> firstFree;
        auto nameOf = [](const std::string& base, int k) { return k == 1 ? base : base + "_" + std::to_string(k); };
        for (const auto& [base, position] : named) {
            int& from = firstFree.try_emplace(base, 1).first->second;
            // Say the list holds T1 at another place and two points named T1 are loaded. The first
            // finds T1 taken and becomes T1_2; the second skips T1_2 as handed out and becomes
            // T1_3.
            for (int k = from; k < 100000; ++k) {
                const std::string name = nameOf(base, k);
                if (given.count(name)) continue;
                const auto range = byName.equal_range(name);
                if (range.first == range.second) {
                    ControlPoint cp;
                    cp.name = name;
                    cp.world = position;
                    // The index is taken before the push, when the list's size is still the new
                    // point's position.
                    byName.emplace(name, list.size());
                    list.push_back(std::move(cp));
                    given.insert(name);
                    ++added;
                    if (k > 1) ++numbered;
                    break;
                }
                bool same = false;
                for (auto it = range.first; it != range.second && !same; ++it) {
                    const ControlPoint& have = list[it->second];
                    // Within 1 mm on every axis counts as the same point, so loading the same
                    // cloud again reports its points as already there and adds no copies.
                    same = have.hasWorld && std::fabs(have.world.x - position.x) <= 0.001 &&
                           std::fabs(have.world.y - position.y) <= 0.001 && std::fabs(have.world.z - position.z) <= 0.001;
                }
                if (same) {
                    given.insert(name);
                    ++already;
                    break;
                }
            }
            while (from < 100000 && given.count(nameOf(base, from))) ++from;
        }
    });
    const int total = added + already;
    std::string m = "Loaded " + std::to_string(total) + " named point" + (total == 1 ? "" : "s") + " from " +
                    (sources.empty() ? "nothing" : sources) + " (" + std::to_string(added) + " new, " +
                    std::to_string(already) + " already in the list";
    if (numbered > 0) m += ", " + std::to_string(numbered) + " with a repeated name given a number";
    m += "). Now pick each one in the cloud it was measured in.";
    cpMessage = m;
    shared.setStatus(cpMessage);
}

void tolm::startControlPointPick(ControlPointsState& st, AppServices& sv) {
    auto& cpSelected = st.cpSelected;
    auto& cpPickIndex = st.cpPickIndex;
    auto& cpPickAnyVisible = st.cpPickAnyVisible;
    auto& cpPickHoverMouse = st.cpPickHoverMouse;
    auto& cpPickHoverHit = st.cpPickHoverHit;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    bool anyOpen = false;
    for (const CloudSlot& s : clouds) anyOpen = anyOpen || s.cloud != nullptr;
    if (cpSelected < 0 || !anyOpen) return;
    // Arming the same point twice cancels the pick. A pick armed for the active cloud alone is
    // widened to all visible clouds instead.
    if (cpPickIndex == cpSelected && cpPickAnyVisible) {
        cpPickIndex = -1;
        shared.setStatus("Control point: picking cancelled");
        return;
    }
    cpPickAnyVisible = true;
    cpPickIndex = cpSelected;
    // A position no cursor reaches, with the hit flag cleared, so nothing remains of an earlier
    // pick's hover.
    cpPickHoverMouse = glm::vec2(-1e9f, -1e9f);
    cpPickHoverHit = false;
    shared.setStatus("Click the control point on any visible cloud in the Spectator 3D view (Esc cancels)");
}
