// V2's driver and rounds: every cloud measured, then rounds of matching and one damped
// point-to-plane step for all free clouds at once, each about its own centre, capped per
// round, until nothing moves or the rounds run out.
#include "registration/adjust/surface_refine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include <glm/mat3x3.hpp>

#include "common/sym_eigen.h"
#include "registration/adjust/dense_solve.h"

namespace tolm::pr {

namespace {

// A null control, or one without a cancel flag, counts as never cancelled, so the driver can run
// without either.
bool prCancelled(const Control* c) { return c && c->cancel && c->cancel->load(); }

void prProgress(Control* c, float v) {
    if (c && c->progress) c->progress->store(v);
}

// T is the row-major 3 x 3 translation block of one cloud in the normal matrix. Its eigenvalues
// grow with the weight of the samples that hold the cloud along each eigenvector, so a small one
// marks a direction in which the cloud can slide. An all-zero block means that no sample holds the
// cloud at all, and an empty text means that all three directions are held.
std::string prFreeDirections(const double T[9]) {
    double values[3], vectors[9];
    symmetricEigen(T, 3, values, vectors);
    const double maxV = std::max({values[0], values[1], values[2]});
    if (!(maxV > 0.0)) return "no match: not moved";
    std::string text;
    for (int k = 0; k < 3; ++k) {
        // A direction is free below 0.2, or below 1e-5 of the strongest one. The second test
        // matters only for large sums: maxV = 50000 raises the limit to 0.5.
        if (!(values[k] < 0.2 || values[k] < 1e-5 * maxV)) continue;
        // Eigenvector k is column k of the row-major array, hence the stride of 3. The azimuth
        // runs from +y towards +x: (1, 0, 0) gives 90, and (-1, 0, 0) gives -90 + 360 = 270. Both
        // name the same free line, as the sign of an eigenvector is arbitrary.
        const glm::dvec3 e(vectors[k], vectors[3 + k], vectors[6 + k]);
        char buf[64];
        if (std::fabs(e.z) > 0.8)
            std::snprintf(buf, sizeof buf, "vertical");
        else
            std::snprintf(buf, sizeof buf, "horizontal, azimuth %.0f deg",
                          std::fmod(std::atan2(e.x, e.y) * 180.0 / M_PI + 360.0, 360.0));
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

}  // namespace

bool refineBundle(std::vector<CloudIn>& clouds, const Options& options, Control* control, Report* destination) {
    const auto start = std::chrono::steady_clock::now();
    Report report;
    const size_t n = clouds.size();
    report.clouds.assign(n, CloudOut{});
    // Every exit goes through here. A failure sets all corrections back to the identity, even
    // those built up by finished rounds, so a half-done fit is never handed out. The report is
    // moved away, so nothing may read it after this call.
    auto finish = [&](bool ok, const char* why) {
        if (!ok) {
            report.message = why;
            for (CloudOut& c : report.clouds) c.correction = glm::dmat4(1.0);
        }
        if (destination) *destination = std::move(report);
        return ok;
    };
    if (n < 2) return finish(false, "fewer than two clouds");
    // Declared outside the try block so that the text still exists when finish copies it after the
    // handlers.
    std::string thrown;
    try {
        if (control) {
            control->stage.store(1);
            control->total.store(int32_t(n));
        }
        Work work;
        work.options = &options;
        work.n = int32_t(n);
        work.planes.assign(n, {});
        work.corrections.assign(n, glm::dmat4(1.0));
        work.hasStation.assign(n, 0);
        work.complexPos.assign(n, {});
        work.complexNrm.assign(n, {});
        work.targetPos.assign(n, {});
        work.targetNrm.assign(n, {});
        std::vector<glm::dvec3> centroids(n, glm::dvec3(0.0)), centres(n);
        for (size_t i = 0; i < n; ++i) {
            if (prCancelled(control)) return finish(false, "cancelled");
            if (control) control->current.store(int32_t(i));
            report.clouds[i].id = clouds[i].id;
            work.hasStation[i] = clouds[i].hasStation ? 1 : 0;
            const std::atomic<bool>* cancel = control ? control->cancel : nullptr;
            if (!measureCloud(clouds[i], options, work.planes[i], report.clouds[i], work.complexPos[i],
                              work.complexNrm[i], work.targetPos[i], work.targetNrm[i], centroids[i], cancel))
                return finish(false, "cancelled");
            if (prCancelled(control)) return finish(false, "cancelled");
            // Measuring takes the first 0.7 of the progress and the rounds share the other 0.3:
            // the second of four clouds ends at 0.35.
            if (clouds[i].xyz.empty()) prProgress(control, float(0.7 * double(i + 1) / double(n)));
        }
        // Each cloud turns about a point of its own instead of the world origin. With large
        // coordinates a small turn about the origin would act mostly as a shift and tie the
        // rotation and translation unknowns together.
        for (size_t i = 0; i < n; ++i) centres[i] = clouds[i].hasStation ? clouds[i].station : centroids[i];
        const int per = options.levelled ? 4 : 6;
        // First unknown of each free cloud, -1 for a fixed one. With 6 unknowns per cloud, the row
        // free, fixed, free gives 0, -1, 6 and N = 12.
        std::vector<int32_t> column(n, -1);
        int32_t N = 0;
        for (size_t i = 0; i < n; ++i)
            if (!clouds[i].fixed) column[i] = N, N += per;
        if (N == 0) return finish(false, "every cloud of the bundle is fixed");
        // The neighbours are indices into clouds, not ids. The set turns (2, 5) and (5, 2) into
        // one connection, so it is enough that one cloud names the other; a cloud naming itself or
        // an index out of range is ignored.
        std::set<std::pair<int32_t, int32_t>> pairs;
        for (size_t i = 0; i < n; ++i)
            for (int j : clouds[i].neighbours)
                if (j >= 0 && size_t(j) < n && size_t(j) != i) pairs.emplace(std::min(int32_t(i), j), std::max(int32_t(i), j));
        work.connections.assign(pairs.begin(), pairs.end());
        bool anything = false;
        for (size_t i = 0; i < n; ++i) anything = anything || !work.planes[i].empty() || !work.complexPos[i].empty();
        if (!anything) return finish(false, "no plane or complex surface was detected on any cloud -- check Geometric features' settings");
        if (options.verbose)
            for (size_t i = 0; i < n; ++i) {
                std::fprintf(stderr, "PLANES cloud %d (id %llu): %zu\n", int(i), (unsigned long long)clouds[i].id,
                             work.planes[i].size());
                for (const Plane& p : work.planes[i]) {
                    const glm::dvec3 c = p.origin + p.axisU * (p.sideU / 2) + p.axisV * (p.sideV / 2);
                    std::fprintf(stderr, "   n (%+.3f %+.3f %+.3f) centre (%.2f %.2f %.2f) %.2f x %.2f m filled %zu of %d rms %.1f mm\n",
                                 p.normal.x, p.normal.y, p.normal.z, c.x, c.y, c.z, p.sideU, p.sideV,
                                 size_t(p.filled), p.cols * p.rows, p.rms * 1000.0);
                }
            }
        const int rounds = std::max(1, options.rounds);
        if (control) {
            control->stage.store(2);
            control->total.store(rounds);
        }
        std::vector<Sample> samples;
        std::vector<int32_t> matchCounts;
        PoseStep step;
        const double capR = options.stepCapAngle * M_PI / 180.0;
        const int rotCount = options.levelled ? 1 : 3;
        for (int r = 0; r < rounds; ++r) {
            if (prCancelled(control)) return finish(false, "cancelled");
            if (control) control->current.store(r + 1);
            matchPlanes(work, samples, matchCounts, nullptr, nullptr, options.verbose && r == 0);
            // The first matching runs before any step, so its residuals are the baseline of the
            // report.
            if (r == 0) {
                std::vector<double> rms;
                report.rmsBefore = sampleRms(int32_t(n), samples, &rms, nullptr);
                report.samplesBefore = samples.size();
                for (size_t i = 0; i < n; ++i) report.clouds[i].rmsBefore = rms[i];
            }
            // Without samples in the first round nothing can be fitted, which is a failure. In a
            // later round the corrections reached so far are kept and reported.
            if (samples.empty()) {
                if (r == 0)
                    return finish(false, "no plane of one cloud matched a plane of a connected cloud -- the bundle may be too far off, or Match distance / angle too tight");
                break;
            }
            std::vector<glm::dvec3> c(n);
            // The samples lie where the current corrections put them, so the centres have to be
            // carried along before the lever arms s.point - c are taken.
            for (size_t i = 0; i < n; ++i) c[i] = glm::dvec3(work.corrections[i] * glm::dvec4(centres[i], 1.0));
            step.begin(options.levelled, N);
            for (const Sample& s : samples) {
                const double res = glm::dot(s.normal, s.point) - s.offset;
                // Huber weight: full up to huberDistance, then falling with the distance, so that
                // a wrong match cannot dominate. At 0.02 a residual of 0.08 counts with 0.25.
                const double scale = std::fabs(res) <= options.huberDistance ? 1.0 : options.huberDistance / std::fabs(res);
                // The last argument is true only in levelled mode, for planes whose normal lies
                // within about 25 degrees of the vertical (cos 25 = 0.9063).
                step.add(column[size_t(s.cloudA)], s.point - c[size_t(s.cloudA)], column[size_t(s.cloudB)],
                         s.point - c[size_t(s.cloudB)], s.normal, res, scale * s.weight,
                         options.levelled && std::fabs(s.normal.z) >= 0.9063);
            }
            const std::vector<double>& H = step.H;
            for (size_t i = 0; i < n; ++i) {
                if (column[i] < 0) continue;
                // The rotation unknowns of a cloud come before its three translations. With six
                // unknowns, column 6 has its translation block in rows and columns 9 to 11. The
                // text is written anew each round, so the report keeps the one of the last round
                // that had samples.
                const int t0 = column[i] + rotCount;
                double T[9];
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) T[a * 3 + b] = H[size_t(t0 + a) * size_t(N) + size_t(t0 + b)];
                report.clouds[i].freeDirections = prFreeDirections(T);
            }
            double mR = 0.0, mT = 0.0;
            step.diagonalMeans(column, mR, mT);
            if (!step.solve(column, 1e-6, mR, mT))
                return finish(false, "the fit could not be solved (the planes do not constrain the bundle)");
            double maxT = 0.0, maxR = 0.0;
            // maxT and maxR describe the step before capping and s is the factor applied to it, so
            // the step really taken is s times each of them. Angles are in radians here.
            const double s = step.apply(column, c, options.stepCapDistance, capR, work.corrections, &maxT, &maxR);
            if (options.verbose)
                std::fprintf(stderr, "ROUND %d: %zu samples, step max %.4f m / %.4f deg%s\n", r + 1, samples.size(), maxT,
                             maxR * 180.0 / M_PI, s < 1.0 ? " (capped)" : "");
            report.rounds = r + 1;
            prProgress(control, float(0.7 + 0.3 * double(r + 1) / double(rounds)));
            // The rounds end early only when shift and turn are both negligible: under 0.01 mm and
            // about 0.0001 degrees.
            if (s * maxT < 1e-5 && s * maxR < 1.7e-6) break;
        }
        std::vector<uint64_t> complexFitted;
        uint64_t complexTotal = 0;
        // The samples in hand may predate the last step, so the planes are matched once more at
        // the final corrections. The numbers before and after therefore rest on different sample
        // sets, and their counts may differ.
        report.matches = matchPlanes(work, samples, matchCounts, &complexFitted, &complexTotal, false);
        report.complexSamples = complexTotal;
        std::vector<double> rms;
        std::vector<uint64_t> counts;
        report.rmsAfter = sampleRms(int32_t(n), samples, &rms, &counts);
        report.samplesAfter = samples.size();
        for (size_t i = 0; i < n; ++i) {
            CloudOut& o = report.clouds[i];
            o.matches = uint32_t(matchCounts[i]);
            o.samples = counts[i];
            o.rmsAfter = rms[i];
            o.complexFitted = complexFitted[i];
            o.correction = work.corrections[i];
            // The shift is measured at the cloud's centroid, not read from the matrix. A turn of
            // 0.1 degrees about a point 1000 m from the origin puts about 1.7 m into the
            // translation column although the cloud hardly moves.
            o.moved = glm::length(glm::dvec3(o.correction * glm::dvec4(centroids[i], 1.0)) - centroids[i]);
            o.turned = rotationAngleDeg(glm::dmat3(o.correction));
        }
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        prProgress(control, 1.0f);
        return finish(true, "");
    } catch (const std::exception& e) {
        thrown = std::string("the refine stopped: ") + e.what();
    } catch (...) {
        thrown = "the refine stopped on an unknown error";
    }
    return finish(false, thrown.c_str());
}

}  // namespace tolm::pr
