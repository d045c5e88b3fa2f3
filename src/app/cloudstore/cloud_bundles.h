// Clouds that registration (or the user) joined stay together: a chain of links puts clouds in
// one bundle. Bundles are worked out from the links on every use, never stored, so closing a
// cloud or removing a link can never leave a stale bundle behind.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

namespace tolm {

// A link that puts two clouds in one bundle: B's transform in A, and the overlap and RMSE of
// the registration that made it (negative overlap for a link made by hand).
struct CloudLink {
    uint64_t idA = 0, idB = 0;
    glm::dmat4 relative{1.0};
    double overlap = 0.0;
    double rmse = 0.0;
};

struct CloudBundles {
    std::unordered_map<uint64_t, int> bundleOf;  // cloud id -> index into lists
    std::vector<std::vector<uint64_t>> lists;    // ids in the order they joined; merged lists stay empty
    std::vector<int> numbers;                    // display number per list, 0 for an empty one
};

// A rigid pose as a project line keeps it: its top three rows, 12 numbers row by row; and back.
void poseToRows(const glm::dmat4& m, double* rows);
glm::dmat4 poseFromRows(const double* rows);

// Links in order; ids of clouds no longer open still join what they name.
void computeBundles(const std::vector<CloudLink>& links, CloudBundles& out);

// One link a run wrote, with the link of the same two clouds it wrote over (none: appended).
struct LinkChange {
    CloudLink made;
    std::optional<CloudLink> replaced;
};

// Writes the link over every link of the same two clouds, in either order, or appends it.
LinkChange putLink(std::vector<CloudLink>& links, const CloudLink& link);
// Takes a run's links back (what they wrote over returns, an appended one goes), newest first;
// puts them again for a redo.
void takeBackLinks(std::vector<CloudLink>& links, const std::vector<LinkChange>& changes);
void putLinksAgain(std::vector<CloudLink>& links, const std::vector<LinkChange>& changes);

}  // namespace tolm
