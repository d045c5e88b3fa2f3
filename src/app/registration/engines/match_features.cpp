// Normals, FPFH descriptors and descriptor correspondences of the feature-based match.
#include "registration/engines/match_features.h"

#include <algorithm>
#include <cmath>

#include "analysis/kd_tree.h"
#include "registration/engines/parallel_loops.h"
#include "common/sym_eigen.h"

namespace tolm {

namespace matchfeatures {

constexpr double kPi = 3.141592653589793;

// The cast truncates, and the clamp catches the closed upper end: a cosine of 1 gives (1 + 1) *
// 5.5 = 11, which must land in bin 10 and not in the next group's first bin.
int binOf(double v, double scale) {
    return std::clamp(int(v * scale), 0, 10);
}

// A loop over keypoints, whose each costs a neighbour search or a pass over the other cloud's
// descriptors: the few thousand of a match's budget are worth every core (the point loops'
// even shares would leave them to one thread), in blocks of 64 claimed one after another so
// that a thread the machine leaves waiting holds up little; below 2048 the work is a few
// milliseconds and stays on the calling thread. body(begin, end); every keypoint's result is
// its own.
template <class Body>
void keypointLoop(int32_t n, const Body& body) {
    // An empty cloud stops here, before the cast to unsigned further down could turn a negative
    // count into a huge one.
    if (n <= 0) return;
    if (n < 2048) {
        Body own = body;
        own(int64_t(0), int64_t(n));
        return;
    }
    parallelForWorkers(
        uint64_t(n), 64,
        [&body](uint64_t b, uint64_t e) {
            Body own = body;
            own(int64_t(b), int64_t(e));
        },
        nullptr, 0.0f, 0.0f);
}

}  // namespace matchfeatures

// Fits a plane to the neighbours: the normal is the eigenvector of their scatter matrix with the
// smallest eigenvalue, the direction in which they spread least. The tree's indices are used
// directly on pts, so the tree must be built over these same points in the same order.
void kdPointNormal(const float* pts, const KdTree& tree, int k, const glm::dvec3& viewpoint, int64_t i, int* idx,
                   float* d2, float* out) {
    const float* p = pts + i * 3;
    int count = 0;
    kdTreeKnn(tree, 0, p, k, count, idx, d2);
    double nrm[3] = {0, 0, 1};
    if (count >= 3) {
        double m[3] = {0, 0, 0};
        for (int j = 0; j < count; ++j)
            for (int c = 0; c < 3; ++c) m[c] += pts[size_t(idx[j]) * 3 + size_t(c)];
        for (double& c : m) c /= double(count);
        // Sums of products about the mean, left undivided by count: a common factor scales the
        // eigenvalues but changes neither their order nor the eigenvectors.
        double a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int j = 0; j < count; ++j) {
            const float* q = pts + size_t(idx[j]) * 3;
            const double d[3] = {q[0] - m[0], q[1] - m[1], q[2] - m[2]};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) a[r * 3 + c] += d[r] * d[c];
        }
        double vec[9], val[3];
        symmetricEigen(a, 3, val, vec);
        // The eigenvalues are not assumed sorted. With val = {5, 0.1, 3}, s becomes 1 and stays 1
        // because 3 is not below 0.1. Eigenvectors are the columns of vec, hence the stride of 3
        // when reading one.
        int s = val[1] < val[0] ? 1 : 0;
        if (val[2] < val[s]) s = 2;
        nrm[0] = vec[0 * 3 + s];
        nrm[1] = vec[1 * 3 + s];
        nrm[2] = vec[2 * 3 + s];
        const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        if (len < 1e-12) {
            nrm[0] = 0, nrm[1] = 0, nrm[2] = 1;
        } else {
            for (double& c : nrm) c /= len;
        }
    }
    // An eigenvector's sign is arbitrary, so neighbouring points could otherwise get opposite
    // normals. The fallback (0, 0, 1) is turned as well: for a point 5 above the viewpoint the
    // product is -5 and the result is (0, 0, -1).
    const double toView =
        (viewpoint.x - p[0]) * nrm[0] + (viewpoint.y - p[1]) * nrm[1] + (viewpoint.z - p[2]) * nrm[2];
    if (toView < 0.0)
        for (double& c : nrm) c = -c;
    for (int c = 0; c < 3; ++c) out[c] = float(nrm[c]);
}

