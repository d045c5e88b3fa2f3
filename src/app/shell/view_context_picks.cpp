// The context menu's picks and cloud-item texts: see view_context_picks.h.
#include "shell/view_context_picks.h"

#include <algorithm>
#include <cstdio>

#include <glm/geometric.hpp>

#include "common/text.h"

namespace tolm {

// A mark must lie strictly inside the radius, and a tie keeps the mark met first. With radius 12
// and visible marks 5, 3 and 3 pixels away, the second one wins; a mark exactly 12 pixels away is
// skipped.
uint64_t pickPivot(const std::vector<PivotMark>& marks, glm::vec2 click, float radius) {
    uint64_t best = 0;
    float bestDistance = radius;
    bool found = false;
    for (const PivotMark& m : marks) {
        if (!m.visible) continue;
        float d = glm::length(m.pixel - click);
        if (d >= radius) continue;
        if (!found || d < bestDistance) {
            best = m.cloudId;
            bestDistance = d;
            found = true;
        }
    }
    return best;
}

// Projects the click onto the line through a and b and clamps the result to the segment, so beyond
// an end the distance is taken to that end. For a = (0, 0), b = (10, 0) and a click at (13, 4), t
// is 130 / 100, clamped to 1, and the distance to b is 5.
float segmentPixelDistance(glm::vec2 a, glm::vec2 b, glm::vec2 click) {
    glm::vec2 ab = b - a;
    float len2 = glm::dot(ab, ab);
    // Two ends on the same pixel give len2 = 0; the test keeps that from becoming 0 / 0 and
    // measures from a.
    float t = len2 > 0.0f ? std::clamp(glm::dot(click - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return glm::length(click - (a + t * ab));
}

// The result indexes marks with the hidden ones counted, so it can be used on the caller's list
// directly. Starting bestDistance at radius makes one comparison serve as both the range limit and
// the search for the nearest; the earlier of two equal distances stays.
int pickConnection(const std::vector<ConnectionMark>& marks, glm::vec2 click, float radius) {
    int best = -1;
    float bestDistance = radius;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (!marks[i].visible) continue;
        float d = segmentPixelDistance(marks[i].a, marks[i].b, click);
        if (d < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

// With selected {3, 5} and target 5 the result is {3}. With selected {5}, target 5 and active
// cloud 7 it is {7}, because a selection holding just the target counts as having nothing to move.
std::vector<uint64_t> movingClouds(const std::vector<uint64_t>& selected, uint64_t target, uint64_t activeId) {
    std::vector<uint64_t> out;
    for (uint64_t id : selected)
        if (id != target) out.push_back(id);
    // Id 0 stands for no active cloud, so it must not enter the list. The result stays empty when
    // the active cloud is the target as well.
    if (out.empty() && activeId != 0 && activeId != target) out.push_back(activeId);
    return out;
}

// The buffer has at least one byte even for size 0, so copyUtf8Field gets a real destination. The
// text is read back as a C string and therefore ends at the first zero byte, not at the buffer's
// size.
std::string fitLabel(const std::string& s, size_t size) {
    std::vector<char> buffer(std::max<size_t>(size, 1));
    copyUtf8Field(buffer.data(), buffer.size(), s);
    return std::string(buffer.data());
}

namespace {
const char* plural(size_t n) {
    return n == 1 ? "" : "s";
}
}  // namespace

// One new link is enough for the success wording, and the number shown is the links made, not the
// clouds listed. Two linked and one already connected give "2 clouds linked to ..." with the note
// about the others at the end, which is the first part lost when a long target name fills the 300
// bytes.
std::string linkStatusText(const LinkOutcome& o, size_t movingCount, const std::string& targetName) {
    if (o.linked > 0)
        return fitLabel(std::to_string(o.linked) + " cloud" + plural(static_cast<size_t>(o.linked)) + " linked to '" +
                            targetName + "' where they stand (not aligned) -- one locked bundle now; the magenta line is the link" +
                            (o.already > 0 ? "; the others were connected already" : ""),
                        300);
    return fitLabel(std::string("Nothing linked: the selected cloud") + (movingCount == 1 ? " is" : "s are") +
                        " already connected to '" + targetName + "'",
                    300);
}

std::string alignItemLabel(bool coarse, size_t movingCount, const std::string& targetName) {
    return fitLabel(std::string(coarse ? "Coarse" : "Fine") + " align " + std::to_string(movingCount) + " cloud" +
                        plural(movingCount) + " to '" + targetName + "'",
                    160);
}

// The label names what a click will do, so a locked cloud reads "Unlock". lockStatusText takes the
// state after the click, the opposite sense: passing it the old state would report the wrong
// change.
std::string lockItemLabel(bool locked, const std::string& name) {
    return fitLabel(std::string(locked ? "Unlock" : "Lock") + " point cloud '" + name + "'", 160);
}

std::string lockStatusText(bool nowLocked, const std::string& name) {
    return std::string(nowLocked ? "Locked " : "Unlocked ") + name +
           (nowLocked ? " -- its Transform cannot move" : " -- its Transform can move again");
}

std::string displayOnlyLabel(const std::string& name) {
    return fitLabel("Display only this cloud ('" + name + "')", 160);
}

// movingName is shown just for a count of exactly 1; any other count reads "one cloud" and ignores
// the name.
std::string guidedItemLabel(size_t movingCount, const std::string& movingName, const std::string& targetName) {
    return fitLabel("Start guided registering with this pair (" + (movingCount == 1 ? movingName : std::string("one cloud")) +
                        " onto '" + targetName + "')",
                    220);
}

std::string deleteConnectionLabel(const std::string& nameA, const std::string& nameB) {
    return fitLabel("Delete connection  " + nameA + " -> " + nameB, 200);
}

// With nothing to move, the tooltip explains how to select a cloud and targetName is not used.
std::string linkTooltip(size_t movingCount, const std::string& targetName) {
    if (movingCount == 0) return "Select the cloud to link (in Layers, or its pivot), then right-click the other cloud's pivot.";
    return std::string("Connect the selected cloud") + plural(movingCount) + " to '" + targetName +
           "' WITHOUT aligning: the clouds stay exactly where they are and become one bundle (locked, so they move "
           "together; unlock it in Layers). The connection is drawn magenta and saved with the project; right-click it "
           "to delete it.";
}

}  // namespace tolm
