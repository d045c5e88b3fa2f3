// Tolerant readers that take drawing lines and the point-cloud placement back from ASCII DXF
// files written by CAD programs. Not full DXF parsers: they walk (group code, value) pairs and
// look at a handful of codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/cad_drawing.h"

namespace tolm {

// Files above this size are refused before they are read.
inline constexpr uint64_t kDxfMaxFileBytes = 512ull << 20;
// Imports that would make more line segments than this are refused (block references can
// multiply a small file).
inline constexpr size_t kDxfMaxSegments = 10'000'000;

// LINE, LWPOLYLINE and POLYLINE entities of model space as drawing lines, one per straight
// segment, coloured by layer. Geometry inside block definitions comes in through the INSERTs
// that place it. On failure lines is untouched and error says why.
bool readDxfLines(const std::string& path, std::vector<LineSeg>& lines, std::string* error = nullptr);

// Insertion, rotation and scale of the point-cloud attachment (else the first model-space
// INSERT). Never sets the base point or the on flag. message receives a one-line report or,
// on failure, the reason.
bool readDxfPlacement(const std::string& path, CadPlacement& placement, std::string* message = nullptr);

// The colour an imported line gets: layer "0" is 255, 234, 0; other layers cycle a palette of
// twelve by their position among the distinct layer names.
void dxfImportColour(const std::string& layer, size_t position, uint8_t rgb[3]);

}  // namespace tolm