void kdNormals(const std::vector<float>& points, const KdTree& tree, int k, const glm::dvec3& viewpoint,
               std::vector<float>& normals) {
    k = std::max(k, 4);
    const int32_t n = int32_t(std::min<size_t>(points.size() / 3, size_t(INT32_MAX)));
    // Sized before the loop starts, so each thread writes its own three floats and nothing
    // reallocates under the raw pointer.
    normals.assign(size_t(n) * 3, 0.0f);
    const float* pts = points.data();
    float* out = normals.data();
    matchfeatures::keypointLoop(n, [pts, out, &tree, k, viewpoint](int64_t b, int64_t e) {
        // Scratch belongs to one block, as every neighbour search overwrites it; sharing it
        // between threads would mix their neighbours.
        std::vector<int> idx(static_cast<size_t>(k));
        std::vector<float> d2(static_cast<size_t>(k));
        for (int64_t i = b; i < e; ++i)
            kdPointNormal(pts, tree, k, viewpoint, i, idx.data(), d2.data(), out + i * 3);
    });
}

// Only marks every normal as not yet computed. It replaces the arrays get reads, so no get may run
// at the same time.
void LazyNormals::reset(const std::vector<float>& points, const KdTree& tree, int k, const glm::dvec3& viewpoint) {
    points_ = &points;
    tree_ = &tree;
    k_ = std::max(k, 4);
    viewpoint_ = viewpoint;
    const size_t n = std::min<size_t>(points.size() / 3, size_t(INT32_MAX));
    normals_.assign(n * 3, 0.0f);
    state_.reset(new std::atomic<uint8_t>[n]);
    for (size_t i = 0; i < n; ++i) state_[i].store(0, std::memory_order_relaxed);
    size_ = n;
}

// Never waits for another thread: unless the normal is already kept, the caller computes it into
// out and then tries to store it.
void LazyNormals::get(int32_t i, float* out) const {
    if (i < 0 || size_t(i) >= size_) {
        out[0] = 0.0f, out[1] = 0.0f, out[2] = 1.0f;
        return;
    }
    std::atomic<uint8_t>& st = state_[size_t(i)];
    float* stored = normals_.data() + size_t(i) * 3;
    // The acquire pairs with the release store of 2 below, so a thread that sees 2 also sees the
    // three floats written before it. State 1 means they may be half written, and the caller
    // computes its own.
    if (st.load(std::memory_order_acquire) == 2) {
        out[0] = stored[0], out[1] = stored[1], out[2] = stored[2];
        return;
    }
    if (k_ <= kMaxK) {
        int idx[kMaxK];
        float d2[kMaxK];
        kdPointNormal(points_->data(), *tree_, k_, viewpoint_, i, idx, d2, out);
    } else {
        std::vector<int> idx(static_cast<size_t>(k_));
        std::vector<float> d2(static_cast<size_t>(k_));
        kdPointNormal(points_->data(), *tree_, k_, viewpoint_, i, idx.data(), d2.data(), out);
    }
    // The first thread to finish keeps it; one that lost the race uses its own equal copy.
    uint8_t expected = 0;
    // Only one thread can move the state from 0 to 1, which makes it the sole writer of stored;
    // two writers would be a data race even with equal values.
    if (st.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        stored[0] = out[0], stored[1] = out[1], stored[2] = out[2];
        st.store(2, std::memory_order_release);
    }
}

// Entries in state 1 are not counted, so during concurrent get calls this is a momentary figure.
size_t LazyNormals::computed() const {
    size_t n = 0;
    for (size_t i = 0; i < size_; ++i) n += state_[i].load(std::memory_order_relaxed) == 2;
    return n;
}

