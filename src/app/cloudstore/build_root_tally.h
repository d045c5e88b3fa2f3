// The streamed root's pass made in the bounds pass: a source too large for the budget was read
// once for its bounds and once more for the root, whose children it reads again anyway. Placed
// from the header's bounds, each point's cell, octant and counts are tallied as the bounds pass
// reads it, in any order: a cell keeps its first point in the source's order (the least record
// number, taken with an atomic minimum), which is what the root's stream keeps. Where the
// header's bounds turn out not to be the points' own, the tally is dropped and the root streamed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cloudstore/build_pass_shape.h"
#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

class RootTally {
public:
    // Record numbers of up to this many points fit a cell's key beside what it says of the point.
    static constexpr uint64_t kMostPoints = 1ull << 52;
    RootTally(const NodeBox& box, const Settings& s, uint64_t count, const double origin[3]);
    // The header's least coordinates, from which the points are placed.
    const double* origin() const { return origin_; }
    uint64_t count() const { return count_; }
    bool complete() const { return added_.load() == count_; }  // every point added once
    // Points [first, first + n) of the source; from worker w of the bounds pass, which reads
    // its records in their order.
    void add(int w, uint64_t first, uint64_t n, const PackedPos* pos);
    // Once the bounds are the header's: what the root's stream gives, its kept points converted
    // whole (from `in`) into out, its record and its children (read again through inInput).
    bool finish(StreamInput& in, StreamPool& pool, const Settings& s, Spool& out, uint64_t& outCount,
                std::vector<NodeRecord>& records, std::vector<Task>& children, ChildrenInInput& inInput,
                Progress& progress, Failure& fail);

private:
    struct Counts {
        uint64_t byOctants[8][64] = {};
        uint64_t byOctants3[8][512] = {};
        std::vector<uint64_t> seen;  // the cells it has found a point in
        std::vector<uint8_t> octs;   // the ways of the points it adds at once
    };
    NodeBox box_;
    Split split_;
    PassShape shape_;
    uint64_t count_;
    double origin_[3];
    std::unique_ptr<std::atomic<uint64_t>[]> first_;  // each cell's least key (record << kPayloadBits | payload)
    std::vector<Counts> counts_;                      // a worker's
    std::vector<uint8_t> ways_;                       // as ChildrenInInput::ways
    std::atomic<uint64_t> added_{0};
};

}  // namespace tolm::obuild
