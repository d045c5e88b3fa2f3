// How the headset colours and cuts the cloud each eye: intensity ramps (the custom gradient
// packed from the shared colour scales) and the section slabs, one draw of the cloud per slab.
#pragma once

#include <vector>

#include "render/push_blocks.h"
#include "render/section_slabs.h"

namespace tolm {

class VrShared;

// Sets the record's slab clip: normal, plane offset and half thickness.
void applySlabClip(PointPushConstants& p, const SectionSlab& s);
// Point colour or the intensity ramp of the shared settings; ramp 5 and above takes its stops
// from the shared colour scales (a missing scale gives the first).
void xrCloudColour(const VrShared& shared, PointPushConstants& p);
// With the section on and no work-plane slab, the axis slab cuts the cloud (and the records
// copied from it); true when it was set.
bool xrAxisSlab(const VrShared& shared, const float* cloudMin, bool planeSlabsEmpty, PointPushConstants& p);
// The brush preview's size and pulsing tint (red while removing, blue while adding).
void xrBrushPreviewStyle(float framePointSize, double now, bool remove, PointPushConstants& p);
// The selected points' highlight: a static cyan, or pulsing cyan to white; its size is scaled
// by the shared highlight size (0.25 .. 4, 1 when not a number).
void xrSelectionHighlightStyle(float framePointSize, double now, bool pulse, float size, PointPushConstants& p);
// The points picked for a work plane: big, fixed-size, pulsing, pulled a little towards the eye
// so they win over the cloud points they lie on.
void xrFitPointStyle(float framePointSize, double now, PointPushConstants& p);
// Density-aware size of one run of points: each point as wide on screen as the run's spacing
// there (times the size factor); true when the record was changed (flag on, spacing above 0).
bool xrDensityRunSize(bool on, float worldScale, float focalPixels, float factor, float spacing,
                      PointPushConstants& p);

}  // namespace tolm