// Works in two passes: first a simple histogram for each keypoint from its angles to its
// neighbours, then a blend of each histogram with those of the neighbours. The tree must be built
// over keypoints, and normals must be of unit length for the cosines to fit the bins.
void computeFpfh(const std::vector<float>& keypoints, const std::vector<float>& normals, const KdTree& tree, int k,
                 std::vector<float>& descriptors) {
    k = std::max(k, 1);
    const int32_t n = int32_t(std::min<size_t>(keypoints.size() / 3, size_t(INT32_MAX)));
    descriptors.assign(size_t(n) * kFpfhBins, 0.0f);
    // With too few normals the descriptors keep their full size but stay all zero.
    if (normals.size() < size_t(n) * 3) return;
    std::vector<float> simple(size_t(n) * kFpfhBins, 0.0f);
    // Each keypoint has k slots filled from the front; the first -1 marks the end of its list for
    // the second pass.
    std::vector<int32_t> slotIdx(size_t(n) * size_t(k), -1);
    std::vector<float> slotDist(size_t(n) * size_t(k), 0.0f);
    const float* pts = keypoints.data();
    const float* nrm = normals.data();
    float* spfh = simple.data();
    int32_t* sIdx = slotIdx.data();
    float* sDist = slotDist.data();
    matchfeatures::keypointLoop(n, [=, &tree](int64_t b, int64_t e) {
        std::vector<int> idx(static_cast<size_t>(k));
        std::vector<float> d2(static_cast<size_t>(k));
        const double angleScale = 11.0 / (2.0 * matchfeatures::kPi);
        for (int64_t i = b; i < e; ++i) {
            const float* pi = pts + i * 3;
            const float* ni = nrm + i * 3;
            int count = 0;
            kdTreeKnn(tree, 0, pi, k, count, idx.data(), d2.data());
            float* h = spfh + i * kFpfhBins;
            int recorded = 0;
            for (int q = 0; q < count; ++q) {
                const int j = idx[size_t(q)];
                if (j == int(i)) continue;
                const float* pj = pts + size_t(j) * 3;
                const float* nj = nrm + size_t(j) * 3;
                double d[3] = {double(pj[0]) - pi[0], double(pj[1]) - pi[1], double(pj[2]) - pi[2]};
                const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                // Coincident points give no direction to divide by. Written as a negation, the
                // test also rejects a NaN distance.
                if (!(dist >= 1e-9)) continue;
                // Recorded before the frame test below, so a neighbour that casts no votes still
                // counts in the scaling and takes part in the blend.
                sIdx[i * k + recorded] = j;
                sDist[i * k + recorded] = float(dist);
                ++recorded;
                for (double& c : d) c /= dist;
                const double nid = ni[0] * d[0] + ni[1] * d[1] + ni[2] * d[2];
                const double njd = nj[0] * d[0] + nj[1] * d[1] + nj[2] * d[2];
                double u[3], nt[3];
                // The normal closer to the connecting line becomes the frame's axis u, so a pair
                // gives the same angles from either end. With nid = 0.2 and njd = -0.9, the
                // neighbour's normal is taken, d is reversed and phi becomes 0.9.
                if (std::fabs(njd) > std::fabs(nid)) {
                    for (int c = 0; c < 3; ++c) u[c] = nj[c], nt[c] = ni[c], d[c] = -d[c];
                } else {
                    for (int c = 0; c < 3; ++c) u[c] = ni[c], nt[c] = nj[c];
                }
                double v[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
                const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                // When u runs along the connecting line the cross product vanishes and no frame
                // exists.
                if (vl < 1e-9) continue;
                for (double& c : v) c /= vl;
                const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
                const double alpha = v[0] * nt[0] + v[1] * nt[1] + v[2] * nt[2];
                const double phi = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
                const double theta = std::atan2(w[0] * nt[0] + w[1] * nt[1] + w[2] * nt[2],
                                                u[0] * nt[0] + u[1] * nt[1] + u[2] * nt[2]);
                h[matchfeatures::binOf(alpha + 1.0, 5.5)] += 1.0f;
                h[11 + matchfeatures::binOf(phi + 1.0, 5.5)] += 1.0f;
                // atan2 gives -pi to pi; shifted and scaled, theta = 0 becomes 5.5 and falls in
                // bin 5, the middle one.
                h[22 + matchfeatures::binOf(theta + matchfeatures::kPi, angleScale)] += 1.0f;
            }
            if (recorded > 0) {
                // Makes histograms comparable whatever the neighbour count: with 20 recorded
                // neighbours each vote is worth 5.
                const float scale = 100.0f / float(recorded);
                for (int c = 0; c < kFpfhBins; ++c) h[c] *= scale;
            }
        }
    });
    float* out = descriptors.data();
    // A separate loop because it reads the neighbours' simple histograms, which must all be
    // finished first.
    matchfeatures::keypointLoop(n, [=](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            double acc[kFpfhBins];
            const float* own = spfh + i * kFpfhBins;
            for (int c = 0; c < kFpfhBins; ++c) acc[c] = own[c];
            int slots = 0;
            while (slots < k && sIdx[i * k + slots] >= 0) ++slots;
            if (slots > 0) {
                double extra[kFpfhBins] = {};
                for (int s = 0; s < slots; ++s) {
                    // Closer neighbours weigh more: 2 at a distance of 0.5, 10 at 0.1. The floor
                    // caps the weight at a million for nearly coincident points.
                    const double w = 1.0 / std::max(double(sDist[i * k + s]), 1e-6);
                    const float* nb = spfh + size_t(sIdx[i * k + s]) * kFpfhBins;
                    for (int c = 0; c < kFpfhBins; ++c) extra[c] += w * nb[c];
                }
                for (int c = 0; c < kFpfhBins; ++c) acc[c] += extra[c] / double(slots);
            }
            for (int g = 0; g < 3; ++g) {
                double sum = 0.0;
                for (int c = 0; c < 11; ++c) sum += acc[g * 11 + c];
                // Each group is rescaled on its own, which evens out the differing weight totals;
                // an empty group keeps factor 1 and stays zero instead of dividing by zero.
                const double f = sum > 1e-9 ? 100.0 / sum : 1.0;
                for (int c = 0; c < 11; ++c) out[i * kFpfhBins + g * 11 + c] = float(acc[g * 11 + c] * f);
            }
        }
    });
}

