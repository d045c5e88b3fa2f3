// The Surfaces panel: its cards, drawn on the panel's own state with the App's shared services,
// and the small drawing helpers its cards share.
#pragma once

#include "shell/gui/app_services.h"
#include "surfaces/gui/surfaces_panel_state.h"

namespace tolm {

struct ViewWindowFrame;

// The panel (open: its flag in the panel flags) and its save dialog, drawn every frame.
void drawSurfacesPanel(SurfacesPanelState& p, AppServices& sv, bool& open);
void drawSurfacesCards(SurfacesPanelState& p, AppServices& sv);
void drawSurfacesResample(AppServices& sv);
void drawSurfacesCreate(AppServices& sv);
void drawSurfacesSculpt(SurfacesPanelState& p, AppServices& sv);
void drawSurfacesExport(SurfacesPanelState& p, AppServices& sv);
void drawSurfacesContours(SurfacesPanelState& p, AppServices& sv);
void drawSurfacesProfiles(SurfacesPanelState& p, AppServices& sv);
void drawSurfacesQuantities(SurfacesPanelState& p, AppServices& sv);
void drawSurfacesDialog(SurfacesPanelState& p, AppServices& sv);
// The frame step of the surface jobs (app_surface_jobs.cpp).
void pumpSurfaceJobs(AppServices& sv);
// The selected surface points and the contour height labels over the 3D view.
void drawViewSurfaceOverlays(AppServices& sv, ViewWindowFrame& f);

// The seven accent colours of the panel's cards and buttons.
const float* surfacesAccent(int paletteIndex);
inline constexpr int kSurfBlue = 0, kSurfTeal = 1, kSurfGreen = 2, kSurfOrange = 4, kSurfAmber = 6, kSurfSky = 7,
                     kSurfSlate = 9;
// A tinted action button as wide as the card, or half of it for two side by side.
bool surfacesButton(const char* label, int accent);
bool surfacesHalfButton(const char* label, int accent);
// Opens the save dialog for one export.
void beginSurfacesSave(SurfacesPanelState& p, SurfacesSave what, SaveDialog kind, const char* suggestedName);

}  // namespace tolm
