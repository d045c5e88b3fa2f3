// The "About NIRPO" window: name, version, build date, what the program does, and the manual.
#include <imgui.h>

#include "panels/gui/help_windows.h"
#include "shell/gui/widgets.h"
#include "shell/user_manual.h"
#include "shell/version.h"

// Runs once a frame and does nothing while w.about is false. The flag goes to beginPanel by
// address, so the panel itself can clear it.
void tolm::drawAbout(HelpWindows& w) {
    bool& showAbout = w.about;
    if (!showAbout) return;
    tolm::centreNextWindow(false);
    // The window takes its size from its contents each frame, which is why the longer texts below
    // are broken into lines by hand.
    if (tolm::beginPanel("About NIRPO", &showAbout, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextColored(ImVec4(0.55f, 0.85f, 1.0f, 1.0f), "NIRPO %s", tolm::kVersion);
        // __DATE__ is fixed when this source file is compiled, so a build that does not recompile
        // it goes on showing the earlier date.
        ImGui::TextDisabled("built %s", __DATE__);
        ImGui::TextUnformatted("A VR point-cloud CAD editor for LAS surveys.");
        ImGui::Separator();
        ImGui::TextUnformatted("Draw CAD geometry directly over laser scans -- in the");
        ImGui::TextUnformatted("headset or from the desktop, on the same drawing:");
        ImGui::BulletText("Point clouds: LAS / ReCap (.rcp, .rcs) -> streamed octree,");
        ImGui::BulletText("  editing, classification");
        ImGui::BulletText("Drawing: lines, faces, dimensions, layers, work planes, snapping");
        ImGui::BulletText("Surfaces: resampling, meshing, contours, profiles, volumes");
        ImGui::BulletText("Deliverables: DXF, LAS, ReCap (.rcp), meshes, LandXML,");
        ImGui::BulletText("  orthophotos and reports; live AutoCAD / ZWCAD link");
        ImGui::TextDisabled("OpenXR + Vulkan  -  Dear ImGui desktop GUI");
        ImGui::Separator();
        ImGui::Spacing();
        if (ImGui::Button("Open the user manual")) tolm::openUserManual();
    }
    // Called whether or not beginPanel returned true, as ImGui pairs Begin with End.
    tolm::endPanel();
}
