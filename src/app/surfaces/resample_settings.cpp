/*
 * Holds resample settings to their allowed ranges, applies the panel's presets and reduces the
 * surface-related fields to one number for spotting changes. The functions work on the struct they
 * are given and keep no state. The presets assign values without calling the clamp, so fields
 * outside their group pass through as they were.
 */
#include "surfaces/resample_settings.h"

#include <algorithm>
#include <cmath>

namespace tolm {
namespace {

float clampSetting(float v, float lo, float hi) {
    // std::clamp would return a NaN unchanged, since both its comparisons are false.
    if (!(v == v)) return lo;  // NaN from a damaged file
    return std::clamp(v, lo, hi);
}

}  // namespace

// The weights differ so that equal changes in two fields give different sums; edgePlanar going
// from 0.08 to 0.01 lowers the result by 0.07. resSpacing, resKeep, resPlace, resReject and
// resInterp take no part.
float surfaceParamsHash(const ResampleSettings& s) {
    auto flag = [](uint8_t f, float w) { return f ? w : 0.0f; };
    float h = 0.0f;
    h += s.edgePlanar * 1.0f;
    h += s.edgeStrength * 3.13f;
    h += s.edgeAngle * 7.31f;
    h += s.edgeHalfPlanar * 13.7f;
    h += s.edgeReach * 17.9f;
    h += float(s.edgeMinPts) * 23.3f;
    h += flag(s.interpRecover, 29.1f);
    h += float(s.interpMaxDist) * 31.7f;
    h += float(s.interpMode) * 37.3f;
    h += flag(s.interpStepAware, 53.9f);
    h += s.interpStepTol * 59.1f;
    h += flag(s.waterDetect, 41.9f);
    h += s.waterTol * 43.1f;
    h += float(s.waterMinCells) * 47.3f;
    h += flag(s.edgeHoles, 61.3f);
    h += float(s.edgeHoleGap) * 67.1f;
    h += flag(s.edgeMerge, 89.7f);
    h += s.edgeMergeRad * 97.3f;
    h += flag(s.interpToLimits, 101.7f);
    h += flag(s.vertAware, 71.9f);
    h += s.vertSpanMul * 73.7f;
    h += flag(s.vertTopEdge, 79.3f);
    h += s.vertTopOffset * 83.1f;
    return h;
}

// A fill distance of 300 stays when wide is set and drops to 200 otherwise. A negative
// interpStepTol becomes 0, which still means the automatic 2 s.
void clampResampleSettings(ResampleSettings& s, bool wide) {
    s.resSpacing = clampSetting(s.resSpacing, 0.02f, 5.0f);
    s.resKeep = std::clamp(s.resKeep, 0, 1);
    s.resPlace = std::clamp(s.resPlace, 0, 5);
    s.edgePlanar = clampSetting(s.edgePlanar, 0.001f, 0.5f);
    s.edgeStrength = clampSetting(s.edgeStrength, 0.01f, 1.0f);
    s.edgeAngle = clampSetting(s.edgeAngle, 1.0f, 89.0f);
    s.edgeHalfPlanar = clampSetting(s.edgeHalfPlanar, 0.001f, 0.5f);
    s.edgeMinPts = std::clamp(s.edgeMinPts, 6, 200);
    s.edgeReach = clampSetting(s.edgeReach, 0.1f, 5.0f);
    s.edgeHoleGap = std::clamp(s.edgeHoleGap, 1, 8);
    s.edgeMergeRad = clampSetting(s.edgeMergeRad, 0.1f, 3.0f);
    s.vertSpanMul = clampSetting(s.vertSpanMul, 1.0f, 20.0f);
    s.vertTopOffset = clampSetting(s.vertTopOffset, 0.05f, 0.5f);
    s.interpMaxDist = std::clamp(s.interpMaxDist, 0, wide ? 500 : 200);
    s.interpMode = std::clamp(s.interpMode, 0, 1);
    s.interpStepTol = clampSetting(s.interpStepTol, 0.0f, wide ? 100.0f : 50.0f);
    s.waterTol = clampSetting(s.waterTol, 0.005f, 5.0f);
    s.waterMinCells = std::clamp(s.waterMinCells, 4, wide ? 1000000 : 5000);
}

void applyOptimisedResampleSettings(ResampleSettings& s) {
    s.resSpacing = 0.5f;
    s.resKeep = 0;
    s.resPlace = kPlaceAdaptive;
    s.resReject = 1;
    s.resInterp = 1;
    s.interpRecover = 0;
    s.interpMaxDist = 3;
    s.interpMode = 1;
    s.waterDetect = 1;
    s.waterTol = 0.70f;
    s.waterMinCells = 20;
}

void resetEdgeResampleSettings(ResampleSettings& s) {
    // A default-constructed struct supplies the values, so they are defined only in the header.
    // The place-at choice is kept.
    ResampleSettings d;
    s.edgePlanar = d.edgePlanar;
    s.edgeStrength = d.edgeStrength;
    s.edgeAngle = d.edgeAngle;
    s.edgeHalfPlanar = d.edgeHalfPlanar;
    s.edgeMinPts = d.edgeMinPts;
    s.edgeReach = d.edgeReach;
    s.edgeHoles = d.edgeHoles;
    s.edgeHoleGap = d.edgeHoleGap;
    s.edgeMerge = d.edgeMerge;
    s.edgeMergeRad = d.edgeMergeRad;
}

void chooseEdgesV2(ResampleSettings& s) {
    s.resPlace = kPlaceEdgesV2;
    s.edgePlanar = 0.01f;
}

}  // namespace tolm
