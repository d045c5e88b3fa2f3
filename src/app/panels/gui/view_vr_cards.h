// The View VR panel's drawing and display cards, read from and written to the settings the
// VR thread reads each frame, so a running session follows every change at its next frame.
#pragma once

namespace tolm {

class VrShared;

// "Drawing - VR (controllers)" with the recenter, move speed and grid rows below it.
void drawVrDrawingCard(VrShared& shared, bool running);
// The point style rows of the "Points" card: perspective size, round points, soft splats,
// octahedra, density-aware size and the selection highlight's size and pulse.
void drawVrPointStyleRows(VrShared& shared);
// "Colour", "Lines", "Faces", "Surfaces", "Cursor & markers" and "Shading (EDL / SSAO)".
void drawVrDisplayCards(VrShared& shared);

}  // namespace tolm
