// Panels and cards drawn on the App's shared services alone (no state of their own): Section,
// Draw / Edit, Beta tools, Work plane, the View 3D panel and its cards, its renders
// (orthophotos, captures and their annotations), Layers, Guides and dimensions, Debug options.
// A panel's open flag is handed in.
#pragma once

#include <string>

#include "exchange/raster_draw.h"
#include "render/ortho_layout.h"
#include "render/overlay_burn.h"
#include "shell/gui/app_services.h"

namespace tolm {

struct LineSeg;

// Section (section_panel.cpp); the slab moved one step (+1 up, -1 down), said on the status line.
void drawSection(AppServices& sv, bool& open, bool& spectator3d);
void drawSlabStatus(AppServices& sv, int direction);
// Draw / Edit (draw_edit_panel.cpp); a typed edit of the single selected line as one undo step.
void drawDrawEdit(AppServices& sv, bool& open);
void applyLineEdit(AppServices& sv, int index, const LineSeg& before, const LineSeg& edited);
// Beta tools (beta_tools.cpp).
void drawBetaTools(AppServices& sv, bool& open);
void drawEdgeFinderControls(AppServices& sv);
// Work plane (work_plane_panel.cpp).
void drawWorkPlane(AppServices& sv, bool& open);
// The View 3D panel's display cards (view3d_display_cards.cpp).
void drawView3dPointCloud(AppServices& sv);
void drawView3dLines(AppServices& sv);
void drawView3dDisplay(AppServices& sv);
void drawView3dShading(AppServices& sv);
void drawView3dFaces(AppServices& sv);
void drawView3dSurfaces(AppServices& sv);
void drawView3dWorkPlane(AppServices& sv);
// Its renders (view3d_renders.cpp): the orthophoto's "Point cloud" area (every cloud the view
// shows, else the current one), the render card and its save dialog, and what a capture burns in.
OrthoExtent orthoShownExtent(AppServices& sv);
void drawView3dRenders(AppServices& sv);
void drawView3dRenderDialog(AppServices& sv);
void burnAnnotations(AppServices& sv, const RasterRgba8& image, const WorldToPixel& toPixel, double mpp);
std::string captureTitle(AppServices& sv, double mpp);

// The View 3D panel (view3d_panel.cpp) and its camera, level of detail and point budget cards.
void drawView3d(AppServices& sv, bool& open);
void drawView3dCamera(AppServices& sv);
void drawView3dLod(AppServices& sv);
void drawView3dPointBudget(AppServices& sv);
// Its points card (view3d_points_card.cpp): the selected cloud's point style, taken by the view
// once a frame; the horizontal filters and colour by normal applied again to every cloud; the
// Guided run's one horizontal filter.
void drawView3dPoints(AppServices& sv);
void pushViewPointStyle(AppServices& sv);
void reapplyHorizontalFilters(AppServices& sv);
void recolourByNormal(AppServices& sv);
void setGuidedHideHorizontal(AppServices& sv, bool on);
// Layers (layers_panel.cpp; its rows in layers_cloud_rows.cpp); one line operation of the
// drawing on the shared selection, with undo.
void drawLayers(AppServices& sv, bool& open);
void runDrawingLineOp(AppServices& sv, int op);
// Debug options (debug_options.cpp) and its font sizes.
void drawDebugOptions(AppServices& sv, bool& open);
void drawDebugFontSizes(AppServices& sv);
// Guides and dimensions (guides_dims_panel.cpp), drawn in the Draw / Edit panel's window, and
// the DXF export's file dialog and outcome, drawn every frame.
void drawGuidesAndDimensions(AppServices& sv, bool& open);
void drawDxfDialog(AppServices& sv);

}  // namespace tolm
