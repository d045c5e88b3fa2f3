// The k-d tree of the geometric analysis on a 1-million-point scan of the simulated job: build time and
// 10-nearest-neighbour queries of every point of the cloud, on one thread and on all of
// them. With nanoflann present (scripts/setup --bench) the same work runs through its
// KDTreeSingleIndexAdaptor (leaf size 12) side by side.
#include <benchmark/benchmark.h>

#include <chrono>

#include "analysis/kd_tree.h"
#include "analysis/parallel_for.h"
#include "bench_scan_job.h"

#if NIRPO_HAVE_NANOFLANN
#include <nanoflann.hpp>
#endif

namespace {

// A 1-million-point station of the simulated scan job.
const std::vector<float>& cloud() {
    return benchjob::job(7).clouds[0];
}

int32_t pointCount() {
    return int32_t(cloud().size() / 3);
}

const tolm::KdTree& builtTree() {
    static tolm::KdTree tree;
    static bool built = false;
    if (!built) {
        tolm::kdTreeBuild(tree, cloud().data(), pointCount(), 1);
        built = true;
    }
    return tree;
}

void BM_KdTreeBuild(benchmark::State& st) {
    const unsigned threads = unsigned(st.range(0));
    const float* pts = cloud().data();
    for (auto _ : st) {
        tolm::KdTree tree;
        tolm::kdTreeBuild(tree, pts, pointCount(), threads);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    st.counters["points"] = pointCount();
    st.counters["points/s"] =
        benchmark::Counter(double(pointCount()), benchmark::Counter::kIsIterationInvariantRate);
}
// Builds are timed warm (several iterations), as a program that builds trees again and again
// sees them: the first touch of fresh memory is not the tree's cost.
BENCHMARK(BM_KdTreeBuild)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// k = 10 neighbours of every point of the cloud (the point itself included, as the
// per-point passes ask for k + 1).
void BM_KdTreeKnn10(benchmark::State& st) {
    const tolm::KdTree& tree = builtTree();
    const unsigned threads = st.range(0) == 0 ? unsigned(tolm::scanHardwareThreads()) : unsigned(st.range(0));
    const uint64_t n = uint64_t(pointCount());
    for (auto _ : st) {
        std::vector<double> sums(threads, 0.0);
        tolm::parallelFor(n, threads, [&](unsigned w, uint64_t b, uint64_t e) {
            int idx[10];
            float d2[10];
            double s = 0.0;
            for (uint64_t i = b; i < e; ++i) {
                int count = 0;
                tolm::kdTreeKnn(tree, 0, &cloud()[i * 3], 10, count, idx, d2);
                s += d2[0];
            }
            sums[w] = s;
        });
        benchmark::DoNotOptimize(sums.data());
    }
    st.counters["queries/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KdTreeKnn10)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

#if NIRPO_HAVE_NANOFLANN

struct CloudAdaptor {
    const std::vector<float>& pts;
    size_t kdtree_get_point_count() const { return pts.size() / 3; }
    float kdtree_get_pt(size_t i, size_t dim) const { return pts[i * 3 + dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, CloudAdaptor>,
                                                     CloudAdaptor, 3, uint32_t>;

void BM_NanoflannBuild(benchmark::State& st) {
    CloudAdaptor adaptor{cloud()};
    for (auto _ : st) {
        NanoTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(12));
        benchmark::DoNotOptimize(&tree);
    }
    st.counters["points/s"] =
        benchmark::Counter(double(pointCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NanoflannBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_NanoflannKnn10(benchmark::State& st) {
    CloudAdaptor adaptor{cloud()};
    static NanoTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(12));
    const unsigned threads = st.range(0) == 0 ? unsigned(tolm::scanHardwareThreads()) : unsigned(st.range(0));
    const uint64_t n = uint64_t(pointCount());
    for (auto _ : st) {
        std::vector<double> sums(threads, 0.0);
        tolm::parallelFor(n, threads, [&](unsigned w, uint64_t b, uint64_t e) {
            uint32_t idx[10];
            float d2[10];
            double s = 0.0;
            for (uint64_t i = b; i < e; ++i) {
                tree.knnSearch(&cloud()[i * 3], 10, idx, d2);
                s += d2[0];
            }
            sums[w] = s;
        });
        benchmark::DoNotOptimize(sums.data());
    }
    st.counters["queries/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
// The two side by side in every iteration, so that a busy machine slows both alike: build,
// then the 10 nearest neighbours of every point, on one thread and on all of them. The
// counters are each library's rates and ours over nanoflann's.
void BM_PairedWithNanoflann(benchmark::State& st) {
    using Clock = std::chrono::steady_clock;
    CloudAdaptor adaptor{cloud()};
    const unsigned threads = st.range(0) == 0 ? unsigned(tolm::scanHardwareThreads()) : unsigned(st.range(0));
    const uint64_t n = uint64_t(pointCount());
    double oursBuild = 0, nanoBuild = 0, oursKnn = 0, nanoKnn = 0;
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    auto oursQueries = [&](const tolm::KdTree& tree, std::vector<double>& sums) {
        tolm::parallelFor(n, threads, [&](unsigned w, uint64_t b, uint64_t e) {
            int idx[10];
            float d2[10];
            for (uint64_t i = b; i < e; ++i) {
                int count = 0;
                tolm::kdTreeKnn(tree, 0, &cloud()[i * 3], 10, count, idx, d2);
                sums[w] += d2[0];
            }
        });
    };
    auto nanoQueries = [&](const NanoTree& nano, std::vector<double>& sums) {
        tolm::parallelFor(n, threads, [&](unsigned w, uint64_t b, uint64_t e) {
            uint32_t idx[10];
            float d2[10];
            for (uint64_t i = b; i < e; ++i) {
                nano.knnSearch(&cloud()[i * 3], 10, idx, d2);
                sums[w] -= d2[0];
            }
        });
    };
    bool oursFirst = true;  // the order alternates, so neither side always follows the other
    for (auto _ : st) {
        std::vector<double> sums(threads, 0.0);
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == oursFirst) {
                auto t0 = Clock::now();
                tolm::KdTree tree;
                tolm::kdTreeBuild(tree, cloud().data(), pointCount(), threads);
                auto t1 = Clock::now();
                oursQueries(tree, sums);
                auto t2 = Clock::now();
                oursBuild += seconds(t0, t1), oursKnn += seconds(t1, t2);
            } else {
                auto t0 = Clock::now();
                NanoTree nano(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(12));
                auto t1 = Clock::now();
                nanoQueries(nano, sums);
                auto t2 = Clock::now();
                nanoBuild += seconds(t0, t1), nanoKnn += seconds(t1, t2);
            }
        }
        oursFirst = !oursFirst;
        benchmark::DoNotOptimize(sums.data());
    }
    const double it = double(st.iterations());
    st.counters["ours_build_ms"] = oursBuild / it * 1000.0;
    st.counters["nano_build_ms"] = nanoBuild / it * 1000.0;
    st.counters["ours_knn_q/s"] = double(n) * it / oursKnn;
    st.counters["nano_knn_q/s"] = double(n) * it / nanoKnn;
    st.counters["build_speedup"] = nanoBuild / oursBuild;
    st.counters["knn_speedup"] = nanoKnn / oursKnn;
}
BENCHMARK(BM_PairedWithNanoflann)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

BENCHMARK(BM_NanoflannKnn10)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();
