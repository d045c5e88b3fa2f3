// The synthetic-data pop-ups of the Help menu, on their own state with the App's shared services.
#pragma once

#include "project/gui/synth_dialog_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// The dialogs' Generate: the job started on what the rows hold.
void startDialogSynthClouds(SynthDialogState& synth);
void startDialogScanJob(SynthDialogState& synth);
void drawSynthCloudsModal(SynthDialogState& synth, AppServices& sv);
void drawScanJobModal(SynthDialogState& synth, AppServices& sv);

}  // namespace tolm
