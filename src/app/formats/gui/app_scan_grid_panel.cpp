// The Scan grid panel: the selected cloud's scanner raster as an image, or, for a cloud without
// one, the read from its E57. Drawn every frame because it also drives the read queue.
#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "formats/gui/scan_grid_panel.h"
#include "shell/gui/cloud_slot.h"
#include "render/gui/vulkan_context.h"
#include "shell/gui/widgets.h"

namespace {

// The index of a label is the value in s.mode that gridImage receives, so reordering the labels
// changes what each button draws.
const char* const kSgModes[] = {"Range", "Intensity", "Colour", "Normal", "Coverage"};
// The index doubles as the scale: 1 and 2 are pixels per cell, 0 is worked out from the panel's
// width.
const char* const kSgZooms[] = {"Fit", "1:1", "2:1"};

const char* kSgHelp =
    "A terrestrial scan is a raster of angular cells: the scanner turns through a grid of directions and keeps "
    "one return in each. An E57 saved with its grid gives every point its row and column -- this panel draws that "
    "raster, one pixel a cell: across, the azimuth (clockwise, as the scanner looking out saw it), down, the "
    "elevation (the zenith at the top). Two pixels side by side are neighbours on the surface; a black pixel is a "
    "cell with no return -- sky, glass, a distant surface -- or a point this load left out.\n\nThe grid is read "
    "from the E57 once, matching each point of the cloud to its cell by its position, and kept beside the octree "
    "(grid.bin), so the cloud opens with it from then on. A cloud cropped and saved keeps the cells of the points "
    "it kept. A merged or resampled cloud has none, and an E57 holding several scans is not read (one cloud, one "
    "scanner).";

// A text line the automation can find by its words.
void sgLine(const char* id, const char* text, bool disabled) {
    if (disabled) ImGui::TextDisabled("%s", text);
    else ImGui::TextUnformatted(text);
    tolm::reportText(id, text);
}

// The panel floats narrow on a small screen: its text wraps at the edge (pushed once the panel
// begins, popped before it ends), and what sits beside an item moves to the next line when it
// would not fit.
void sgEndPanel() {
    ImGui::PopTextWrapPos();
    tolm::endPanel();
}

}  // namespace

// Runs the queue, then shows one of four things for a loaded cloud: its image, a note that it has
// no grid to read, a running read, or the offer to read. Each exit after the wrap position is
// pushed goes through sgEndPanel, to keep push and pop in balance.
void tolm::drawScanGridPanel(ScanGridState& state, AppServices& sv, bool& open) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    int& activeCloud = sv.activeCloud;
    int& selectedCloud = sv.selectedCloud;
    Loader& loader = sv.loader;
    // Both calls run before the open test, so a closed panel still starts and attaches reads. The
    // pump waits while a read is watched, so the next queued read starts at the earliest one frame
    // after this one lands.
    scanGridPump(state, sv);
    landScanGridRead(state, sv);
    if (!open) return;
    // First opened floating: wide enough for the Show buttons beside their label, tall enough
    // for the image under them (a narrower panel wraps them).
    const ImVec2 work = ImGui::GetMainViewport()->WorkSize;
    ImGui::SetNextWindowSize(ImVec2(std::min(520.0f, work.x - 40.0f), std::min(560.0f, work.y - 40.0f)),
                             ImGuiCond_FirstUseEver);
    if (!tolm::beginPanel("Scan grid", &open)) {
        // Nothing has been pushed yet, so endPanel is called directly; sgEndPanel would pop one
        // position too many.
        tolm::endPanel();
        return;
    }
    ImGui::PushTextWrapPos(0.0f);
    // The selected cloud, else the active one (the cloud list selects by making a cloud active).
    const int sel = selectedCloud >= 0 ? selectedCloud : activeCloud;
    if (sel < 0 || sel >= static_cast<int>(clouds.size()) || !clouds[size_t(sel)].cloud ||
        clouds[size_t(sel)].cloud->points.empty()) {
        sgLine("##sgnone", "Open a cloud (or click one) to see its scan grid.", true);
        sgEndPanel();
        return;
    }
    CloudSlot& slot = clouds[size_t(sel)];
    ImGui::Text("%s", slot.name.c_str());
    tolm::sameLineIfFits(tolm::helpMarkerWidth());
    tolm::helpMarker(kSgHelp);
    if (tolm::sg::hasGrid(*slot.cloud)) {
        drawScanGridImage(state, slot);
        sgEndPanel();
        return;
    }

    tolm::ScanGridState& s = state;
    const std::string& dir = slot.cloud->octreeDir;
    const std::string e57 = tolm::sg::findE57(slot.path, dir);
    if (e57.empty()) {
        sgLine("##sgnogrid",
               "This cloud has no scan grid. Only a scan opened from an E57 that carries its grid (a row and a column "
               "for every point) has one.",
               false);
    } else if (s.watched && s.watched->octreeDir == dir) {
        sgLine("##sgreading", "Reading the scan grid from the E57...", false);
        ImGui::ProgressBar(s.watched->control.progress.load(), ImVec2(-1.0f, 0.0f));
        // Cancel raises a flag for the read's thread. The job stays watched, and this branch stays
        // on screen, until it reports done and landScanGridRead takes it.
        if (ImGui::Button("Cancel##sgcancel")) s.watched->control.cancel.store(1);
    } else {
        sgLine("##sgnotread", tolm::scanGridUnreadLine(s, dir).c_str(), false);
        const bool pressed = ImGui::Button("Read the scan grid##sgread");
        // Starts by itself once per folder, because startScanGridRead enters the folder in tried.
        // A press can repeat a failed read and replaces another cloud's running one. A read
        // started here goes ahead of the queue, whose entry for the same folder the pump later
        // drops.
        const bool automatic = !s.tried.count(dir) && !loader.busy.load() && !s.watched;
        if (pressed || automatic) {
            s.message.clear();
            if (!startScanGridRead(state, dir, e57, slot.id, false))
                s.message = "Scan grid: an earlier read of this cloud is still stopping; try again in a moment.";
        }
        tolm::sameLineIfFits(tolm::helpMarkerWidth());
        tolm::helpMarker(
            "Reads the row and column of every point from the E57 and matches them to this cloud's points by "
            "position (a second or two a scan). Written beside the octree as grid.bin, so it is read once.");
    }
    if (!s.message.empty()) sgLine("##sgmessage", s.message.c_str(), false);
    sgEndPanel();
}

