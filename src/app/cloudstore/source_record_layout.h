// The shape of a file that copies source records: one point format and version that holds
// every field of every source (and classes above 31 or colours where the user asks for them),
// the extra bytes, header records and extended records the sources agree on, and the scale and
// offset that hold every moved point. A save of one unedited source keeps that source's shape
// byte for byte; what is left out where sources disagree is said in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/las_record_source.h"

namespace tolm {

struct SavedLayout {
    LasFileFrame frame;           // the written file's header, records around the points, format
    std::vector<bool> converted;  // per source: its records re-laid in the saved format
    std::string notKept;          // what the sources disagree on and the file leaves out, or ""
};

// The layout of a file holding the records of sources (the first gives the header fields).
SavedLayout chooseSavedLayout(const std::vector<const LasFileFrame*>& sources, bool wideClasses, bool colour);

// The saved file's scale (given, else the finest of the sources' per axis) and offset (the
// first source's unless the moved points need another, then centred on them on its grid), and
// which sources' coordinates are computed anew.
struct SavedFrame {
    std::vector<glm::dmat4> M;   // per source: its coordinates to the saved file's
    std::vector<bool> recoded;
    bool anyRecoded = false;
    double scale[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
    double centre[3] = {0, 0, 0};  // of the moved sources' header boxes
};
SavedFrame chooseSavedFrame(const std::vector<const LasFileFrame*>& sources, const std::vector<glm::dmat4>& toSaved,
                            const double scale[3]);

// The next scale coarser than scale on the 1-2-5 steps (0.001, 0.002, 0.005, 0.01 ...) whose
// 32-bit coordinates reach reach on either side of the offset; 0 when none does.
double coarserScaleHolding(double scale, double reach);
// The finest scale a moved cloud is offered when its source's is coarser (a millimetre).
inline constexpr double kFinerSavedScale = 0.001;

// "0.002" for a scale, as the save names it.
std::string scaleText(double scale);

}  // namespace tolm
