// Points in cells four search radii wide: a query visits its cell and only the neighbours a
// point within the radius can lie in, so welding, walking and following stay near linear on long
// outlines and big grabs. A small open-addressing table leads to flat arrays of cells and ids:
// a 100,000-line drawing would otherwise pay one heap block per occupied cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "common/large_pages.h"
#include "drawing/cell_neighbours.h"

namespace tolm {

class PointCells {
public:
    double radius = 1.0;
    double cell = 4.0;

    explicit PointCells(double r) : radius(r > 1e-9 ? r : 1e-9), cell(4.0 * radius) {}

    // Room for this many points without a rehash.
    void reserve(size_t points) {
        reserveOnLargePages(ids_, points);
        reserveOnLargePages(next_, points);
        reserveOnLargePages(cells_, points);
        size_t want = 16;
        while (want < points * 2) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

    void add(const glm::dvec3& p, uint32_t id) {
        if ((cells_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const int64_t x = cellOf(p.x, cell), y = cellOf(p.y, cell), z = cellOf(p.z, cell);
        const uint32_t entry = uint32_t(ids_.size());
        ids_.push_back(id);
        next_.push_back(kNone);
        const uint64_t h = hashOf(x, y, z);
        const size_t mask = slots_.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            const uint64_t s = slots_[i];
            if (s == 0) {
                slots_[i] = slotValue(h, cells_.size());
                cells_.push_back(Cell{x, y, z, entry, entry});
                return;
            }
            if (uint32_t(s >> 32) != uint32_t(h >> 32)) continue;
            Cell& c = cells_[size_t(uint32_t(s)) - 1];
            if (c.x == x && c.y == y && c.z == z) {
                next_[c.tail] = entry;  // ids of a cell keep their order of adding
                c.tail = entry;
                return;
            }
        }
    }

    // fn(id) for every id stored in the cells a point within the radius of p can lie in, each
    // cell's ids in the order they were added; callers test the distance.
    template <class Fn>
    void near(const glm::dvec3& p, Fn&& fn) const {
        if (slots_.empty()) return;
        forCellsWithin(p, cell, radius, [&](int64_t x, int64_t y, int64_t z) {
            const uint64_t h = hashOf(x, y, z);
            const size_t mask = slots_.size() - 1;
            for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
                const uint64_t s = slots_[i];
                if (s == 0) return;
                if (uint32_t(s >> 32) != uint32_t(h >> 32)) continue;
                const Cell& c = cells_[size_t(uint32_t(s)) - 1];
                if (c.x == x && c.y == y && c.z == z) {
                    for (uint32_t e = c.head; e != kNone; e = next_[e]) fn(ids_[e]);
                    return;
                }
            }
        });
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Cell {
        int64_t x, y, z;
        uint32_t head, tail;  // first and last entry of the cell's chain
    };
    static uint64_t hashOf(int64_t x, int64_t y, int64_t z) { return cellHash(x, y, z); }
    // A slot holds the hash's top half beside the cell's index plus one; 0 is empty.
    static uint64_t slotValue(uint64_t h, size_t cellIndex) {
        return (h & 0xFFFFFFFF00000000ull) | uint64_t(cellIndex + 1);
    }
    void rehash(size_t size) {
        slots_.clear();
        reserveOnLargePages(slots_, size);
        slots_.resize(size, 0);
        const size_t mask = size - 1;
        for (size_t c = 0; c < cells_.size(); ++c) {
            const uint64_t h = hashOf(cells_[c].x, cells_[c].y, cells_[c].z);
            size_t i = size_t(h) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slotValue(h, c);
        }
    }

    std::vector<uint64_t> slots_;       // power-of-two size, linear probing, at most half full
    std::vector<Cell> cells_;           // one per occupied cell
    std::vector<uint32_t> ids_, next_;  // per added point: its id and the next of its cell
};

// Points kept in the order they come, each only when no point kept before is the same (same
// within the radius). Built for large batches: a point equal to the last one kept (ends of a
// chain) needs no look-up, and the table is one four-byte slot per point, no cell records. The
// cells sit half a cell off round coordinates (whole metres, z = 0): a point on a cell border
// would visit up to eight cells.
class DistinctPoints {
public:
    DistinctPoints(double r, size_t expected) : radius_(r > 1e-9 ? r : 1e-9), cell_(4.0 * radius_) {
        reserveOnLargePages(points_, expected);
        size_t want = 16;
        while (want < expected * 2) want *= 2;
        slots_.assign(want, 0);
    }

    // Keeps p unless same(kept, p) holds for a kept point; same must hold only within the radius.
    template <class Same>
    bool add(const glm::dvec3& p, Same&& same) {
        if (!points_.empty() && same(points_.back(), p)) return false;
        if ((points_.size() + 1) * 2 > slots_.size()) grow();
        const glm::dvec3 q = shifted(p);
        const int64_t ox = cellOf(q.x, cell_), oy = cellOf(q.y, cell_), oz = cellOf(q.z, cell_);
        const size_t mask = slots_.size() - 1;
        bool found = false;
        size_t ownFree = SIZE_MAX;  // the empty slot ending p's own cell's run: p goes there
        forCellsWithin(q, cell_, radius_, [&](int64_t x, int64_t y, int64_t z) {
            if (found) return;
            size_t i = slotOf(x, y, z);
            for (; slots_[i] != 0; i = (i + 1) & mask)
                if (same(points_[slots_[i] - 1], p)) {
                    found = true;
                    return;
                }
            if (x == ox && y == oy && z == oz) ownFree = i;
        });
        if (found) return false;
        points_.push_back(p);
        if (ownFree == SIZE_MAX) ownFree = firstFree(slotOf(ox, oy, oz));
        slots_[ownFree] = uint32_t(points_.size());
        return true;
    }

    const std::vector<glm::dvec3>& points() const { return points_; }
    std::vector<glm::dvec3> take() { return std::move(points_); }

private:
    glm::dvec3 shifted(const glm::dvec3& p) const { return p + glm::dvec3(0.5 * cell_); }
    size_t slotOf(int64_t x, int64_t y, int64_t z) const { return size_t(cellHash(x, y, z)) & (slots_.size() - 1); }
    // Linear probing without removals: the points of a cell follow its slot in the order kept.
    size_t firstFree(size_t i) const {
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        return i;
    }
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        for (size_t k = 0; k < points_.size(); ++k) {
            const glm::dvec3 q = shifted(points_[k]);
            slots_[firstFree(slotOf(cellOf(q.x, cell_), cellOf(q.y, cell_), cellOf(q.z, cell_)))] = uint32_t(k + 1);
        }
    }

    double radius_, cell_;
    std::vector<uint32_t> slots_;  // power-of-two size, at most half full; kept point + 1, 0 empty
    std::vector<glm::dvec3> points_;
};

}  // namespace tolm
