// The Merge clouds card of the Point cloud edit panel, on its state with the App's shared
// services: the card, the coordinates it writes, the merge started on the ticked clouds and
// its end (the merged cloud opened on its own layer).
#pragma once

#include <string>

#include "panels/gui/merge_card_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

void drawMergeCard(MergeCardState& mc, AppServices& sv);
void drawMergeCoordinates(MergeCardState& mc, AppServices& sv);
bool mergeRunning();
void startMerge(MergeCardState& mc, AppServices& sv, const std::string& target);
void finishMerge(MergeCardState& mc, AppServices& sv);

}  // namespace tolm
