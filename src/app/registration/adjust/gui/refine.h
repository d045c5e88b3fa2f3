// The refines' interface steps, on their own state, the registration run's link and the App's
// shared services: the multiway refine of the Registration panel and its pump, and the Refine
// bundle window with its start, its blocker, its pump and V1's landing; the final Refine V3 of a
// run takes its scans and options from here too.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "registration/adjust/gui/refine_state.h"
#include "registration/adjust/scan_refine.h"
#include "registration/workflow/gui/reg_run_link.h"
#include "shell/gui/app_services.h"

namespace tolm {

void startMultiwayRefinement(RefineState& rs, RegRunLink& rl, AppServices& sv);
void regPump(RefineState& rs, RegRunLink& rl, AppServices& sv);
void drawRefineBundle(RefineState& rs, RegRunLink& rl, AppServices& sv);
void startRefineBundle(RefineState& rs, RegRunLink& rl, AppServices& sv, uint64_t cloudId);
// Why Refine bundle cannot start on the window's bundle now (empty: it can): no bundle, a job
// running, or no cloud it may move, each said as it is.
std::string refineBundleBlocker(RefineState& rs, RegRunLink& rl, AppServices& sv);
// The Refine bundle window opened (or focused) on a cloud's bundle (the Layers panel's bundle
// menu); a refine (the window's or the panel's multiway) runs.
void openRefineBundle(RefineState& rs, uint64_t cloudId);
bool refineRunning(const RefineState& rs);
void refineBundlePump(RefineState& rs, RegRunLink& rl, AppServices& sv);
void refineV1Landed(RefineState& rs, RegRunLink& rl, AppServices& sv, const RefineOutcome& out);
// A Refine V3 scan and settings, shared by the Refine bundle window and the final refine.
sr::ScanIn refineV3Scan(RefineState& rs, AppServices& sv, const CloudSlot& s, bool fixed,
                        const glm::dvec3* scanner = nullptr);
sr::Options refineV3Options(const RefineState& rs, bool levelled, int32_t minSamples);

}  // namespace tolm
