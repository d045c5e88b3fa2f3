// Rows move queued -> running -> pose / failed; these steps put them back or end them.
#include "registration/workflow/reg_passes.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>

namespace tolm {

// Refusals are sorted out row by row in the same loop that clears the solve's flags, so the order
// inside it counts. A refused row is queued like the others and keeps hand 0.
void requeueForRegisterAndSolve(std::vector<RegPair>& rows) {
    for (RegPair& r : rows) {
        // Must run before graphDropped is cleared below: hand 0 alone does not say who refused the
        // row, only the flag tells the solve's refusal from one made by hand.
        if (r.hand == 0 && r.graphDropped) r.hand = -1;
        r.state = kPairQueued;
        r.result = RegResult{};
        r.graphDropped = 0;
        r.used = 0;
        r.readAcrossJoin = false;
        r.slid = SlidReading{};
    }
}

int requeueRefusedRows(std::vector<RegPair>& rows, const std::function<bool(const RegPair&)>& accepted,
                       const std::function<glm::dmat4(const RegPair&)>& relativeNow, bool everyRegistered) {
    // Neighbours over the used, accepted rows, entered both ways so that graphHops can start from
    // either end. Built before the loop below, which changes the hand and result of rows as it
    // goes.
    std::unordered_map<uint64_t, std::vector<uint64_t>> held;
    for (const RegPair& r : rows)
        if (r.used && accepted(r)) {
            held[r.idA].push_back(r.idB);
            held[r.idB].push_back(r.idA);
        }
    int queued = 0;
    for (RegPair& r : rows) {
        if (accepted(r) && !(everyRegistered && r.hand == -1)) continue;
        if (r.graphDropped) {
            r.hand = -1;
            r.graphDropped = 0;
        }
        // A row the solve dropped was just set to -1 and passes; one still at 0 was refused by
        // hand and keeps its old result.
        if (r.hand != 0) {
            // Two scans the pass's pairs already join stand as those pairs put them: the row's
            // move is judged from there, or a pair closing a loop over moves each within range
            // would be refused for their sum.
            if (relativeNow && graphHops(held, r.idA, r.idB) > 0) r.relativeAtFinding = relativeNow(r);
            r.state = kPairQueued;
            r.result = RegResult{};
            r.readAcrossJoin = false;
            ++queued;
        }
    }
    return queued;
}

int requeueRowsAcrossJoin(std::vector<RegPair>& rows, const std::function<bool(const RegPair&)>& accepted,
                          const std::unordered_set<uint64_t>& joined, const std::unordered_set<uint64_t>& block,
                          const std::function<glm::dmat4(const RegPair&)>& relativeNow) {
    int queued = 0;
    for (RegPair& r : rows) {
        const bool across = (joined.count(r.idA) && block.count(r.idB)) || (joined.count(r.idB) && block.count(r.idA));
        // Rows queued or running are passed over so that a reading under way is not reset.
        if (!across || r.hand == 0 || r.state == kPairQueued || r.state == kPairRunning || accepted(r)) continue;
        // Called without a null check, unlike in requeueRefusedRows, so the caller must give a
        // function here: an empty std::function throws.
        r.relativeAtFinding = relativeNow(r);
        r.state = kPairQueued;
        r.result = RegResult{};
        r.readAcrossJoin = true;
        ++queued;
    }
    return queued;
}

bool readingSlidOffBlock(const RegPair& row, double maxMove) {
    if (!row.withinBlock || row.hand != -1 || row.state != kPairPose) return false;
    return row.stationMove > std::min(maxMove, kWithinBlockCaptureM) || row.turn > kWithinBlockTurnDeg;
}

bool slidReadingStandsNow(const RegPair& row, const glm::dmat4& relNow, const glm::dvec3& stationB,
                          double tiltReachDeg, bool refineTilt) {
    const SlidReading& k = row.slid;
    if (!k.kept || !row.withinBlock || row.hand != -1) return false;
    if (k.tiltReachDeg != tiltReachDeg || k.refineTilt != refineTilt) return false;
    // Both poses are taken as B in A's frame, so a block that moved as a whole since the reading
    // still matches; only a change between the two clouds counts.
    const glm::dmat4 relKept = glm::inverse(k.aAtStart) * k.bAtStart;
    const glm::dvec4 s(stationB, 1.0);
    // Measured at B's scanner rather than at the frame's origin, which may lie far off, where a
    // tiny turn would look like a large shift.
    const double gap = glm::length(glm::dvec3(relKept * s) - glm::dvec3(relNow * s));
    return gap < kSameStartM && rotationAngleDeg(glm::inverse(relKept) * relNow) < kSameStartDeg;
}

bool lastReadingStandsNow(const LastReading& k, int32_t run, const std::shared_ptr<const LoadedOctree>& a,
                          const std::shared_ptr<const LoadedOctree>& b, const glm::dmat4& aNow, const glm::dmat4& bNow,
                          const glm::dmat4& from, const RegParams& p) {
    if (!k.landed || k.run != run || !a || !b) return false;
    // A cloud closed since locks to null, which cannot equal a or b as both were checked above.
    // The poses are compared exactly, with no tolerance, unlike in slidReadingStandsNow.
    const std::shared_ptr<const LoadedOctree> readA = k.cloudA.lock(), readB = k.cloudB.lock();
    return readA == a && readB == b && k.aAtStart == aNow && k.bAtStart == bNow && k.bReadFrom == from &&
           sameRegParams(k.params, p);
}

int cancelQueuedRows(std::vector<RegPair>& rows) {
    int n = 0;
    for (RegPair& r : rows)
        if (r.state == kPairQueued) {
            r.state = kPairFailed;
            r.result.error = "cancelled";
            ++n;
        }
    return n;
}

glm::dmat4 resultMatrix(const RegResult& r) {
    glm::dmat4 m(1.0);
    for (int row = 0; row < 3; ++row) {
        // glm indexes by column first while the result stores rows: row 1, column 2 is rotation[5]
        // and goes to m[2][1]. The bottom row stays 0 0 0 1 from the identity.
        for (int col = 0; col < 3; ++col) m[col][row] = r.rotation[size_t(3 * row + col)];
        m[3][row] = r.translation[size_t(row)];
    }
    return m;
}

double rotationAngleDeg(const glm::dmat4& m) {
    // A rotation's trace is 1 + 2 cos(angle): a quarter turn has trace 1, so c is 0 and the angle
    // 90 degrees. Rounding can carry c just past 1, where acos gives NaN, hence the clamp.
    const double c = std::clamp((m[0][0] + m[1][1] + m[2][2] - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 57.29577951308232;
}

void resultFromMovedStart(RegResult& r, const glm::dmat4& readFrom) {
    // readFrom stands on the right because it moved B's points before the fit did. The product is
    // complete before the loop overwrites the result it came from.
    const glm::dmat4 m = resultMatrix(r) * readFrom;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) r.rotation[size_t(3 * row + col)] = m[col][row];
        r.translation[size_t(row)] = m[3][row];
    }
    r.rotationDeg = rotationAngleDeg(m);
}

void movePoints(std::vector<float>& xyz, const glm::dmat4& m) {
    // Written as i + 2 < size so that an empty array does not wrap round, as size() - 2 would; one
    // or two floats left over at the end stay as they are.
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        const glm::dvec4 p = m * glm::dvec4(xyz[i], xyz[i + 1], xyz[i + 2], 1.0);
        xyz[i] = float(p.x), xyz[i + 1] = float(p.y), xyz[i + 2] = float(p.z);
    }
}

