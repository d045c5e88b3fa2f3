// Faces and paths have tens of vertices: the crossings and bridge searches are plain quadratic
// scans. The log is built in memory and stored once per run.
#include "drawing/knife.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "drawing/drawing_snapshots.h"
#include "drawing/face_edits.h"
#include "drawing/face_loops.h"
#include "drawing/snapping.h"
#include "render/polygon_tools.h"
#include "shell/vr_shared.h"

namespace tolm {

// Cuts a face in two, either along an open path from edge to edge or by taking a closed outline
// out of it. startKnife arms the state with the face's index and a copy, knifeTrack turns the
// cursor into a point on the face's plane, and knifeCut flattens ring and path into plane
// coordinates, builds two rings and passes them to knApply, which changes the shared lists. An
// index can come to mean another face after an edit, so the face is compared with its copy before
// the cut and again before the replacement. Every way out of knifeCut disarms the knife.
void resetKnife(KnifeState& k) {
    k.armed = false;
    k.face = -1;
    k.path.clear();
    k.cursorValid = false;
}

// False with an empty status means the selected index no longer names a face. The state is only
// written once the face is found, so a refused start leaves it as it was.
bool startKnife(const VrShared& shared, const DrawingSelection& sel, KnifeState& k, std::string* status) {
    status->clear();
    if (sel.selectedFaces.size() != 1) {
        *status = "Knife: select exactly one face first";
        return false;
    }
    const int32_t f = sel.selectedFaces[0];
    std::lock_guard<RankedMutex> g(shared.faces.mutex);
    if (f < 0 || size_t(f) >= shared.faces.items.size()) return false;
    k.face = f;
    // This copy is what knifeCut later compares with the list to see that the index still means
    // the same face.
    k.armedFace = shared.faces.items[size_t(f)];
    k.armed = true;
    k.path.clear();
    k.cursorValid = false;
    *status = "Knife: click a path across the face; click the first point to close it, Enter/right-click to cut, Esc "
              "cancels";
    return true;
}

// The cursor's ray is met with the face's plane in eye space, and a snap may then replace the hit.
// The plane must be hit first: where the ray misses it, no snap is tried and false is returned.
bool knifeTrack(const VrShared& shared, const DrawView& v, KnifeState& k, float x, float y, glm::dvec3* out) {
    Face face;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        if (k.face < 0 || size_t(k.face) >= shared.faces.items.size()) return false;
        face = shared.faces.items[size_t(k.face)];
    }
    glm::dvec3 p0, n;
    if (!facePlane(face, p0, n)) return false;
    const ViewRay ray = screenRay(v.vm, x, y);
    glm::vec3 pn = glm::mat3(v.vm.model) * glm::vec3(n);
    if (glm::length(pn) < 1e-12f) return false;
    // The model matrix may scale the normal, so it is brought back to unit length before the
    // distances along it are used.
    pn = glm::normalize(pn);
    const glm::vec3 pp = worldToEye(v.vm, v.origin, p0);
    const float d = glm::dot(ray.dir, pn);
    // A face seen edge-on would put the hit extremely far away or nowhere, so it gives no point.
    if (std::fabs(d) < 1e-6f) return false;
    const float t = glm::dot(pp - ray.origin, pn) / d;
    // The plane lies at or behind the start of the ray.
    if (t <= 0.0f) return false;
    *out = eyeToWorld(v.vm, v.origin, ray.origin + t * ray.dir);
    // Cleared first so that a snap from an earlier call does not linger. A line end is tried
    // before a point along a line and wins when both are near.
    k.snapKind = -1;
    glm::dvec3 s;
    if (findLineEndSnap(shared, v, x, y, &s)) {
        k.snapKind = 0;
    } else if (findOnLineSnap(shared, v, x, y, &s)) {
        k.snapKind = 4;
    }
    // The snapped point may lie off the face, so it is dropped along the normal onto the plane:
    // with p0 (0,0,0) and n (0,0,1), a snap at (2,3,0.5) becomes (2,3,0).
    if (k.snapKind >= 0) *out = s - glm::dot(s - p0, n) * n;
    return true;
}

