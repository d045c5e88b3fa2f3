// The frame's live CAD sync: with "Auto sync (full mirror)" on and a CAD drawing connected,
// the drawing is mirrored half a second after its last change, so a run of edits makes one push.
#include "exchange/gui/live_cad.h"

#include "exchange/cad_drawing.h"
#include "shell/vr_shared.h"

void tolm::liveCadSyncAt(LiveCadState& st, AppServices& sv, double nowSeconds) {
    auto& liveCad = st.liveCad;
    auto& liveSync = st.liveSync;
    auto& cadIncludeDimensions = st.cadIncludeDimensions;
    auto& cadTextHeight = st.cadTextHeight;
    auto& cadAutoSync = st.cadAutoSync;
    auto& cadPushedSignature = st.cadPushedSignature;
    auto& cadPendingSignature = st.cadPendingSignature;
    auto& shared = sv.shared;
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

void tolm::stopLiveCad(LiveCadState& st) {
    if (st.liveCad) st.liveCad->disconnect();
    st.liveCad.reset();  // joins the link's worker
}
