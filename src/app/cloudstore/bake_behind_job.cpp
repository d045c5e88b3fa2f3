// The bakes' thread (see the header).
#include "cloudstore/bake_behind_job.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tolm {

bool BakeBehindJob::start(size_t threads, std::string* error) {
    return launchNoting(
        [this, threads] {
            for (size_t i = 0; i < bakes.size(); ++i) {
                // No more copies held than inFlight: the window lands them in order.
                while (inFlight > 0 && i >= inFlight && !bakes[i - inFlight]->released.load() && !cancel.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (cancel.load()) return;
                BakeBehind& b = *bakes[i];
                {
                    std::shared_lock<std::shared_mutex> lock(b.cloud->positionsLock.mutex);
                    b.moved = movedPositions(*b.cloud, b.change, threads);
                }
                b.ready.store(true);
                progress.store(float(i + 1) / float(bakes.size()));
            }
        },
        &failure, error);
}

}  // namespace tolm