// Rebuilds the texture when the key differs from the one last built and otherwise just draws it,
// so gridImage does not run each frame. The slot must hold a cloud with a grid. stats and
// cellPoint are kept from the build and serve the text and tooltip of later frames.
void tolm::drawScanGridImage(ScanGridState& state, CloudSlot& slot) {
    tolm::ScanGridState& s = state;
    tolm::LoadedOctree& c = *slot.cloud;
    const tolm::GridInfo& g = c.grid;
    uint32_t W, H;
    tolm::sg::rasterSize(g, &W, &H);
    char line[320];
    std::snprintf(line, sizeof line, "Grid %u x %u", W, H);
    sgLine("##sggrid", line, false);
    std::snprintf(line, sizeof line, "(azimuth x elevation cells; the E57's %d rows x %d columns, the %s along the azimuth)",
                  g.rows, g.cols, g.transposed ? "rows" : "columns");
    sgLine("##sggridwhich", line, true);
    tolm::propChoiceButtons("Show##sgmode", &s.mode, kSgModes, 5, 3);
    tolm::sameLineIfFits(tolm::helpMarkerWidth());
    tolm::helpMarker(
        "Range: the distance from the scanner, near dark blue to far red (2nd to 98th percentile).\nIntensity: the "
        "return's strength, stretched the same way.\nColour: the points' own colours.\nNormal: the grid normals as "
        "RGB (x, y, z).\nCoverage: green = one point shown, yellow = a cell holding more than one point, red = only "
        "hidden or deleted points, black = none loaded.");
    // Zoom is left out of the key: it stretches the same texture and needs no rebuild.
    tolm::propChoiceButtons("Zoom##sgzoom", &s.zoom, kSgZooms, 3, 3);
    tolm::sameLineIfFits(tolm::buttonWidth("Refresh"));
    // Clearing the key has to come before the comparison below, so that the rebuild happens in
    // this frame.
    if (ImGui::SmallButton("Refresh##sgref")) s.key = tolm::ScanGridImageKey();
    tolm::itemTooltip("Redraw after editing the cloud (a crop, a delete, a new colouring).");

    // Sizes and an address are cheap to compare each frame, but an edit that leaves all of them
    // and the mode unchanged goes unnoticed until Refresh is pressed.
    const tolm::ScanGridImageKey key{&c, c.points.size(), c.gridCells.size(), c.colourBackup.size(), c.normals.size(),
                                     s.mode};
    if (!(key == s.key)) {
        // Brings the scanner into the points' own frame, which is relative to c.origin: with 1000
        // in the grid, a shift of 5 and an origin of 990, x becomes 15.
        const double scanner[3] = {g.scanner[0] + slot.shift[0] - c.origin.x, g.scanner[1] + slot.shift[1] - c.origin.y,
                                   g.scanner[2] + slot.shift[2] - c.origin.z};
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        s.imageError.clear();
        if (s.texture.textureId || s.texture.image) {
            // Frames already submitted may still sample the old texture, and Vulkan forbids
            // destroying an image in use.
            vkDeviceWaitIdle(tolm::gVulkan.device);
            tolm::destroyUiTexture(s.texture);
        }
        s.textureReady = false;
        const bool built = tolm::sg::gridImage(c, s.mode, scanner, pixels, &w, &h, &s.stats, s.cellPoint, &s.imageError);
        s.width = w;
        s.height = h;
        const uint32_t maxSide = tolm::gVulkan.properties.limits.maxImageDimension2D;
        if (built && w > 0 && h > 0) {
            // A limit of 0 skips the test. With a limit of 16384, a grid 20000 cells wide gets the
            // message in place of a texture.
            if (maxSide != 0 && (w > maxSide || h > maxSide)) {
                std::snprintf(line, sizeof line,
                              "The grid image of %u x %u pixels is larger than this graphics device allows (%u).", w,
                              h, maxSide);
                s.imageError = line;
            } else if (tolm::createUiTexture(s.texture, reinterpret_cast<const uint8_t*>(pixels.data()), int(w),
                                             int(h))) {
                s.textureReady = true;
            } else {
                // Never shown half made: an image whose upload failed holds undefined pixels.
                vkDeviceWaitIdle(tolm::gVulkan.device);
                tolm::destroyUiTexture(s.texture);
                s.imageError = "The graphics device could not make the grid image.";
            }
        }
        // Stored after a failure too; otherwise the build would be tried again in each frame.
        s.key = key;
    }

    const tolm::sg::GridImageStats& st = s.stats;
    // Widened before multiplying, since 70000 x 70000 cells pass 32 bits. With 5000 cells of which
    // 4000 have points, the line says 80%.
    const uint64_t cells = uint64_t(W) * H;
    std::snprintf(line, sizeof line, "%llu points on %llu cells (%.0f%% of the grid)%s",
                  (unsigned long long)st.pointsOnCells, (unsigned long long)st.cellsWithPoints,
                  cells ? double(st.cellsWithPoints) * 100.0 / double(cells) : 0.0, st.hiddenOnCells ? "," : "");
    sgLine("##sgstats", line, true);
    if (st.hiddenOnCells) {
        ImGui::SameLine(0.0f, 4.0f);
        ImGui::TextDisabled("%llu hidden or deleted.", (unsigned long long)st.hiddenOnCells);
    }
    if (c.points.size() < c.totalPoints)
        ImGui::TextColored(ImVec4(1.0f, 0.72f, 0.35f, 1.0f),
                           "This load holds %zu of the scan's %llu points (Detail / Point budget): the grid shows only "
                           "those.",
                           c.points.size(), (unsigned long long)c.totalPoints);
    if (s.mode == tolm::sg::kImageRange && st.rangeHigh > 0)
        sgLine("##sgrange", tolm::sg::rangeLegend(st).c_str(), true);
    if (!s.imageError.empty()) sgLine("##sgimageerror", s.imageError.c_str(), false);
    if (!s.textureReady) return;

    const float avail = ImGui::GetContentRegionAvail().x;
    // Fit with 604 units available and 1200 cells gives 600 / 1200 = 0.5. The floor of 0.05 keeps
    // the scale positive in a very narrow panel, as the tooltip divides by it.
    const float scale = s.zoom == 0 ? std::max(0.05f, (avail - 4.0f) / float(W)) : float(s.zoom);
    const float imgW = float(W) * scale, imgH = float(H) * scale;
    const float childH = std::max(80.0f, std::min(ImGui::GetContentRegionAvail().y, imgH + 18.0f));
    if (ImGui::BeginChild("##sgimg", ImVec2(0.0f, childH), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar)) {
        // Taken before Image moves the cursor. It is a screen position that follows scrolling, so
        // the mouse minus it is a place in the image.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + imgW, at.y + imgH), IM_COL32(0, 0, 0, 255));
        ImGui::Image(ImTextureRef(static_cast<ImTextureID>(reinterpret_cast<uintptr_t>(s.texture.textureId))), ImVec2(imgW, imgH));
        tolm::reportText("##sgimage", "scan grid image");
        if (ImGui::IsItemHovered()) {
            const ImVec2 m = ImGui::GetIO().MousePos;
            // At scale 2, a mouse 101 units from the left is over cell 50. Clamping keeps the far
            // edge, where the division can give W, inside the raster.
            const uint32_t px = uint32_t(std::clamp(int((m.x - at.x) / scale), 0, int(W) - 1));
            const uint32_t py = uint32_t(std::clamp(int((m.y - at.y) / scale), 0, int(H) - 1));
            int row = 0, col = 0;
            tolm::sg::cellOfPixel(g, px, py, &row, &col);
            // cellPoint is indexed row after row, W cells each: px 5, py 2 with W 1000 is entry
            // 2005. A negative entry, or one out of range, reads as no point.
            const size_t cell = size_t(py) * W + px;
            const int32_t rep = cell < s.cellPoint.size() ? s.cellPoint[cell] : -1;
            ImGui::BeginTooltip();
            ImGui::Text("Row %d, column %d", row, col);
            if (rep >= 0 && size_t(rep) < c.points.size()) {
                const tolm::OctreePoint& p = c.points[size_t(rep)];
                const double scanner[3] = {g.scanner[0] + slot.shift[0] - c.origin.x,
                                           g.scanner[1] + slot.shift[1] - c.origin.y,
                                           g.scanner[2] + slot.shift[2] - c.origin.z};
                const double dx = p.x - scanner[0], dy = p.y - scanner[1], dz = p.z - scanner[2];
                ImGui::Text("Range %.3f m, intensity %d", std::sqrt(dx * dx + dy * dy + dz * dz), int(p.intensity));
            } else {
                ImGui::TextUnformatted("No point loaded in this cell");
            }
            ImGui::EndTooltip();
        }
    }
    // Dear ImGui wants EndChild whatever BeginChild returned, so it stands outside the if.
    ImGui::EndChild();
}
