// The streams of one wave of nodes too large for memory run side by side, each on a lane of
// its own with a share of the threads set before it starts. The shares cannot follow how fast
// each stream really goes (a lane with a large node finished last while the others' threads
// idled), so a stream's workers that find its pieces all taken help the others, with their own
// buffers, instead of waiting for the slowest lane.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tolm::obuild {

struct StreamScratch;

// The threads of each lane of a wave from the points of its node (a node a lane): one each, and
// the rest one at a time to the lane with the most points a thread. With no more threads than
// nodes, one each (every node of the wave streams at once).
std::vector<int> laneThreads(const std::vector<uint64_t>& points, int threads);

struct StreamCrew {
    // A stream others may help: work runs a helper over its pieces until all are taken (the
    // pieces it streamed).
    struct Stream {
        std::function<uint64_t(StreamScratch&)> work;
        std::function<uint64_t()> piecesLeft;  // not yet taken
        int workers = 0;  // its own threads and its helpers
        int helpers = 0;  // helpers inside work now
    };
    int threads = 1;  // of the whole wave (a stream's ring of pieces in flight is sized for them)
    const std::atomic<bool>* failed = nullptr;  // the build's: no more help once it has failed
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Stream*> streams;
    // The wave's figures: pieces streamed by helpers, and the workers that found nothing left
    // to help (with the sum of the seconds since start when they did).
    uint64_t helpedPieces = 0;
    int stopped = 0;
    double stoppedAtSum = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void joinCrew(StreamCrew& crew, StreamCrew::Stream& stream, int workers);
// No helper joins the stream from now on, and those inside it have left when this returns.
void leaveCrew(StreamCrew& crew, StreamCrew::Stream& stream);
// Helps the stream with the most pieces left a worker, then the next, until none has any.
void helpCrew(StreamCrew& crew, StreamScratch& buffers);

// Leaves the crew once, early or when the stream's object goes.
class CrewMember {
public:
    CrewMember(StreamCrew* crew, StreamCrew::Stream& stream, int workers) : crew_(crew), stream_(stream) {
        if (crew_) joinCrew(*crew_, stream_, workers);
    }
    ~CrewMember() { leave(); }
    CrewMember(const CrewMember&) = delete;
    CrewMember& operator=(const CrewMember&) = delete;
    void leave() {
        if (crew_) leaveCrew(*crew_, stream_);
        crew_ = nullptr;
    }

private:
    StreamCrew* crew_;
    StreamCrew::Stream& stream_;
};

}  // namespace tolm::obuild
