// The start's reads on their thread (see the header).
#include "registration/workflow/guided_start_job.h"

namespace tolm {

void GuidedStartJob::runHere() {
    if (levels) {
        levels->ups.clear();
        levels->measureHere(cancel);
    }
    progress.store(0.5f);
    for (size_t i = 0; i < facts.size(); ++i) {
        if (cancel.load()) return;
        ScanFactsRead& f = facts[i];
        // The kind from where the search stands it is asked for on the window only where the scan
        // has none of its own (which the window knows): read here for every scan.
        f.seen = scanFactsSeen(f.xyz, f.hasFileStation ? &f.fileStation : nullptr, f.fileOrigin, true);
        progress.store(0.5f + 0.5f * float(i + 1) / float(facts.size()));
    }
}

bool GuidedStartJob::start(std::string* error) { return launchNoting(
        [this] {
            runHere();
            progress.store(1.0f);
        },
        &failure, error); }

}  // namespace tolm
