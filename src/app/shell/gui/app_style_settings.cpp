// The shared settings copied into the desktop's own copies: at start-up after the reset, and
// after a project has landed its settings.
#include "analysis/features/gui/geo_features_state.h"
#include "panels/gui/vr_copies_state.h"
#include "shell/gui/app.h"

// Copies one way, from shared to desktop: whatever the desktop copies held is overwritten and
// nothing is written back to the shared settings. A setting that gains a desktop copy needs a line
// here, or it keeps its old value after a project lands.
void App::applyStyleSettings() {
    const tolm::VrShared& s = shared;
    tolm::VrDisplayCopies& c = *vrCopies;
    c.pointSize = s.pointSize.load();
    c.octahedrons = s.octaPoints.load();
    c.roundPoints = s.roundPoints.load();
    c.splatPoints = s.splatPoints.load();
    c.cloudVisible = s.cloudVisible.load();
    c.brightness = s.brightness.load();
    c.contrast = s.contrast.load();
    c.lodCulling = s.lodCulling.load();
    c.lodDetail = s.lodDetail.load();
    c.cursorSize = s.cursorSize.load();
    c.cursorThickness = s.cursorThickness.load();
    c.lineThickness = s.lineThickness.load();
    c.minOnScreenWidth = s.lineMinPx.load();
    c.wristHud = s.hudVisible.load();
    c.mirrorRate = s.mirrorHz.load();
    c.lineOutline = s.lineOutline.load();
    c.lineGhost = s.lineGhost.load();
    c.lineXray = s.lineXray.load();
    c.lineGlow = s.lineGlow.load();
    c.sphereSize = s.sphereSize.load();
    c.deadZone = s.deadzone.load();
    c.moveAcceleration = s.moveAccel.load();
    c.smoothMotion = s.smoothMotion.load();
    c.smoothSamples = s.smoothSamples.load();
    c.edl = s.edlEnabled.load();
    c.edlStrength = s.edlStrength.load();
    c.edlRadius = s.edlRadius.load();
    c.ssao = s.ssaoEnabled.load();
    c.ssaoStrength = s.ssaoStrength.load();
    c.ssaoRadius = s.ssaoRadius.load();
    c.ssne = s.ssneEnabled.load();
    c.sobel = s.sobelEnabled.load();
    c.vrResolution = s.renderScale.load();
    c.drawTool = s.drawTool.load();

    // The attenuation is "bigger when closer" and, when on, its base distance.
    float atten = s.pointAtten.load();
    // One shared number carries two settings. A value of 2.5 switches the effect on with base
    // distance 2.5; 0 switches it off and leaves the last base distance in place. It was read once
    // above, so the test and the copy use the same value.
    c.biggerWhenCloser = atten > 0.0f;
    if (atten > 0.0f) c.baseDistance = atten;

    view.pullSettings(s);

    tolm::pullAnalysisSettings(s, analysis);
    geoFeatures->job.repaintPending = true;  // clouds painted by a measure take the scales just read

    tolm::ViewCamera& cam = view.live.camera;
    cam.yaw = s.specCamYaw.load();
    // Pitch is the one camera value limited on the way in; the others are taken as stored.
    cam.pitch = tolm::clampCameraPitch(s.specCamPitch.load());
    cam.distance = s.specCamDist.load();
    cam.roll = s.specCamRoll.load();
    cam.target = glm::vec3(s.specCamTgtX.load(), s.specCamTgtY.load(), s.specCamTgtZ.load());

    // The selection belonged to the drawing as it was before these settings arrived, so it starts
    // empty.
    view.drawingSelection.selectedSurfaces.clear();
    view.drawingSelection.selectedSurfacePoints.clear();
}
