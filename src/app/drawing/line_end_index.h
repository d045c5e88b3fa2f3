// Line ends by 4 mm cell, so that "which ends coincide with this point" (within 1 mm) costs a
// few hash look-ups instead of a pass over every line.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "drawing/cell_neighbours.h"
#include "drawing/drawing_types.h"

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
    // Cells four times that wide: most look-ups stay in one cell.
    static constexpr double kCell = 0.004;

    explicit LineEndIndex(const std::vector<LineSeg>& lines) : lines_(&lines) {
        cells_.reserve(lines.size() * 2);
        for (size_t i = 0; i < lines.size(); ++i)
            for (int e = 0; e < 2; ++e) cells_[keyOf(lineEnd(lines[i], e))].push_back(int(i) * 2 + e);
    }
    // Ends coinciding with p as line * 2 + end, ascending.
    std::vector<int> near(const glm::dvec3& p) const {
        std::vector<int> out;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return out;
        forCellsWithin(p, kCell, kSameDistance, [&](int64_t x, int64_t y, int64_t z) {
            auto it = cells_.find({x, y, z});
            if (it == cells_.end()) return;
            for (int id : it->second) {
                const glm::dvec3 d = lineEnd((*lines_)[size_t(id / 2)], id % 2) - p;
                if (glm::dot(d, d) <= kSame2) out.push_back(id);
            }
        });
        std::sort(out.begin(), out.end());
        return out;
    }
    // Whether some line runs between a and b (either direction).
    bool hasSegment(const glm::dvec3& a, const glm::dvec3& b) const {
        for (int id : near(a)) {
            const glm::dvec3 d = lineEnd((*lines_)[size_t(id / 2)], 1 - id % 2) - b;
            if (glm::dot(d, d) <= kSame2) return true;
        }
        return false;
    }

private:
    struct Key {
        int64_t x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return size_t(k.x * 73856093LL) ^ size_t(k.y * 19349663LL) ^ size_t(k.z * 83492791LL);
        }
    };
    static Key keyOf(const glm::dvec3& p) {
        return {cellOf(p.x, kCell), cellOf(p.y, kCell), cellOf(p.z, kCell)};
    }
    const std::vector<LineSeg>* lines_;
    std::unordered_map<Key, std::vector<int>, KeyHash> cells_;
};

}  // namespace tolm
