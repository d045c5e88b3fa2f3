#include "registration/workflow/scan_sample.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "cloudstore/whole_cloud.h"
#include "registration/engines/reg_job.h"
#include "shell/crash_notes.h"

namespace tolm {

uint64_t scanSampleStride(uint64_t n, int64_t count) {
    return count >= 1 && n > uint64_t(count) ? n / uint64_t(count) : 1;
}

void scanSampleXyz(const LoadedOctree& view, int64_t count, std::vector<float>& xyz) {
    const uint64_t n = cloudIsReduced(view) ? view.totalPoints : view.points.size();
    WholeSampleSeed seed;
    std::vector<OctreePoint> sample;
    std::string why;
    if (seedFolderOrderSample(view, scanSampleStride(n, count), seed, &why) && wholeSampleFrom(seed, sample, &why))
        return cloudFromOctree(PointRecords{sample.data(), sample.size(), uint32_t(sizeof(OctreePoint))}, 0, xyz);
    crashNote("registration reads the view's points of %s: %s", view.octreeDir.c_str(), why.c_str());
    cloudFromOctree(pointRecordsOf(view), int32_t(std::clamp<int64_t>(count, 0, INT32_MAX)), xyz);
}

bool ScanSamplesJob::start(std::string* error) {
    samples.clear();
    failure.clear();
    return launch(
        [this] {
            std::vector<std::vector<float>> out(reads.size());
            for (size_t i = 0; i < reads.size(); ++i) {
                if (cancel.load()) return;
                reads[i](out[i]);
                progress.store(float(i + 1) / float(reads.size()));
            }
            samples = std::move(out);
        },
        [this](const char* reason) { failure = reason ? reason : "unknown failure"; }, error);
}

bool ScanSamplesJob::take(uint64_t id, const std::shared_ptr<LoadedOctree>& cloud, const glm::dmat4& transform,
                          std::vector<float>& out) {
    if (running.load() || samples.size() != ids.size()) return false;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id && clouds[i].lock() == cloud && transforms[i] == transform && !samples[i].empty()) {
            out.swap(samples[i]);
            samples[i].clear();
            return true;
        }
    return false;
}

}  // namespace tolm
