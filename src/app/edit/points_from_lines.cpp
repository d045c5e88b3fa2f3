// Points from lines: the count check, the loop's projection and the closing status.
#include "edit/points_from_lines.h"

#include <cstdio>

namespace tolm {

// Turns a closed 3D outline into viewport pixels, all or nothing, and words the messages around
// that step. The functions share no state; a refusal comes back as returned text or through the
// status pointer, which may be null.
std::string pointsFromLinesCountCheck(size_t lines) {
    return lines < 2 ? "Points from lines: select at least 2 lines forming a loop or chain." : "";
}

bool projectLoopToScreen(const std::vector<glm::dvec3>& loop, const glm::dvec3& origin, const glm::mat4& M,
                         int width, int height, std::vector<glm::vec2>& out, std::string* status) {
    out.clear();
    if (loop.size() < 3) {
        if (status) *status = "Points from lines: those lines do not enclose an area.";
        return false;
    }
    for (const glm::dvec3& v : loop) {
        const glm::vec4 c = M * glm::vec4(glm::vec3(v - origin), 1.0f);
        // The negated test also refuses a NaN w, which a plain c.w <= 1e-5f would let through.
        if (!(c.w > 1e-5f)) {
            out.clear();
            if (status)
                *status = "Points from lines: part of the loop is behind the camera -- orbit so the whole outline is in view.";
            return false;
        }
        // Maps -1..1 to 0..size without flipping y: x/w = 0.5 at width 800 gives 0.75 * 800 = 600.
        out.emplace_back((c.x / c.w * 0.5f + 0.5f) * float(width), (c.y / c.w * 0.5f + 0.5f) * float(height));
    }
    return true;
}

std::string pointsFromLinesDone(int selected, int mode) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Points from lines: %d selected (%s).", selected,
                  mode == 1 ? "added" : mode == 2 ? "subtracted" : "replaced");
    return buf;
}

}  // namespace tolm
