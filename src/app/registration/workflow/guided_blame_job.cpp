// The end's layout test on its thread (see the header).
#include "registration/workflow/guided_blame_job.h"

namespace tolm {

void GuidedBlameJob::runHere() { blamed = guidedBlamedLinks(tested, sure, SearchParams(), anchor); }

bool GuidedBlameJob::start(std::string* error) {
    blamed.clear();
    return launchNoting(
        [this] {
            runHere();
            progress.store(1.0f);
        },
        &failure, error);
}

}  // namespace tolm
