// Whether the points fill an orthophoto: a top-down image draws each point as a dot of the
// view's point size, so points farther apart than a few dots leave the image mostly background.
// The plan spacing of a cloud is measured once; the note for a resolution and point size, and
// the resolution at which the dots touch, follow from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

struct LoadedOctree;

// Plan positions of at most this many points are measured; a larger cloud is thinned at random
// (and the distance scaled back by the square root of the thinning).
inline constexpr size_t kOrthoSpacingSample = 250000;
// Dots farther apart than this many dot widths leave more background than picture.
inline constexpr double kOrthoSparseGap = 1.5;

// The typical plan distance between neighbouring points, in metres: one over the square root
// of the median local plan density over a few thousand points (a square grid's spacing; points
// stacked in one place count once). 0 when too few points have distinct plan positions.
double orthoPlanSpacing(const std::vector<float>& xy);
// The same over a loaded cloud's shown points.
double orthoPlanSpacing(const LoadedOctree& cloud);

struct OrthoFillNote {
    bool sparse = false;  // the dots leave the image mostly background
    double fillMpp = 0;   // the resolution at which the dots touch (0: spacing unknown)
    double gapPx = 0;     // pixels between neighbouring points at the asked resolution
    std::string text;     // empty unless sparse
};
// What a resolution makes of points spacing metres apart drawn pointPx wide.
OrthoFillNote orthoFillNote(double spacing, double mpp, float pointPx);

}  // namespace tolm
