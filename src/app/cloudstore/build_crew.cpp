/*
 * Shares a wave's threads among its lanes, then moves idle workers to streams that still have
 * pieces. One mutex guards the stream list and the worker and helper counts, while the work itself
 * runs unlocked. The crew keeps bare pointers, so a stream must leave before it is destroyed.
 */
#include "cloudstore/build_crew.h"

#include <algorithm>

namespace tolm::obuild {

std::vector<int> laneThreads(const std::vector<uint64_t>& points, int threads) {
    std::vector<int> t(points.size(), 1);
    // Points {90, 40} with 5 threads: the three spare go to lane 0 (90 a thread), lane 0 (45
    // against 40), then lane 1 (40 against 30), giving {3, 2}.
    for (int spare = threads - static_cast<int>(points.size()); spare > 0; --spare) {
        size_t most = 0;
        for (size_t l = 1; l < t.size(); ++l)  // points[l] / t[l] > points[most] / t[most]
            if (points[l] * static_cast<uint64_t>(t[most]) > points[most] * static_cast<uint64_t>(t[l])) most = l;
        if (t.empty()) break;
        ++t[most];
    }
    return t;
}

void joinCrew(StreamCrew& crew, StreamCrew::Stream& stream, int workers) {
    std::lock_guard<std::mutex> lock(crew.mutex);
    stream.workers = workers;
    crew.streams.push_back(&stream);
}

void leaveCrew(StreamCrew& crew, StreamCrew::Stream& stream) {
    std::unique_lock<std::mutex> lock(crew.mutex);
    crew.streams.erase(std::remove(crew.streams.begin(), crew.streams.end(), &stream), crew.streams.end());
    // The wait lets go of the mutex, which returning helpers need to count themselves out.
    crew.cv.wait(lock, [&] { return stream.helpers == 0; });
}

void helpCrew(StreamCrew& crew, StreamScratch& buffers) {
    std::unique_lock<std::mutex> lock(crew.mutex);
    while (!(crew.failed && crew.failed->load())) {
        StreamCrew::Stream* best = nullptr;
        double most = 0;
        for (StreamCrew::Stream* s : crew.streams) {
            const double perWorker = static_cast<double>(s->piecesLeft()) / std::max(1, s->workers);
            // Starting from zero, a stream with no pieces left is never chosen.
            if (perWorker > most) best = s, most = perWorker;
        }
        if (!best) break;
        // Counted before the unlock, so leaveCrew cannot return while this helper is inside work.
        ++best->helpers;
        ++best->workers;
        lock.unlock();
        const uint64_t pieces = best->work(buffers);
        lock.lock();
        crew.helpedPieces += pieces;
        --best->helpers;
        --best->workers;
        crew.cv.notify_all();
    }
    ++crew.stopped;
    crew.stoppedAtSum += std::chrono::duration<double>(std::chrono::steady_clock::now() - crew.start).count();
}

}  // namespace tolm::obuild
