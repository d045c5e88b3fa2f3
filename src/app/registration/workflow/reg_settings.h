// The registration settings as the panels edit them: batch and pair registration, the pose
// graph, multiway and refine. Each field carries the label (or the id) of its widget.
#pragma once

namespace tolm {

struct RegSettings {
    int pointsPerCloud = 400000;        // "##regpts"
    int parallelPairs = 4;              // "##regpar"
    float overlapVoxel = 1.0f;          // "Overlap voxel"
    float minOverlap = 0.1f;            // "Minimum overlap"
    int partnersPerCloud = 6;           // "##regpartners"
    float maxStationDistance = 15.0f;   // "Max station distance"
    bool fineOnly = false;              // "Fine only (start from the current poses)"
    bool refineTilt = false;            // "Refine tilt"
    bool useControlPoints = true;       // "Use control points"
    float maxMove = 2.0f;               // "Max move"
    float maxTurn = 20.0f;              // "Max turn"
    float stationSeparation = 0.5f;     // "Station separation"
    float maxRmse = 0.05f;              // "Max RMSE"
    float minFitness = 0.03f;           // "Min overlap (fitness)"
    float minStructure = 0.05f;         // "Min structure overlap"
    int minStructurePoints = 500;       // "##regminstructn"
    bool requireConfident = true;       // "Require a confident pose"
    bool growingBlock = false;          // "Growing block (experimental)"
    float pgRejectResidual = 0.05f;     // "Reject residual above"
    float pgRejectTurn = 1.0f;          // "Reject turn above"
    int pgRounds = 4;                   // "##pgrounds"
    int pgIterations = 30;              // "##pgiters"
    float huber = 0.05f;                // "Huber threshold"
    float captureRange = 2.0f;          // "Capture range"
    int icp = 60;                       // "##regicp"
    float yawSearch = 20.0f;            // "Yaw search"
    int passes = 2;                     // "##regpasses"
    float boundarySample = 1.0f;        // "##bndSample"
    int mwRounds = 10;                  // "##mwrounds"
    int mwBudget = 40000;               // "##mwbudget"
    float mwGate = 0.2f;                // "Correspondence gate"
    float mwVoxel = 0.1f;               // "Sample voxel"
    float residualFullAt = 0.1f;        // "Full colour at"
    int engine = 0;                     // "Engine": 0 Levelled ICP, 1 CLOUD_MATCH
    float minMargin = 0.0f;             // "Min margin"
    bool surveyOrderGates = false;      // "Survey order gates"
    bool freeSpaceGate = true;          // "Free space gate"
    bool closeLoops = false;            // "Close loops"
    bool finishRefineV3 = true;         // "Finish with Refine V3": where scanners are known or estimated
    bool indoorApart = false;           // "Indoor and outdoor apart"
    bool levelled = true;               // "Levelled scans (yaw and position only)"
    bool freeSpaceCheck = true;         // "Free-space check"
    int pgIterationsCap = 500;
};

}  // namespace tolm
