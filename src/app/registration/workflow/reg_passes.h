// The row steps of Register and solve: putting rows back in the queue between passes,
// cancelling, and the figures a row takes when its pose arrives. The App's pump drives the
// jobs; these decide what happens to the rows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/workflow/reg_pairs.h"

namespace tolm {

// Start of Register and solve: every row queued with a default result and its solve flags
// cleared; a refusal the last solve made goes back to the gates, one from the Use box stays.
void requeueForRegisterAndSolve(std::vector<RegPair>& rows);

// End of a pass: every row the gates do not accept is looked at; a row the solve dropped
// goes back to the gates, then each one not refused by hand is queued again. A queued row
// whose two clouds the pass's used, accepted rows join takes relativeNow (B in A's frame as
// they stand) as the pose its move is measured from. With everyRegistered an accepted row the
// registration gave (not one set by hand) is registered again too. Returns how many were queued.
int requeueRefusedRows(std::vector<RegPair>& rows, const std::function<bool(const RegPair&)>& accepted,
                       const std::function<glm::dmat4(const RegPair&)>& relativeNow = nullptr,
                       bool everyRegistered = false);

// Once pairs of little in common joined parts apart to the block, the rows between a joined
// part's clouds and the rest of the block that the gates do not accept (and no hand refused) are
// read again from there: each was read while its part stood elsewhere, so it measured nothing
// of the join, and read from the join it tells whether the join holds along each direction (a
// yard of few walls slides along a house's length). `joined` holds the joined parts' clouds,
// `block` the block's others; each row queued takes relativeNow as the pose its move is measured
// from and is marked readAcrossJoin. Returns how many were queued.
int requeueRowsAcrossJoin(std::vector<RegPair>& rows, const std::function<bool(const RegPair&)>& accepted,
                          const std::unordered_set<uint64_t>& joined, const std::unordered_set<uint64_t>& block,
                          const std::function<glm::dmat4(const RegPair&)>& relativeNow);

// Whether a row's reading slid off the block it was read inside: read with a block's tight
// capture, it moved its source's station beyond that capture (kWithinBlockCaptureM, or Max move
// where that is less) or turned it past kWithinBlockTurnDeg, where it no longer reads the
// block's layout again. Such a reading slid along a direction the pair's surfaces do not hold (a
// corridor's length, a doorway's few walls); read from the same start with the same options it
// slides the same way.
bool readingSlidOffBlock(const RegPair& row, double maxMove);

// Whether the row's kept slid reading stands for the reading it would make now: it is read
// inside a block again with the same tilt reach and tilt refinement, from where its clouds stood
// for that reading (relNow: B in A's frame as they stand; stationB: B's scanner in B's own
// frame) within kSameStartM and kSameStartDeg. A pass's solve moves a block's clouds by
// millimetres; the slid reading moved metres.
constexpr double kSameStartM = 0.01;
constexpr double kSameStartDeg = 0.05;
bool slidReadingStandsNow(const RegPair& row, const glm::dmat4& relNow, const glm::dvec3& stationB,
                          double tiltReachDeg, bool refineTilt);

// Whether a row's last reading (k) was read in this run from the very inputs it would be read
// from now: the same loaded clouds a and b standing exactly where they stood, B moved by the same
// `from` first, options p the same in every field. The same reading reads the same, so the row
// takes k's result again. A reading of another run, one not landed, or a cloud reloaded since
// (or closed) is read again.
bool lastReadingStandsNow(const LastReading& k, int32_t run, const std::shared_ptr<const LoadedOctree>& a,
                          const std::shared_ptr<const LoadedOctree>& b, const glm::dmat4& aNow, const glm::dmat4& bNow,
                          const glm::dmat4& from, const RegParams& p);

// Cancel: every queued row fails with "cancelled"; returns how many.
int cancelQueuedRows(std::vector<RegPair>& rows);

// The rigid transform of a result (rotation by rows, translation).
glm::dmat4 resultMatrix(const RegResult& r);

// A result read with B's sample moved by readFrom first, made one move from where B stood
// (its rotation, translation and turn; the fit's figures stay its own).
void resultFromMovedStart(RegResult& r, const glm::dmat4& readFrom);

// Angle of a rigid transform's rotation, degrees.
double rotationAngleDeg(const glm::dmat4& m);

// Every point of an xyz array moved by m, in place (in double, stored as float).
void movePoints(std::vector<float>& xyz, const glm::dmat4& m);

// What the row knows of cloud B's station when its pose arrives.
struct RowStationFacts {
    bool hasStation = false;      // B has a station and a finding-time transform
    glm::dvec3 station{0.0};      // B's station (shared frame, at finding time)
    glm::dmat4 findingB{1.0};     // B's transform at finding time
    std::vector<glm::dvec3> otherStations;  // every other open cloud's current station
    glm::dvec3 boundsCentreB{0.0};          // centre of B's bounds (no station)
};

// Stores the pose M found for the row (A0, B0 its start transforms) with its station move,
// turn and landing distance.
void landRowPose(RegPair& row, const glm::dmat4& M, const RowStationFacts& facts);

}  // namespace tolm
