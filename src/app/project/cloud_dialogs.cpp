// Texts and checks of the per-cloud unload and global-shift questions.
#include "project/cloud_dialogs.h"

#include <cmath>
#include <cstdio>

namespace tolm {

// 2^-23 is the relative step of a float at a power of two: 1048576 m gives exactly 125 mm. Between
// powers of two the true step is smaller than this result.
double floatSpacingMm(double metres) { return metres * std::ldexp(1.0, -23) * 1000.0; }

// A NaN component makes a shift unequal even to itself.
bool sameShift(const double a[3], const double b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool finiteShift(const double s[3]) { return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]); }

// The plural starts at three clouds, which fits a count that includes the named one. A long name
// is cut to the buffer.
std::string cloudShiftHeading(const std::string& name, bool far, size_t cloudsOpen) {
    char buf[512];
    if (far)
        std::snprintf(buf, sizeof buf, "'%s' sits far from the cloud%s already open.", name.c_str(),
                      cloudsOpen > 2 ? "s" : "");
    else
        std::snprintf(buf, sizeof buf, "Global shift of '%s'", name.c_str());
    return buf;
}

std::string cloudShiftDistanceLine(double metres) {
    char buf[128];
    // Ends in a comma because the resolution line carries the sentence on; 12340 m reads "12.3
    // km".
    std::snprintf(buf, sizeof buf, "About %.1f km between their centres. Positions are 32-bit,", metres / 1000.0);
    return buf;
}

std::string cloudShiftResolutionLine(double metres) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "so left there it resolves to about %.0f mm.", floatSpacingMm(metres));
    return buf;
}

std::string cloudShiftAppliedStatus(const std::string& name, const double shift[3]) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "'%s': global shift %.3f %.3f %.3f applied; reloading", name.c_str(), shift[0],
                  shift[1], shift[2]);
    return buf;
}

}  // namespace tolm
