// The program's one DXF writer: ASCII DXF release 12 (AC1009), LF line ends.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/cad_drawing.h"

namespace tolm {

// The DXF form of a layer name: bytes other than a-z, A-Z, 0-9, '$', '-', '_' become '_'
// (each byte of a multi-byte character too); an empty name is "0".
std::string cleanLayerName(const std::string& name);

// The nearest AutoCAD Color Index (1..255) by squared RGB distance; ties go to the lower index.
int aciFromRgb(uint8_t r, uint8_t g, uint8_t b);
// The palette entry of an index (0..255) as r, g, b.
void aciPaletteRgb(int index, uint8_t rgb[3]);

// The colour number fixed by a cleaned layer name's suffix ("_CONTOUR", "_POINTS", ...), 0 for none.
int suffixLayerColour(const std::string& cleanedName);

// A text value as a DXF string: control characters in caret form (^J for a line feed), a
// caret as "^ ", so a value can never end its group early.
std::string dxfStringValue(const std::string& text);

// The whole DXF document of a drawing; false with "nothing to export" when it has no entity.
bool buildDxf(const CadDrawing& drawing, std::string& out, std::string* error = nullptr);

// Writes the drawing to path through "<path>.tmp". An empty drawing touches no file.
bool writeDxf(const std::string& path, const CadDrawing& drawing, std::string* error = nullptr);

}  // namespace tolm
