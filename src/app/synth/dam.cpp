/*
 * Samples an analytic dam surface on regular grids, adds noise and optional defects, and writes
 * the cloud plus an optional CSV of the noise-free surface. synthDam drives the run: sampleDam
 * checks the spacing and estimates the size, a DamSampler appends points stage by stage, then the
 * LAS and the truth are written. The stages share one engine and one normal source, so their order
 * decides which cloud a seed gives. Surface stages append to both lists in step and run first;
 * later stages touch only the cloud, so truth row i belongs to point i.
 */
#include "synth/dam.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/atomic_file.h"
#include "synth/synth_las.h"
#include "synth/synth_random.h"
#include "synth/synth_text.h"

namespace tolm {

namespace {

constexpr double kDamPi = std::numbers::pi;
// Adding s again and again drifts, so a loop may arrive a hair above 60 instead of at 60; the
// slack keeps that last row or column.
constexpr double kGridSlack = 1e-9;
const uint16_t kConcrete[3] = {40632, 39976, 38010};  // channel16 of 0.62, 0.61, 0.58

// Number of grid values lo, lo + s, ... up to hi + slack, counted in 64 bits.
uint64_t damSteps(double lo, double hi, double s) {
    return static_cast<uint64_t>(std::floor((hi - lo) / s)) + 2;  // one spare for rounding
}

// Counts the surface stages only. The two faces, the crest and the apron share the 60 m direction;
// the two abutments come on top. For s = 2 that is 32 * (14 + 5 + 17 + 10) = 1472 plus 2 * 7 * 28
// = 392, so 1864.
uint64_t damPointEstimate(double s) {
    uint64_t along = damSteps(0, 60, s);
    uint64_t n = along * (damSteps(0, 24, s) + damSteps(0, 6, s) + damSteps(0, 30, s) + damSteps(24, 40, s));
    n += 2 * damSteps(0, 10, s) * damSteps(-12, 40, s);
    return n;
}

// Holds the parameters and both lists by reference, so they must outlive it; the engine and the
// normal source are its own and advance with each draw.
struct DamSampler {
    const DamParams& p;
    double s;
    std::mt19937 eng;
    KeptNormal normal;
    std::vector<Pt>& pts;
    std::vector<DamTruth>& truth;

    double noise() { return normal.next(eng) * p.noiseSigma; }

    // The noise moves only the cloud point, while the truth row keeps the position as passed in,
    // including any defect offset the caller added. Draws go z, y, x, then shade, and each sits in
    // its own statement because C++ leaves the evaluation order of function arguments open.
    void addShaded(const char* kind, double x, double y, double z, double nx, double ny, double nz,
                   double shadeScale) {
        double dz = noise(), dy = noise(), dx = noise();
        double u = canonical(eng);
        // The clamp keeps the 16-bit colours from rising above the base. With u = 0.5 and a
        // shadeScale of 0.82, k is 0.82 and red becomes 33318; with u = 1 and scale 1, 1.06 is cut
        // to 1.
        double k = std::clamp((0.94 + 0.12 * u) * shadeScale, 0.0, 1.0);
        Pt q;
        q.x = x + dx;
        q.y = y + dy;
        q.z = z + dz;
        q.r = static_cast<uint16_t>(kConcrete[0] * k);
        q.g = static_cast<uint16_t>(kConcrete[1] * k);
        q.b = static_cast<uint16_t>(kConcrete[2] * k);
        q.cls = 2;
        pts.push_back(q);
        truth.push_back({kind, x, y, z, nx, ny, nz});
    }

    void upstreamFace() {
        for (double z = 0; z <= 24 + kGridSlack; z += s)
            for (double x = 0; x <= 60 + kGridSlack; x += s) {
                double d = 0;
                if (p.defects) {
                    bool crackBand = z > 6 && z < 14;
                    // A skipped position gets neither a point nor a truth row, which keeps the two
                    // lists aligned. At s = 0.05 only the column at x = 18 falls in the gap, and
                    // its neighbours at 17.95 and 18.05 lie outside the 0.032 lip as well.
                    if (crackBand && std::fabs(x - 18) < 0.01) continue;  // the crack itself: nothing
                    if (crackBand && std::fabs(x - 18) < 0.032) d = -0.01;
                    double r = std::hypot(x - 33, z - 15);
                    if (r < 1.5) d -= 0.08 * (0.5 * std::cos(kDamPi * r / 1.5) + 0.5);  // spall
                }
                addShaded("face", x, d, z, 0, -1, 0, z < 8 ? 0.82 : 1.0);
            }
    }

    void crest() {
        for (double y = 0; y <= 6 + kGridSlack; y += s)
            for (double x = 0; x <= 60 + kGridSlack; x += s) addShaded("crest", x, y, 24, 0, 0, 1, 1.0);
    }

