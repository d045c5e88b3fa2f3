// Shared pieces of the project file's writer and reader: the join record, the progress
// callback and the number format (printf "%.17g" in the "C" locale; floats are widened first,
// so the float 0.1 reads 0.10000000149011612 and comes back as the same float).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/vr_shared.h"

namespace tolm {

constexpr int kProjectFormatVersion = 1;

// The drawing a join reads from another project, appended to the open one afterwards.
struct ProjectJoinData {
    std::vector<Layer> layers;
    std::vector<LineSeg> lines;
    std::vector<Face> faces;
    std::vector<Surface3D> surfaces;
    std::vector<Dimension> dimensions;
    std::vector<ControlPoint> controlPoints;
};

// Fraction in [0, 1] and a short stage text.
using ProjectProgress = std::function<void(float, const char*)>;
void reportProgress(const ProjectProgress& progress, float fraction, const char* text);

void appendDouble(std::string& out, double v);
void appendInteger(std::string& out, long long v);
// "[a,b,c]" with no blanks.
void appendDoubleList(std::string& out, const double* v, size_t n);

}  // namespace tolm
