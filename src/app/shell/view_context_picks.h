// What a right click in the 3D view lands on and what the context menu's cloud items work out:
// the pivot and connection picks, the list of clouds an action moves, and the linking with its
// messages. Plain data in, plain data out, so the menu's rules can be tested without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec2.hpp>

namespace tolm {

// A cloud centre or named pivot on the screen, in the order the pick meets them (slot order,
// the centre before the named pivots); visible is false for one behind the camera.
struct PivotMark {
    uint64_t cloudId = 0;
    glm::vec2 pixel{0.0f};
    bool visible = true;
};
// The cloud of the nearest visible mark closer than radius pixels to the click (a later mark
// replaces an earlier one only when strictly nearer); 0 when none.
uint64_t pickPivot(const std::vector<PivotMark>& marks, glm::vec2 click, float radius = 12.0f);

// A connection between two open clouds on the screen: its two projected centres.
struct ConnectionMark {
    uint64_t idA = 0, idB = 0;
    glm::vec2 a{0.0f}, b{0.0f};
    bool visible = true;  // false when an end lies behind the camera
};
// Pixel distance from the click to the segment a-b (to a when the two ends coincide).
float segmentPixelDistance(glm::vec2 a, glm::vec2 b, glm::vec2 click);
// Index of the nearest visible connection closer than radius pixels; -1 when none.
int pickConnection(const std::vector<ConnectionMark>& marks, glm::vec2 click, float radius = 7.0f);

// The clouds an action on target moves: the selected clouds other than the target, in the
// selection's order; when there are none, the active cloud unless it is the target.
std::vector<uint64_t> movingClouds(const std::vector<uint64_t>& selected, uint64_t target, uint64_t activeId);

// Links each moving cloud to the target where they stand: the target's transform in the
// moving cloud, overlap and RMSE -1 (made by hand). A pair linked already, in either order, is
// counted and left as it is; a cloud transformOf cannot find (not open) is passed over. Link is
// the App's link record (ids, relative transform, overlap, RMSE).
struct LinkOutcome {
    int linked = 0;
    int already = 0;
};
template <class Link, class TransformOf>
LinkOutcome linkClouds(std::vector<Link>& links, const std::vector<uint64_t>& moving, uint64_t target,
                       TransformOf&& transformOf) {
    LinkOutcome o;
    glm::dmat4 targetTransform(1.0);
    if (!transformOf(target, &targetTransform)) return o;
    for (uint64_t id : moving) {
        glm::dmat4 t(1.0);
        if (!transformOf(id, &t)) continue;
        bool exists = false;
        for (const Link& l : links)
            exists = exists || (l.idA == id && l.idB == target) || (l.idA == target && l.idB == id);
        if (exists) {
            ++o.already;
            continue;
        }
        Link l;
        l.idA = id;
        l.idB = target;
        l.relative = glm::inverse(t) * targetTransform;
        l.overlap = -1.0;
        l.rmse = -1.0;
        links.push_back(l);
        ++o.linked;
    }
    return o;
}
// Removes every link between the two clouds, in either order; the number removed.
template <class Link>
int removeConnection(std::vector<Link>& links, uint64_t a, uint64_t b) {
    size_t before = links.size();
    std::erase_if(links, [&](const Link& l) { return (l.idA == a && l.idB == b) || (l.idA == b && l.idB == a); });
    return static_cast<int>(before - links.size());
}

// The status after "Link these clouds" with K listed clouds and the target's name.
std::string linkStatusText(const LinkOutcome& o, size_t movingCount, const std::string& targetName);
// The labels and tooltip of the cloud items; each fits its fixed size, cut on a character
// boundary.
std::string alignItemLabel(bool coarse, size_t movingCount, const std::string& targetName);
std::string lockItemLabel(bool locked, const std::string& name);
std::string lockStatusText(bool nowLocked, const std::string& name);
std::string displayOnlyLabel(const std::string& name);
std::string guidedItemLabel(size_t movingCount, const std::string& movingName, const std::string& targetName);
std::string deleteConnectionLabel(const std::string& nameA, const std::string& nameB);
std::string linkTooltip(size_t movingCount, const std::string& targetName);

// s cut to fit a buffer of size bytes (at most size - 1), never inside a UTF-8 character.
std::string fitLabel(const std::string& s, size_t size);

}  // namespace tolm
