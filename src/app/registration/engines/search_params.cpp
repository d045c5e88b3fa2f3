#include "registration/engines/search_params.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include "platform/thread_budget.h"

namespace tolm {

IcpOptions searchIcpOptions() {
    IcpOptions o;
    o.maxPoints = 40000;
    o.iterations = 15;
    // The levels before the last only bring a start near its pose for the next: a step of a
    // tenth of a millimetre (and 0.0006 deg) has settled for that, finer steps are the
    // correspondences trading places. The last level settles as fine as ever: the passes that
    // follow start from the poses it gives.
    o.settleStepM = 1e-4;
    o.settleTurnRad = 1e-5;
    o.threads = 1;
    o.yawSearchDeg = 5.0;
    o.minTightShare = 0.01;
    o.minPlaneShare = {0.006, 0.02, 0.0, 0.0};
    return o;
}

SearchParams searchParamsFor(int32_t sceneClass) {
    SearchParams p;
    if (sceneClass == 2) {
        p.mapCell = 1.0;
        p.mapRadius = 48.0;
        p.maxRmse = 0.03;
    }
    return p;
}

FreeSpaceGates freeSpaceGates(const SearchParams& p, bool tight, int32_t classA, int32_t classB) {
    if (tight) return FreeSpaceGates{p.gateS[0], p.gateS[1], 'S'};
    if (classA != 2 && classB != 2) return FreeSpaceGates{p.gateM[0], p.gateM[1], 'M'};
    return FreeSpaceGates{p.gateL[0], p.gateL[1], 'L'};
}

bool freeSpaceViolated(const SearchParams& p, const FreeSpaceGates& g, double a, double b) {
    if (!p.freeSpaceTest) return false;
    // Comparisons written so that a NaN gate never trips.
    if (g.bothWays >= 0.0 && a >= 0.0 && b >= 0.0 && std::min(a, b) > g.bothWays) return true;
    if (!(g.eitherWay >= 0.0)) return false;
    return std::max(a, b) > g.eitherWay;
}

unsigned searchThreadCount(int32_t requested) {
    const unsigned h = unsigned(platform::usableCores());
    return requested > 0 ? std::min(h, unsigned(requested)) : h;
}

int32_t structurePointsOfSample(int32_t count, int64_t evalPoints, uint64_t fullSample) {
    if (fullSample == 0 || evalPoints <= 0) return count;
    const double fill = std::min(1.0, double(evalPoints) / double(fullSample));
    return int32_t(std::ceil(fill * double(count)));
}

int32_t structurePointsGate(const SearchParams& p, const IcpResult& icp) {
    if (!p.structurePointsBySample) return p.minStructurePoints;
    return structurePointsOfSample(p.minStructurePoints, icp.evalPoints, p.icp.maxPoints);
}

double noiseScaledRmseGate(const SearchParams& p, double gate, double rmsNoise) {
    return std::max(gate, p.noiseRmseFactor * rmsNoise);
}

}  // namespace tolm
