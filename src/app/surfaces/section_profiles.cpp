/*
 * Cuts triangle surfaces along a chain of section lines and turns the cuts into station and
 * elevation polylines, which can be written as CSV. The selected segments are first ordered into
 * one chain of points; each surface is then cut leg by leg into short pieces, one per crossed
 * triangle, and pieces with matching ends are joined into runs. Stations are plan distances from
 * the chain's start, so the heights of the section lines do not affect them.
 */
#include "surfaces/section_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "platform/atomic_file.h"
#include "surfaces/quantity_report.h"

namespace tolm {
namespace {

void setProfileError(std::string* error, const char* text) {
    if (error) *error = text;
}

glm::dvec3 segEnd(const Seg3d& s, bool b) {
    const double* p = b ? s.b : s.a;
    return {p[0], p[1], p[2]};
}

// One triangle's cut as station and elevation at both ends; surfacePieces delivers it with s0 <=
// s1.
struct ProfilePiece {
    double s0, z0, s1, z1;
};

// Station-bucketed ends of the pieces, so that joining runs does not rescan every piece.
struct PieceEnds {
    double tol;
    // Must not be smaller than tol, or a matching end could lie outside the three buckets that
    // find looks in.
    double cell;
    std::unordered_map<int64_t, std::vector<uint32_t>> buckets;  // piece * 2 + end

