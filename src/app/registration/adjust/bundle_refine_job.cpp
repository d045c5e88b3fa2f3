// The bundle refine job's thread: it runs one engine call and reports; a throw or a thread
// that cannot start ends the job with its reason, never the program.
#include "registration/adjust/bundle_refine_job.h"

namespace tolm {

bool BundleRefineJob::begin(bool surfaces, std::string* error) {
    if (running.load()) {
        if (error) *error = "a refine runs already";
        return false;
    }
    join();
    cancel = false;
    progress = 0.0f;
    done = false;
    ok = false;
    v2Report = pr::Report{};
    v3Result = sr::Result{};
    isV2 = surfaces;
    isV3 = !surfaces;
    v2.cancel = &cancel;
    v2.progress = &progress;
    v2.stage = 0;
    v3.cancel = &cancel;
    v3.progress = &progress;
    v3.stage = 0;
    running = true;
    return true;
}

bool BundleRefineJob::startV2(std::shared_ptr<std::vector<pr::CloudIn>> clouds, const pr::Options& options,
                              std::string* error) {
    if (!begin(true, error)) return false;
    try {
        thread_ = std::thread([this, clouds, options] {
            try {
                ok = pr::refineBundle(*clouds, options, &v2, &v2Report);
            } catch (const std::exception& e) {
                ok = false;
                v2Report.message = std::string("the refine stopped: ") + e.what();
            } catch (...) {
                ok = false;
                v2Report.message = "the refine stopped on an unknown error";
            }
            running = false;
            done = true;
        });
    } catch (const std::exception& e) {
        running = false;
        if (error) *error = std::string("cannot start its thread: ") + e.what();
        return false;
    }
    return true;
}

bool BundleRefineJob::startV3(std::shared_ptr<std::vector<sr::ScanIn>> scans, std::shared_ptr<sr::RefIn> reference,
                              const sr::Options& options, std::string* error) {
    if (!begin(false, error)) return false;
    try {
        thread_ = std::thread([this, scans, reference, options] {
            try {
                ok = sr::refineScans(*scans, options, &v3, &v3Result, reference.get());
            } catch (const std::exception& e) {
                ok = false;
                v3Result.error = std::string("the refine stopped: ") + e.what();
            } catch (...) {
                ok = false;
                v3Result.error = "the refine stopped on an unknown error";
            }
            running = false;
            done = true;
        });
    } catch (const std::exception& e) {
        running = false;
        if (error) *error = std::string("cannot start its thread: ") + e.what();
        return false;
    }
    return true;
}

void BundleRefineJob::join() {
    if (thread_.joinable()) thread_.join();
}

void BundleRefineJob::stop() {
    cancel = true;
    join();
}

}  // namespace tolm
