// Which nodes a streamed pass builds besides its own, from the counts its parent's pass took.
#include "cloudstore/build_pass_shape.h"

namespace tolm::obuild {

// Works downwards a level at a time: the boxes first, then which children, grandchildren and
// great-grandchildren this pass builds, then the file paths, then the splits and centres for the
// point tests. The order matters, since a grandchild is only considered under a chosen child, and
// a great-grandchild only under a chosen grandchild. With null counts nothing is chosen and the
// geometry alone is filled in. Paths of slots that stay empty, and path[kKept], are left as the
// caller had them.
PassShape shapePass(const NodeBox& box, bool leaf, const uint64_t* byOctants, const uint64_t* byOctants3,
                    const Settings& s, std::string (&path)[kWays]) {
    PassShape sh;
    for (int o = 0; o < 8; ++o) {
        sh.childOf[o] = childBox(box, o);
        for (int g = 0; g < 8; ++g) sh.grandOf[8 * o + g] = childBox(sh.childOf[o], g);
    }
    // The cast comes first so that the whole product is taken in 64 bits.
    sh.cellsPer = static_cast<uint64_t>(s.res) * s.res * s.res;
    // Neither slot array has an initializer, and 0 is a real slot, so -1 has to be written before
    // anything is chosen.
    std::fill(sh.grandSlot, sh.grandSlot + 64, -1);
    std::fill(sh.greatSlot, sh.greatSlot + 8 * kDeepGrandchildren, -1);
    if (!leaf && byOctants) {
        for (int o = 0; o < 8; ++o) {
            uint64_t inChild = 0;
            for (int g = 0; g < 8; ++g) inChild += byOctants[8 * o + g];
            // The node keeps at most cellsPer of these points, so above this sum the child still
            // gets more than the leaf limit. The last test counts bits, one per cell: at res 512 a
            // lattice takes 134217728 of the 268435456 allowed, so two children fit and a third is
            // passed over.
            if (sh.childOf[o].level >= s.maxLevel || inChild <= sh.cellsPer + s.leafLimit ||
                (sh.deepCount + 1) * sh.cellsPer > 8 * kSecondLatticeBytes)
                continue;
            sh.deep[o] = true;
            sh.deepBase[o] = static_cast<uint32_t>(sh.deepCount * sh.cellsPer);
            ++sh.deepCount;
        }
        // A grandchild keeps more than the leaf limit when the node and the child above it
        // have each kept a point per cell; built here where it would most likely be streamed
        // (the two keep far fewer points than cells), else its points go to memory whole.
        for (int d = 0; d < 64 && sh.grandCount < kDeepGrandchildren; ++d) {
            const uint64_t n = byOctants[d];
            // The parent must itself be built here: d = 21 is octant 5 of child 2 and needs
            // deep[2]. The lattice allowance is counted afresh for this level, not shared with the
            // children's.
            if (!sh.deep[d / 8] || sh.grandOf[d].level >= s.maxLevel || n <= 2 * sh.cellsPer + s.leafLimit ||
                n <= s.inMemoryMax ||
                (sh.grandCount + 1) * sh.cellsPer > 8 * kSecondLatticeBytes)
                continue;
            sh.grandSlot[d] = sh.grandCount;
            sh.slotGrand[sh.grandCount++] = d;
        }
    }
    // Only filled slots get boxes, so entries of greatOf from 8 * grandCount on mean nothing.
    for (int k = 0; k < sh.grandCount; ++k)
        for (int g = 0; g < 8; ++g) sh.greatOf[8 * k + g] = childBox(sh.grandOf[sh.slotGrand[k]], g);
    // Likewise a child of such a grandchild, one level deeper, when the counts reach it: the
    // dense core's chain then passes through a file once per four levels.
    if (!leaf && byOctants3) {
        for (int k = 0; k < 8 * sh.grandCount && sh.greatCount < kDeepGreat; ++k) {
            // k counts by slot, the table by octants: k = 13 is octant 5 in slot 1, and if that
            // slot holds grandchild 21 the count is at 8 * 21 + 5 = 173.
            const uint64_t n = byOctants3[8 * sh.slotGrand[k / 8] + k % 8];
            if (sh.greatOf[k].level >= s.maxLevel || n <= 3 * sh.cellsPer + s.leafLimit || n <= s.inMemoryMax ||
                (sh.greatCount + 1) * sh.cellsPer > 8 * kSecondLatticeBytes)
                continue;
            sh.greatSlot[k] = sh.greatCount;
            sh.slotGreat[sh.greatCount++] = k;
        }
    }
    for (int j = 0; j < sh.greatCount; ++j)
        for (int g = 0; g < 8; ++g) sh.greatestOf[8 * j + g] = childBox(sh.greatOf[sh.slotGreat[j]], g);
    // Files are named by node key: .bin takes points passed on to a node, .kept those a node built
    // in this pass keeps.
    for (int o = 0; o < 8; ++o) {
        path[o] = s.tmpDir + "/" + std::to_string(sh.childOf[o].key) + ".bin";
        path[kChildKept + o] = s.tmpDir + "/" + std::to_string(sh.childOf[o].key) + ".kept";
    }
    for (int d = 0; d < 64; ++d)
        path[kGrandchild + d] = s.tmpDir + "/" + std::to_string(sh.grandOf[d].key) + ".bin";
    for (int k = 0; k < sh.grandCount; ++k)
        path[kGrandKept + k] = s.tmpDir + "/" + std::to_string(sh.grandOf[sh.slotGrand[k]].key) + ".kept";
    for (int k = 0; k < 8 * sh.grandCount; ++k)
        path[kGreat + k] = s.tmpDir + "/" + std::to_string(sh.greatOf[k].key) + ".bin";
    for (int j = 0; j < sh.greatCount; ++j)
        path[kGreatKept + j] = s.tmpDir + "/" + std::to_string(sh.greatOf[sh.slotGreat[j]].key) + ".kept";
    for (int k = 0; k < 8 * sh.greatCount; ++k)
        path[kGreatest + k] = s.tmpDir + "/" + std::to_string(sh.greatestOf[k].key) + ".bin";
    // A leaf passes no points down, so it goes without splits and centre tables; they stay empty.
    if (leaf) return sh;
    // Each vector is filled in the order of its box array, so one index serves both.
    for (int o = 0; o < 8; ++o) sh.childSplit.emplace_back(sh.childOf[o], s.res);
    for (int d = 0; d < 64; ++d) sh.grandSplit.emplace_back(sh.grandOf[d], s.res);
    for (int k = 0; k < 8 * sh.grandCount; ++k) sh.greatSplit.emplace_back(sh.greatOf[k], s.res);
    for (int k = 0; k < 8 * sh.greatCount; ++k) sh.greatestSplit.emplace_back(sh.greatestOf[k], s.res);
    // Sized for every way so that a way indexes it directly; the rows of the kept ways stay zero.
    sh.centreBelow.resize(static_cast<size_t>(kWays) * 8);
    auto fill = [&](int way, const NodeBox& target) {
        for (int k = 0; k < 8; ++k) {
            const Split below(childBox(target, k), s.res);
            // For example grandchild 21 has way 17 + 21 = 38, and the centre of its octant 3 is at
            // 38 * 8 + 3 = 307.
            sh.centreBelow[static_cast<size_t>(way * 8 + k)] = {below.centre[0], below.centre[1],
                                                                below.centre[2]};
        }
    };
    for (int o = 0; o < 8; ++o) fill(o, sh.childOf[o]);
    for (int d = 0; d < 64; ++d) fill(kGrandchild + d, sh.grandOf[d]);
    for (int k = 0; k < 8 * sh.grandCount; ++k) fill(kGreat + k, sh.greatOf[k]);
    for (int k = 0; k < 8 * sh.greatCount; ++k) fill(kGreatest + k, sh.greatestOf[k]);
    sh.centreBelow2.resize(8 * 64);
    for (int o = 0; o < 8; ++o)
        for (int g = 0; g < 64; ++g) {
            const Split below(childBox(sh.grandOf[8 * o + g / 8], g % 8), s.res);
            sh.centreBelow2[static_cast<size_t>(64 * o + g)] = {below.centre[0], below.centre[1], below.centre[2]};
        }
    // Octant 0 is on the low side of all three axes and octant 7 on the high side, so these two
    // children hold both possible centres for each axis.
    for (int a = 0; a < 3; ++a) {
        sh.lowCentre[a] = sh.childSplit[0].centre[a];
        sh.highCentre[a] = sh.childSplit[7].centre[a];
    }
    return sh;
}

}  // namespace tolm::obuild
