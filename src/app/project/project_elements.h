// One element of an element array of the project file, in its compact form (no blanks, keys
// in a fixed order), written and read back. The readers return false for an element that
// must be dropped and say why in *why; a number that is NaN, infinite or out of range makes
// the element invalid rather than shifting the numbers after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/vr_shared.h"

namespace tolm {

// "li": the index of the first layer of that name; 0 when none.
void appendLayerElement(std::string& out, const Layer& l);
void appendLineElement(std::string& out, const LineSeg& l, int32_t layerIndex);
void appendWorkPlaneElement(std::string& out, const WorkPlane& p);
void appendGradStopElement(std::string& out, const GradStop& s);
void appendDimensionElement(std::string& out, const Dimension& d);
void appendControlPointElement(std::string& out, const ControlPoint& c);
void appendFaceElement(std::string& out, const Face& f, int32_t layerIndex);
void appendSurfaceElement(std::string& out, const Surface3D& s, int32_t layerIndex);
void appendBookmarkElement(std::string& out, const VrBookmark& b);
void appendNavigation(std::string& out, const glm::mat4& nav, float scale);

// A layer is never dropped (lines refer to layers by position): a bad colour keeps the
// default and reports it through *why.
void readLayerElement(std::string_view obj, Layer* out, std::string* why);
bool readLineElement(std::string_view obj, const std::vector<Layer>& layers, LineSeg* out, std::string* why);
bool readDimensionElement(std::string_view obj, Dimension* out, std::string* why);
// ordinal: how many control points were read before this one (names "CP<ordinal + 1>").
bool readControlPointElement(std::string_view obj, size_t ordinal, ControlPoint* out, std::string* why);
bool readFaceElement(std::string_view obj, const std::vector<Layer>& layers, Face* out, std::string* why);
// The surface's vertices as read; the caller re-applies its height smoothing.
bool readSurfaceElement(std::string_view obj, const std::vector<Layer>& layers, Surface3D* out,
                        std::string* why);
bool readWorkPlaneElement(std::string_view obj, WorkPlane* out, std::string* why);
bool readGradStopElement(std::string_view obj, GradStop* out, std::string* why);
bool readBookmarkElement(std::string_view obj, VrBookmark* out, std::string* why);

}  // namespace tolm