    int64_t bucket(double s) const { return int64_t(std::floor(s / cell)); }
    void add(const std::vector<ProfilePiece>& pieces) {
        for (uint32_t k = 0; k < pieces.size(); ++k) {
            buckets[bucket(pieces[k].s0)].push_back(2 * k);
            buckets[bucket(pieces[k].s1)].push_back(2 * k + 1);
        }
    }
    // The lowest-numbered unused piece with an end matching p, and which end.
    bool find(const std::vector<ProfilePiece>& pieces, const std::vector<uint8_t>& used, const glm::dvec2& p,
              uint32_t& piece, bool& atEnd) const {
        uint32_t best = UINT32_MAX;
        int64_t b = bucket(p.x);
        for (int64_t k = b - 1; k <= b + 1; ++k) {
            auto it = buckets.find(k);
            if (it == buckets.end()) continue;
            for (uint32_t ref : it->second) {
                // The reference packs piece and end: 7 is piece 3, end 1.
                uint32_t q = ref / 2;
                // A piece equal to best is still examined, because its other end may match too and
                // the start end is preferred. The result therefore does not depend on the order
                // within the buckets.
                if (used[q] || q > best) continue;
                const ProfilePiece& pc = pieces[q];
                double s = (ref & 1) ? pc.s1 : pc.s0, z = (ref & 1) ? pc.z1 : pc.z0;
                double ds = s - p.x, dz = z - p.y;
                if (ds * ds + dz * dz > tol * tol) continue;
                if (q < best || (q == best && !(ref & 1))) {
                    best = q;
                    atEnd = (ref & 1) != 0;
                }
            }
        }
        piece = best;
        return best != UINT32_MAX;
    }
};

// The pieces of one surface along the chain, stations measured from the chain's start.
std::vector<ProfilePiece> surfacePieces(const ProfileSurface& surf, const std::vector<glm::dvec3>& chain) {
    std::vector<ProfilePiece> pieces;
    const size_t nv = surf.vertices.size() / 3;
    const double* v = surf.vertices.data();
    double offset = 0.0;
    for (size_t k = 0; k + 1 < chain.size(); ++k) {
        glm::dvec2 P(chain[k]), Q(chain[k + 1]);
        double L = glm::length(Q - P);
        // A leg without plan length, such as a vertical one, has no direction to cut along and
        // adds nothing to the station.
        if (L < 1e-9) continue;
        glm::dvec2 u = (Q - P) / L;
        // Signed plan distance from the leg's line, positive to its left.
        auto dist = [&](const double* x) { return -(x[0] - P.x) * u.y + (x[1] - P.y) * u.x; };
        for (size_t t = 0; t + 2 < surf.triangles.size(); t += 3) {
            uint32_t idx[3] = {surf.triangles[t], surf.triangles[t + 1], surf.triangles[t + 2]};
            if (idx[0] >= nv || idx[1] >= nv || idx[2] >= nv) continue;
            double cut[2][2];
            int cuts = 0;
            for (int e = 0; e < 3 && cuts < 2; ++e) {
                const double *a = v + 3 * idx[e], *b = v + 3 * idx[(e + 1) % 3];
                double da = dist(a), db = dist(b);
                // A vertex exactly on the line counts with the right-hand side, so a triangle has
                // either no crossed edge or two. It also keeps the divisor below from being zero.
                if ((da > 0) == (db > 0)) continue;
                // Distances of 1 and -3 put the cut a quarter of the way from a to b.
                double tt = da / (da - db);
                double X = a[0] + tt * (b[0] - a[0]), Y = a[1] + tt * (b[1] - a[1]),
                       Z = a[2] + tt * (b[2] - a[2]);
                cut[cuts][0] = (X - P.x) * u.x + (Y - P.y) * u.y;
                cut[cuts][1] = Z;
                ++cuts;
            }
            if (cuts != 2) continue;
            double sA = cut[0][0], zA = cut[0][1], sB = cut[1][0], zB = cut[1][1];
            if (sA > sB) std::swap(sA, sB), std::swap(zA, zB);
            if (sB < 0 || sA > L) continue;
            if (sB - sA > 1e-12) {
                // The elevation moves along the cut with the station. On a leg of length 5, a
                // piece from (-2, 10) to (8, 20) first becomes (0, 12) to (8, 20), then (0, 12) to
                // (5, 17).
                if (sA < 0) {
                    zA += (zB - zA) * (-sA / (sB - sA));
                    sA = 0;
                }
                if (sB > L) {
                    zB += (zA - zB) * ((sB - L) / (sB - sA));
                    sB = L;
                }
            } else {
                // The cut is vertical here, so there is no slope to interpolate; both elevations
                // are kept.
                sA = std::clamp(sA, 0.0, L);
                sB = std::clamp(sB, 0.0, L);
            }
            pieces.push_back({sA + offset, zA, sB + offset, zB});
        }
        offset += L;
    }
    return pieces;
}

// Starts a run at each piece not yet used and extends it first from its back, then from its front,
// until no unused piece has an end within tol. Marking a piece as used before the next search is
// what makes the loops end.
std::vector<std::vector<glm::dvec2>> joinPieces(const std::vector<ProfilePiece>& pieces, double tol) {
    std::vector<std::vector<glm::dvec2>> runs;
    std::vector<uint8_t> used(pieces.size(), 0);
    PieceEnds ends{tol, std::max(tol, 1e-9), {}};
    ends.add(pieces);
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (used[k]) continue;
        const ProfilePiece& pk = pieces[k];
        used[k] = 1;
        // A zero-length piece, as left by a triangle touched at one corner, starts no run.
        if (std::abs(pk.s0 - pk.s1) <= 1e-12 && std::abs(pk.z0 - pk.z1) <= 1e-12) continue;
        std::vector<glm::dvec2> back = {{pk.s0, pk.z0}, {pk.s1, pk.z1}}, front;
        uint32_t q;
        bool atEnd;
        while (ends.find(pieces, used, back.back(), q, atEnd)) {
            used[q] = 1;
            // The matching end is already in the run, so the opposite end is added.
            back.push_back(atEnd ? glm::dvec2(pieces[q].s0, pieces[q].z0)
                                 : glm::dvec2(pieces[q].s1, pieces[q].z1));
        }
        glm::dvec2 first = back.front();
        while (ends.find(pieces, used, first, q, atEnd)) {
            used[q] = 1;
            first = atEnd ? glm::dvec2(pieces[q].s0, pieces[q].z0) : glm::dvec2(pieces[q].s1, pieces[q].z1);
            front.push_back(first);
        }
        // front was collected moving outwards, so it is reversed: front c, d and back a, b give d,
        // c, a, b.
        std::vector<glm::dvec2> run(front.rbegin(), front.rend());
        run.insert(run.end(), back.begin(), back.end());
        if (run.front().x > run.back().x) std::reverse(run.begin(), run.end());
        runs.push_back(std::move(run));
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& a, const auto& b) { return a.front().x < b.front().x; });
    return runs;
}

}  // namespace

