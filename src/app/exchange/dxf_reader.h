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

// Entities the line reader leaves out, of one type, counted as often as model space shows
// them: an entity inside a block once for every placement of the block (arrays and nested
// blocks included); a block nothing places (layouts, dimension pictures, unused definitions)
// counts nothing, and attribute definitions count through the attributes of the references.
struct DxfLeftOut {
    std::string type;
    uint64_t count = 0;
};

// LINE, LWPOLYLINE and POLYLINE entities of model space as drawing lines, one per straight
// segment, coloured by layer. Geometry inside block definitions comes in through the INSERTs
// that place it. On failure lines is untouched and error says why. leftOut (may be null)
// receives the entities of other types, most frequent first, also when nothing was imported.
bool readDxfLines(const std::string& path, std::vector<LineSeg>& lines, std::string* error = nullptr,
                  std::vector<DxfLeftOut>* leftOut = nullptr);

// "not imported: 32 CIRCLE, 16 TEXT -- lines and polylines only"; empty when nothing was left
// out. Past six types the rest are summed.
std::string dxfLeftOutText(const std::vector<DxfLeftOut>& leftOut);

// Insertion, rotation and scale of the point-cloud attachment (else the first model-space
// INSERT). Never sets the base point or the on flag. message receives a one-line report or,
// on failure, the reason.
bool readDxfPlacement(const std::string& path, CadPlacement& placement, std::string* message = nullptr);

// The colour an imported line gets: layer "0" is 255, 234, 0; other layers cycle a palette of
// twelve by their position among the distinct layer names.
void dxfImportColour(const std::string& layer, size_t position, uint8_t rgb[3]);

}  // namespace tolm
