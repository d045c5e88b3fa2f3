// The own levels' thread (see the header).
#include "registration/workflow/own_levels_job.h"

namespace tolm {

// Moves each scan's sample so that its scanner is the origin and fits its ups from that, one scan
// after another, either on the job's own thread or on a caller's; the subtraction is done in
// double and only the difference narrowed to float.
std::vector<float> aboutScanner(const std::vector<float>& xyz, const glm::dvec3& scanner) {
    std::vector<float> out;
    out.reserve(xyz.size());
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
        out.insert(out.end(), {float(xyz[i] - scanner.x), float(xyz[i + 1] - scanner.y), float(xyz[i + 2] - scanner.z)});
    return out;
}

void OwnLevelsJob::measureHere(const std::atomic<bool>& stop) {
    std::vector<ScanUps> out;
    out.reserve(reads.size());
    for (size_t i = 0; i < reads.size() && i < scanners.size(); ++i) {
        if (stop.load()) return;
        std::vector<float> xyz;
        reads[i](xyz);
        out.push_back(scanUps(aboutScanner(xyz, scanners[i])));
        progress.store(float(out.size()) / float(reads.size()));
    }
    // Handed over only when the loop ends, so a stop halfway leaves no partial list here.
    ups = std::move(out);
}

bool OwnLevelsJob::start(std::string* error) {
    ups.clear();
    return launchNoting([this] { measureHere(cancel); }, &failure, error);
}

}  // namespace tolm
