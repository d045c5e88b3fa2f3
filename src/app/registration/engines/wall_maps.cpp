// Wall maps and the starts they give. Maps are small fixed grids around each station, so a
// pair costs a few FFTs per candidate yaw.
#include "registration/engines/wall_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "registration/engines/point_support.h"
#include "registration/engines/voxel_hash.h"

namespace tolm {

namespace {

constexpr double kWmPi = 3.14159265358979323846;

// Circular distance of two angles on a circle of the given period.
double wmCircularDeg(double a, double b, double period) {
    double d = std::fmod(std::abs(a - b), period);
    return std::min(d, period - d);
}

struct WmPeak {
    double angle = 0.0;
    int32_t dx = 0, dy = 0;
    float value = 0.f;
};

// A peak within 5 degrees and 3 cells of one already taken is that one again.
bool wmNearAny(const std::vector<WmPeak>& taken, const WmPeak& pk) {
    return std::any_of(taken.begin(), taken.end(), [&](const WmPeak& t) {
        return wmCircularDeg(t.angle, pk.angle, 360.0) <= 5.0 && std::abs(t.dx - pk.dx) < 3 && std::abs(t.dy - pk.dy) < 3;
    });
}

// A peak as a start, without its pose yet.
WallStart wmStartOf(const WmPeak& pk) {
    WallStart st;
    st.yawDeg = pk.angle;
    st.score = pk.value;
    st.cellX = pk.dx;
    st.cellY = pk.dy;
    return st;
}

// The buffers a start's height shift is read in, kept over a pair's starts.
struct WmPoseScratch {
    std::vector<float> heights;
    std::vector<uint8_t> valid;
    std::vector<double> diffs;
};

void wmStartPose(const WallMap& a, const WallMap& b, WallStart& st, WmPoseScratch& scratch);

}  // namespace

void buildWallMap(const std::vector<float>& points, const std::array<double, 3>& station, const SearchParams& p,
                  WallMap& map) {
    map = WallMap();
    std::vector<float> thin;
    voxelDownsample(points, p.mapVoxel, uint64_t(std::max<int64_t>(p.mapPoints, 1)), thin);
    const size_t n = thin.size() / 3;
    if (n < 100) return;
    VoxelHash hash;
    hash.build(thin, 2.5 * p.mapVoxel);
    std::vector<float> normals;
    estimateNormals(thin, hash, 2.5 * p.mapVoxel, normals);

    double cx = 0.0, cy = 0.0;
    if (!std::isnan(station[0])) {
        cx = station[0];
        cy = station[1];
    } else {
        for (size_t i = 0; i < n; ++i) {
            cx += thin[3 * i];
            cy += thin[3 * i + 1];
        }
        cx /= double(n);
        cy /= double(n);
    }
    const double cell = p.mapCell > 0.0 ? p.mapCell : 0.5;
    const int32_t N = std::max(16, 2 * int32_t(std::ceil(p.mapRadius / cell)));
    map.size = N;
    map.cell = cell;
    map.centreX = cx;
    map.centreY = cy;
    map.originX = cx - N / 2 * cell;
    map.originY = cy - N / 2 * cell;
    const size_t cells = size_t(N) * size_t(N);
    std::vector<uint8_t> marks(cells, 0);
    std::vector<double> hSum(cells, 0.0);
    std::vector<uint32_t> hCount(cells, 0);
    std::array<double, 180> hist{};
    for (size_t i = 0; i < n; ++i) {
        const double col = std::floor((thin[3 * i] - map.originX) / cell);
        const double row = std::floor((thin[3 * i + 1] - map.originY) / cell);
        if (!(col >= 0 && col < N && row >= 0 && row < N)) continue;
        const size_t at = size_t(row) * size_t(N) + size_t(col);
        const float* nm = &normals[3 * i];
        if (std::abs(nm[2]) >= p.flatNormalZ) {
            hSum[at] += thin[3 * i + 2];
            ++hCount[at];
            continue;
        }
        marks[at] = 1;
        double az = std::atan2(double(nm[1]), double(nm[0])) * 180.0 / kWmPi;
        while (az < 0.0) az += 180.0;
        while (az >= 180.0) az -= 180.0;
        hist[size_t(int32_t(std::floor(az)) % 180)] += 1.0;
    }
    map.walls.assign(cells, 0.f);
    const float w[3] = {1.f, 2.f, 1.f};
    for (int32_t r = 0; r < N; ++r) {
        for (int32_t c = 0; c < N; ++c) {
            float s = 0.f;
            for (int32_t dr = -1; dr <= 1; ++dr) {
                for (int32_t dc = -1; dc <= 1; ++dc) {
                    const int32_t rr = r + dr, cc = c + dc;
                    if (rr < 0 || rr >= N || cc < 0 || cc >= N) continue;
                    s += w[dr + 1] * w[dc + 1] * float(marks[size_t(rr) * size_t(N) + size_t(cc)]);
                }
            }
            map.walls[size_t(r) * size_t(N) + size_t(c)] = s / 16.f;
        }
    }
    for (size_t k = 0; k < cells; ++k) {
        map.wallCells += marks[k];
        map.energy += double(map.walls[k]) * double(map.walls[k]);
    }
    map.heights.assign(cells, 0.f);
    map.heightValid.assign(cells, 0);
    for (size_t k = 0; k < cells; ++k) {
        if (hCount[k] == 0) continue;
        map.heights[k] = float(hSum[k] / double(hCount[k]));
        map.heightValid[k] = 1;
    }
    double total = 0.0;
    std::array<double, 180> sm{};
    for (int32_t i = 0; i < 180; ++i) {
        sm[size_t(i)] = 2.0 * hist[size_t(i)] + hist[size_t((i + 179) % 180)] + hist[size_t((i + 1) % 180)];
        total += sm[size_t(i)];
    }
    for (int32_t i = 0; i < 180; ++i) map.directions[size_t(i)] = float(total > 0.0 ? sm[size_t(i)] / total : sm[size_t(i)]);
    map.hasWalls = map.wallCells >= 20 && total > 0.0;
}

FftPlan::FftPlan(int32_t n) : size(std::max(n, 1)) {
    int32_t bits = 0;
    while ((int64_t(1) << bits) < size) ++bits;
    bitReverse.resize(size_t(size));
    for (uint32_t i = 0; i < uint32_t(size); ++i) {
        uint32_t r = 0;
        for (int32_t b = 0; b < bits; ++b)
            if (i & (1u << b)) r |= 1u << (bits - 1 - b);
        bitReverse[i] = r;
    }
    twiddles.resize(size_t(size / 2));
    inverseTwiddles.resize(size_t(size / 2));
    for (int32_t k = 0; k < size / 2; ++k) {
        const double a = -2.0 * kWmPi * double(k) / double(size);
        twiddles[size_t(k)] = Complexf(float(std::cos(a)), float(std::sin(a)));
        inverseTwiddles[size_t(k)] = std::conj(twiddles[size_t(k)]);
    }
}

namespace {

// A butterfly's product of twiddle w and value v, written out as the complex product reads
// (re w re v - im w im v, re w im v + im w re v): the same figures, with no branch for NaNs the
// products of finite values never give.
inline Complexf wmTimes(Complexf w, Complexf v) {
    return Complexf(w.real() * v.real() - w.imag() * v.imag(), w.real() * v.imag() + w.imag() * v.real());
}

// The butterflies of `lanes` radix-2 transforms side by side (entry i of transform l at
// x[i * lanes + l], bit-reversed already): each sees the same operations in the same order as alone.
void wmButterflies(const FftPlan& plan, Complexf* x, size_t lanes, bool inverse) {
    const size_t M = size_t(plan.size);
    const std::vector<Complexf>& tw = inverse ? plan.inverseTwiddles : plan.twiddles;
    for (size_t s = 2; s <= M; s *= 2) {
        const size_t h = s / 2, stride = M / s;
        for (size_t j = 0; j < M; j += s) {
            for (size_t k = 0; k < h; ++k) {
                const Complexf w = tw[k * stride];
                Complexf* lo = x + (j + k) * lanes;
                Complexf* hi = x + (j + k + h) * lanes;
                size_t l = 0;
#if defined(__SSE2__)
                // Two lanes at once: the same products and sums, each rounded as alone (a sum
                // with a negated product is that difference, to the bit).
                const __m128 wr = _mm_set1_ps(w.real()), wi = _mm_set1_ps(w.imag());
                const __m128 negRe = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
                for (; l + 2 <= lanes; l += 2) {
                    float* hf = reinterpret_cast<float*>(hi + l);
                    float* lf = reinterpret_cast<float*>(lo + l);
                    const __m128 v = _mm_loadu_ps(hf);
                    const __m128 turned = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
                    const __m128 t = _mm_add_ps(_mm_mul_ps(wr, v), _mm_xor_ps(_mm_mul_ps(wi, turned), negRe));
                    const __m128 a = _mm_loadu_ps(lf);
                    _mm_storeu_ps(hf, _mm_sub_ps(a, t));
                    _mm_storeu_ps(lf, _mm_add_ps(a, t));
                }
#endif
                for (; l < lanes; ++l) {
                    const Complexf t = wmTimes(w, hi[l]);
                    hi[l] = lo[l] - t;
                    lo[l] = lo[l] + t;
                }
            }
        }
    }
}

// a times b's conjugate, times g, as the complex products read: (re a re b - im a (-im b),
// re a (-im b) + im a re b) g.
inline Complexf wmTimesConjugate(Complexf a, Complexf b, float g) {
    const float nb = -b.imag();
    return Complexf((a.real() * b.real() - a.imag() * nb) * g, (a.real() * nb + a.imag() * b.real()) * g);
}

// Whether the plan's size is a power of two (every reversed index lies within it).
bool wmPowerOfTwo(const FftPlan& plan) {
    return plan.size > 0 && (plan.size & (plan.size - 1)) == 0;
}

}  // namespace

float spectrumMagnitude(Complexf v) {
    const double re = v.real(), im = v.imag();
    return float(std::sqrt(re * re + im * im));
}

void fft1d(const FftPlan& plan, Complexf* x, bool inverse) {
    const int32_t M = plan.size;
    for (int32_t i = 0; i < M; ++i) {
        const uint32_t r = plan.bitReverse[size_t(i)];
        // A plan whose size is no power of two has reversed indices past the end: left alone.
        if (uint32_t(i) < r && r < uint32_t(M)) std::swap(x[i], x[r]);
    }
    wmButterflies(plan, x, 1, inverse);
}

void fft2d(const FftPlan& plan, std::vector<Complexf>& grid, bool inverse, int32_t rows) {
    const size_t M = size_t(plan.size);
    if (grid.size() < M * M) return;
    // A row of zeros transforms to zeros: the rows past those asked are left as they are.
    const size_t used = rows < 0 ? M : std::min(M, size_t(rows));
    if (!wmPowerOfTwo(plan)) {
        for (size_t r = 0; r < used; ++r) fft1d(plan, &grid[r * M], inverse);
        std::vector<Complexf> col(M);
        for (size_t c = 0; c < M; ++c) {
            for (size_t r = 0; r < M; ++r) col[r] = grid[r * M + c];
            fft1d(plan, col.data(), inverse);
            for (size_t r = 0; r < M; ++r) grid[r * M + c] = col[r];
        }
        return;
    }
    // The rows a few at a time, side by side in bit-reversed order, and the columns all at once,
    // whole rows swapped and combined: each row's and column's transform as alone.
    constexpr size_t kLanes = 8;
    std::vector<Complexf> side(M * kLanes);
    for (size_t r0 = 0; r0 < used; r0 += kLanes) {
        const size_t lanes = std::min(kLanes, used - r0);
        for (size_t i = 0; i < M; ++i)
            for (size_t l = 0; l < lanes; ++l) side[i * lanes + l] = grid[(r0 + l) * M + plan.bitReverse[i]];
        wmButterflies(plan, side.data(), lanes, inverse);
        for (size_t l = 0; l < lanes; ++l)
            for (size_t i = 0; i < M; ++i) grid[(r0 + l) * M + i] = side[i * lanes + l];
    }
    for (size_t i = 0; i < M; ++i) {
        const size_t r = plan.bitReverse[i];
        if (i < r) std::swap_ranges(&grid[i * M], &grid[i * M] + M, &grid[r * M]);
    }
    wmButterflies(plan, grid.data(), M, inverse);
}

void wallSpectrum(const std::vector<float>& image, int32_t n, const FftPlan& plan, std::vector<Complexf>& out) {
    const size_t M = size_t(plan.size);
    out.assign(M * M, Complexf(0.f, 0.f));
    const size_t N = size_t(std::max(n, 0));
    for (size_t r = 0; r < N && r < M; ++r)
        for (size_t c = 0; c < N && c < M; ++c)
            if (r * N + c < image.size()) out[r * M + c] = Complexf(image[r * N + c], 0.f);
    fft2d(plan, out, false, int32_t(std::min(N, M)));
}

double whitenSpectrum(std::vector<Complexf>& s, double exponent, int32_t m) {
    if (s.empty()) return 0.0;
    // Each magnitude taken once, for the mean and the division alike.
    std::vector<float> mags(s.size());
    double mean = 0.0;
    for (size_t k = 0; k < s.size(); ++k) mean += (mags[k] = spectrumMagnitude(s[k]));
    mean /= double(s.size());
    const double eps = double(float(0.01 * mean)) + 1e-12;
    if (exponent > 0.0) {
        const bool phaseOnly = std::abs(exponent - 1.0) < 1e-9;
        for (size_t k = 0; k < s.size(); ++k) {
            const double mag = double(mags[k]) + eps;
            s[k] /= float(phaseOnly ? mag : std::pow(mag, exponent));
        }
    }
    double e = 0.0;
    for (const Complexf& v : s) e += std::norm(v);
    return e / (double(m) * double(m));
}

void rotateMapGrid(const WallMap& map, const std::vector<float>& grid, const std::vector<uint8_t>* bytes,
                   double angleDeg, std::vector<float>& out, std::vector<uint8_t>* outBytes) {
    const int32_t N = map.size;
    const size_t cells = size_t(N) * size_t(N);
    out.assign(cells, 0.f);
    const bool withBytes = bytes && outBytes && bytes->size() >= cells;
    if (outBytes) outBytes->assign(cells, 0);
    if (grid.size() < cells) return;
    const double th = angleDeg * kWmPi / 180.0, c = std::cos(th), s = std::sin(th);
    // A cell of a power of two metres divides exactly as its reciprocal multiplies.
    int exponent = 0;
    const bool exact = std::frexp(map.cell, &exponent) == 0.5;
    const double perMetre = 1.0 / map.cell;
    auto inCells = [&](double metres) { return exact ? metres * perMetre : metres / map.cell; };
    for (int32_t r = 0; r < N; ++r) {
        for (int32_t col = 0; col < N; ++col) {
            const double x = (col + 0.5) * map.cell + map.originX - map.centreX;
            const double y = (r + 0.5) * map.cell + map.originY - map.centreY;
            const double sc = std::floor(inCells(x * c + y * s + map.centreX - map.originX));
            const double sr = std::floor(inCells(-x * s + y * c + map.centreY - map.originY));
            if (!(sc >= 0 && sc < N && sr >= 0 && sr < N)) continue;
            const size_t from = size_t(sr) * size_t(N) + size_t(sc), to = size_t(r) * size_t(N) + size_t(col);
            out[to] = grid[from];
            if (withBytes) (*outBytes)[to] = (*bytes)[from];
        }
    }
}

std::vector<double> wallStartAngles(const WallMap& a, const WallMap& b, int32_t rotations) {
    // Yaw candidates: shifts of b's histogram onto a's at local maxima of the correlation.
    std::array<double, 180> corr{};
    for (int32_t s = 0; s < 180; ++s) {
        double v = 0.0;
        for (int32_t k = 0; k < 180; ++k) v += double(b.directions[size_t((k - s + 180) % 180)]) * a.directions[size_t(k)];
        corr[size_t(s)] = v;
    }
    std::array<int32_t, 180> order{};
    for (int32_t i = 0; i < 180; ++i) order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return corr[size_t(x)] > corr[size_t(y)]; });
    const size_t want = size_t(std::max(1, rotations));
    std::vector<int32_t> shifts;
    for (int32_t s : order) {
        if (shifts.size() >= want) break;
        const double v = corr[size_t(s)];
        // A flat stretch of zero correlation is no yaw candidate, though it is a "maximum".
        if (!(v > 0.0)) break;
        if (!(corr[size_t((s + 179) % 180)] <= v && v >= corr[size_t((s + 1) % 180)])) continue;
        bool far = true;
        for (int32_t k : shifts) far = far && wmCircularDeg(s, k, 180.0) >= 8.0;
        if (far) shifts.push_back(s);
    }
    if (shifts.empty()) shifts.push_back(order[0]);
    // Both sides of every wall (the histogram folds them), and a little either way.
    std::vector<double> angles;
    for (int32_t s : shifts)
        for (int half = 0; half < 2; ++half)
            for (double d : {-2.5, 0.0, 2.5}) angles.push_back(double(s) + 180.0 * half + d);
    return angles;
}

