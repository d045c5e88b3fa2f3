// Line ends by 4 mm cell, so that "which ends coincide with this point" (within 1 mm) costs a
// few look-ups instead of a pass over every line.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "drawing/point_cells.h"

namespace tolm {

inline glm::dvec3 lineEnd(const LineSeg& l, int e) {
    const double* p = e == 0 ? l.a : l.b;
    return glm::dvec3(p[0], p[1], p[2]);
}

class LineEndIndex {
public:
    // Ends within this squared distance are the same point.
    static constexpr double kSame2 = 1e-6;
    static constexpr double kSameDistance = 0.001;

    // The cells are four times kSameDistance wide: most look-ups stay in one cell.
    explicit LineEndIndex(const std::vector<LineSeg>& lines) : lines_(&lines), cells_(kSameDistance) {
        cells_.reserve(lines.size() * 2);
        for (size_t i = 0; i < lines.size(); ++i) addLine(i);
    }
    // Only the listed lines (indices outside the list are skipped), so a selection needs no copy.
    LineEndIndex(const std::vector<LineSeg>& lines, const std::vector<int32_t>& only)
        : lines_(&lines), cells_(kSameDistance) {
        cells_.reserve(only.size() * 2);
        for (int32_t i : only)
            if (i >= 0 && size_t(i) < lines.size()) addLine(size_t(i));
    }
    // fn(id) for each end coinciding with p, as line * 2 + end, in no set order.
    template <class Fn>
    void forEachNear(const glm::dvec3& p, Fn&& fn) const {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
        cells_.near(p, [&](uint32_t id) {
            const glm::dvec3 d = lineEnd((*lines_)[size_t(id / 2)], int(id % 2)) - p;
            if (glm::dot(d, d) <= kSame2) fn(int(id));
        });
    }
    // Ends coinciding with p as line * 2 + end, ascending.
    std::vector<int> near(const glm::dvec3& p) const {
        std::vector<int> out;
        forEachNear(p, [&](int id) { out.push_back(id); });
        std::sort(out.begin(), out.end());
        return out;
    }
    // Whether some line runs between a and b (either direction).
    bool hasSegment(const glm::dvec3& a, const glm::dvec3& b) const {
        bool found = false;
        forEachNear(a, [&](int id) {
            if (found) return;
            const glm::dvec3 d = lineEnd((*lines_)[size_t(id / 2)], 1 - id % 2) - b;
            found = glm::dot(d, d) <= kSame2;
        });
        return found;
    }

private:
    void addLine(size_t i) {
        for (int e = 0; e < 2; ++e) cells_.add(lineEnd((*lines_)[i], e), uint32_t(i * 2 + size_t(e)));
    }
    const std::vector<LineSeg>* lines_;
    PointCells cells_;
};

}  // namespace tolm
