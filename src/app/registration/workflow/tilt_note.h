// Scans whose scanner was not levelled. A levelled solve keeps every scan level; each pair's
// tilt probe (a few free-tilt steps from its levelled pose) shows where that is wrong, and the
// solve summary names those pairs and the option that takes the tilt.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/reg_job.h"

namespace tolm {

// A tilt the probe reads beyond this is a scanner not levelled, degrees. Levelled scanners
// keep within about 0.05 deg of each other, and the probe itself reads up to 0.1 deg on pairs
// of levelled scans (the simulated jobs' pairs, weak doorway views among them): twice that.
constexpr double kNotLevelTiltDeg = 0.2;
// A tilt counts only when the fit gains at least this share of its RMSE by it: two more
// freedoms always fit the noise a little better.
constexpr double kTiltFitGain = 0.01;

// A pair the solve did not use still measures its scans' tilt where they stand when its pose
// is one the registration was sure of and places them within this of the solved layout, m and
// degrees (the passes that follow the global search start each pair from where the search
// placed it, and a robot scanner's pairs fail their RMSE gate there).
constexpr double kTiltRowAgreementM = 0.1;
constexpr double kTiltRowAgreementDeg = 0.5;
bool rowStandsAsSolved(const glm::dmat4& measured, const glm::dmat4& solvedRelative);

// The pair's probe found its scans tilted against each other beyond levelled scanners.
bool pairNotLevel(const RegResult& r);
// The same from the probe's own figures: the tilt it found and the last level's RMSE at the
// levelled pose and at the tilted one.
bool tiltReadsNotLevel(double tiltDeg, double rmseLevelled, double rmseFree);

struct TiltedPair {
    std::string nameA, nameB;
    double tiltDeg = 0.0;
};

// A pair's tilt reading is judged against the other pairs the solve kept: the angle between two
// scans' ups is at most the sum of the angles along any chain of scans joining them, so a chain of
// kept readings that adds to less than a pair's reading by more than the probe's own spread on
// levelled scans says the reading is its fit's, not its scans'. A doorway pair of levelled scans
// read 0.26 deg where the kept chain between its scans read 0.035 deg; whether that weak pair
// found a pose at all turned on sub-millimetre differences of its start.
constexpr double kTiltProbeSpreadDeg = 0.1;
// A registered pair as the tilt decision reads it (a, b: its scans, any ids).
struct PairTiltReading {
    uint64_t a = 0, b = 0;
    double tiltDeg = -1.0;   // the probe's reading, negative: no probe ran
    bool kept = false;       // the solve used it and its gates accept it
    bool counts = false;     // it reads its scans off level and places them where they stand
};
// The readings of pairs that count and no chain of other kept pairs gainsays, in pairs' order.
std::vector<size_t> tiltReadingsThatStand(const std::vector<PairTiltReading>& pairs);

// Named tilts, the most tilted first, four at most ("a 2.10 deg, b 0.90 deg, ...").
std::string mostTiltedList(std::vector<std::pair<std::string, double>> named);

// The note for a levelled solve's tilted pairs (empty when none): the most tilted first.
std::string notLevelNote(std::vector<TiltedPair> pairs);

// A levelled road's first pass measured these tilts: the run takes them itself from its next
// pass on (empty when none).
std::string tiltTakenNote(std::vector<TiltedPair> pairs, int fromPass);

// The run levelled scans by their floors first and solved what tilt the floors left (no pair
// measured one beyond levelled scanners).
std::string tiltLeftByFloorsNote(int fromPass);

// Guided's joins were read with tilt (its scanners stand off level) where its joint solve's own
// levelled pairs name none: the solve took their tilt from its next pass on.
std::string tiltOfJoinsNote(int fromPass);

// A run that solves with tilt reads every registered pair again in each pass after the first
// tilted one, from the layout the last solve made, and has this many tilted passes at least: a
// pair read from a start its tilt is 2 deg off keeps a few hundredths of a degree of it (the
// pull back to the start tilt), read again from the solved tilt it keeps next to none.
constexpr int kTiltedPasses = 2;

// How far a pair's next tilted fit may tilt from its start. After a levelled reading: as far as
// it measured and half that again, never below the fit's own 1 deg (a fixed 1 deg kept pairs of
// scanners 1-1.6 deg off level, 2.1 deg against each other, 0.5-0.8 deg short). After a tilted
// reading only what the probe reads on pairs of levelled scans: read again with the full reach, a
// real corridor's pair (little in its robot scans to hold the tilt) tipped from 0.2 to 1 deg off.
// Unless the two scans' own levels find that reading further off (levelOffDeg, negative: not
// measured): a fit that tilts a long way from its start keeps a share of it (the pull back to the
// start tilt: a doorway pair 3.56 deg tilted stopped 0.27 deg short), and the next reading may go
// as far as the levels say and half that again.
constexpr double kTiltCapMinDeg = 1.0;
constexpr double kTiltCapOverMeasured = 1.5;
constexpr double kTiltCapAfterTiltedDeg = 0.1;
double tiltCapAfter(const RegResult& r, bool tilted, double levelOffDeg = -1.0);

// How far a reading tilted its source from where it started, degrees: the tilt off the common up
// of the move from B's start in A's frame (startRelative) to its reading (measured), A standing at
// aAtStart. The reach caps it; a reading that tilted this share of its reach or more stopped at
// it, and its data would have tilted it further.
double readingTiltMoveDeg(const glm::dmat4& aAtStart, const glm::dmat4& startRelative, const glm::dmat4& measured);
constexpr double kTiltAtReachShare = 0.98;
// Whether a reading's tilt is its reach's rather than its data's: a tilted reading that moved
// kTiltAtReachShare of its reach or more where the two scans' own levels do not both say their
// tilt (levelA, levelB: each scan's floor, ceiling and walls agree on one); where both do, they
// judge the reading (kPairLevelOffDeg). Such readings of one scan from one start agree on its tilt
// by their reach, not by their data: two doorway pairs of a yard scan (its ground disagreeing with
// what it read as a ceiling), both started 0.21 deg off and stopped at their 0.1 deg, put it in
// one place 0.1 deg wrong.
bool readingHeldByReach(bool tilted, bool levelA, bool levelB, double movedDeg, double reachDeg);
// A tilted solve holds a scan's tilt where the scan holds it itself (held fixed, or a floor and
// ceiling of its own that agree), or where a kept pair joins it to a scan whose tilt is held,
// unless that pair's tilted reading stopped at its reach against a scan of a level of its own
// (readingHeldByReach with one level known; a pair taken by hand is the user's): its data would
// tilt the other further from a measured level. A yard scan that read eaves or a canopy as a
// ceiling, held to the house by one doorway pair stopped at its 0.1 deg, was called solved 0.30
// deg off. Between two scans of no level of their own (a robot's corridor, nothing of its own
// levelled, whose re-reads stop at their 0.1 deg on noise) such a reading says nothing against a
// level, and it carries. A scan no such path reaches stands at the tilt its pairs' reach let them
// take, not one its data hold. A kept pair between two scans:
struct TiltLink {
    uint64_t a = 0, b = 0;
    bool stoppedShortOfALevel = false;
};
// The scans of placed that no such path reaches from a scan of holders, in placed's order.
std::vector<uint64_t> scansTiltHeldByNothing(const std::vector<uint64_t>& placed,
                                             const std::unordered_set<uint64_t>& holders,
                                             const std::vector<TiltLink>& links);

// The reach after a levelled reading that measured tiltDeg (negative: none measured).
double tiltCapFor(double measuredDeg);

// The reach of a pair's next reading where its scans stand apart (capApart: the one it has).
// A reading apart that stopped at its reach (heldByReach) was kept from the tilt its data hold:
// the probe of the levelled first pass reads a tilted start short (a yard stood 1.8 deg off
// level, its doorway pairs' probes read 0.9 deg), and re-read with the same reach from the same
// start it stops there again every pass. So its next reading apart may go as far as this one
// moved and half that again; the gates still refuse any reading that stops at its reach.
// Within one block the reach stays the short one of a re-read (a wide re-read there lets weak
// doorway readings tilt a yard into the block).
double tiltCapApartAfter(double capApartDeg, bool withinBlock, bool heldByReach, double movedDeg);

}  // namespace tolm
