// The two per-cloud questions of the job pump: unloading a cloud and giving one cloud a
// global shift. Both hold the cloud by id, so a cloud closed or reordered while a dialog is
// open never makes it act on another one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tolm {

struct LoadedOctree;

struct CloudDialogs {
    uint64_t unloadId = 0;  // "Unload cloud?" asks about this cloud, 0 none
    // "Global shift##cloudshift": the cloud, the far-landing variant and the shift edited.
    uint64_t shiftId = 0;
    bool shiftOpen = false;  // open the dialog in the next frame
    bool shiftFar = false;
    double shiftEdit[3] = {0, 0, 0};
    // A shift applied waits for its reload: on landing the cloud's pivots follow its points,
    // a failed reload puts the old shift back.
    uint64_t reloadId = 0;
    std::weak_ptr<LoadedOctree> reloadOld;
    double reloadBefore[3] = {0, 0, 0};
    double reloadAfter[3] = {0, 0, 0};
};

// The spacing of 32-bit floats at d metres from their origin, in millimetres.
double floatSpacingMm(double metres);
// All three components exactly equal.
bool sameShift(const double a[3], const double b[3]);
// Finite in all three components (a typed value is applied only then).
bool finiteShift(const double s[3]);

// The dialog's texts.
std::string cloudShiftHeading(const std::string& name, bool far, size_t cloudsOpen);
std::string cloudShiftDistanceLine(double metres);
std::string cloudShiftResolutionLine(double metres);
std::string cloudShiftAppliedStatus(const std::string& name, const double shift[3]);

}  // namespace tolm