// Compares each query with every candidate. Results go to nearest[q] by absolute query index, so
// blocks of queries can share one array without overlapping.
bool nearestDescriptors(const std::vector<float>& queries, const std::vector<float>& candidates, int32_t begin,
                        int32_t end, int32_t* nearest, const std::atomic<bool>* cancel) {
    const size_t nc = candidates.size() / kFpfhBins;
    const float* cand = candidates.data();
    for (int32_t q = begin; q < end; ++q) {
        // Counted from begin, so the flag is also read at the first query of every block, and
        // blocks started after a cancel end at once.
        if (((q - begin) & 63) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
        const float* d = queries.data() + size_t(q) * kFpfhBins;
        float best = 1e30f;
        int32_t bestIdx = -1;
        for (size_t c = 0; c < nc; ++c) {
            const float* e = cand + c * kFpfhBins;
            float sum = 0.0f;
            int b = 0;
            for (; b < kFpfhBins; ++b) {
                const float diff = d[b] - e[b];
                sum += diff * diff;
                // The partial sum can only grow, so a candidate that has reached the best distance
                // is dropped: with best at 40, one that reaches 40 after 9 bins skips the other
                // 24. Stopping on equality keeps the earlier candidate in a tie.
                if (sum >= best) break;
            }
            if (b == kFpfhBins && sum < best) {
                best = sum;
                bestIdx = int32_t(c);
            }
        }
        nearest[q] = bestIdx;
    }
    return true;
}

// Searches in both directions and keeps the pairs that agree. On a cancel both index lists are
// left empty, as they are filled only after the searches.
bool featureCorrespondences(const std::vector<float>& srcDesc, const std::vector<float>& refDesc,
                            std::vector<int32_t>& srcIdx, std::vector<int32_t>& refIdx, bool& oneWay,
                            const std::atomic<bool>* cancel) {
    srcIdx.clear();
    refIdx.clear();
    oneWay = false;
    const int32_t S = int32_t(srcDesc.size() / kFpfhBins), R = int32_t(refDesc.size() / kFpfhBins);
    std::vector<int32_t> nnSrc(size_t(S), -1), nnRef(size_t(R), -1);
    // Atomic because several blocks may set it; it is read only after each search has returned.
    std::atomic<bool> stopped{false};
    auto run = [&stopped, cancel](const std::vector<float>& q, const std::vector<float>& c, int32_t n,
                                  int32_t* out) {
        matchfeatures::keypointLoop(n, [&](int64_t b, int64_t e) {
            if (!nearestDescriptors(q, c, int32_t(b), int32_t(e), out, cancel)) stopped = true;
        });
    };
    run(srcDesc, refDesc, S, nnSrc.data());
    if (stopped) return false;
    run(refDesc, srcDesc, R, nnRef.data());
    if (stopped) return false;
    for (int32_t i = 0; i < S; ++i) {
        const int32_t j = nnSrc[size_t(i)];
        // If source 4's nearest is reference 9, the pair stays only when reference 9's nearest is
        // source 4, so no index appears twice on either side.
        if (j >= 0 && nnRef[size_t(j)] == i) {
            srcIdx.push_back(i);
            refIdx.push_back(j);
        }
    }
    if (srcIdx.size() < 12) {
        oneWay = true;
        // The mutual pairs are dropped first, since the one-way list contains them again. In that
        // list a reference index may repeat, as several sources can share a nearest reference.
        srcIdx.clear();
        refIdx.clear();
        for (int32_t i = 0; i < S; ++i)
            if (nnSrc[size_t(i)] >= 0) {
                srcIdx.push_back(i);
                refIdx.push_back(nnSrc[size_t(i)]);
            }
    }
    return true;
}

}  // namespace tolm
