// The "Boundary" card of the Point cloud edit panel: traces the plan outline of where the
// current cloud has points and adds it to the drawing as closed lines on the active layer,
// one undo step.
#include <imgui.h>

#include <cstdio>
#include <mutex>

#include "analysis/geometry/boundary.h"
#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_add.h"
#include "panels/gui/boundary_card.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

// Draws the card and, in the frame of a click, runs the whole trace before returning, so the
// window waits for it. The settings and the last message live in b and so last from frame to
// frame.
void tolm::drawBoundaryCard(BoundaryCardState& b, AppServices& sv, const std::function<bool()>& editCardLocked) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    float& boundarySampleLength = b.sampleLength;
    float& boundaryOffset = b.offset;
    std::string& boundaryMessage = b.message;
    const float green[3] = {0.27f, 0.66f, 0.35f};
    // A card that is not open returns here without endCard; every later return has to call it.
    if (!tolm::beginCard("Boundary", green, false)) return;
    // Asked before the test for a cloud, so the gate's explanation is shown in either case.
    const bool locked = editCardLocked();
    if (!cloud || cloud->points.empty()) {
        ImGui::TextDisabled("Open a point cloud to trace its boundary.");
        tolm::endCard();
        return;
    }
    // Greys everything down to the matching EndDisabled, the last message included, when the edit
    // panel is locked.
    ImGui::BeginDisabled(locked);
    ImGui::TextWrapped("Traces the outline of where there ARE points and draws it as lines on the active layer. Meant "
                       "for a cleaned, ground-only scan: the footprint is read in plan, so anything still standing "
                       "(vegetation, walls, a parked truck) widens it.");
    tolm::propSliderFloat("Sample length##bndSample", &boundarySampleLength, 0.05f, 25.0f, "%.2f m",
                          ImGuiSliderFlags_Logarithmic);
    ImGui::SameLine();
    tolm::helpMarker("The resolution of the outline and the size of the grid cell it is traced on: detail finer than "
                     "this cannot be shown, and a gap narrower than a cell closes over. Start near the scan's point "
                     "spacing and raise it until the outline stops chasing noise.");
    tolm::propDragFloat("Offset##bndOffset", &boundaryOffset, 0.01f, -50.0f, 50.0f, "%.2f m");
    ImGui::SameLine();
    tolm::helpMarker("Moves the finished outline along its outward normal: positive grows, negative shrinks, zero "
                     "leaves it on the edge of the occupied cells. A true Euclidean offset on the grid, so the result "
                     "never crosses itself; an offset below about half a cell has no effect.");
    // Counted afresh each frame, and used below both for the text and to decide whether the trace
    // gets the flags.
    size_t selected = 0;
    {
        // The inner block releases the mutex before the button is handled, since pointFlags.copy()
        // below takes it again.
        std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
        // The flags are matched to points by index, so a list of another length does not describe
        // this cloud and counts as no selection.
        if (shared.pointFlags.items.size() == cloud->points.size())
            for (uint8_t f : shared.pointFlags.items) selected += f != 0;
    }
    if (selected > 0)
        ImGui::TextDisabled("Using the %d selected point%s.", int(selected), selected == 1 ? "" : "s");
    else
        ImGui::TextDisabled("Using every visible point (nothing selected).");
    // A width of -FLT_MIN is ImGui's way to ask for all the width up to the right edge.
    if (tolm::colourButton("Detect boundary", green, ImVec2(-FLT_MIN, 0))) {
        // The keep test runs on several threads: it reads its own copy of the section slabs.
        const tolm::SectionFilter live = view.shownPointFilter(shared, *cloud);
        std::vector<tolm::SectionSlab> slabs;
        // Copying the filter copies only its pointer to the slabs, so the copy is then pointed at
        // the local vector. A null pointer means there are no slabs and stays null.
        tolm::SectionFilter filter = live;
        if (live.slabs) {
            slabs = *live.slabs;
            filter.slabs = &slabs;
        }
        // Holds filter by reference, and filter points to slabs, so both have to outlive the
        // traceBoundary call.
        const std::function<bool(const float*)> keep = [&filter](const float* p) { return filter.contains(p); };
        std::vector<uint8_t> flags;
        if (selected > 0) flags = shared.pointFlags.copy();  // copied under the point-flags mutex
        tolm::BoundaryParams params{boundarySampleLength, boundaryOffset};
        tolm::BoundaryResult result;
        std::string error;
        // With a selection the trace gets both the visibility test and the flags; without one it
        // gets a null pointer in place of the flags.
        if (!tolm::traceBoundary(*cloud, &keep, selected > 0 ? &flags : nullptr, params, &result, &error)) {
            boundaryMessage = "Boundary: " + error;
        } else {
            std::vector<tolm::Seg3d> segs;
            // Loop coordinates are relative to the cloud's origin. They are widened to double
            // before the origin is added, because a float near 5,000,000 can only step by 0.5.
            const glm::dvec3 o = cloud->origin;
            for (const tolm::BoundaryLoop& loop : result.loops) {
                const size_t n = loop.x.size();
                for (size_t i = 0; i < n; ++i) {
                    // The modulo joins the last point back to the first: with n = 4 the segments
                    // are 0-1, 1-2, 2-3 and 3-0. An empty loop adds none.
                    const size_t j = (i + 1) % n;
                    tolm::Seg3d sg;
                    sg.a[0] = double(loop.x[i]) + o.x, sg.a[1] = double(loop.y[i]) + o.y, sg.a[2] = double(loop.z[i]) + o.z;
                    sg.b[0] = double(loop.x[j]) + o.x, sg.b[1] = double(loop.y[j]) + o.y, sg.b[2] = double(loop.z[j]) + o.z;
                    segs.push_back(sg);
                }
            }
            // All loops are gathered first and added in a single call, which is what makes them
            // one undo step.
            tolm::addSegmentsAsLines(view.drawingUndo, shared, segs);
            char buf[320];
            // snprintf cuts a summary that is too long for the buffer, so the message stays
            // terminated.
            std::snprintf(buf, sizeof buf, "Boundary: %s -> %zu lines", result.summary.c_str(), segs.size());
            boundaryMessage = buf;
        }
        // Success and failure both reach the status line; the card shows the same text until the
        // next trace replaces it.
        shared.setStatus(boundaryMessage);
    }
    ImGui::SameLine();
    tolm::helpMarker("The outline goes onto the ACTIVE layer as ordinary lines that undo removes and that export like "
                     "any other. Interior voids count as part of the survey and are not traced (outer outlines only, "
                     "one loop per separate piece); the line is smoothed by corner cutting before it is simplified.");
    if (!boundaryMessage.empty()) ImGui::TextWrapped("%s", boundaryMessage.c_str());
    ImGui::EndDisabled();
    tolm::endCard();
}