// Positive when the ring runs counter-clockwise in (u, v): (0,0), (1,0), (1,1), (0,1) gives 1, and
// the reverse order gives -1. An empty ring gives 0.
double signedArea2d(const std::vector<KnifeVertex>& poly) {
    double a = 0.0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const KnifeVertex& p = poly[i];
        const KnifeVertex& q = poly[(i + 1) % poly.size()];
        a += p.u * q.v - q.u * p.v;
    }
    return 0.5 * a;
}

// Expresses a place on the ring as one number: the edge's index plus the fraction along it. On the
// unit square starting (0,0), (1,0), (1,1), the point (1, 0.25) lies on edge 1 and gives 1.25. The
// nearest position is returned even beyond tol, so a caller has to look at onBoundary.
double boundaryPosition(const std::vector<KnifeVertex>& ring, double u, double v, double tol, bool* onBoundary) {
    const size_t n = ring.size();
    double best = 1e300, pos = -1.0;
    for (size_t j = 0; j < n; ++j) {
        const KnifeVertex& a = ring[j];
        const KnifeVertex& b = ring[(j + 1) % n];
        const double du = b.u - a.u, dv = b.v - a.v;
        const double len2 = du * du + dv * dv;
        // An edge shorter than 1e-9 has no usable direction, and dividing by its squared length
        // would spoil t.
        if (len2 < 1e-18) continue;
        const double t = std::clamp(((u - a.u) * du + (v - a.v) * dv) / len2, 0.0, 1.0);
        const double eu = a.u + t * du - u, ev = a.v + t * dv - v;
        const double d = std::sqrt(eu * eu + ev * ev);
        if (d < best) {
            best = d;
            pos = double(j) + t;
        }
    }
    *onBoundary = pos >= 0.0 && best <= tol;
    return pos;
}

// The reverse of boundaryPosition: 1.25 is a quarter of the way from vertex 1 to vertex 2, in both
// plane and world coordinates. The ring must not be empty and pos must not be negative.
KnifeVertex pointAtPosition(const std::vector<KnifeVertex>& ring, double pos) {
    const size_t n = ring.size();
    const size_t k = size_t(std::floor(pos)) % n;
    const double f = pos - std::floor(pos);
    // Close to a whole number the vertex itself is returned, so no near copy of a corner arises.
    if (f < 1e-9) return ring[k];
    if (f > 0.999999999) return ring[(k + 1) % n];
    const KnifeVertex& a = ring[k];
    const KnifeVertex& b = ring[(k + 1) % n];
    return {a.u + f * (b.u - a.u), a.v + f * (b.v - a.v), a.x + f * (b.x - a.x), a.y + f * (b.y - a.y),
            a.z + f * (b.z - a.z)};
}

// Collects the vertices strictly between two positions, walking forwards and wrapping past the
// last one. On a ring of 4, from 3.5 to 1.5 has a span of -2 + 4 = 2 and yields vertices 0 and 1.
std::vector<KnifeVertex> verticesBetween(const std::vector<KnifeVertex>& ring, double from, double to) {
    std::vector<KnifeVertex> out;
    const size_t n = ring.size();
    if (n == 0) return out;
    double span = to - from;
    if (span < 0) span += double(n);
    int64_t idx = int64_t(std::floor(from)) + 1;
    double d = double(idx) - from;
    // The small margin leaves out a vertex lying exactly at the end position, which the caller
    // already has as its cut point. The size test bounds the walk.
    while (d < span - 1e-6 && out.size() <= n) {
        out.push_back(ring[size_t(idx % int64_t(n))]);
        ++idx;
        d += 1.0;
    }
    return out;
}

// Unlike verticesBetween, takes vertex indices and includes both ends: on a ring of 4, from 3 to 1
// gives 3, 0, 1. Equal indices give a single vertex.
std::vector<KnifeVertex> ringSpan(const std::vector<KnifeVertex>& ring, size_t i, size_t j) {
    std::vector<KnifeVertex> out;
    const size_t n = ring.size();
    if (n == 0) return out;
    size_t k = i % n;
    while (out.size() < n + 1) {
        out.push_back(ring[k]);
        if (k == j % n) break;
        k = (k + 1) % n;
    }
    return out;
}

