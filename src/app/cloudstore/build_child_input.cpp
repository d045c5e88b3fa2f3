// A child of the streamed root read again from the root's input: the pieces holding its points,
// found from the root's record of each point's way, and the stretches of them it reads.
#include <algorithm>
#include <mutex>

#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

void ChildrenInInput::passed(int octant, uint64_t piece) const {
    Forgetting& f = forgetting;
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.reader[octant]) return;
    f.done[octant] = std::max(f.done[octant], piece);
    uint64_t least = pieces();
    for (int o = 0; o < 8; ++o)
        if (f.reader[o]) least = std::min(least, f.done[o]);
    // In stretches of many pieces: the file system waits for the reads in flight at each.
    constexpr uint64_t kForgetPoints = 1u << 24;
    if (least <= f.forgotten || (least < pieces() && (least - f.forgotten) * this->piece < kForgetPoints))
        return;
    input->forget(f.forgotten * this->piece, std::min(least * this->piece, count));
    f.forgotten = least;
}

void ChildInput::passed(uint64_t end) {
    // The last piece of the parent whose points of this child all lie before `end`: the
    // pieces before it hold none of the child's points still to read.
    const ChildrenInInput& P = parent;
    auto before = [&](uint64_t p) {
        return P.before[static_cast<size_t>(p * 8 + static_cast<uint64_t>(octant))];
    };
    uint64_t lo = 0, hi = P.pieces() + 1;
    while (hi - lo > 1) {
        const uint64_t mid = (lo + hi) / 2;
        (before(mid) <= end ? lo : hi) = mid;
    }
    P.passed(octant, lo);
}

bool ChildInput::read(uint64_t first, uint64_t n, BuildPoint* out, ConvertScratch& scratch, std::string* error) {
    const ChildrenInInput& P = parent;
    const uint64_t pieces = P.pieces();
    auto before = [&](uint64_t p) { return P.before[static_cast<size_t>(p * 8 + static_cast<uint64_t>(octant))]; };
    // The last piece that starts at or before the child's point `first`.
    uint64_t lo = 0, hi = pieces;
    while (hi - lo > 1) {
        const uint64_t mid = (lo + hi) / 2;
        (before(mid) <= first ? lo : hi) = mid;
    }
    const uint64_t end = first + n;
    if (P.input->readsPositions()) {
        // Each piece's stretch that holds the wanted points is read once, and only those points
        // are converted (read stretch by stretch and converted whole, a child took the
        // siblings' points between its own along, and a billion-point scan's dense core read
        // its part of the source in hundreds of small reads a piece).
        std::vector<uint32_t>& chosen = scratch.chosen;
        for (uint64_t p = lo; p < pieces && before(p) < end; ++p) {
            if (before(p + 1) <= first) continue;
            const uint64_t from = p * P.piece, to = std::min(from + P.piece, P.count);
            uint64_t at = before(p);
            chosen.clear();
            for (uint64_t i = from; i < to && at < end; ++i) {
                if (P.way(i) != octant) continue;
                if (at >= first) chosen.push_back(static_cast<uint32_t>(i - from));
                ++at;
            }
            if (chosen.empty()) continue;
            const uint32_t base = chosen.front();
            const uint64_t span = chosen.back() + 1u - base;
            for (uint32_t& c : chosen) c -= base;
            BuildPoint* dst = out + (at - chosen.size() - first);
            if (!P.input->readPositions(from + base, span, nullptr, scratch, error) ||
                !P.input->readChosen(from + base, chosen.data(), chosen.size(), dst, scratch, error))
                return false;
        }
        return true;
    }
    std::vector<BuildPoint>& buf = scratch.parentPiece;
    buf.resize(static_cast<size_t>(P.piece));
    const auto mine = [&](uint8_t way) { return way == octant; };
    for (uint64_t p = lo; p < pieces && before(p) < end; ++p) {
        if (before(p + 1) <= first) continue;
        const uint64_t from = p * P.piece, to = std::min(from + P.piece, P.count);
        uint64_t at = before(p);
        const bool ok = P.eachStretch(from, to, mine, [&](uint64_t a, uint64_t k) {
            if (!P.input->read(a, k, buf.data(), scratch, error)) return false;
            for (uint64_t i = 0; i < k && at < end; ++i) {
                if (P.way(a + i) != octant) continue;
                if (at >= first) out[at - first] = buf[static_cast<size_t>(i)];
                ++at;
            }
            return at < end;
        });
        if (!ok && at < end) return false;
    }
    return true;
}

}  // namespace tolm::obuild
