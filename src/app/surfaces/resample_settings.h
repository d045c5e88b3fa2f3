// The settings of the resample of selected cloud points onto a cell grid and of the empty-cell
// fill that follows it. The view keeps a live copy; every job works on a value snapshot.
#pragma once

#include <cstdint>

namespace tolm {

struct ResampleSettings {
    float resSpacing = 0.25f;    // grid spacing s, m
    int32_t resKeep = 0;         // 0 Average, 1 Lowest
    int32_t resPlace = 0;        // 0 calculated, 1 cell centre, 2 eigenvalue, 3 edges, 4 adaptive, 5 edges V2
    uint8_t resReject = 1;       // robust outlier rejection
    uint8_t resInterp = 0;       // fill empty cells
    float edgePlanar = 0.08f;    // surface-variation limit of a neighbourhood
    float edgeStrength = 0.30f;  // two-plane / one-plane residual of a crease
    float edgeAngle = 15.0f;     // smallest crease angle, degrees
    float edgeHalfPlanar = 0.05f;  // surface-variation limit of each wing
    int32_t edgeMinPts = 12;       // points needed before a crease split
    float edgeReach = 1.2f;        // crease capture distance, cells
    uint8_t edgeHoles = 0;         // cells on a data hole's rim are edges
    int32_t edgeHoleGap = 3;       // empty neighbours that make a rim
    uint8_t edgeMerge = 0;         // pull samples onto detected edges
    float edgeMergeRad = 0.75f;    // that pull's radius, cells
    uint8_t vertAware = 0;         // judge tall cells by their own statistics
    float vertSpanMul = 3.0f;      // height span that makes a cell vertical, cells
    uint8_t vertTopEdge = 0;       // crest sample on vertical cells
    float vertTopOffset = 0.35f;   // uphill offset of the crest sample, cells
    uint8_t interpRecover = 1;     // fully rejected cells get their own median
    int32_t interpMaxDist = 8;     // farthest fill from data, cells; 0 = no limit
    int32_t interpMode = 1;        // 0 Membrane, 1 Natural
    uint8_t interpToLimits = 1;    // selected lines are known heights for the fill
    uint8_t interpStepAware = 1;   // no diffusion across height steps
    float interpStepTol = 0.0f;    // largest adjacent difference still slope; <= 0: 2 s
    uint8_t waterDetect = 0;       // holes with a level shore become water
    float waterTol = 0.15f;        // shore level tolerance, m
    int32_t waterMinCells = 40;    // smallest water hole, cells
};

// Place-at values.
enum ResamplePlace : int32_t {
    kPlaceCalculated = 0,
    kPlaceCellCentre = 1,
    kPlaceEigenvalue = 2,
    kPlaceEdges = 3,
    kPlaceAdaptive = 4,
    kPlaceEdgesV2 = 5,
};

// Weighted float fingerprint of the fields from edgePlanar on; only compared for equality.
float surfaceParamsHash(const ResampleSettings& s);

// Clamps every numeric field into its editor range; wide = the looser ranges used when the
// values come back from the shared settings (fill distance, step tolerance, water area).
void clampResampleSettings(ResampleSettings& s, bool wide);

// The panel's presets: each overwrites its group of fields only.
void applyOptimisedResampleSettings(ResampleSettings& s);
void resetEdgeResampleSettings(ResampleSettings& s);
// Choosing "Edges V2" under "Place at" also tightens the planarity.
void chooseEdgesV2(ResampleSettings& s);

}  // namespace tolm
