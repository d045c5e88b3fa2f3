/*
 * Judges tilt from the figures of pair fits: which readings count as real, how far a pair's next
 * fit may tilt, and which scans have their tilt held by something. Two of the judgements treat
 * scans as nodes and pairs as edges: one looks for the least-tilt chain that contradicts a
 * reading, the other spreads outward from scans that hold their own tilt. The rest are threshold
 * tests and the wording of notes. Nothing here keeps state between calls, so each result depends
 * on its arguments and the header's constants alone.
 */
#include "registration/workflow/tilt_note.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include <glm/glm.hpp>

#include "registration/workflow/scan_level.h"

namespace tolm {

bool rowStandsAsSolved(const glm::dmat4& measured, const glm::dmat4& solvedRelative) {
    // What is left between the two poses, in the source's own frame: the identity when they agree.
    const glm::dmat4 d = glm::inverse(measured) * solvedRelative;
    // A rotation's trace is 1 + 2 cos(angle). Rounding can push the cosine just past 1 for equal
    // poses; without the clamp acos would give NaN and the test would fail for a perfect match.
    const double c = std::clamp((d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0, -1.0, 1.0);
    return glm::length(glm::dvec3(d[3])) < kTiltRowAgreementM && std::acos(c) * 180.0 / M_PI < kTiltRowAgreementDeg;
}

bool pairNotLevel(const RegResult& r) { return r.ok && tiltReadsNotLevel(r.tiltDeg, r.tiltRmseLevelled, r.tiltRmseFree); }

bool tiltReadsNotLevel(double tiltDeg, double rmseLevelled, double rmseFree) {
    // Both tests must pass: at 10 mm levelled, the tilted fit must come below 9.9 mm.
    return tiltDeg > kNotLevelTiltDeg && rmseLevelled > 0.0 && rmseFree < (1.0 - kTiltFitGain) * rmseLevelled;
}

std::string mostTiltedList(std::vector<std::pair<std::string, double>> named) {
    // Stable, so equal tilts keep the caller's order and the text does not change between runs.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    for (size_t i = 0; i < named.size() && i < 4; ++i) {
        char tilt[32];
        std::snprintf(tilt, sizeof tilt, " %.2f deg", named[i].second);
        list += (i ? ", " : "") + named[i].first + tilt;
    }
    if (named.size() > 4) list += ", ...";
    return list;
}

namespace {

// The most tilted pairs first, four at most.
std::string tiltedList(const std::vector<TiltedPair>& pairs) {
    std::vector<std::pair<std::string, double>> named;
    for (const TiltedPair& p : pairs) named.emplace_back(p.nameA + " - " + p.nameB, p.tiltDeg);
    return mostTiltedList(std::move(named));
}

}  // namespace

std::string notLevelNote(std::vector<TiltedPair> pairs) {
    if (pairs.empty()) return {};
    const std::string list = tiltedList(pairs);
    return "  Not level: the scans tilt against each other (" + list +
           "), where levelled scanners keep within a few hundredths of a degree; every scan was kept level, so "
           "their turns and heights are off. Turn on Refine tilt (Register options) and run Register and solve "
           "again.";
}

double tiltCapAfter(const RegResult& r, bool tilted, double levelOffDeg) {
    if (!tilted) return tiltCapFor(r.tiltDeg);
    // A level 0.2 deg off gives 0.3 deg of reach; one 0.05 deg off would give 0.075, so the 0.1
    // deg floor holds.
    return levelOffDeg > 0.0 ? std::max(kTiltCapAfterTiltedDeg, kTiltCapOverMeasured * levelOffDeg)
                             : kTiltCapAfterTiltedDeg;
}

double readingTiltMoveDeg(const glm::dmat4& aAtStart, const glm::dmat4& startRelative, const glm::dmat4& measured) {
    const glm::dmat3 RA(aAtStart);
    // The move is formed in A's frame, then carried by A's rotation into the common one, so that a
    // pure turn about the common up reads as no tilt even where A itself leans.
    const glm::dmat3 move = RA * glm::dmat3(measured * glm::inverse(startRelative)) * glm::transpose(RA);
    const glm::dvec3 z(0.0, 0.0, 1.0);
    return upAngleDeg(move * z, z);
}

bool readingHeldByReach(bool tilted, bool levelA, bool levelB, double movedDeg, double reachDeg) {
    return tilted && !(levelA && levelB) && movedDeg >= kTiltAtReachShare * reachDeg;
}

std::vector<uint64_t> scansTiltHeldByNothing(const std::vector<uint64_t>& placed,
                                             const std::unordered_set<uint64_t>& holders,
                                             const std::vector<TiltLink>& links) {
    std::unordered_map<uint64_t, std::vector<uint64_t>> next;
    for (const TiltLink& l : links)
        if (!l.stoppedShortOfALevel) {
            next[l.a].push_back(l.b);
            next[l.b].push_back(l.a);
        }
    // Holders spread even when they are not in placed. Each scan is queued only on its first
    // insertion, so loops of links end.
    std::unordered_set<uint64_t> held(holders.begin(), holders.end());
    std::vector<uint64_t> todo(holders.begin(), holders.end());
    while (!todo.empty()) {
        const uint64_t id = todo.back();
        todo.pop_back();
        if (const auto it = next.find(id); it != next.end())
            for (uint64_t n : it->second)
                if (held.insert(n).second) todo.push_back(n);
    }
    std::vector<uint64_t> out;
    for (uint64_t id : placed)
        if (!held.count(id)) out.push_back(id);
    return out;
}

namespace {

// The least summed tilt of a chain of kept readings from a to b, leaving out the reading skip
// (infinite where none joins them).
double keptChainTiltDeg(const std::vector<PairTiltReading>& pairs, size_t skip) {
    const uint64_t from = pairs[skip].a, to = pairs[skip].b;
    std::unordered_map<uint64_t, double> best{{from, 0.0}};
    std::unordered_set<uint64_t> done;
    while (true) {
        uint64_t at = 0;
        double d = std::numeric_limits<double>::infinity();
        // The lowest id wins a tie, so the order scans settle in does not hang on the hash map's
        // order.
        for (const auto& [id, v] : best)
            if (!done.count(id) && (v < d || (v == d && id < at))) at = id, d = v;
        // Tilts are never negative here, so the first time the far scan is picked its sum is the
        // least. An infinite d means every scan reached is done and no chain exists.
        if (!std::isfinite(d) || at == to) return d;
        done.insert(at);
        for (size_t i = 0; i < pairs.size(); ++i) {
            const PairTiltReading& p = pairs[i];
            if (i == skip || !p.kept || p.tiltDeg < 0.0 || (p.a != at && p.b != at)) continue;
            const uint64_t next = p.a == at ? p.b : p.a;
            const auto it = best.find(next);
            if (it == best.end() || d + p.tiltDeg < it->second) best[next] = d + p.tiltDeg;
        }
    }
}

}  // namespace

std::vector<size_t> tiltReadingsThatStand(const std::vector<PairTiltReading>& pairs) {
    std::vector<size_t> out;
    // A reading of 0.26 deg against a chain of 0.035 is dropped, as 0.135 < 0.26. With no chain
    // the sum is infinite and the reading stands. A dropped reading that is kept still serves as a
    // link in other pairs' chains.
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].counts && !(keptChainTiltDeg(pairs, i) + kTiltProbeSpreadDeg < pairs[i].tiltDeg))
            out.push_back(i);
    return out;
}

