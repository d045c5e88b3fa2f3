// What one streamed pass builds: the ways a point of the streamed node can take (the node, the
// children, grandchildren and their children built in the same pass, or the file of a node
// below them), and the geometry of those nodes with the lattice splits their tests use.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

// Where a point of the streamed node goes: 0..7 the file of the child of that octant, kKept the
// node itself; for children built in the same pass, kChildKept + octant the child itself and
// kGrandchild + 8 * octant + octant in the child the file of the child's child; for the
// grandchildren built in the same pass (at most kDeepGrandchildren), kGrandKept + its slot the
// grandchild itself and kGreat + 8 * slot + octant in the grandchild the file of its child;
// for their children built in the same pass (at most kDeepGreat), kGreatKept + its slot the
// node itself and kGreatest + 8 * slot + octant in it the file of its child.
constexpr uint8_t kKept = 8;
constexpr uint8_t kChildKept = 9;
constexpr uint8_t kGrandchild = 17;
constexpr int kDeepGrandchildren = 4;
constexpr uint8_t kGrandKept = kGrandchild + 64;
constexpr uint8_t kGreat = kGrandKept + kDeepGrandchildren;
constexpr int kDeepGreat = 4;
constexpr uint8_t kGreatKept = kGreat + 8 * kDeepGrandchildren;
constexpr uint8_t kGreatest = kGreatKept + kDeepGreat;
constexpr int kWays = kGreatest + 8 * kDeepGreat;
static_assert(kWays <= 256, "a way is a byte");
// The ways that make tasks: files of the nodes below the ones this pass builds.
constexpr bool makesTask(int way) {
    return way < 8 || (way >= kGrandchild && way < kGrandKept) || (way >= kGreat && way < kGreatKept) ||
           way >= kGreatest;
}
// Bytes of taken-cell bits the children built in the same pass may use together.
constexpr uint64_t kSecondLatticeBytes = 32u << 20;

// The geometry of one streamed pass: the node's children and grandchildren, which of them it
// builds itself, their lattice tests' splits, and the temporary files of its ways.
struct PassShape {
    NodeBox childOf[8], grandOf[64], greatOf[8 * kDeepGrandchildren], greatestOf[8 * kDeepGreat];
    uint64_t cellsPer = 0;
    bool deep[8] = {};
    uint32_t deepBase[8] = {};  // the child's first bit in the second lattice
    uint32_t deepCount = 0;
    int grandSlot[64];  // a grandchild built in this pass: its slot, else -1
    int slotGrand[kDeepGrandchildren] = {};  // and back
    int grandCount = 0;
    int greatSlot[8 * kDeepGrandchildren];  // a child of a grandchild built in this pass: its slot, else -1
    int slotGreat[kDeepGreat] = {};         // and back
    int greatCount = 0;
    std::vector<Split> childSplit, grandSplit, greatSplit, greatestSplit;
    // The node each task-making way leads to: a point's octant in it is found with the point's
    // way; then its octant in that octant's child, for the task's counts, by this table.
    std::vector<std::array<float, 3>> centreBelow;  // [way * 8 + octant in the way's node]
    // For the ways to children, the centre one level deeper (Task::byOctants3):
    // [64 * octant + 8 * octant in the child + octant in the grandchild].
    std::vector<std::array<float, 3>> centreBelow2;
    // A child's centre on an axis is one of two, by the side of the node's centre the point
    // is on (the children's own values, so the octant in the child is the one Split gives).
    float lowCentre[3] = {}, highCentre[3] = {};
};

// The children and their children, and which of them this pass builds: children that keep
// more than the leaf limit whatever this node keeps (at most one point per cell), given the
// node's counts by octants (byOctants, null when none; byOctants3 one level deeper, null when
// none); and the paths of the ways' temporary files.
PassShape shapePass(const NodeBox& box, bool leaf, const uint64_t* byOctants, const uint64_t* byOctants3,
                    const Settings& s, std::string (&path)[kWays]);

}  // namespace tolm::obuild
