// What the App and the desktop view do when they copy settings out of the shared block: the
// App's copies of the colouring and matching-surface settings as one plain struct, and the
// special rules of the view's copy (camera pitch, mouse buttons, colours). Copies are clamped
// to their ranges on the way in; the block keeps what the file held until the next publish.
#pragma once

#include <cstdint>

#include "shell/vr_shared.h"

namespace tolm {

// The App's working copies of the point-colouring and matching-surface settings, named as
// their keys. The frame loop publishes them into the block once a frame.
struct AnalysisSettings {
    float spec2dNrmHue = 0.0f;
    float spec2dNrmSat = 1.0f;
    float spec2dNrmVal = 1.0f;
    float spec2dNrmRadius = 0.0f;
    bool spec2dNrmFlatWhite = true;
    int32_t spec2dDensK = 10;
    int32_t spec2dDensRamp = -1;
    bool spec2dDensRev = false;
    int32_t spec2dNcfK = 10;
    int32_t spec2dNcfRamp = -1;
    bool spec2dNcfRev = false;
    int32_t spec2dGcfRamp = -1;
    bool spec2dGcfRev = false;
    float spec2dGcfNear = 1.5f;
    float spec2dGcfFar = 20.0f;
    float spec2dMsMinConf = 0.5f;
    float spec2dMsTol = 10.0f;
    float spec2dMsMinPct = 1.0f;
    float spec2dMsPlaneTol = 0.05f;
    float spec2dMsKeep = 98.0f;
    float spec2dMsMargin = 0.05f;
    float spec2dMsBand = 0.03f;
    float spec2dMsPixel = 0.01f;
    float spec2dMsCxCell = 0.1f;
    int32_t spec2dMsCxMinPts = 100;  // a float in the block, rounded here
    float spec2dMsCxSpread = 0.1f;
};

// Block -> copies, each clamped to its range.
void pullAnalysisSettings(const VrShared& shared, AnalysisSettings& a);
// Copies -> block, one atomic exchange each.
void publishAnalysisSettings(const AnalysisSettings& a, VrShared& shared);

// A pitch of magnitude 1.5694 or more becomes +-1.5707963.
float clampCameraPitch(float pitch);
// Both clamped to 0..2; a pan button equal to the orbit button moves to 2 (Middle), or to 0
// (Left) when orbit is 2.
void fixMouseButtons(int32_t& orbit, int32_t& pan);
// 0xRRGGBB to red, green and blue in 0..1.
void colourToRgb(uint32_t colour, float rgb[3]);

}  // namespace tolm
