// Mirror, offset, trim, extend and fillet work in doubles relative to the origin: in floats the
// ends of lines on survey coordinates would move by centimetres.
#include "drawing/line_ops.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "drawing/drawing_add.h"

namespace tolm {

namespace {

using dv3 = glm::dvec3;

dv3 opRel(const double* p, const dv3& o) {
    return dv3(p[0], p[1], p[2]) - o;
}

void opSet(double* p, const dv3& rel, const dv3& o) {
    const dv3 w = rel + o;
    p[0] = w.x, p[1] = w.y, p[2] = w.z;
}

dv3 opVec(const float* f) {
    return dv3(f[0], f[1], f[2]);
}

// Closest points of two segments (the same clamping as the shared float routine, in doubles).
dv3 opClosestOnFirstSegment(const dv3& a0, const dv3& a1, const dv3& b0, const dv3& b1) {
    // a and e are squared lengths. s runs along the first segment and t along the second, both
    // from 0 to 1.
    const dv3 d1 = a1 - a0, d2 = b1 - b0, r = a0 - b0;
    const double a = glm::dot(d1, d1), e = glm::dot(d2, d2), f = glm::dot(d2, r);
    auto cl = [](double v) { return std::clamp(v, 0.0, 1.0); };
    double s = 0.0;
    if (a <= 1e-9) return a0;
    const double c = glm::dot(d1, r);
    if (e <= 1e-9) {
        s = cl(-c / a);
    } else {
        const double b = glm::dot(d1, d2), den = a * e - b * b;
        // Parallel segments have no single closest pair, so s starts at 0 and the test on t
        // corrects it.
        s = den > 1e-9 ? cl((b * f - c * e) / den) : 0.0;
        const double t = (b * s + f) / e;
        // When t leaves the second segment, the nearest point there is one of its ends, and s
        // becomes the clamped projection of that end onto the first segment.
        if (t < 0.0)
            s = cl(-c / a);
        else if (t > 1.0)
            s = cl((b - c) / a);
    }
    return a0 + s * d1;
}

// s is not clamped, so the result may lie beyond either end. Parallel lines give p1, which makes
// an extend leave its line where it was.
dv3 opClosestOnFirstLine(const dv3& p1, const dv3& d1, const dv3& p2, const dv3& d2) {
    const dv3 w = p1 - p2;
    const double a = glm::dot(d1, d1), b = glm::dot(d1, d2), c = glm::dot(d2, d2), d = glm::dot(d1, w),
                 e = glm::dot(d2, w);
    const double den = a * c - b * b;
    const double s = std::fabs(den) > 1e-9 ? (b * e - c * d) / den : 0.0;
    return p1 + s * d1;
}

// Pulls the nearest ends of the two lines back to the tangent points of an arc and appends that
// arc as eight chords. Both refusals come before the first write, so false means the lines are
// unchanged.
bool opFillet(std::vector<LineSeg>& lines, int i1, int i2, const dv3& o, double radius) {
    LineSeg& L1 = lines[size_t(i1)];
    LineSeg& L2 = lines[size_t(i2)];
    const dv3 A1 = opRel(L1.a, o), B1 = opRel(L1.b, o), A2 = opRel(L2.a, o), B2 = opRel(L2.b, o);
    int e1 = 0, e2 = 0;
    double best = std::min(glm::length(A1 - A2), 1e30);
    const struct {
        int a, b;
        dv3 p, q;
    } pairs[3] = {{0, 1, A1, B2}, {1, 0, B1, A2}, {1, 1, B1, B2}};
    for (const auto& pr : pairs) {
        const double d = glm::length(pr.p - pr.q);
        if (d < best) {
            best = d;
            e1 = pr.a;
            e2 = pr.b;
        }
    }
    const dv3 E1 = e1 ? B1 : A1, F1 = e1 ? A1 : B1, E2 = e2 ? B2 : A2, F2 = e2 ? A2 : B2;
    // The near ends need not meet: the corner is taken halfway between them, and both directions
    // run from it to the far ends.
    const dv3 K = (E1 + E2) * 0.5;
    const double len1 = glm::length(F1 - K), len2 = glm::length(F2 - K);
    if (!(len1 > 0) || !(len2 > 0)) return false;
    const dv3 d1 = (F1 - K) / len1, d2 = (F2 - K) / len2;
    // The clamp yields about 0.045 or 3.097 at its limits, both outside the range accepted next,
    // so lines folded onto each other or running straight on are refused. That also keeps the
    // cross product and the bisector below from vanishing.
    const double theta = std::acos(std::clamp(glm::dot(d1, d2), -0.999, 0.999));
    if (!(theta > 0.05 && theta < 3.09)) return false;
    double r = std::max(double(radius), 0.0001);
    const double h = theta / 2;
    // T is the distance from the corner to each tangent point. At a right angle a radius of 1
    // gives T = 1; if the shorter part is 0.5 long, T and r both drop to 0.475.
    double T = r / std::tan(h);
    const double cap = 0.95 * std::min(len1, len2);
    if (T > cap) {
        // The arc must join both lines: a radius that fits the shorter part replaces the asked one.
        T = cap;
        r = T * std::tan(h);
    }
    const dv3 T1 = K + T * d1, T2 = K + T * d2;
    const dv3 O = K + (r / std::sin(h)) * glm::normalize(d1 + d2);
    opSet(e1 ? L1.b : L1.a, T1, o);
    opSet(e2 ? L2.b : L2.a, T2, o);
    const dv3 n = glm::normalize(glm::cross(d1, d2));
    // e1x, e2y: the X and Y axes turned by the shortest arc from +Z onto n.
    dv3 ex(1, 0, 0), ey(0, 1, 0);
    const double c = n.z;
    // At either pole the rotation axis would be a zero vector. Facing down, flipping X alone still
    // gives a right-handed frame about n; facing up, the axes stay as they are.
    if (c < -0.9999999) {
        ex = dv3(-1, 0, 0);
    } else if (c < 0.9999999) {
        const dv3 axis = glm::normalize(glm::cross(dv3(0, 0, 1), n));
        const double ang = std::acos(std::clamp(c, -1.0, 1.0));
        auto rot = [&](const dv3& v) {
            return v * std::cos(ang) + glm::cross(axis, v) * std::sin(ang) +
                   axis * glm::dot(axis, v) * (1 - std::cos(ang));
        };
        ex = rot(ex);
        ey = rot(ey);
    }
    const double a1 = std::atan2(glm::dot(T1 - O, ey), glm::dot(T1 - O, ex));
    const double a2 = std::atan2(glm::dot(T2 - O, ey), glm::dot(T2 - O, ex));
    // Brought into -pi to pi so the arc takes the short way round: from 170 to -170 degrees the
    // raw -340 becomes 20.
    double delta = a2 - a1;
    const double pi = 3.14159265358979323846;
    while (delta > pi) delta -= 2 * pi;
    while (delta < -pi) delta += 2 * pi;
    // A copy, because push_back may reallocate the vector and leave L1 and L2 dangling.
    const LineSeg style = L1;
    dv3 prev = T1;
    for (int i = 1; i <= 8; ++i) {
        const double phi = a1 + 0.125 * i * delta;
        // The last chord ends on T2 itself, so rounding leaves no gap to the second line.
        const dv3 P = i == 8 ? T2 : O + r * (std::cos(phi) * ex + std::sin(phi) * ey);
        LineSeg arc = style;
        opSet(arc.a, prev, o);
        opSet(arc.b, P, o);
        lines.push_back(arc);
        prev = P;
    }
    return true;
}

}  // namespace

// New lines are appended, so selected indices stay valid; only delete shifts lines, and it clears
// the selection. False means that nothing was applied.
bool applyLineOp(std::vector<LineSeg>& lines, std::vector<int>& selection, const double origin[3],
                 const LineOpParams& p) {
    std::vector<int> valid;
    // Selection order is kept, which matters for trim and extend: the first valid line is changed,
    // the second is only measured against.
    for (int i : selection)
        if (i >= 0 && size_t(i) < lines.size()) valid.push_back(i);
    if (valid.empty()) return false;
    const dv3 o(origin[0], origin[1], origin[2]);
    switch (p.op) {
    case kLineOpDelete: {
        // One compacting pass: erasing line by line moves the tail once per deleted line, and
        // an index listed twice would take its neighbour too.
        std::vector<char> doomed(lines.size(), 0);
        for (int i : valid) doomed[size_t(i)] = 1;
        size_t kept = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (!doomed[i]) {
                if (kept != i) lines[kept] = lines[i];
                ++kept;
            }
        lines.resize(kept);
        selection.clear();
        return true;
    }
    case kLineOpDuplicate:
    case kLineOpArray: {
        const int n = p.op == kLineOpArray ? std::max(1, p.count) : 1;
        const dv3 step = opVec(p.offset);
        for (int i : valid)
            for (int k = 1; k <= n; ++k) {
                // Copied by value and looked up by index each time, since push_back may move the
                // storage.
                LineSeg c = lines[size_t(i)];
                const dv3 d = step * double(k);
                for (int j = 0; j < 3; ++j) {
                    c.a[j] += d[j];
                    c.b[j] += d[j];
                }
                lines.push_back(c);
            }
        return true;
    }
    case kLineOpMirror: {
        const int axis = std::clamp(p.axis, 0, 2);
        // One centre for the whole selection, so the copies keep their arrangement. With the
        // centre at x = 5, an end at x = 2 lands on 8.
        dv3 centre(0.0);
        for (int i : valid) centre += opRel(lines[size_t(i)].a, o) + opRel(lines[size_t(i)].b, o);
        centre /= double(2 * valid.size());
        const dv3 P = opVec(p.planePoint), N = opVec(p.planeNormal);
        auto f = [&](dv3 q) {
            // The plane point is used relative to the origin, like q, and the formula is a true
            // reflection only for a normal of unit length.
            if (p.usePlane) return q - 2.0 * glm::dot(q - P, N) * N;
            q[axis] = 2.0 * centre[axis] - q[axis];
            return q;
        };
        for (int i : valid) {
            LineSeg c = lines[size_t(i)];
            opSet(c.a, f(opRel(c.a, o)), o);
            opSet(c.b, f(opRel(c.b, o)), o);
            lines.push_back(c);
        }
        return true;
    }
    case kLineOpOffset: {
        const dv3 N = p.usePlane ? opVec(p.planeNormal) : dv3(0, 0, 1);
        bool made = false;
        for (int i : valid) {
            LineSeg c = lines[size_t(i)];
            const dv3 a = opRel(c.a, o), b = opRel(c.b, o);
            // The tiny bias gives a line of zero length a direction instead of a division by zero.
            const dv3 d = glm::normalize((b - a) + dv3(1e-6));
            dv3 s = glm::cross(d, N);
            const double len = glm::length(s);
            // A line running along the normal has no sideways direction and is skipped.
            if (len < 1e-6) continue;
            // A line along +X with normal +Z shifts towards -Y for a positive distance, and
            // towards +Y for a negative one.
            s = s / len * double(p.distance);
            opSet(c.a, a + s, o);
            opSet(c.b, b + s, o);
            lines.push_back(c);
            made = true;
        }
        return made;
    }
    case kLineOpTrim:
    case kLineOpExtend: {
        if (valid.size() < 2) return false;
        LineSeg& L1 = lines[size_t(valid[0])];
        const LineSeg& L2 = lines[size_t(valid[1])];
        const dv3 A1 = opRel(L1.a, o), B1 = opRel(L1.b, o), A2 = opRel(L2.a, o), B2 = opRel(L2.b, o);
        const dv3 c = p.op == kLineOpTrim ? opClosestOnFirstSegment(A1, B1, A2, B2)
                                          : opClosestOnFirstLine(A1, B1 - A1, A2, B2 - A2);
        // The end nearer to the found point moves there, B on a tie. A line from 0 to 10 trimmed
        // at 7 keeps 0 to 7.
        if (glm::length(B1 - c) <= glm::length(A1 - c))
            opSet(L1.b, c, o);
        else
            opSet(L1.a, c, o);
        return true;
    }
    case kLineOpFillet:
        if (valid.size() < 2) return false;
        // distance serves as the fillet radius here.
        return opFillet(lines, valid[0], valid[1], o, p.distance);
    case kLineOpToLayer:
        if (!p.layer) return false;
        for (int i : valid) setFixedText(lines[size_t(i)].layer, storedLayerName(p.layer));
        return true;
    default:
        return false;
    }
}

}  // namespace tolm
