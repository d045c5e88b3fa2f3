// Where the names of named cloud points (survey targets, stations read beside a scan) land on
// a 3D view's image: each shown cloud's names through its placement and the view's
// projection, only those in front of the camera and inside the image, at most a fixed number
// a frame so a survey of many thousands of names cannot stall the view.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/point_names.h"
#include "shell/view_picking.h"

namespace tolm {

inline constexpr size_t kMaxPointNamesDrawn = 4000;

// One cloud whose names are drawn: its names (file frame), the map from that frame to the
// view's shared frame (the cloud's placement), and whether it is the active cloud.
struct NamedCloud {
    const std::vector<CloudPointName>* names = nullptr;
    std::function<glm::dvec3(const glm::dvec3&)> toFrame;
    bool active = false;
};

struct PointNameLabel {
    glm::vec2 pixel{0.0f};  // render pixels of the view image
    const std::string* name = nullptr;
    bool active = false;
};

// The labels in cloud order and name order: a name counts when it projects (clip w above
// 1e-5) and falls inside 0..width x 0..height, edges included; no more than `cap`.
std::vector<PointNameLabel> placePointNames(const ViewMatrices& vm, const std::vector<NamedCloud>& clouds,
                                            size_t cap = kMaxPointNamesDrawn);

}  // namespace tolm