namespace {

// Compares vertices, colour and layer exactly, so even a tiny move of one vertex makes it a
// different face.
bool knSameFace(const Face& a, const Face& b) {
    return a.v == b.v && std::memcmp(a.rgba, b.rgba, 4) == 0 && std::memcmp(a.layer, b.layer, sizeof(a.layer)) == 0;
}

// Crossing of segments p0-p1 and q0-q1 in (u, v): parameters along each.
bool knSegCross(const KnifeVertex& p0, const KnifeVertex& p1, const KnifeVertex& q0, const KnifeVertex& q1,
                double* s, double* r) {
    const double d1u = p1.u - p0.u, d1v = p1.v - p0.v;
    const double d2u = q1.u - q0.u, d2v = q1.v - q0.v;
    const double det = d1u * d2v - d1v * d2u;
    // Parallel segments count as not crossing, also when they overlap.
    if (std::fabs(det) < 1e-15) return false;
    const double wu = q0.u - p0.u, wv = q0.v - p0.v;
    *s = (wu * d2v - wv * d2u) / det;
    *r = (wu * d1v - wv * d1u) / det;
    // Ends are included, so a mere touch is a crossing. For (0,0)-(2,0) against (1,-1)-(1,1), det
    // is 4 and both parameters come out as 0.5.
    return *s >= 0.0 && *s <= 1.0 && *r >= 0.0 && *r <= 1.0;
}

bool knCrossesRing(const std::vector<KnifeVertex>& ring, const KnifeVertex& p, const KnifeVertex& q) {
    double s, r;
    for (size_t j = 0; j < ring.size(); ++j)
        if (knSegCross(p, q, ring[j], ring[(j + 1) % ring.size()], &s, &r)) return true;
    return false;
}

double knUvLen(const KnifeVertex& a, const KnifeVertex& b) {
    return std::hypot(b.u - a.u, b.v - a.v);
}

glm::dvec3 knWorld(const KnifeVertex& k) {
    return glm::dvec3(k.x, k.y, k.z);
}

// std::to_chars ignores the locale, so the log has a decimal point everywhere; 1.5 is written as
// 1.500000.
std::string knNum(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}
std::string knPt(const glm::dvec3& p) {
    return "(" + knNum(p.x) + ", " + knNum(p.y) + ", " + knNum(p.z) + ")";
}
std::string knUv(const KnifeVertex& k) {
    return "(" + knNum(k.u) + ", " + knNum(k.v) + ")";
}

// The end of a failed cut: the log kept when asked, the status, the knife disarmed.
std::string knFail(KnifeState& k, std::string& log, bool storeLog, const char* status) {
    // resetKnife leaves k.log alone, so a stored log can still be read after the knife is
    // disarmed.
    if (storeLog) k.log = log;
    resetKnife(k);
    return status;
}

}  // namespace

// Tells whether the straight link from an outer vertex to a hole vertex meets neither ring and,
// when a and b are given, not the bridge between them either.
bool bridgeIsClear(const std::vector<KnifeVertex>& outer, const std::vector<KnifeVertex>& hole,
                   const KnifeVertex& p, const KnifeVertex& q, const KnifeVertex* a, const KnifeVertex* b) {
    const double len = knUvLen(p, q);
    if (len < 1e-12) return false;
    KnifeVertex ps = p, qs = q;
    // p and q are ring vertices and a touch counts as a crossing, so the tested segment is
    // shortened by a millionth of its length at each end. Without that, every bridge would be
    // blocked by the edges it starts from.
    const double e = 1e-6;
    ps.u = p.u + (q.u - p.u) * e;
    ps.v = p.v + (q.v - p.v) * e;
    qs.u = q.u - (q.u - p.u) * e;
    qs.v = q.v - (q.v - p.v) * e;
    if (knCrossesRing(outer, ps, qs) || knCrossesRing(hole, ps, qs)) return false;
    double s, r;
    if (a && b && knSegCross(ps, qs, *a, *b, &s, &r)) return false;
    return true;
}

