// Small synthetic point sets of known geometry for the geometric-analysis tests.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace geo_test {

// x, y, z triples appended to a float array.
inline void addPoint(std::vector<float>& v, double x, double y, double z) {
    v.push_back(float(x));
    v.push_back(float(y));
    v.push_back(float(z));
}

// A regular grid on the plane z = height, n x n points spaced step apart.
inline std::vector<float> planeGrid(int n, double step, double height = 0.0) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) addPoint(v, i * step, j * step, height);
    return v;
}

// A box room sampled on its six faces (spacing step, noise sigma), with its inward normals;
// floor at z = 0, ceiling at z = h, walls at x = 0, x = w, y = 0, y = d.
inline void boxRoom(double w, double d, double h, double step, double sigma, std::vector<float>& pts,
                    std::vector<float>& nrm, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    auto face = [&](int axis, double at, double su, double sv, double nx, double ny, double nz) {
        for (double a = step / 2; a < su; a += step)
            for (double b = step / 2; b < sv; b += step) {
                double p[3];
                const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
                p[axis] = at + noise(rng);
                p[ua] = a;
                p[va] = b;
                addPoint(pts, p[0], p[1], p[2]);
                addPoint(nrm, nx, ny, nz);
            }
    };
    face(2, 0.0, w, d, 0, 0, 1);    // floor: axes x, y
    face(2, h, w, d, 0, 0, -1);     // ceiling
    face(0, 0.0, d, h, 1, 0, 0);    // wall x = 0: axes y, z
    face(0, w, d, h, -1, 0, 0);
    face(1, 0.0, h, w, 0, 1, 0);    // wall y = 0: axes z, x
    face(1, d, h, w, 0, -1, 0);
}

}  // namespace geo_test