double tiltCapFor(double measuredDeg) {
    // The factor takes over above about 0.67 deg: 0.5 measured gives 1.0, 2.0 gives 3.0.
    return measuredDeg >= 0.0 ? std::max(kTiltCapMinDeg, kTiltCapOverMeasured * measuredDeg) : kTiltCapMinDeg;
}

double tiltCapApartAfter(double capApartDeg, bool withinBlock, bool heldByReach, double movedDeg) {
    // Never shrinks the reach. A reading stopped at 0.1 deg gets 1.0 next, since tiltCapFor has
    // that floor.
    return withinBlock || !heldByReach ? capApartDeg : std::max(capApartDeg, tiltCapFor(movedDeg));
}

std::string tiltTakenNote(std::vector<TiltedPair> pairs, int fromPass) {
    if (pairs.empty()) return {};
    return "  Tilt measured: the scans tilt against each other (" + tiltedList(pairs) +
           "), beyond what levelled scanners show; the run solved their tilt from pass " + std::to_string(fromPass) +
           " on (as Refine tilt does).";
}

std::string tiltLeftByFloorsNote(int fromPass) {
    return "  The run solved the tilt the floors left from pass " + std::to_string(fromPass) + " on.";
}

std::string tiltOfJoinsNote(int fromPass) {
    return "  The joins were read with tilt (the scanners stand off level): the run solved their tilt from pass " +
           std::to_string(fromPass) + " on.";
}

}  // namespace tolm
