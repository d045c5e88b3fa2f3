// Poses baked into held points behind the window (bake_behind_job.h): the asks of one solve or
// refine are gathered while open and made on one thread; each lands on the frame that finds it
// ready, an O(1) swap of the cloud's arrays. A cloud changed meanwhile (an edit, a new origin)
// is baked again here from where it then is, so no change is lost.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <glm/matrix.hpp>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/gui/cloud_list.h"
#include "platform/thread_budget.h"

namespace {

// The bake's slot (-1 when it is closed); a slot reloaded meanwhile is no longer baking.
int bakeSlot(tolm::AppServices& sv, const tolm::BakeBehind& b) {
    for (size_t k = 0; k < sv.clouds.size(); ++k) {
        if (sv.clouds[k].id != b.cloudId) continue;
        if (sv.clouds[k].cloud == b.cloud) return int(k);
        sv.clouds[k].baking = false;
    }
    return -1;
}

bool followsMoves(tolm::CloudListState& st, tolm::AppServices& sv, const tolm::CloudSlot& s) {
    return st.followBundles && st.cloudFollowHook &&
           (s.bundleFollow || (st.followSelection && sv.selectedCloudIds.size() >= 2 && sv.selectedCloudIds.count(s.id)));
}

void landBake(tolm::CloudListState& st, tolm::AppServices& sv, tolm::BakeBehind& b) {
    b.landed = true;
    const int i = bakeSlot(sv, b);
    if (i < 0) {  // closed or reloaded: these points are shown no more
        b.moved = tolm::MovedPositions{};
        b.released.store(true);
        return;
    }
    tolm::CloudSlot& s = sv.clouds[size_t(i)];
    s.baking = false;
    const bool notify = followsMoves(st, sv, s);
    const bool swapped = tolm::swapInMovedPositions(*b.cloud, b.moved, b.source);
    const tolm::RetransformOutcome outcome = b.moved.outcome;
    b.moved = tolm::MovedPositions{};  // the cloud's old arrays, or the copy refused
    b.released.store(true);
    if (!swapped) {
        sv.previewTransforms.erase(b.cloud.get());
        tolm::retransformCloud(st, sv, i, false);
        return;
    }
    tolm::cloudPointsMoved(st, sv, i, b.change, b.next, outcome, notify);
}

}  // namespace

void tolm::openBakesBehind(CloudListState& st, AppServices& sv, bool open) {
    if (open) {
        st.bakesBehindOpen = true;
        return;
    }
    st.bakesBehindOpen = false;
    if (st.bakesAsked.empty()) return;
    // One thread at a time: an earlier landing's bakes still running land first.
    tolm::settleBakesBehind(st, sv);
    auto job = std::make_shared<tolm::BakeBehindJob>();
    job->bakes = std::move(st.bakesAsked);
    job->inFlight = st.bakesInFlight;
    st.bakesAsked.clear();
    // Without a thread the landing below bakes every ask here, as it would have been.
    std::string error;
    job->start(platform::usableCores(), &error);
    st.bakeJob = std::move(job);
    tolm::landBakesBehind(st, sv);
}

bool tolm::askBakeBehind(CloudListState& st, AppServices& sv, int i, const glm::dmat4& D, const glm::dmat4& next) {
    CloudSlot& s = sv.clouds[size_t(i)];
    if (!st.bakesBehindOpen || s.cloud->points.size() < st.bakeBehindMinPoints) return false;
    auto b = std::make_unique<tolm::BakeBehind>();
    b->cloudId = s.id;
    b->cloud = s.cloud;
    b->change = D;
    b->next = next;
    b->source = tolm::movedPositionsSource(*s.cloud);
    s.baking = true;
    s.bakingTo = next;
    st.bakesAsked.push_back(std::move(b));
    return true;
}

bool tolm::landBakesBehind(CloudListState& st, AppServices& sv) {
    if (!st.bakeJob) return false;
    // Kept while its bakes land: a follower's move may settle the job from inside a landing.
    const std::shared_ptr<tolm::BakeBehindJob> keep = st.bakeJob;
    tolm::BakeBehindJob& job = *keep;
    for (auto& b : job.bakes) {
        if (b->landed) continue;
        if (!b->ready.load()) {
            if (job.running.load()) return true;  // made in order: the rest come later
            // The thread ended without it (it failed or was stopped): baked here instead.
            b->moved = tolm::movedPositions(*b->cloud, b->change, platform::usableCores());
            b->ready.store(true);
        }
        landBake(st, sv, *b);
    }
    job.join();
    if (st.bakeJob == keep) st.bakeJob.reset();
    return false;
}

void tolm::settleBakesBehind(CloudListState& st, AppServices& sv) {
    // Landed as they are made: the thread makes no more than kBakesInFlight ahead of the landings.
    while (tolm::landBakesBehind(st, sv)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
