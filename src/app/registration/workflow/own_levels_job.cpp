// The own levels' thread (see the header).
#include "registration/workflow/own_levels_job.h"

namespace tolm {

bool OwnLevelsJob::start(std::string* error) {
    ups.clear();
    failure.clear();
    return launch(
        [this] {
            std::vector<ScanUps> out;
            out.reserve(samples.size());
            for (const std::vector<float>& s : samples) {
                if (cancel.load()) return;
                out.push_back(scanUps(s));
                progress.store(float(out.size()) / float(samples.size()));
            }
            ups = std::move(out);
        },
        [this](const char* reason) { failure = reason ? reason : "unknown failure"; }, error);
}

}  // namespace tolm
