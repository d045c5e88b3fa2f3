// The "Renders & orthophotos" card of the View 3D panel: PNG captures of the view, north-up
// orthophotos as PNG with a world file or as a BigTIFF of any size, and the annotations burned
// into them. The card's settings live for the run only.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "exchange/gui/file_dialog_window.h"
#include "exchange/image_io.h"
#include "render/ortho_fill.h"
#include "render/ortho_layout.h"
#include "panels/gui/panel_cards.h"
#include "shell/project_details.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"

namespace {

// Turns a button press into an image file over several frames, with one RenderCard as the shared
// state. drawView3dRenders stores the extent, sets pending and opens the save dialog.
// drawView3dRenderDialog takes pending when the dialog closes and starts the job. A capture or PNG
// orthophoto is drawn by the view into imageJob, and finishViewImage then burns the annotations
// and writes the file. A BigTIFF gets all its settings in one request at the start. The dialog
// function has to keep being called while a job runs, or the finished pixels are not written.
enum class RenderAction { none, capture, orthoPng, bigTiff };

// An export passes through two states: pending lasts from the button press until the save dialog
// closes, running from a successful start until finishViewImage has dealt with the result.
// runningPath is kept apart from the dialog's result because the file is written frames after the
// dialog has closed.
struct RenderCard {
    bool burnDimensions = true, burnContours = true, burnContourLabels = true, burnTitle = true;
    float labelSize = 28.0f;
    int scale = 2;
    int extentMode = 0;  // 0 point cloud, 1 selected surfaces, 2 manual
    // Extent and resolution are doubles changed only by the user: survey northings do not
    // survive a float.
    double manual[4] = {0, 0, 0, 0};  // west, south, east, north
    double resolution = 0.05;
    bool worldFile = true, scaleBar = true, northArrow = true;
    std::string message;
    RenderAction pending = RenderAction::none;
    // The capture or PNG orthophoto being drawn a tile a frame, and where it goes once whole.
    RenderAction running = RenderAction::none;
    std::string runningPath;
    tolm::FileDialogWindow dialog;
    tolm::OrthoExtent extent;  // this frame's
    // The plan spacing of the cloud the card last measured (by load serial and point count).
    uint64_t spacingSerial = 0;
    size_t spacingPoints = 0;
    double spacing = 0;
};

RenderCard& renderCard() {
    static RenderCard c;
    return c;
}

const float* renderPurple() {
    return tolm::accentPalette()[5].live;
}

// The resting colour is three quarters of the accent and hovering shows it in full: a channel of
// 0.8 is drawn as 0.6 until the mouse is over it. Both pushed colours must be popped, or they
// would tint the widgets drawn after this one.
bool purpleButton(const char* label) {
    const float* c = renderPurple();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(c[0] * 0.75f, c[1] * 0.75f, c[2] * 0.75f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(c[0], c[1], c[2], 1.0f));
    const bool hit = ImGui::Button(label, ImVec2(-1, 0));
    ImGui::PopStyleColor(2);
    return hit;
}

// ImGui reads v, lo and hi through untyped pointers, so all three must be doubles to match
// ImGuiDataType_Double. AlwaysClamp holds typed values to the range as well as dragged ones.
// NoRoundToFormat keeps the digits the format does not show, so a coordinate shown with one
// decimal is not cut to it. The label is also the widget's ID and must be unique among its
// neighbours.
bool dragMetres(const char* label, double* v, double speed, double lo, double hi, const char* format) {
    tolm::propLabel(label);
    return ImGui::DragScalar((std::string("##p_") + label).c_str(), ImGuiDataType_Double, v, float(speed), &lo, &hi,
                             format, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat);
}

std::string pixelsLine(uint32_t w, uint32_t h, const std::string& path) {
    return std::to_string(w) + " x " + std::to_string(h) + " px -> " + path;
}

// How the card's resolution fills the image with the cloud's points; the spacing is measured
// again only when another load of a cloud, or another point count, is shown.
tolm::OrthoFillNote orthoFill(RenderCard& c, const tolm::LoadedOctree& cloud, float pointPx) {
    if (c.spacingSerial != cloud.loadSerial || c.spacingPoints != cloud.points.size()) {
        c.spacingSerial = cloud.loadSerial;
        c.spacingPoints = cloud.points.size();
        c.spacing = tolm::orthoPlanSpacing(cloud);
    }
    // The note is made afresh on each call, because resolution and point size can change while the
    // measured spacing stays valid.
    return tolm::orthoFillNote(c.spacing, c.resolution, pointPx);
}

// An export's line, with the warning when its points leave the image mostly background.
std::string withFillNote(const std::string& line, const tolm::OrthoFillNote& fill) {
    return fill.sparse ? line + " -- " + fill.text : line;
}

}  // namespace

