// The frame's live CAD sync: with "Auto sync (full mirror)" on and a CAD drawing connected,
// the drawing is mirrored half a second after its last change, so a run of edits makes one push.
#include <chrono>

#include "exchange/cad_drawing.h"
#include "shell/gui/app.h"

void App::liveCadSync() {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    liveCadSyncAt(now);
}

void App::liveCadSyncAt(double nowSeconds) {
    if (!cadAutoSync || !liveCad || !liveCad->isConnected()) return;
    const tolm::CadPlacement placement = tolm::cadPlacementFromShared(shared);
    const uint64_t signature = tolm::liveSyncSignature(
        shared.dimensions.revision.load(), shared.lines.revision.load(), shared.layers.revision.load(), placement,
        cadIncludeDimensions, cadTextHeight);
    const bool due = liveSync.update(signature, nowSeconds);
    cadPendingSignature = liveSync.pendingSignature;
    cadPushedSignature = liveSync.pushedSignature;
    if (!due) return;
    tolm::CadDrawing drawing = tolm::collectCadDrawing(shared, cadIncludeDimensions, cadTextHeight);
    tolm::placeCadDrawing(drawing, placement);
    tolm::pushDrawingToCad(*liveCad, std::move(drawing));
}

void App::stopLiveCad() {
    if (liveCad) liveCad->disconnect();
    liveCad.reset();  // joins the link's worker
}