void wallMapStarts(const WallMap& a, const std::vector<Complexf>& spectrumA, double energyA, const WallMap& b,
                   const SearchParams& p, const FftPlan& plan, std::vector<WallStart>& out,
                   std::vector<WallStart>* left) {
    out.clear();
    if (left) left->clear();
    const int32_t N = b.size, M = plan.size;
    const size_t MM = size_t(M) * size_t(M);
    if (N <= 0 || a.size != N || spectrumA.size() < MM || M < N) return;

    const std::vector<double> angles = wallStartAngles(a, b, p.rotations);

    // 3. Phase correlation per angle.
    std::vector<WmPeak> all;
    std::vector<float> turned;
    std::vector<Complexf> B;
    std::vector<float> img(MM);
    const size_t keepPerAngle = size_t(std::max(1, p.peaksPerRotation));
    for (double th : angles) {
        rotateMapGrid(b, b.walls, nullptr, th, turned, nullptr);
        wallSpectrum(turned, N, plan, B);
        const double eb = whitenSpectrum(B, p.spectrumExponent, M);
        const float g = float(1.0 / std::sqrt(std::max(energyA * eb, 1e-9)));
        for (size_t k = 0; k < MM; ++k) B[k] = wmTimesConjugate(spectrumA[k], B[k], g);
        fft2d(plan, B, true);
        float top = -std::numeric_limits<float>::infinity();
        for (size_t k = 0; k < MM; ++k) {
            img[k] = B[k].real();
            top = std::max(top, img[k]);
        }
        if (!(top > 0.f)) continue;
        const float floorV = float(p.peakShare) * top;
        std::vector<WmPeak> peaks;
        for (int32_t y = 0; y < M; ++y) {
            for (int32_t x = 0; x < M; ++x) {
                const float v = img[size_t(y) * size_t(M) + size_t(x)];
                if (v < floorV) continue;
                bool peak = true;
                for (int32_t dy = -1; dy <= 1 && peak; ++dy)
                    for (int32_t dx = -1; dx <= 1 && peak; ++dx) {
                        if (!dx && !dy) continue;
                        const int32_t yy = (y + dy + M) % M, xx = (x + dx + M) % M;
                        if (img[size_t(yy) * size_t(M) + size_t(xx)] > v) peak = false;
                    }
                if (peak) peaks.push_back({th, x >= N ? x - M : x, y >= N ? y - M : y, v});
            }
        }
        std::stable_sort(peaks.begin(), peaks.end(), [](const WmPeak& l, const WmPeak& r) { return l.value > r.value; });
        std::vector<WmPeak> kept;
        for (const WmPeak& pk : peaks) {
            if (kept.size() >= keepPerAngle) break;
            bool near = false;
            for (const WmPeak& k : kept) near = near || (std::abs(k.dx - pk.dx) <= 3 && std::abs(k.dy - pk.dy) <= 3);
            if (!near) kept.push_back(pk);
        }
        all.insert(all.end(), kept.begin(), kept.end());
    }

    // 4. The best peaks over all angles, near copies dropped.
    std::stable_sort(all.begin(), all.end(), [](const WmPeak& l, const WmPeak& r) { return l.value > r.value; });
    const size_t wantStarts = size_t(std::max(1, p.startsPerPair));
    std::vector<WmPeak> taken;
    for (const WmPeak& pk : all) {
        if (taken.size() >= wantStarts) break;
        if (!wmNearAny(taken, pk)) taken.push_back(pk);
    }

    // 5. Height shift and pose of every taken peak; the peaks left over kept as they are.
    WmPoseScratch scratch;
    for (const WmPeak& pk : taken) {
        WallStart st = wmStartOf(pk);
        wmStartPose(a, b, st, scratch);
        out.push_back(st);
    }
    if (!left) return;
    for (const WmPeak& pk : all)
        if (!wmNearAny(taken, pk)) left->push_back(wmStartOf(pk));
}