    void downstreamFace() {
        for (double t = 0; t <= 30 + kGridSlack; t += s) {
            // With y = 6 + 0.75 * (24 - z), one metre of t moves 0.6 in y and 0.8 down, a unit
            // step. At t = 30 the face reaches z = 0 and y = 24, where the apron starts.
            double z = 24 - 0.8 * t;  // t runs along the 30 m slope
            if (z < 0) break;
            for (double x = 0; x <= 60 + kGridSlack; x += s) {
                double d = 0;
                if (p.defects) {
                    if (x > 8 && x < 12 && z > 4 && z < 9) continue;  // occlusion
                    double r = std::hypot(x - 40, z - 12);
                    // A raised cosine that fades to zero at the rim, so the bulge has no step:
                    // 0.15 m at r = 0, 0.075 m at r = 0.3, 0 at r = 0.6. The offset goes along y,
                    // not along the slope's normal.
                    if (r < 0.6) d = 0.15 * (0.5 * std::cos(kDamPi * r / 0.6) + 0.5);  // bulge
                }
                addShaded("face", x, 6 + 0.75 * (24 - z) + d, z, 0, 0.8, 0.6, 1.0);
            }
        }
    }

    void apron() {
        for (double y = 24; y <= 40 + kGridSlack; y += s)
            for (double x = 0; x <= 60 + kGridSlack; x += s) addShaded("apron", x, y, 0, 0, 0, 1, 0.7);
    }

    // Each bank rises at 45 degrees away from its end of the dam: 4 m outside x = 0 or x = 60 the
    // height is 4 m. The noise is drawn x, y, z here, unlike in addShaded, and there is no shade
    // draw, so swapping in that helper would change the cloud for a seed.
    void abutments() {
        for (int side = 0; side < 2; ++side)
            for (double a = 0; a <= 10; a += s)
                for (double y = -12; y <= 40 + kGridSlack; y += s) {
                    double h = std::min(a, 24.0);
                    double x = side == 0 ? -a : 60 + a;
                    double dx = noise(), dy = noise(), dz = noise();
                    Pt q;
                    q.x = x + dx;
                    q.y = y + dy;
                    q.z = h + dz;
                    q.r = 27525;
                    q.g = 24903;
                    q.b = 21627;
                    q.cls = 2;
                    pts.push_back(q);
                    truth.push_back({"abutment", x, y, h, side == 0 ? 0.7071 : -0.7071, 0, 0.7071});
                }
    }

    void vegetation() {
        const Col leaf{0.2, 0.42, 0.16};
        for (int c = 0; c < 40; ++c) {
            double cx = 60 * canonical(eng);
            double cy = 24 + 16 * canonical(eng);
            double h = 0.3 + 1.2 * canonical(eng);
            int count = 200 + static_cast<int>(std::floor(600 * canonical(eng)));
            for (int k = 0; k < count; ++k) {
                double angle = 2 * kDamPi * canonical(eng);
                // The square root spreads the points evenly over the disc instead of crowding them
                // at its centre. The factor (1 - r) below lowers the clump outwards: a 1.5 m plant
                // reaches at most 0.75 m at its 0.5 m rim.
                double r = 0.5 * std::sqrt(canonical(eng));
                double w = canonical(eng);
                pts.push_back(
                    makePt(cx + r * std::cos(angle), cy + r * std::sin(angle), w * h * (1 - r), leaf, 5));
            }
        }
    }

    void multipath() {
        const Col grey{0.55, 0.55, 0.55};
        // 0.3% of the upstream grid, rounded down: s = 2 gives 30 * 0.003 * 12 = 1.08, so one
        // point. They land 0.1 to 0.6 m behind the upstream face, inside the body of the dam.
        const int64_t count = static_cast<int64_t>((60 / s) * 0.003 * (24 / s));
        for (int64_t k = 0; k < count; ++k) {
            double x = 60 * canonical(eng);
            double y = 0.1 + 0.5 * canonical(eng);
            double z = 24 * canonical(eng);
            pts.push_back(makePt(x, y, z, grey, 7));
        }
    }

    void mixedPixels() {
        auto grey = [](double x, double y, double z) {
            Pt q;
            q.x = x;
            q.y = y;
            q.z = z;
            q.r = q.g = q.b = 32768;
            q.cls = 7;
            return q;
        };
        for (double x = 0; x <= 60 + kGridSlack; x += 3 * s) {
            // Draws above 0.35 leave the column out. A kept column gets three pairs of stray
            // points, one of each pair off the upstream edge of the crest and one off the
            // downstream edge, and they may hang lower the farther out they are.
            if (canonical(eng) > 0.35) continue;
            for (int k = 0; k < 3; ++k) {
                double t = canonical(eng);
                double w = canonical(eng);
                pts.push_back(grey(x, -0.5 * t, 24 - 0.8 * t * w));
                double w2 = canonical(eng);
                pts.push_back(grey(x, 6 + 0.7 * t, 24 - 0.9 * t * w2));
            }
        }
    }

