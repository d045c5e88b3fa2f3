// The Point cloud edit panel's point cards, on their state with the App's shared services:
// Classification, Crop points, Select points (point_edit_cards.cpp), and Noise and Subsample
// (cleaning_cards.cpp), which ask the panel's gate whether the active cloud may be edited now
// (the gate writes its own line inside the card).
#pragma once

#include <functional>

#include "panels/gui/point_edit_cards_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// The rule the cloud-editing cards share: a hidden cloud cannot be edited. The card begins with
// the disabled line when the selected cloud is hidden; the caller draws its controls disabled
// while this is true (point_edit_cards.cpp).
bool editCardLocked(AppServices& sv);
void drawClassificationCard(PointEditCardsState& pc, AppServices& sv);
void drawCropPointsCard(AppServices& sv);
void drawSelectPointsCard(AppServices& sv);
void drawNoiseCard(AppServices& sv, const std::function<bool()>& editCardLocked);
void drawSubsampleCard(AppServices& sv, const std::function<bool()>& editCardLocked);

}  // namespace tolm
