// The bundle refine job's thread: it runs one engine call and reports; a throw or a thread
// that cannot start ends the job with its reason, never the program.
#include "registration/adjust/bundle_refine_job.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tolm {

bool BundleRefineJob::begin(bool surfaces, std::string* error) {
    if (running.load()) {
        if (error) *error = "a refine runs already";
        return false;
    }
    // The previous thread is joined before the results are reset, because ok, v2Report and
    // v3Result are plain fields that a worker writes without a lock.
    join();
    ok = false;
    v2Report = pr::Report{};
    v3Result = sr::Result{};
    isV2 = surfaces;
    isV3 = !surfaces;
    // The engines get pointers to this job's own cancel flag and progress record, so the job must
    // outlive the run; the destructor's stop() sees to that.
    v2.cancel = &cancel;
    v2.progress = &progress;
    v2.stage = 0;
    v3.cancel = &cancel;
    v3.progress = &progress;
    v3.stage = 0;
    return true;
}

bool BundleRefineJob::startV2(std::shared_ptr<std::vector<pr::CloudIn>> clouds, const pr::Options& options,
                              std::string* error) {
    if (!begin(true, error)) return false;
    return launch(
        [this, clouds, options] {
            // Gathering happens on the worker, keeping that work off the caller's thread. Each
            // gather is emptied before it is called, so it runs once and what it captured is let
            // go after the call. The shared pointer keeps the clouds alive throughout.
            for (pr::CloudIn& c : *clouds)
                if (c.gather) std::exchange(c.gather, nullptr)(c);
            ok = pr::refineBundle(*clouds, options, &v2, &v2Report);
        },
                  [this](const char* reason) {
                      ok = false;
                      v2Report.message = reason ? std::string("the refine stopped: ") + reason
                                                : std::string("the refine stopped on an unknown error");
                  },
                  error);
}

bool BundleRefineJob::startV3(std::shared_ptr<std::vector<sr::ScanIn>> scans, std::shared_ptr<sr::RefIn> reference,
                              const sr::Options& options, std::string* error) {
    if (!begin(false, error)) return false;
    return launch(
        [this, scans, reference, options] {
            for (sr::ScanIn& s : *scans)
                if (s.gather) std::exchange(s.gather, nullptr)(s);
            // The reference is optional: a null pointer skips the gather and goes on to
            // refineScans as null.
            if (reference && reference->gather) std::exchange(reference->gather, nullptr)(*reference);
            ok = sr::refineScans(*scans, options, &v3, &v3Result, reference.get());
        },
                  [this](const char* reason) {
                      ok = false;
                      v3Result.error = reason ? std::string("the refine stopped: ") + reason
                                              : std::string("the refine stopped on an unknown error");
                  },
                  error);
}

int weakConnectionCount(const std::vector<RefinePairRow>& pairs) {
    int n = 0;
    for (const RefinePairRow& p : pairs) n += weakConnection(p) ? 1 : 0;
    return n;
}

// Sums squares over the unsupported rows and judges them as one block. For two scans each with 6
// mm before, 4 mm after and 8 mm shown, taken is sqrt(36 - 16) = 4.5 mm, so shown passes the limit
// of 8.9 mm; alone must then be at least 2 mm each.
bool refineBlockMoveRead(const std::vector<RefineRow>& rows) {
    size_t block = 0, beyond = 0;
    double before = 0.0, after = 0.0, alone = 0.0, shown = 0.0;
    for (const RefineRow& r : rows) {
        const double shift = refineShift(r);
        // Counts rows beyond their misfit even when their move was measured, so beyond can exceed
        // block.
        beyond += shift > kRefineMoveFloor && shift > kRefineMoveSupport * r.rmsBefore;
        if (!refineMoveUnsupported(r)) continue;
        ++block;
        before += r.rmsBefore * r.rmsBefore, after += r.rmsAfter * r.rmsAfter;
        alone += r.moveMisfit * r.moveMisfit, shown += r.moveMisfitWithPartners * r.moveMisfitWithPartners;
    }
    if (block == 0) return true;
    // Exactly half already fails: of 10 rows, 4 beyond pass and 5 do not.
    if (2 * beyond >= rows.size()) return false;
    const double taken = std::sqrt(std::max(before - after, 0.0) / double(block));
    // Both sums run over the same rows, so the count cancels out and they compare without
    // division. A zero alone means the figures are unknown and fails.
    return alone > 0.0 && std::sqrt(alone) * kRefineMoveSupport >= std::sqrt(before) &&
           std::sqrt(shown / double(block)) <= kRefineMoveShownOverTaken * taken;
}

std::string unsupportedMovesList(const std::vector<RefineRow>& rows, int& count) {
    std::string list;
    count = 0;
    for (const RefineRow& r : rows) {
        if (!refineMoveUnsupported(r)) continue;
        // Counting goes on after the sixth row, so the caller gets the full number: 8 rows give
        // count 8, six names and ", ...".
        if (++count > 6) continue;
        char one[200];
        std::snprintf(one, sizeof one, "%s%s %.1f mm (misfit before %.1f mm)", count > 1 ? ", " : "",
                      r.name.c_str(), refineShift(r) * 1000.0, r.rmsBefore * 1000.0);
        list += one;
    }
    return count > 6 ? list + ", ..." : list;
}

std::string unsupportedMovesNote(const std::vector<RefineRow>& rows) {
    int n = 0;
    const std::string list = unsupportedMovesList(rows, n);
    if (n == 0) return {};
    return std::to_string(n) + (n == 1 ? " scan" : " scans") +
           " moved beyond what the fit supports (more than its misfit before explains; check " +
           (n == 1 ? "it" : "them") + " against a known point, Ctrl+Z puts the clouds back): " + list + ".";
}

std::string weakConnectionsNote(const std::vector<RefinePairRow>& pairs) {
    // The full count is taken first because the loop stops at the seventh weak pair; the sentence
    // still opens with the true number.
    const int n = weakConnectionCount(pairs);
    if (n == 0) return {};
    std::string out = std::to_string(n) + (n == 1 ? " accepted pair" : " accepted pairs") +
                      " with next to no shared surface after it (their scans do not see the same surfaces): ";
    int listed = 0;
    for (const RefinePairRow& p : pairs) {
        if (!weakConnection(p)) continue;
        if (listed == 6) {
            out += ", ...";
            break;
        }
        if (listed > 0) out += ", ";
        out += p.nameA + " - " + p.nameB;
        ++listed;
    }
    return out + ".";
}

}  // namespace tolm