void wallStartPose(const WallMap& a, const WallMap& b, WallStart& st) {
    WmPoseScratch scratch;
    wmStartPose(a, b, st, scratch);
}

namespace {

void wmStartPose(const WallMap& a, const WallMap& b, WallStart& st, WmPoseScratch& scratch) {
    const int32_t N = b.size;
    std::vector<float>& th = scratch.heights;
    std::vector<uint8_t>& tv = scratch.valid;
    std::vector<double>& diffs = scratch.diffs;
    diffs.clear();
    rotateMapGrid(b, b.heights, &b.heightValid, st.yawDeg, th, &tv);
    for (int32_t r = 0; r < N; ++r) {
        for (int32_t c = 0; c < N; ++c) {
            const size_t at = size_t(r) * size_t(N) + size_t(c);
            if (!tv[at]) continue;
            const int32_t ac = c + st.cellX, ar = r + st.cellY;
            if (ac < 0 || ac >= N || ar < 0 || ar >= N) continue;
            const size_t aat = size_t(ar) * size_t(N) + size_t(ac);
            if (a.heightValid.size() <= aat || !a.heightValid[aat]) continue;
            diffs.push_back(double(a.heights[aat]) - double(th[at]));
        }
    }
    double dz = 0.0;
    if (diffs.size() >= 5) {
        const size_t mid = diffs.size() / 2;
        std::nth_element(diffs.begin(), diffs.begin() + std::ptrdiff_t(mid), diffs.end());
        dz = diffs[mid];
    }
    const double rad = st.yawDeg * kWmPi / 180.0, c = std::cos(rad), s = std::sin(rad);
    st.heightShift = dz;
    glm::dmat4 P(1.0);
    P[0][0] = c;
    P[0][1] = s;
    P[1][0] = -s;
    P[1][1] = c;
    P[3][0] = b.centreX - (b.centreX * c - b.centreY * s) + st.cellX * a.cell + (a.originX - b.originX);
    P[3][1] = b.centreY - (b.centreX * s + b.centreY * c) + st.cellY * a.cell + (a.originY - b.originY);
    P[3][2] = dz;
    st.pose = P;
}

}  // namespace

}  // namespace tolm
