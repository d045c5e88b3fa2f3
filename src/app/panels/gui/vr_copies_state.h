// The working copies of the settings the VR session shares that the View VR, View 3D, Controls
// and VR mirror panels edit: the App owns one, the panels reach it through the shared services
// and the style settings file reads and writes it.
#pragma once

namespace tolm {

// The View VR, View 3D, Controls and VR mirror panels' working copies of shared settings.
struct VrDisplayCopies {
    float pointSize = 1.0f;
    bool biggerWhenCloser = true;
    float baseDistance = 8.0f;
    bool octahedrons = false;
    bool roundPoints = true;
    float contrast = 1.0f;
    bool lodCulling = true;
    float lodDetail = 1.0f;
    float cursorSize = 1.0f;
    float cursorThickness = 6.0f;
    float lineThickness = 1.0f;
    float minOnScreenWidth = 3.0f;
    bool wristHud = true;
    int mirrorRate = 30;
    bool lineOutline = true, lineGhost = true, lineGlow = true, lineXray = false;
    float sphereSize = 1.0f;
    float deadZone = 0.0f;
    bool edl = true;
    float edlStrength = 0.5f;
    float edlRadius = 1.4f;
    bool ssao = false;
    float ssaoStrength = 0.6f;
    float ssaoRadius = 2.0f;
    bool ssne = false;
    bool sobel = false;
    bool splatPoints = false;
    bool cloudVisible = true;
    float brightness = 0.0f;
    int drawTool = 0;
    float vrResolution = 0.6f;  // "VR resolution": per-eye fraction of the recommended size
    float moveAcceleration = 1.5f;
    bool smoothMotion = false;
    int smoothSamples = 8;
    float initialSize = 3.0f;  // "Initial size", metres
};

}  // namespace tolm
