// The random draws of the synthetic generators, written out by hand on the standard engines so
// that one seed gives one cloud whatever the standard library: the library distributions of
// different vendors compute other values from the same engine output.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace tolm {

// The seed of the index-th of a family of streams drawn from one seed: splitmix64's finaliser
// over the mixed seed stepped index + 1 times, so that neighbouring seeds and indices give
// unrelated streams.
inline uint64_t splitmixFinal(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
inline uint64_t streamSeed(uint64_t seed, uint64_t index) {
    return splitmixFinal(splitmixFinal(seed) + (index + 1) * 0x9e3779b97f4a7c15ull);
}

// A double in [0, 1) from two 32-bit outputs a then b: (b * 2^21 + (a >> 11)) * 2^-53.
inline double canonical(std::mt19937& e) {
    uint64_t a = e();
    uint64_t b = e();
    return static_cast<double>((b << 21) + (a >> 11)) * 0x1p-53;
}

// A double in [0, 1) from one 64-bit output: (x >> 11) * 2^-53.
inline double canonical(std::mt19937_64& e) {
    return static_cast<double>(e() >> 11) * 0x1p-53;
}

inline double uniform(std::mt19937& e, double lo, double hi) {
    return lo + (hi - lo) * canonical(e);
}

// One pair of independent standard normal values by the polar method. Very small s is
// rescaled by a power of two before the logarithm so that the factor stays exact.
template <class Engine>
void polarPair(Engine& e, double& first, double& second) {
    double x, y, s;
    for (;;) {
        x = 2.0 * canonical(e) - 1.0;
        y = 2.0 * canonical(e) - 1.0;
        s = x * x + y * y;
        if (s < 1.0 && x != 0.0 && y != 0.0) break;
    }
    double lns;
    if (s > 1e-4) {
        lns = std::log(s);
    } else {
        const double ln2 = 0.69314718055994530941723212145818;
        int ex = std::ilogb(std::fmax(std::fabs(x), std::fabs(y)));
        x = std::scalbn(x, -ex);
        y = std::scalbn(y, -ex);
        s = x * x + y * y;
        lns = std::log(s) + static_cast<double>(ex) * (ln2 * 2.0);
    }
    double f = std::sqrt(-2.0 * lns / s);
    first = f * x;
    second = f * y;
}

// A normal distribution that keeps the second value of each pair for its next draw.
struct KeptNormal {
    bool valid = false;
    double spare = 0.0;

    template <class Engine>
    double next(Engine& e, double mean = 0.0, double sigma = 1.0) {
        double v;
        if (valid) {
            v = spare;
            valid = false;
        } else {
            polarPair(e, v, spare);
            valid = true;
        }
        return v * sigma + mean;
    }
};

// N(0, sigma) from a fresh distribution: the second value of the pair is dropped.
inline double gauss(std::mt19937& e, double sigma) {
    double a, b;
    polarPair(e, a, b);
    return a * sigma + 0.0;
}

// The rolling terrain several generators stand on.
inline double terrainHeight(double x, double y, double a) {
    return a * (0.3 * std::sin(0.031 * x + 1.7) * std::sin(0.043 * y + 0.6) +
                0.55 * std::sin(0.11 * x) * std::cos(0.09 * y) + 0.15 * std::cos(0.23 * x + 0.19 * y));
}

}  // namespace tolm