// Welds the segment ends into nodes, requires a simple open chain and walks it from a free end.
// The segments may come in any order and direction. On failure points is left empty.
bool chainSectionLines(const std::vector<Seg3d>& segments, std::vector<glm::dvec3>& points,
                       std::string* error) {
    points.clear();
    if (segments.empty()) {
        setProfileError(error, "select the section line(s) first");
        return false;
    }
    if (segments.size() == 1) {
        points = {segEnd(segments[0], false), segEnd(segments[0], true)};
        return true;
    }
    std::vector<glm::dvec3> nodes;
    auto weld = [&](const glm::dvec3& p) {
        for (size_t n = 0; n < nodes.size(); ++n) {
            glm::dvec3 d = nodes[n] - p;
            // A squared distance, so ends within 0.001 weld. Height counts as well: ends that meet
            // only in plan stay separate.
            if (glm::dot(d, d) < 1e-6) return n;
        }
        nodes.push_back(p);
        return nodes.size() - 1;
    };
    std::vector<std::pair<size_t, size_t>> edges;
    for (const Seg3d& s : segments) {
        size_t a = weld(segEnd(s, false)), b = weld(segEnd(s, true));
        if (a == b) {
            setProfileError(error, "a selected section line has zero length");
            return false;
        }
        edges.push_back({a, b});
    }
    std::vector<int> degree(nodes.size(), 0);
    for (const auto& e : edges) ++degree[e.first], ++degree[e.second];
    for (int d : degree)
        if (d > 2) {
            setProfileError(error, "the section line must be a simple chain (no branches)");
            return false;
        }
    size_t start = nodes.size();
    // The chain starts at a free end of the first selected segment if it has one, which sets the
    // direction of the stations; otherwise at the first free node found.
    if (degree[edges[0].first] == 1)
        start = edges[0].first;
    else if (degree[edges[0].second] == 1)
        start = edges[0].second;
    else
        for (size_t n = 0; n < nodes.size(); ++n)
            if (degree[n] == 1) {
                start = n;
                break;
            }
    // With branches already refused, no node of degree 1 means that only closed loops were
    // selected.
    if (start == nodes.size()) {
        setProfileError(error, "the section line must be an open chain, not a closed loop");
        return false;
    }
    std::vector<uint8_t> used(edges.size(), 0);
    size_t cur = start;
    points.push_back(nodes[cur]);
    for (size_t step = 0; step < edges.size(); ++step) {
        size_t next = edges.size();
        for (size_t e = 0; e < edges.size(); ++e)
            if (!used[e] && (edges[e].first == cur || edges[e].second == cur)) {
                next = e;
                break;
            }
        // Segments remain but none touches the current node, for example when a second, separate
        // line was selected.
        if (next == edges.size()) {
            points.clear();
            setProfileError(error, "the selected lines do not form one connected chain");
            return false;
        }
        used[next] = 1;
        cur = edges[next].first == cur ? edges[next].second : edges[next].first;
        points.push_back(nodes[cur]);
    }
    return true;
}

bool sectionProfiles(const std::vector<ProfileSurface>& surfaces, const std::vector<glm::dvec3>& chain,
                     std::vector<SurfaceProfile>& profiles, std::string* error) {
    profiles.clear();
    if (chain.size() < 2) {
        setProfileError(error, "section line too short");
        return false;
    }
    if (surfaces.empty()) {
        setProfileError(error, "select a 3D surface first");
        return false;
    }
    double total = 0.0;
    for (size_t k = 0; k + 1 < chain.size(); ++k)
        total += glm::length(glm::dvec2(chain[k + 1]) - glm::dvec2(chain[k]));
    // A small fixed allowance plus a share that grows with the chain for rounding in long
    // stations: 1000 m gives 2e-6.
    const double tol = std::max(total * 1e-9, 1e-9) + 1e-6;
    for (const ProfileSurface& s : surfaces) {
        SurfaceProfile p;
        p.name = s.name;
        p.layer = s.layer;
        std::copy(s.rgba, s.rgba + 4, p.rgba);
        // A surface the chain misses still gets its entry, with no runs, so profiles match
        // surfaces in number and order.
        p.runs = joinPieces(surfacePieces(s, chain), tol);
        profiles.push_back(std::move(p));
    }
    return true;
}

// Run numbers restart at 1 for each surface. The heading is added only when there are rows, so an
// empty string tells writeProfileCsv that nothing was crossed.
std::string profileCsvText(const std::vector<SurfaceProfile>& profiles) {
    std::string t;
    char buf[96];
    for (const SurfaceProfile& p : profiles) {
        const std::string prefix = csvField(p.name) + "," + csvField(p.layer) + ",";
        for (size_t r = 0; r < p.runs.size(); ++r)
            for (const glm::dvec2& q : p.runs[r]) {
                std::snprintf(buf, sizeof buf, "%zu,%.4f,%.4f\n", r + 1, q.x, q.y);
                t += prefix;
                t += buf;
            }
    }
    if (t.empty()) return t;
    return "surface,layer,run,station_m,elevation_m\n" + t;
}

// Returns 1 when the file was written and 0 on failure; without any rows no write is attempted.
int writeProfileCsv(const std::string& path, const std::vector<SurfaceProfile>& profiles,
                    std::string* error) {
    std::string text = profileCsvText(profiles);
    if (text.empty()) {
        setProfileError(error, "the section does not cross any selected surface");
        return 0;
    }
    return writeFileAtomic(path, text, error) ? 1 : 0;
}

}  // namespace tolm