namespace tolm {

std::string captureTitle(AppServices& sv, double mpp) {
    auto& projectName = sv.projectName;
    const tolm::ProjectMeta meta = sv.projectDetails.meta();
    std::string t = meta.project.empty() ? projectName : meta.project;
    char date[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    t += "  ";
    t += date;
    if (mpp > 0) {
        char px[64];
        std::snprintf(px, sizeof px, "  1 px = %.3f m", mpp);
        t += px;
    }
    return t;
}

// Draws straight into the image's pixels, so it must run before the file is written. toPixel takes
// a survey position and returns false for a point that cannot be placed. An mpp of 0 drops the
// scale bar, the north arrow and the title's scale. The corner chips are drawn last and so lie
// over the overlay's lines. The switches are read from the card at this moment, not from when the
// job began.
void burnAnnotations(AppServices& sv, const tolm::RasterRgba8& image, const tolm::WorldToPixel& toPixel,
                     double mpp) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    RenderCard& c = renderCard();
    view.burnOverlay(shared, image, toPixel, c.burnDimensions, c.burnContourLabels, c.burnContours, c.labelSize,
                     cloud.get());
    const tolm::OrthoChips chips =
        tolm::orthoCornerChips(image.width, image.height, mpp, c.labelSize, c.burnTitle ? captureTitle(sv, mpp) : "",
                               mpp > 0 && c.scaleBar, mpp > 0 && c.northArrow);
    tolm::drawOrthoChips(image, chips, 0.0f);
}

// The save dialog of the card: drawn every frame (also while the panel is closed), and the
// chosen action started in the frame it closes (a capture or PNG orthophoto is drawn on the
// frames after it and written by finishViewImage).
namespace {
// Every outcome also goes to the status line, where it is seen whatever part of the panel is
// in sight, and to standard error, as the program's other jobs report.
void renderNote(tolm::VrShared& shared, const std::string& m) {
    if (m.empty()) return;
    std::fprintf(stderr, "[render] %s\n", m.c_str());
    shared.setStatus(m);
}
}  // namespace

namespace {

// A capture or PNG orthophoto drawn whole: its annotations burned in and the file written.
std::string writeViewImage(AppServices& sv, RenderCard& c, tolm::ViewImageJob& j) {
    std::string e;
    const std::string& path = c.runningPath;
    const uint32_t w = uint32_t(j.width), h = uint32_t(j.height);
    uint8_t* px = j.rgba.data();
    if (j.kind == tolm::ViewImageJob::Kind::capture) {
        // The capture frame's matrices: its camera is the view's when it was asked.
        const glm::mat4 pvm = j.pvm;
        // The origin is subtracted in double before the result is narrowed to float. Near a
        // northing of 5,000,000 neighbouring floats are 0.5 m apart, so narrowing first would make
        // the annotations jump away from the points.
        const glm::dvec3 origin = sv.cloud->origin;
        const float W = float(w), H = float(h);
        burnAnnotations(sv, {px, int(w), int(h)},
                        [=](const glm::dvec3& p, float* x, float* y) {
                            const glm::vec4 q = pvm * glm::vec4(glm::vec3(p - origin), 1.0f);
                            // At or behind the camera plane the division by w would blow up or
                            // mirror the point into the picture, so such points are refused.
                            if (q.w <= 1e-6f) return false;
                            *x = (q.x / q.w * 0.5f + 0.5f) * W;
                            *y = (q.y / q.w * 0.5f + 0.5f) * H;
                            // Points up to 2000 px past the left or right edge are still accepted,
                            // so an annotation that starts outside the image can reach into it.
                            return *x > -2000.0f && *x < W + 2000.0f;
                        },
                        0.0);
        return tolm::writePngFile(path, int(w), int(h), px, &e) ? pixelsLine(w, h, path) + tolm::viewImageLeftOutNote(j)
                                                                 : "PNG: " + e;
    }
    const double west = j.x0, north = j.y1, mpp = j.mpp;
    // Columns count east from the west edge and rows count south from the north edge. With west
    // 1000 and 0.05 m per pixel, a point at easting 1010 lands on column 200. The subtraction
    // stays in double until the offset is small enough for a float.
    burnAnnotations(sv, {px, int(w), int(h)},
                    [=](const glm::dvec3& p, float* px2, float* py2) {
                        *px2 = float((p.x - west) / mpp);
                        *py2 = float((north - p.y) / mpp);
                        return true;
                    },
                    mpp);
    // The world file is attempted only once the PNG is written, and an error from either replaces
    // the success line.
    if (!tolm::writePngFile(path, int(w), int(h), px, &e) ||
        (c.worldFile && !tolm::writeWorldFile(path, mpp, west, north, &e)))
        return "Orthophoto: " + e;
    return withFillNote(pixelsLine(w, h, path) + (c.worldFile ? " (+ .pgw)" : "") + tolm::viewImageLeftOutNote(j),
                        orthoFill(c, *sv.cloud, sv.view.settings.pointSize));
}

// Runs on every frame but acts once per job: running and ended are both reset before the result is
// handled, so the next call returns at once. The cloud is checked again because it may have gone
// while the image was being drawn, and writeViewImage dereferences it.
void finishViewImage(AppServices& sv, RenderCard& c) {
    tolm::ViewImageJob& j = sv.view.imageJob;
    if (c.running == RenderAction::none || !j.ended) return;
    const bool capture = c.running == RenderAction::capture;
    c.running = RenderAction::none;
    j.ended = false;
    if (!j.ok)
        c.message = (capture ? "Capture: " : "Orthophoto: ") + j.error;
    else if (!sv.hasCurrentCloud())
        c.message = std::string(capture ? "Capture" : "Orthophoto") + ": cancelled: the cloud changed";
    else
        c.message = writeViewImage(sv, c, j);
    // The pixels are dropped only now, since writeViewImage burns into them and writes the file
    // from them.
    j.rgba = {};
    renderNote(sv.shared, c.message);
}

}  // namespace

void drawView3dRenderDialog(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    RenderCard& c = renderCard();
    finishViewImage(sv, c);
    if (!tolm::drawFileDialog(c.dialog)) return;
    // Taking the action and clearing it in one step means that a cancelled dialog leaves nothing
    // pending for the next one.
    const RenderAction action = std::exchange(c.pending, RenderAction::none);
    if (c.dialog.result.empty() || !hasCurrentCloud()) return;
    const std::string path = c.dialog.result.front();
    // The destructor reports c.message on every return below this point, so each branch only has
    // to set the text. It holds a reference and therefore sees the final wording. An empty message
    // is not reported, which is why a successful start clears it.
    struct Note {
        tolm::VrShared& shared;
        const std::string& m;
        ~Note() { renderNote(shared, m); }
    } note{shared, c.message};
    std::string e;
    if (action == RenderAction::capture) {
        // Drawn on the frames to come (finishViewImage writes it): a reduced cloud's finer points
        // are read meanwhile.
        if (!view.startCapture(cloud.get(), c.scale, &e)) {
            c.message = "Capture: " + e;
            return;
        }
        c.running = action;
        c.runningPath = path;
        c.message.clear();
        return;
    }
    // This is the extent the card stored when it was last drawn. The dialog also runs while the
    // panel is closed, so it cannot count on a value from the current frame.
    const tolm::OrthoExtent x = c.extent;
    if (!x.valid()) return;
    if (action == RenderAction::orthoPng) {
        if (!view.startOrthoImage(cloud.get(), x.west, x.south, x.east, x.north, c.resolution, &e)) {
            c.message = "Orthophoto: " + e;
            return;
        }
        c.running = action;
        c.runningPath = path;
        c.message.clear();
        return;
    }
    if (action == RenderAction::bigTiff) {
        // The request copies the card's settings, so changing a switch during the export does not
        // alter it. A PNG orthophoto differs: its burn and world-file switches are read when the
        // drawing has finished.
        tolm::OrthoTiffRequest q;
        q.x0 = x.west;
        q.y0 = x.south;
        q.x1 = x.east;
        q.y1 = x.north;
        q.mpp = c.resolution;
        q.path = path;
        q.worldFile = c.worldFile;
        q.dimensions = c.burnDimensions;
        q.contourLabels = c.burnContourLabels;
        q.contours = c.burnContours;
        q.labelSize = c.labelSize;
        q.title = c.burnTitle ? captureTitle(sv, c.resolution) : std::string();
        q.scaleBar = c.scaleBar;
        q.northArrow = c.northArrow;
        if (view.startOrthoTiff(shared, cloud, q, &e))
            c.message = orthoFill(c, *cloud, view.settings.pointSize).text;
        else
            c.message = "BigTIFF: " + e;
    }
}

// Joins the extents of the clouds in view that have points. If that gives nothing valid, for
// instance because every cloud is hidden, the current cloud's extent is used instead; with no
// current cloud either, the invalid union is returned, so callers must test valid().
tolm::OrthoExtent orthoShownExtent(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& clouds = sv.clouds;
    const auto& cloudShownInView = sv.cloudShownInView;
    std::vector<tolm::OrthoExtent> parts;
    for (int k = 0; k < int(clouds.size()); ++k) {
        // The cloud pointer is dereferenced without a null test of its own, so cloudShownInView
        // must be false for a slot without a cloud.
        if (!cloudShownInView(k) || clouds[size_t(k)].cloud->points.empty()) continue;
        const tolm::LoadedOctree& c = *clouds[size_t(k)].cloud;
        parts.push_back(tolm::orthoCloudExtent(c.origin, c.boundsMin, c.boundsMax));
    }
    const tolm::OrthoExtent shown = tolm::orthoExtentUnion(parts);
    if (shown.valid() || !cloud) return shown;
    return tolm::orthoCloudExtent(cloud->origin, cloud->boundsMin, cloud->boundsMax);
}

void drawView3dRenders(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    RenderCard& c = renderCard();
    const bool haveCloud = hasCurrentCloud();
    ImGui::TextUnformatted("Burn into the image:");
    ImGui::Checkbox("Dimensions##cap", &c.burnDimensions);
    ImGui::SameLine();
    ImGui::Checkbox("Contours##cap", &c.burnContours);
    ImGui::SameLine();
    ImGui::Checkbox("Contour labels##cap", &c.burnContourLabels);
    ImGui::SameLine();
    ImGui::Checkbox("Title##cap", &c.burnTitle);
    tolm::propDragFloat("Label size", &c.labelSize, 1.0f, 10.0f, 120.0f, "%.0f px");

    ImGui::Separator();
    ImGui::TextUnformatted("Current view");
    ImGui::RadioButton("x1##cap", &c.scale, 1);
    ImGui::SameLine();
    ImGui::RadioButton("x2##cap", &c.scale, 2);
    ImGui::SameLine();
    ImGui::RadioButton("x4##cap", &c.scale, 4);
    ImGui::BeginDisabled(!haveCloud || view.imageJobActive());
    if (purpleButton("Capture view to PNG...")) {
        c.pending = RenderAction::capture;
        tolm::beginSaveDialog(c.dialog, tolm::SaveDialog::png, "render.png");
    }
    ImGui::EndDisabled();

    ImGui::Separator();
    ImGui::TextUnformatted("Orthophoto (top-down, north up)");
    ImGui::RadioButton("Point cloud##oext", &c.extentMode, 0);
    tolm::itemTooltip("Every cloud the view shows (hide a cloud or its layer to leave it out).");
    ImGui::SameLine();
    ImGui::RadioButton("Selected surfaces##oext", &c.extentMode, 1);
    ImGui::SameLine();
    ImGui::RadioButton("Manual##oext", &c.extentMode, 2);
    tolm::OrthoExtent x;
    if (c.extentMode == 0 && haveCloud) {
        x = orthoShownExtent(sv);
    } else if (c.extentMode == 1) {
        // The surface list is shared, so its mutex is held while the extent is worked out and
        // released at the end of this branch.
        std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
        x = tolm::orthoSurfaceExtent(shared.surfaces.items, view.drawingSelection.selectedSurfaces);
    } else if (c.extentMode == 2) {
        // Seeded from the cloud once, while all four are still zero: seeding whenever west is
        // not below east would throw away a west typed before its east.
        if (c.manual[0] == 0 && c.manual[1] == 0 && c.manual[2] == 0 && c.manual[3] == 0 && haveCloud) {
            const tolm::OrthoExtent seed = orthoShownExtent(sv);
            c.manual[0] = seed.west;
            c.manual[1] = seed.south;
            c.manual[2] = seed.east;
            c.manual[3] = seed.north;
        }
        dragMetres("West E", &c.manual[0], 1.0, -1e9, 1e9, "%.1f");
        dragMetres("East E", &c.manual[2], 1.0, -1e9, 1e9, "%.1f");
        dragMetres("South N", &c.manual[1], 1.0, -1e9, 1e9, "%.1f");
        dragMetres("North N", &c.manual[3], 1.0, -1e9, 1e9, "%.1f");
        // The array runs west, south, east, north, while the fields above are shown as west, east,
        // south, north; keep the indices matched when editing either.
        x = {c.manual[0], c.manual[1], c.manual[2], c.manual[3]};
    }
    // Stored for the save dialog, which starts the export on a later frame and does not work the
    // extent out again.
    c.extent = x;
    dragMetres("Resolution", &c.resolution, 0.005, 0.005, 10.0, "%.3f m/px");
    // The pixel counts are rounded up so that a part pixel at the edge is still covered: 10.02 m
    // at 0.05 m per pixel is 200.4, shown as 201.
    if (x.valid())
        ImGui::TextDisabled("%.1f x %.1f m -> %.0f x %.0f px", x.east - x.west, x.north - x.south,
                            std::ceil((x.east - x.west) / c.resolution), std::ceil((x.north - x.south) / c.resolution));
    if (haveCloud) {
        const tolm::OrthoFillNote fill = orthoFill(c, *cloud, view.settings.pointSize);
        if (fill.sparse) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.72f, 0.35f, 1.0f));
            tolm::textWrappedAtBlanks(fill.text);
            ImGui::PopStyleColor();
            char use[64];
            std::snprintf(use, sizeof use, "Use %.3f m/px##orthofill", fill.fillMpp);
            // The suggestion is held to the same limits as the Resolution field, so the button
            // cannot set a value the field would refuse.
            if (ImGui::Button(use)) c.resolution = std::clamp(fill.fillMpp, 0.005, 10.0);
        }
    }
    ImGui::Checkbox("World file (.pgw)##ortho", &c.worldFile);
    ImGui::SameLine();
    ImGui::Checkbox("Scale bar##ortho", &c.scaleBar);
    ImGui::SameLine();
    ImGui::Checkbox("North arrow##ortho", &c.northArrow);
    // Either kind of export blocks both orthophoto buttons, whereas the capture button above waits
    // only for an image job.
    const bool exporting = view.orthoTiffActive() || view.imageJobActive();
    ImGui::BeginDisabled(!haveCloud || !x.valid() || exporting);
    if (purpleButton("Export orthophoto PNG...")) {
        c.pending = RenderAction::orthoPng;
        tolm::SaveCompanions comp;
        comp.worldFile = c.worldFile;
        tolm::beginSaveDialog(c.dialog, tolm::SaveDialog::png, "orthophoto.png", {}, comp);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker("Top-down, north up, at exactly the resolution above; up to 16384 x 16384 px.");
    ImGui::BeginDisabled(!haveCloud || !x.valid() || exporting);
    if (purpleButton("Export BigTIFF (any size)...")) {
        c.pending = RenderAction::bigTiff;
        tolm::SaveCompanions comp;
        comp.worldFile = c.worldFile;
        tolm::beginSaveDialog(c.dialog, tolm::SaveDialog::bigTiff, "orthophoto.tif", {}, comp);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "Any size: renders a few tiles a frame while you keep working and streams the rows to disk, so at most a few "
        "tile rows are held in memory. Writes a .tfw world file when asked; cancelling deletes the partial file.");
    // One progress block is shown at a time, the image job first. The last BigTIFF message appears
    // only when neither job is running, while the card's own message is shown below in every case.
    if (view.imageJobActive()) {
        const float f = tolm::viewImageProgress(view.imageJob);
        char overlay[32];
        std::snprintf(overlay, sizeof overlay, "%.0f%%", double(f) * 100.0);
        ImGui::ProgressBar(f, ImVec2(-1, 0), overlay);
        ImGui::TextDisabled("%s", tolm::viewImageProgressLine(view.imageJob).c_str());
        if (ImGui::Button("Cancel image", ImVec2(-1, 0))) view.cancelImageJob("cancelled");
    } else if (view.orthoTiffActive()) {
        const float f = view.orthoTiffProgress();
        char overlay[32];
        std::snprintf(overlay, sizeof overlay, "%.0f%%", double(f) * 100.0);
        ImGui::ProgressBar(f, ImVec2(-1, 0), overlay);
        ImGui::TextDisabled("%s", view.orthoTiffProgressText().c_str());
        if (ImGui::Button("Cancel BigTIFF export", ImVec2(-1, 0))) view.cancelOrthoTiff("Orthophoto export cancelled");
    } else if (!view.orthoTiffMessage().empty()) {
        tolm::textWrappedAtBlanks(view.orthoTiffMessage());
    }
    if (!c.message.empty()) tolm::textWrappedAtBlanks(c.message);
}

}  // namespace tolm
