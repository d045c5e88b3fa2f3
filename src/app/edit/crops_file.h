// "crops.txt" in an octree folder: the crops of a cloud as drawn (clip matrix, view size,
// outline), so they hide the same points again after a reload or a rebuild of the octree.
#pragma once

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

namespace tolm {

// One crop as drawn. clipFromFile maps the cloud's file coordinates to the clip space of the
// view it was drawn in (column by column); the outline is x, y pairs in view pixels, y down.
struct Crop {
    double clipFromFile[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float viewWidth = 0, viewHeight = 0;
    bool hideInside = false;
    std::vector<float> outline;
};

// Reads folder/"crops.txt": true when the "nirpo-crops 1" header was found; damaged crop
// lines are skipped and the others kept.
bool readCrops(const std::string& folder, std::vector<Crop>& out);

// Writes the crops through a temporary file (or removes the file when there are none); false
// with a reason, the old file untouched.
bool writeCrops(const std::string& folder, const std::vector<Crop>& crops, std::string* error);

// The crops of a cloud whose file coordinates change (a save bakes its pose into a new file):
// newFromOld maps the old file coordinates to the new ones, and every crop keeps hiding the
// same points.
void reframeCrops(std::vector<Crop>& crops, const glm::dmat4& newFromOld);

// The file's text for a list of crops.
std::string cropsFileText(const std::vector<Crop>& crops);

}  // namespace tolm
