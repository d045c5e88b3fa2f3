// The synthetic point record every generator but the scan job builds its cloud from, and what a
// cancellable generator receives from the job that runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tolm {

struct Pt {
    double x = 0, y = 0, z = 0;  // metres, written as they are (no offset)
    uint16_t r = 0, g = 0, b = 0;
    uint8_t cls = 0;  // LAS classification
};

// A colour before conversion, nominally 0..1; makePt clamps it.
struct Col {
    double r = 0, g = 0, b = 0;
};

inline Col operator*(double k, const Col& c) {
    return {k * c.r, k * c.g, k * c.b};
}

struct SynthHooks {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(float, const std::string&)> progress;

    bool cancelled() const { return cancel && cancel->load(); }
    void report(float fraction, const std::string& stage) const {
        if (progress) progress(fraction, stage);
    }
};

// v clamped to [0, 1], times 65535, rounded half away from zero.
uint16_t channel16(double v);

inline Pt makePt(double x, double y, double z, const Col& c, uint8_t cls) {
    Pt p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.r = channel16(c.r);
    p.g = channel16(c.g);
    p.b = channel16(c.b);
    p.cls = cls;
    return p;
}

}  // namespace tolm
