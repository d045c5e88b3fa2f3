// The far side of a pair the block hangs on alone, read again from the other places the evidence
// offers. In a house alike turned about, a door scan fits the fixed room both ways round and the
// search may keep only the wrong way; then every row across the pair, read from the layout, slides
// off it. Each place is asked whether the pair and the rows across hold there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "common/job_thread.h"

namespace tolm {

// A scan of either side: its points and its scanner in the common frame, as placed now (NaN
// scanner: not known, the free space not read).
struct SideScan {
    std::vector<float> pts;
    glm::dvec3 scanner{std::numeric_limits<double>::quiet_NaN()};
};

// A row between a near scan and a far scan (indices into each side's scans).
struct SideRow {
    int32_t near = -1, far = -1;
};

// One row read from a place of the far side: the ICP from there, how far it took the far scanner
// and how far it turned it, and what the two scanners saw of each other there (negative: not read).
struct SideRowFigures {
    bool ok = false;
    double fit = 0.0, rmse = 0.0;
    double slidM = 0.0, turnDeg = 0.0;
    std::array<double, 2> free{-1.0, -1.0};
    glm::dmat4 pose{1.0};  // the ICP's move of the far scan, common frame
};

// A row holds where its reading stays within these of where it started: a start a room off or
// turned about slides a room or more, or turns, before it fits.
inline constexpr double kSideRowHoldM = 0.1;
inline constexpr double kSideRowHoldDeg = 0.5;
// The half turns of the whole far side on the near side a reading tries, the best first.
inline constexpr size_t kSideTurnCentres = 4;
// Two places of the far side closer than these are one.
inline constexpr double kSideSamePlaceM = 0.3;
inline constexpr double kSideSamePlaceDeg = 2.0;

// The pair gates a row's reading must meet to hold.
struct SideRowGates {
    double minFit = 0.1;
    double maxRmse = 0.05;
};

// Whether a row read from a place holds there: fitted within the gates, not slid nor turned
// beyond kSideRowHoldM and kSideRowHoldDeg, and clean in free space both ways (the search's
// gates for indoor scans).
bool sideRowHolds(const SideRowFigures& f, const SideRowGates& gates);

// The places the far side is read from, as moves of it from where it stands. Turned: the pair
// read the other way round (its half-turned twin; the whole far side turned half about the plan
// points that lay it best on the near side, and about the plan centre of either of the pair's
// scans, the one a room alike turned about turns on). Slid: where a row across read the side,
// sliding there from the layout. Each but the twin settled by the pair's own ICP.
struct SidePlace {
    glm::dmat4 move{1.0};
    bool turned = false;
};

// The verdict on the far side read from its places (readings: per place, the bridge's row first
// and then the rows across). Named: the pair and every row across hold where the rows read the
// far side (a slid place: folded), the pair holds from a turned place too, and from no turned
// place do the rows across all hold. A house alike turned about reads so: the search kept the
// door scan the wrong way round, and from the right way as from the wrong one the rows across
// slide onto the fixed room, the far side folded onto it; nothing tells where it stands, and the
// folded place is no more right than the layout. Otherwise the layout stands: a right far side in
// a row of alike rooms has its rows slide a room along where not all of them hold, or all hold from
// a turned place as well.
struct SideVerdict {
    bool named = false;
    int32_t folded = -1;  // the first slid place from which every row holds
};
SideVerdict sidePlaceVerdict(const std::vector<std::vector<SideRowFigures>>& readings,
                             const std::vector<SidePlace>& places, const SideRowGates& gates);

// Row read with the far side moved by move: the far scan's ICP on the near one from there.
SideRowFigures readSideRow(const SideScan& near, const SideScan& far, const glm::dmat4& move);

// Called before each reading of a far side with the share of it read so far; false stops the
// reading, and what it read is then not to be taken.
using SideReadTick = std::function<bool(float)>;

// The places to read the far side from (SidePlace): the turned ones, then the given slid moves;
// none where it stands, no two alike. next (may be empty) is called before each reading: false
// stops them, the places then not all found.
std::vector<SidePlace> sidePlaces(const std::vector<SideScan>& near, const std::vector<SideScan>& far,
                                  const SideRow& bridge, const std::vector<glm::dmat4>& slid,
                                  const std::function<bool()>& next = {});

// The far side read again from its places (rows: the bridge first): the verdict, and the places
// and figures it stood on. Only what can change the verdict is read: the slid places first, the
// turned ones settled only where every row holds from one of them, and a place's rows only until
// one does not hold. whole: false where tick stopped it (nothing in it to be taken).
struct SideReread {
    SideVerdict verdict;
    std::vector<SidePlace> places;
    std::vector<std::vector<SideRowFigures>> readings;
    bool whole = true;
};
SideReread rereadFarSide(const std::vector<SideScan>& near, const std::vector<SideScan>& far,
                         const std::vector<SideRow>& rows, const std::vector<glm::dmat4>& slid,
                         const SideRowGates& gates, const SideReadTick& tick = {});

// A far side as the run's end reads it again, its scans' points read first by their readers
// where given (a scan's folder read for them takes longer than a frame).
struct FarSideInput {
    std::vector<SideScan> near, far;
    std::vector<std::function<void(std::vector<float>&)>> nearReads, farReads;  // one a scan, or none
    std::vector<SideRow> rows;
    std::vector<glm::dmat4> slid;
    SideRowGates gates;
};

// The input's points read as its readers say, the readers then let go.
void readFarSidePoints(FarSideInput& in);

// The far sides a run's end reads again, on a thread of their own (a few seconds each: fifteen
// to twenty ICPs), so the window goes on meanwhile; a cancel stops them between two readings.
// The caller's: which pair each input hangs on (bridges) and every scan's cloud and pose as it
// was read (readAt), to take the verdicts only where those still stand.
struct FarSidesJob : JobThread {
    std::vector<FarSideInput> inputs;
    std::vector<std::pair<uint64_t, uint64_t>> bridges;
    std::vector<std::pair<uint64_t, glm::dmat4>> readAt;
    std::vector<SideReread> rereads;  // left by the thread, one an input; empty when stopped or failed
    std::string failure;
    ~FarSidesJob() { stop(); }
    // Reads every input on the thread; false with the reason when it cannot start.
    bool start(std::string* error);
};

}  // namespace tolm
