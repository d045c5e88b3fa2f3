// The settings of the global search and the scene-dependent pair gates, with the
// free-space gate helpers that the pair acceptance uses.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "registration/engines/icp_types.h"

namespace tolm {

// The search's own ICP options: the defaults with a smaller cap, fewer iterations, one
// thread, a narrow yaw search and early overlap gates.
IcpOptions searchIcpOptions();

// How far a wall-map start may lie from the pose it stands for, in map cells: the first gate
// of the ICP run again from a start that left it.
inline constexpr double kStartSpanCells = 2.0;

struct SearchParams {
    double mapCell = 0.5;
    double mapRadius = 32.0;
    double mapVoxel = 0.2;
    int64_t mapPoints = 100000;
    double flatNormalZ = 0.9;
    int32_t rotations = 3;
    int32_t peaksPerRotation = 6;
    int32_t startsPerPair = 20;
    int32_t pairsPerCloud = 10;
    int32_t startsTried = 6;
    double spectrumExponent = 1.0;
    bool preScore = false;
    int32_t preScoreSamples = 4000;
    double preScoreRadius = 0.3;
    IcpOptions icp = searchIcpOptions();
    double minOverlap = 0.05;
    double minStructureOverlap = 0.07;
    int32_t minStructurePoints = 800;
    // minStructurePoints is a count of a sample as full as the search's ICP takes (icp.maxPoints).
    // A scan too sparse to fill it (a yard scan seen from a door at a job's low density) holds the
    // same walls in fewer points: asked the count in proportion to the sample it gives, it is
    // judged as the same scan taken denser would be. Guided's searches, and the passes' site
    // gates on every row; the whole job's search keeps the plain count.
    bool structurePointsBySample = false;
    double maxRmse = 0.02;
    // A scanner noisier than the gates above were set for (a robot's or a handheld's ranges of
    // a centimetre) fits a right pair above them: no RMSE gate is set below this many times the
    // noise of the pair's own scans, which a right pose of levelled simulated and real scans
    // reaches at about twice.
    double noiseRmseFactor = 3.0;
    double twinFitShare = 0.85;
    double twinRmseFactor = 1.08;
    double peakShare = 0.5;
    double minColour = -2.0;
    double loopDistance = 0.3;
    double loopAngleDeg = 2.0;
    double unconfirmedMinColour = 0.3;
    double siteRmseFactor = 0.0;
    double icpVoxel = 0.1;
    int64_t icpPoints = 60000;
    double stationGap = 0.5;
    double maxIcpShift = 3.0;
    // A start whose ICP slid further than maxIcpShift is run again from the level spanning
    // kStartSpanCells map cells. Guided's searches keep the one run: its tables placed no more
    // stations with the second, which costs them time.
    bool retrySlidStarts = true;
    // A start's run that stands where an earlier run of its pair stood after a level takes that
    // run's levels from there (startIcp): the same end to within what the levels resolve. Global
    // register's own search; Guided's searches and the pairwise road run every start's levels.
    bool shareLevels = false;
    // Every pair (not only a listed one past startsTried) passes over the starts too weak for the
    // twin test once its pose is clean both ways and the free space has refused its alike place.
    // The whole job's search; a single pair's searches (Guided's, the pairwise road) show or keep
    // every pose their starts reach, and run them all.
    bool passOverWeakStarts = false;
    int32_t threads = 0;
    // A pass of fewer pairs than workers runs each pair's starts side by side on the workers left;
    // while this reads true another search shares the machine (and goes first): the starts run
    // one after another, and the rest side by side once it reads false. Null: never shared.
    const std::atomic<bool>* machineShared = nullptr;
    int32_t minGoodPairs = 2;
    int32_t pairsPerCloudWide = 30;
    std::vector<int32_t> newClouds;
    // Per cloud (all or none): where a registered job has it, its frame in one frame these share,
    // and whether it does (priorKnown). A pair of two such clouds tries that relative pose first;
    // passed, it is kept unless the free space clearly favours another pose (no twin test), and a
    // pose elsewhere is refused while the layout's failed without the scans refuting it: the
    // layout decides between alike rooms, where the pair alone cannot.
    std::vector<glm::dmat4> priorPoses;
    std::vector<uint8_t> priorKnown;
    std::vector<int32_t> pairList;
    bool pairListOnly = false;
    bool confirmByLoops = false;
    bool placeBlock = false;
    int32_t anchor = -1;
    double referenceReach = 10.0;
    int32_t referenceClouds = 4;
    int64_t referencePoints = 150000;
    double refMinOverlap = 0.05;
    double refMinStructureOverlap = 0.07;
    double memberMaxRmse = 0.022;
    double confidentRatio = 1.1;
    double confidentStructure = 0.15;
    double confidentColour = 0.45;
    int32_t confidentMembers = 2;
    bool dropDisagreeing = true;
    int32_t weightMode = 4;
    int32_t candidateSources = 2;
    bool forceAmbiguous = false;
    double blockAgreeDistance = 0.3;
    double blockAgreeAngleDeg = 2.0;
    bool logRounds = false;
    std::vector<int32_t> groups;
    std::vector<int32_t> setups;
    std::vector<int32_t> sceneClasses;
    bool farPairGates = false;
    bool freeSpaceTest = true;
    // The site's free-space filter also refuses a pair above the middle cloud's cleanest pair and
    // the cleanest pair of one of its own clouds (block_search.cpp).
    bool cloudFreeReference = false;
    std::array<double, 2> gateS{0.03, 0.15};
    std::array<double, 2> gateM{0.05, 0.3};
    std::array<double, 2> gateL{0.08, 0.4};
    double freeSpaceAbsMargin = 0.1;
    double freeSpaceRelMargin = 0.01;
    double panoramaCellDeg = 0.5;
    int64_t freeSpaceSamples = 20000;
    int64_t panoramaPoints = 400000;
    bool buildPanoramas = true;
    bool tightFreeSpace = false;
    int32_t nearSetups = 2;
    std::array<double, 4> farGates{0.75, 0.2, 0.2, 0.45};
    std::array<double, 4> nearGates{0.9, 0.1, 0.1, 0.3};
};

struct FreeSpaceGates {
    double bothWays = -1.0;  // a negative gate is off
    double eitherWay = -1.0;
    char kind = 'M';
};

// The defaults, coarser for outdoor scenes (class 2).
SearchParams searchParamsFor(int32_t sceneClass);

// Tight gates when asked, loose when either scan is outdoor, else medium.
FreeSpaceGates freeSpaceGates(const SearchParams& p, bool tight, int32_t classA, int32_t classB);

// Whether a pose's two free-space figures (negative: not measured) trip the gates; a gate
// equal to a figure passes, a NaN gate is off.
bool freeSpaceViolated(const SearchParams& p, const FreeSpaceGates& g, double a, double b);

// An RMSE gate no lower than the scanners' own noise allows: the larger of gate and
// noiseRmseFactor times the two scanners' root mean square noise (0: not measured).
double noiseScaledRmseGate(const SearchParams& p, double gate, double rmsNoise);

// The least structure points of `count`, set for a sample of `fullSample` points, that an
// evaluation which read `evalPoints` must match: in proportion to its sample, never above `count`
// (0 points read or a full sample of 0: not known, `count` itself). A scan too sparse to fill
// the sample holds the same walls in fewer points.
int32_t structurePointsOfSample(int32_t count, int64_t evalPoints, uint64_t fullSample);

// The least structure points a pose's evaluation must match (minStructurePoints, in proportion to
// the evaluated sample where structurePointsBySample asks it).
int32_t structurePointsGate(const SearchParams& p, const IcpResult& icp);

// Worker threads of the search: every hardware thread, or fewer when asked.
unsigned searchThreadCount(int32_t requested);

}  // namespace tolm