    void darkStain() {
        const Pt stain = makePt(0, 0, 0, Col{0.28, 0.3, 0.22}, 0);
        // Recolours points already in the list and draws nothing. The class test spares vegetation
        // and stray points, and the half-width tapers from 1.5 m at z = 0 towards 0.78 m at z =
        // 12. The test reads noisy coordinates, so a face point pushed to y = 0.05 or beyond keeps
        // its colour.
        for (Pt& q : pts)
            if (q.cls == 2 && q.y < 0.05 && q.z < 12 && std::fabs(q.x - 27) < 1.5 - 0.06 * q.z) {
                q.r = stain.r;
                q.g = stain.g;
                q.b = stain.b;
            }
    }
};

bool failDam(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool writeDamTruth(const std::string& path, const std::vector<DamTruth>& truth, std::string* error) {
    AtomicFile f;
    if (!f.open(path)) return failDam(error, "cannot create " + path);
    std::string buf = "kind,x,y,z,nx,ny,nz\n";
    buf.reserve(1 << 20);
    for (const DamTruth& t : truth) {
        buf += t.kind;
        for (double v : {t.x, t.y, t.z, t.nx, t.ny, t.nz}) {
            buf += ',';
            appendFixed(buf, v, 6);
        }
        buf += '\n';
        // Flushing 512 bytes early leaves room for the next row, so the reserved megabyte need not
        // grow.
        if (buf.size() >= (1u << 20) - 512) {
            f.write(buf);
            buf.clear();
        }
    }
    f.write(buf);
    return f.commit(error);
}

}  // namespace

std::string damTruthPath(const std::string& cloudPath) {
    size_t slash = cloudPath.find_last_of("/\\");
    size_t dot = cloudPath.find_last_of('.');
    std::string stem = cloudPath;
    // A dot inside a folder name is not an extension: "v1.2/dam" gives "v1.2/dam_truth.csv", while
    // "dam.las" gives "dam_truth.csv".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        stem = cloudPath.substr(0, dot);
    return stem + "_truth.csv";
}

bool sampleDam(const DamParams& params, std::vector<Pt>& pts, std::vector<DamTruth>& truth,
               std::string* error) {
    pts.clear();
    truth.clear();
    // Must come before the clamp and the estimate: a NaN passes through std::clamp, and converting
    // it to an integer in damSteps is undefined.
    if (std::isnan(params.spacing) || std::isnan(params.noiseSigma))
        return failDam(error, "the spacing and the noise sigma must be numbers");
    const double s = std::clamp(params.spacing, 0.005, 2.0);
    const uint64_t estimate = damPointEstimate(s);
    // A spacing of 0.01 m gives about 56 million and passes; the lower clamp limit of 0.005 m
    // gives far more and is refused.
    if (estimate > kMaxDamPoints)
        return failDam(error, "that spacing gives more than 60 million dam points -- coarsen it");
    // The estimate leaves out vegetation and stray points, so the cloud reserves 2% plus 200000
    // more; the truth never holds those.
    pts.reserve(estimate + estimate / 50 + 200000);
    truth.reserve(estimate);
    DamSampler d{params, s, std::mt19937(params.seed), KeptNormal{}, pts, truth};
    d.upstreamFace();
    d.crest();
    d.downstreamFace();
    d.apron();
    d.abutments();
    if (params.defects) {
        d.vegetation();
        d.multipath();
        d.mixedPixels();
        d.darkStain();
    }
    return true;
}

bool synthDam(const std::string& path, DamParams params, const SynthHooks* hooks, std::string* summary,
              std::string* error) {
    const std::string truthPath = params.truthCsv ? damTruthPath(path) : std::string();
    if (hooks) hooks->report(0.05f, "Sampling the dam");
    std::vector<Pt> pts;
    std::vector<DamTruth> truth;
    if (!sampleDam(params, pts, truth, error)) return false;
    if (hooks) {
        // Cancelling is checked only here, between sampling and writing, so a cancelled run leaves
        // no new file.
        if (hooks->cancelled()) return failDam(error, "cancelled");
        hooks->report(0.6f, "Writing " + path);
    }
    std::string werr;
    if (!writeDamLas(path, pts, &werr)) return failDam(error, werr);

    // pts is not empty after a successful sampling: the upstream face starts at x = 0, z = 0,
    // which lies outside its defects.
    double lo[3] = {pts[0].x, pts[0].y, pts[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
    for (const Pt& q : pts) {
        const double v[3] = {q.x, q.y, q.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
    }
    // Clamps the spacing again because params still holds the caller's value; a request of 5 m is
    // reported as the 2 m that was used.
    std::string text = strFormat(
        "wrote %s\n  %zu points, spacing %.3f m, noise sigma %.3f m, defects %s\n  bounds  X %.2f..%.2f  Y "
        "%.2f..%.2f  Z %.2f..%.2f",
        path.c_str(), pts.size(), std::clamp(params.spacing, 0.005, 2.0), params.noiseSigma,
        params.defects ? "ON" : "off", lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
    if (params.truthCsv) {
        std::string terr;
        // The cloud is already on disk here, so a failure returns false but leaves the LAS in
        // place.
        if (!writeDamTruth(truthPath, truth, &terr)) return failDam(error, terr);
        text += "\n  truth: " + truthPath + " (" + std::to_string(truth.size()) + " samples)";
    }
    if (hooks) hooks->report(1.0f, "Done");
    if (summary) *summary = std::move(text);
    return true;
}

}  // namespace tolm