std::vector<KnifeVertex> dropDuplicateVertices(const std::vector<KnifeVertex>& poly) {
    std::vector<KnifeVertex> out;
    for (const KnifeVertex& k : poly)
        if (out.empty() || glm::length(knWorld(k) - knWorld(out.back())) > 0.001) out.push_back(k);
    while (out.size() > 1 && glm::length(knWorld(out.back()) - knWorld(out.front())) <= 0.001) out.pop_back();
    return out;
}

// Starts as a copy of the cut face, so everything but the ring carries over to the piece.
Face pieceFace(const Face& cut, const std::vector<KnifeVertex>& poly) {
    Face f = cut;
    std::vector<glm::dvec3> ring;
    for (const KnifeVertex& k : poly) ring.push_back(knWorld(k));
    setFaceRing(f, ring);
    return f;
}

namespace {

// Puts the two pieces in place of the cut face, backs their edges with lines, records the step.
std::string knApply(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, KnifeState& k, const Face& face,
                    const std::vector<KnifeVertex>& first, const std::vector<KnifeVertex>& second,
                    const char* label1, const char* label2, const std::string& message, std::string& log,
                    std::vector<LineSeg> linesBefore, std::vector<Face> facesBefore) {
    bool placed = false;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        auto& faces = shared.faces.items;
        // The face there must still be the one cut: another edit may have moved the list.
        if (k.face >= 0 && size_t(k.face) < faces.size() && knSameFace(faces[size_t(k.face)], face)) {
            // The first piece takes over the cut face's index and the second goes to the end, so
            // the indices of all other faces stay valid.
            faces[size_t(k.face)] = pieceFace(face, first);
            faces.push_back(pieceFace(face, second));
            placed = true;
        }
    }
    // Nothing has been changed up to this point, so the cut can still be given up without undoing
    // anything.
    if (!placed) {
        log += "FAIL: the face changed before the cut was applied\n";
        return knFail(k, log, true, "Knife: the face changed meanwhile; nothing was cut");
    }
    const std::string layer = fixedText(face.layer);
    // Goes round a piece, closing edge included, and has a line ensured under each edge. The edges
    // along the cut belong to both pieces and so are asked for twice.
    auto back = [&](const std::vector<KnifeVertex>& poly, const char* label) {
        log += std::string(label) + " (" + std::to_string(poly.size()) + " verts) edge backing:\n";
        for (size_t i = 0; i < poly.size(); ++i) {
            const glm::dvec3 p = knWorld(poly[i]), q = knWorld(poly[(i + 1) % poly.size()]);
            const int r = ensureEdgeLine(shared, p, q, face.rgba, layer);
            log += "  e" + std::to_string(i) + " len=" + knNum(glm::length(q - p)) + "  " + edgeLineWord(r) + "  " +
                   knPt(p) + " -> " + knPt(q) + "\n";
        }
    };
    back(first, label1);
    back(second, label2);
    shared.faces.revision.fetch_add(1);
    // The snapshots date from before the first change, and both lists are finished by now, so one
    // undo step covers the faces and the lines added under their edges.
    pushLinesFacesUndo(u, shared, std::move(linesBefore), std::move(facesBefore));
    // The old face index now names only one of the pieces, so keeping it selected would mislead.
    // The line selection, its count and its revision are updated along with it, and the new
    // revision makes serveFaceSelection run again.
    sel.selectedFaces.clear();
    {
        std::lock_guard<RankedMutex> g(shared.selection.mutex);
        shared.selection.items.clear();
    }
    shared.selectedLineCount.store(0);
    shared.selection.revision.fetch_add(1);
    log += "result: " + message + "\n";
    k.log = log;
    resetKnife(k);
    return message;
}

}  // namespace