void landRowPose(RegPair& row, const glm::dmat4& M, const RowStationFacts& f) {
    // M moves B within the shared frame, so M * bAtStart is where B lands and A's inverse start
    // pose turns that into B in A's frame. The start poses must be the ones M was found from.
    row.measured = glm::inverse(row.aAtStart) * M * row.bAtStart;
    row.searchFound = false;
    row.stationMove = 0.0;
    row.turn = 0.0;
    row.landing = kNoLanding;
    if (f.hasStation) {
        // The station goes back into B's own frame by B's transform at finding time, so that
        // measured and relativeAtFinding can both place the same point.
        const glm::dvec4 s = glm::inverse(f.findingB) * glm::dvec4(f.station, 1.0);
        row.stationMove = glm::length(glm::dvec3(row.measured * s) - glm::dvec3(row.relativeAtFinding * s));
        row.turn = rotationAngleDeg(glm::inverse(row.relativeAtFinding) * row.measured);
        const glm::dvec3 landed(M * row.bAtStart * s);
        for (const glm::dvec3& other : f.otherStations) row.landing = std::min(row.landing, glm::length(landed - other));
    } else {
        // With no station the move is taken at the centre of B's bounds and the turn from the fit
        // itself, neither against relativeAtFinding.
        row.stationMove = glm::length(glm::dvec3(M * glm::dvec4(f.boundsCentreB, 1.0)) - f.boundsCentreB);
        row.turn = row.result.rotationDeg;
    }
}

}  // namespace tolm
