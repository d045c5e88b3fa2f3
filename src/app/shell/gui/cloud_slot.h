// One row of the App's list of open clouds: the loaded octree and what the program keeps of it
// beside (its pose, pivots, style, layer and names). The cloud list is a shared service: every
// role's interface code reaches it through the App's services.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_pose.h"
#include "cloudstore/point_names.h"
#include "render/cloud_style.h"

namespace tolm {

struct LoadedOctree;

// A named pivot of a cloud, in the cloud's own frame.
struct NamedPivot {
    std::string name;
    double p[3] = {0, 0, 0};
};

struct CloudSlot {
    std::shared_ptr<LoadedOctree> cloud;
    std::string path;
    std::string name;
    uint64_t id = 0;
    CloudPose pose;
    double defaultPivot[3] = {0, 0, 0};
    bool pivotFromStation = false;
    double scanTime = std::numeric_limits<double>::quiet_NaN();
    std::string scanTimeText;
    bool bundleFollow = false;
    glm::dmat4 transform{1.0};
    // Its points are being moved on a thread to bakingTo (cloud_bake_behind.cpp): until they
    // land, transform stays the one they hold and the view draws them moved.
    bool baking = false;
    glm::dmat4 bakingTo{1.0};
    std::vector<uint8_t> residualColourSave;
    bool residualColoured = false;
    CloudStyle style;
    int32_t layer = -1;
    double shift[3] = {0, 0, 0};
    std::vector<NamedPivot> pivots;
    int32_t activePivot = -1;
    std::vector<CloudPointName> namedPoints;
    std::string octreeDir;

    // The active named pivot's point, else the default pivot (the cloud's own frame).
    glm::dvec3 pivotPoint() const {
        if (activePivot >= 0 && activePivot < static_cast<int32_t>(pivots.size()))
            return glm::dvec3(pivots[activePivot].p[0], pivots[activePivot].p[1], pivots[activePivot].p[2]);
        return glm::dvec3(defaultPivot[0], defaultPivot[1], defaultPivot[2]);
    }
    // transform x T(shift - the cloud's origin): the matrix the drawing and exports use.
    glm::dmat4 renderMatrix() const;
};

}  // namespace tolm
