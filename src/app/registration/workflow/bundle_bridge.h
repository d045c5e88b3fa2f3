// A bundle a solve left apart from the fixed cloud's block that only pairs refused for how
// little they share reach: a doorway or a window scan sees a yard through one opening and the
// yard scan sees the house from outside, so a right pair between them shares a few per cent of
// each. One such pair alone is no evidence; two that put the bundle in one place are, as two
// readings through different openings do not agree on a wrong place by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// One pair between the block and the bundle: its row, the move it gives the bundle (world to
// world), and a point of the bundle the moves are compared at (its cloud's centre).
struct BundleBridgeRow {
    size_t row = 0;
    glm::dmat4 shift{1.0};
    glm::dvec3 at{0.0};
    // Sure of its pose: only such rows settle a place; a row the registration was not sure of
    // (so little in common) is taken with them where it reads the same place, and adds its
    // overlap to what holds the bundle.
    bool sure = true;
};

// Two pairs' moves of one bundle within these of each other are one place: right doorway pairs
// read the place within a few millimetres and hundredths of a degree, a wrong one metres or
// degrees away.
inline constexpr double kBundleBridgeSameM = 0.05;
inline constexpr double kBundleBridgeSameDeg = 0.15;
inline constexpr size_t kBundleBridgeMinRows = 2;

// The rows (indices into rows) that place the bundle, empty when none: at least
// kBundleBridgeMinRows sure rows agree on one place, and no other place has as many; the rows
// not sure of their pose that read that place are taken too.
std::vector<size_t> bundleBridgeRows(const std::vector<BundleBridgeRow>& rows);

// One pair between two parts (the block or bundles apart): its row, the parts of its clouds, the
// clouds' transforms, its pose (b in a's frame) and each cloud's centre in its own frame.
struct BundleLink {
    size_t row = 0;
    int64_t sideA = 0, sideB = 0;
    glm::dmat4 worldA{1.0}, worldB{1.0}, measured{1.0};
    glm::dvec3 centreA{0.0}, centreB{0.0};
    bool sure = true;
    uint64_t idA = 0, idB = 0;  // its clouds
    // The side it joins to block (one of its two sides).
    int64_t farSide(int64_t block) const { return sideA == block ? sideB : sideA; }
};

// The links (indices into links) that join bundles to the block, each bundle where its pairs to
// what is joined already agree (bundleBridgeRows). With acrossBundles, bundles apart are joined
// to each other the same way first, and a bundle the block reaches only through another is
// joined with it: a yard of scans far apart shares little from one to the next, and no scan of
// its far side sees the house. Without, only each bundle's own pairs to the block count.
// joined: the sides the block now reaches.
std::vector<size_t> bundleChainLinks(const std::vector<BundleLink>& links, int64_t block, bool acrossBundles,
                                     std::vector<int64_t>* joined);

// A part the solve holds to the block only by pairs that cannot tell their place along one
// direction stands where those pairs' chain put it: a yard's far side hung on two yard pairs
// stood 0.05-0.12 deg off, while four pairs refused only for their share, from other scans of
// the block, read it 0.007-0.011 deg off. Such pairs place the part as bundleChainLinks places a
// bundle apart (each part's own pairs to the block), where the sure ones that agree come from at
// least this many of the block's scans: read about one scan alone, a yard turns with that scan's
// lever of a few metres.
inline constexpr size_t kUnheldPartMinScans = 2;
// links: the rows between the block (side `block`) and such parts (a side each); the links taken,
// joined: the parts they place.
std::vector<size_t> unheldPartLinks(const std::vector<BundleLink>& links, int64_t block,
                                    std::vector<int64_t>* joined);
// "N pairs that share little, from more than one scan of the block, placed what only pairs that
// cannot tell along one direction held (a - b, ...) ..."; empty for none.
std::string unheldPartNote(const std::vector<std::string>& pairs);

// A row refused for its small share that reads the solved layout within these (its pose against
// where the solve has its two clouds, at the source's centre) is one more reading of that layout:
// taken, it holds a yard by every opening that sees it, not by the one doorway pair that passed
// the gates alone. Right doorway and window rows read within a few millimetres and 0.01-0.03 deg;
// a slid one 5 cm or 0.07 deg and more.
inline constexpr double kLayoutReadM = 0.02;
inline constexpr double kLayoutReadDeg = 0.05;
// measured: the row's pose (b in a's frame); solved: the same from the solved layout; at: b's
// centre in its own frame.
bool rowReadsLayout(const glm::dmat4& measured, const glm::dmat4& solved, const glm::dvec3& at);
// "N pairs refused alone ... taken into the solve with the rest."; empty for none.
std::string layoutReadNote(size_t rows);

// A join of a bundle the lay stood where one pair's fit reads it through another laid part (laid:
// its clouds' lay; later: the lays made through a laid part) that the solve after the join did
// not keep whole: it dropped one of the join's rows, which read the place more than the solve's
// own band apart from the rest, and left a cloud of the row's side unplaced (dropped, per taken
// link). Rows read from a laid place stay
// where they started; a yard of two laid sides that a thin pass pair bound stood 0.05 deg off,
// and the solve kept only the rows at one end, leaving the other side held by doubted pairs
// alone. binding: the pairs the passes accepted (row, clouds). The join of the laid bundle with
// most rows dropped is undone (one a round: its rows read apart may have the solve drop rows of
// bundles joined with it): a bundle of more than one lay is cut at the pairs binding a later lay
// to another (cutBinding), for each part to be joined by its own rows; a bundle of one lay keeps
// none of its join's rows (refuseJoin, indices into links).
struct LaidJoinCut {
    std::vector<size_t> cutBinding, refuseJoin;
};
struct BindingRow {
    size_t row = 0;
    uint64_t idA = 0, idB = 0;
};
LaidJoinCut bentLaidJoins(const std::vector<BundleLink>& links, const std::vector<size_t>& taken,
                          const std::vector<uint8_t>& dropped, int64_t block,
                          const std::vector<std::pair<uint64_t, int64_t>>& sides,
                          const std::vector<std::pair<uint64_t, int32_t>>& laid, const std::vector<int32_t>& later,
                          const std::vector<BindingRow>& binding);

// "N pairs that share little joined what stood apart to the block (a - b, c - d): ..." naming
// the pairs taken; empty for none.
std::string bundleBridgeNote(const std::vector<std::string>& pairs);

}  // namespace tolm