// Returns the text for the user, or an empty string when the face is gone or has no usable plane
// or first edge. Faces and lines stay untouched until knApply, so each failure before it needs no
// rollback.
std::string knifeCut(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, KnifeState& k, bool closed) {
    Face face;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        if (k.face < 0 || size_t(k.face) >= shared.faces.items.size()) {
            resetKnife(k);
            return {};
        }
        face = shared.faces.items[size_t(k.face)];
    }
    // The index must still hold the face the knife was armed on: another edit may have moved
    // the list meanwhile.
    if (k.armed && !knSameFace(face, k.armedFace)) {
        resetKnife(k);
        return "Knife: the face changed since the knife was armed; nothing was cut";
    }
    glm::dvec3 p0, nrm;
    const std::vector<glm::dvec3> ringW = faceRing(face);
    if (ringW.size() < 3 || !facePlane(face, p0, nrm)) {
        resetKnife(k);
        return {};
    }
    if (k.path.size() < 2) {
        resetKnife(k);
        return "Knife: need at least two points";
    }
    if (glm::length(ringW[1] - ringW[0]) < 1e-12) {
        resetKnife(k);
        return {};
    }
    // The first edge gives the u axis, which is why it must have a length. Each KnifeVertex also
    // carries its world position, so the pieces need no conversion back from (u, v).
    const glm::dvec3 U = glm::normalize(ringW[1] - ringW[0]);
    const glm::dvec3 V = glm::normalize(glm::cross(nrm, U));
    auto kv = [&](const glm::dvec3& p) {
        return KnifeVertex{glm::dot(U, p - p0), glm::dot(V, p - p0), p.x, p.y, p.z};
    };
    std::vector<KnifeVertex> outer, path;
    for (const glm::dvec3& p : ringW) outer.push_back(kv(p));
    for (const glm::dvec3& p : k.path) path.push_back(kv(p));
    const size_t n = outer.size();

    std::string log = std::string("=== KNIFE ") + (closed ? "CLOSED" : "OPEN") + " ===\n";
    log += "faceIdx=" + std::to_string(k.face) + "  vcount=" + std::to_string(n) + "  layer=" + fixedText(face.layer) +
           "\n";
    log += "normal=" + knPt(nrm) + "\n";
    log += "planeP0=" + knPt(p0) + "\n  U=" + knPt(U) + "\n  V=" + knPt(V) + "\n";
    double outOfPlane = 0.0;
    for (const glm::dvec3& p : ringW) outOfPlane = std::max(outOfPlane, std::fabs(glm::dot(nrm, p - p0)));
    log += "planarity: max out-of-plane = " + knNum(outOfPlane) + " m\n";
    log += "face verts (abs xyz | uv):\n";
    for (size_t i = 0; i < n; ++i)
        log += "  [" + std::to_string(i) + "] " + knPt(ringW[i]) + " | " + knUv(outer[i]) + "\n";
    log += "knife path (" + std::to_string(path.size()) + " pts, abs xyz | uv):\n";
    for (size_t i = 0; i < path.size(); ++i)
        log += "  [" + std::to_string(i) + "] " + knPt(k.path[i]) + " | " + knUv(path[i]) + "\n";
    // Taken before any change, as these become the undo step if the cut succeeds.
    std::vector<LineSeg> linesBefore = snapshotLines(shared);
    std::vector<Face> facesBefore = snapshotFaces(shared);

    if (!closed) {
        double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
        for (const KnifeVertex& o : outer) {
            umin = std::min(umin, o.u);
            umax = std::max(umax, o.u);
            vmin = std::min(vmin, o.v);
            vmax = std::max(vmax, o.v);
        }
        const double extent = std::hypot(umax - umin, vmax - vmin);
        // How near a path end must be to count as lying on the boundary: a ten-thousandth of the
        // face's extent, but at least 2 mm. An extent of 50 m allows 5 mm; below 20 m the 2 mm
        // apply.
        const double tolOn = std::max(0.0001 * extent, 0.002);
        bool entrySnapped = false, exitSnapped = false;
        double entry = -1.0, exit = -1.0;
        {
            bool on = false;
            const double pe = boundaryPosition(outer, path.front().u, path.front().v, tolOn, &on);
            if (on) {
                entry = pe;
                entrySnapped = true;
            }
            const double px = boundaryPosition(outer, path.back().u, path.back().v, tolOn, &on);
            if (on) {
                exit = px;
                exitSnapped = true;
            }
        }
        // An end that lies on the boundary is replaced by its boundary point, so it is left out of
        // the interior points. A path of 4 points with both ends on the boundary keeps points 1 to
        // 2.
        int64_t firstInterior = entrySnapped ? 1 : 0;
        int64_t lastInterior = exitSnapped ? int64_t(path.size()) - 2 : int64_t(path.size()) - 1;
        bool first = true;
        // An end not on the boundary is found by crossing: the first crossing met sets the entry,
        // and each later one overwrites the exit, so the last stays. On the unit square, the path
        // (-1,0.5), (0.5,0.5), (2,0.5) enters at 3.5 and leaves at 1.5, and only the middle point
        // stays interior. The overshooting ends are dropped.
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            for (size_t j = 0; j < n; ++j) {
                double s, r;
                if (!knSegCross(path[i], path[i + 1], outer[j], outer[(j + 1) % n], &s, &r)) continue;
                if (first) {
                    first = false;
                    if (!entrySnapped) {
                        entry = double(j) + r;
                        firstInterior = int64_t(i) + 1;
                    }
                } else if (!exitSnapped) {
                    exit = double(j) + r;
                    lastInterior = int64_t(i);
                }
            }
        }
        // Brings equal places to equal numbers so they can be compared: on a ring of 4, 3.9999999
        // rounds up to 4 and wraps to 0. The -1 of an end not found passes through unchanged.
        auto normalise = [&](double& pos) {
            if (pos < 0) return;
            int64_t kk = int64_t(std::floor(pos));
            double f = pos - double(kk);
            if (f < 1e-6) f = 0;
            if (f > 0.999999) {
                f = 0;
                ++kk;
            }
            kk %= int64_t(n);
            if (kk < 0) kk += int64_t(n);
            pos = double(kk) + f;
        };
        normalise(entry);
        normalise(exit);
        // Two ends at the same place enclose nothing, so they are refused together with an end
        // that was not found.
        if (entry < 0 || exit < 0 || std::fabs(entry - exit) < 1e-6) {
            log += "FAIL: ends not on boundary. posEntry=" + knNum(entry) + " posExit=" + knNum(exit) +
                   " tolOn=" + knNum(tolOn) + " faceExtent=" + knNum(extent) + "\n";
            return knFail(k, log, true, "Knife: both ends of the cut must reach the face boundary");
        }
        const KnifeVertex E = pointAtPosition(outer, entry), X = pointAtPosition(outer, exit);
        log += "faceExtent=" + knNum(extent) + "  tolOn=" + knNum(tolOn) + "\n";
        log += "posEntry=" + knNum(entry) + " (snapped=" + (entrySnapped ? "1" : "0") + ")  posExit=" + knNum(exit) +
               " (snapped=" + (exitSnapped ? "1" : "0") + ")\n";
        log += "firstInterior=" + std::to_string(firstInterior) + "  lastInterior=" + std::to_string(lastInterior) +
               "\n";
        log += "entryPV=" + knPt(knWorld(E)) + " | " + knUv(E) + "\n";
        log += "exitPV =" + knPt(knWorld(X)) + " | " + knUv(X) + "\n";
        std::vector<KnifeVertex> cutPath{E};
        // With one segment crossing the whole face, the range is 1 to 0 and the cut runs straight
        // from E to X.
        for (int64_t i = firstInterior; i <= lastInterior; ++i)
            if (i >= 0 && size_t(i) < path.size()) cutPath.push_back(path[size_t(i)]);
        cutPath.push_back(X);
        // One piece follows the cut forwards, the other backwards, and both return along the
        // boundary in the ring's own direction, so they keep its winding. With entry 3.5 and exit
        // 1.5 on a square, the first gains corners 2 and 3, the second 0 and 1.
        std::vector<KnifeVertex> poly1 = cutPath, poly2(cutPath.rbegin(), cutPath.rend());
        for (const KnifeVertex& o : verticesBetween(outer, exit, entry)) poly1.push_back(o);
        for (const KnifeVertex& o : verticesBetween(outer, entry, exit)) poly2.push_back(o);
        poly1 = dropDuplicateVertices(poly1);
        poly2 = dropDuplicateVertices(poly2);
        // Happens when the cut only follows an existing edge, for example.
        if (poly1.size() < 3 || poly2.size() < 3) {
            log += "FAIL: cut did not divide the face (poly1=" + std::to_string(poly1.size()) +
                   " poly2=" + std::to_string(poly2.size()) + ")\n";
            return knFail(k, log, true, "Knife: the cut did not divide the face");
        }
        const std::string msg = "Face sliced in two (" + std::to_string(poly1.size()) + " + " +
                                std::to_string(poly2.size()) + " vertices)";
        return knApply(u, shared, sel, k, face, poly1, poly2, "poly1", "poly2", msg, log, std::move(linesBefore),
                       std::move(facesBefore));
    }

    if (path.size() < 3) {
        log += "FAIL: closed cut needs >= 3 points\n";
        return knFail(k, log, true, "Knife: a closed cut needs at least 3 points");
    }
    std::vector<KnifeVertex> hole = path;
    // The hole has to wind against the outer ring. The halves walk both rings forwards, and with
    // equal winding they would take the wrong side of the hole.
    if ((signedArea2d(outer) > 0) == (signedArea2d(hole) > 0)) std::reverse(hole.begin(), hole.end());
    const size_t m = hole.size();
    size_t bi = 0, bj = 0;
    double bestLen = 1e300;
    bool found = false;
    // Tries every pair of outer and hole vertices and keeps the shortest clear link as the first
    // bridge.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) {
            if (!bridgeIsClear(outer, hole, outer[i], hole[j])) continue;
            const double len = knUvLen(outer[i], hole[j]);
            if (len < bestLen) {
                bestLen = len;
                bi = i;
                bj = j;
                found = true;
            }
        }
    if (!found) {
        log += "FAIL: no valid first bridge\n";
        return knFail(k, log, true, "Knife: could not split the ring");
    }
    // The second bridge shares no vertex with the first and must not cross it. Its score favours a
    // hole vertex far round from bj and a short link: with m = 8 and bj = 1, vertex 5 at length 2
    // scores 5 - 2 = 3, and vertex 7 at length 0.5 scores 2.5 - 0.5 = 2. Scores can be negative,
    // hence the very low start.
    size_t ci = 0, cj = 0;
    double bestScore = -1e300;
    found = false;
    for (size_t i = 0; i < n; ++i) {
        if (i == bi) continue;
        for (size_t j = 0; j < m; ++j) {
            if (j == bj) continue;
            if (!bridgeIsClear(outer, hole, outer[i], hole[j], &outer[bi], &hole[bj])) continue;
            const double d = std::fabs(double(j) - double(bj));
            const double score = 10.0 * std::min(d, double(m) - d) / double(m) - knUvLen(outer[i], hole[j]);
            if (score > bestScore) {
                bestScore = score;
                ci = i;
                cj = j;
                found = true;
            }
        }
    }
    if (!found) {
        log += "FAIL: no valid second bridge\n";
        return knFail(k, log, true, "Knife: could not split the ring");
    }
    log += "bridge1: outer[" + std::to_string(bi) + "] <-> hole[" + std::to_string(bj) + "]  len=" + knNum(bestLen) +
           "\n";
    log += "bridge2: outer[" + std::to_string(ci) + "] <-> hole[" + std::to_string(cj) + "]\n";
    // Each half is a stretch of the outer ring, one bridge, a stretch of the hole, and the other
    // bridge as its closing edge. With 4 vertices in each ring and bridges 0-0 and 2-2, both
    // halves get 3 + 3 = 6 vertices. The area inside the path belongs to neither, which makes it
    // the cut-out.
    std::vector<KnifeVertex> halfA = ringSpan(outer, bi, ci), halfB = ringSpan(outer, ci, bi);
    for (const KnifeVertex& h : ringSpan(hole, cj, bj)) halfA.push_back(h);
    for (const KnifeVertex& h : ringSpan(hole, bj, cj)) halfB.push_back(h);
    halfA = dropDuplicateVertices(halfA);
    halfB = dropDuplicateVertices(halfB);
    if (halfA.size() < 3 || halfB.size() < 3) return knFail(k, log, false, "Knife: could not split the ring");
    const std::string msg = "Knife: cut-out -> two faces (" + std::to_string(halfA.size()) + " + " +
                            std::to_string(halfB.size()) + " vertices)";
    return knApply(u, shared, sel, k, face, halfA, halfB, "halfA", "halfB", msg, log, std::move(linesBefore),
                   std::move(facesBefore));
}

}  // namespace tolm
