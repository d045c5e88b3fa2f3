// The end's layout test on its thread (see the header).
#include "registration/workflow/guided_blame_job.h"

namespace tolm {

void GuidedBlameJob::runHere() { blamed = guidedBlamedLinks(tested, sure, SearchParams(), anchor); }

bool GuidedBlameJob::start(std::string* error) {
    blamed.clear();
    failure.clear();
    return launch(
        [this] {
            runHere();
            progress.store(1.0f);
        },
        [this](const char* reason) { failure = reason ? reason : "unknown failure"; }, error);
}

}  // namespace tolm
