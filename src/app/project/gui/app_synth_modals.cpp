// The two synthetic-data pop-ups of the Help menu: clouds with known answers (lessons, a dam,
// a terrain sheet, a helix, a height field) and a simulated multi-station scan job. They only
// gather settings and start the jobs of synth_jobs.h; the window keeps drawing while they run.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "cloudstore/file_helpers.h"
#include "cloudstore/loader.h"
#include "exchange/file_dialogs.h"
#include "platform/platform.h"
#include "project/gui/synth_modals.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"
#include "synth/lessons.h"

namespace {

// Draws two modal pop-ups frame by frame from a SynthDialogState and passes their settings to
// background jobs. Row helpers edit the parameters in place, so values survive closing and
// reopening; a start function then copies them into a job input, which later edits no longer
// reach. While a job runs, the pop-up polls its SynthJob: strings, lists and the outcome are read
// under the job's mutex, busy and progress through their own loads. The open flags steer both
// pop-ups: set, they open the window, and cleared, they let it close.
const ImVec4 kSynthOkText(0.55f, 0.90f, 0.60f, 1.0f);
const ImVec4 kSynthFailText(1.0f, 0.45f, 0.40f, 1.0f);

// A double edited through a float copy: it changes only when the field is edited.
bool synthDrag(const char* label, double& v, float speed, float lo, float hi, const char* format) {
    // Writing the float back every frame would wear down the stored double without any edit: 0.1
    // would turn into about 0.1000000015. That is why v is left alone unless the field reports a
    // change.
    float f = float(v);
    if (!tolm::propDragFloat(label, &f, speed, lo, hi, format)) return false;
    // The clamp acts on edits only. With hi at 2.0 an entered 5 is stored as 2.0, but a value that
    // was already outside the range stays until someone touches the field.
    v = double(std::clamp(f, lo, hi));
    return true;
}

// An integer row: typed values are clamped into the range after the edit.
template <class Int>
bool synthInt(const char* label, Int& v, int lo, int hi, const char* id = nullptr) {
    tolm::propLabel(label);
    int x = int(v);
    ImGui::SetNextItemWidth(-1.0f);
    // Without an id of its own the field is identified by its label, "Seed" giving "##pi_Seed".
    // Two rows with the same label in one window would clash in ImGui, so one of them has to pass
    // an id.
    const std::string fieldId = id ? std::string(id) : "##pi_" + std::string(label);
    const bool edited = ImGui::InputInt(fieldId.c_str(), &x, 1, 100);
    // Clamping happens on the int, before the conversion to Int. With a lower bound of 0, a typed
    // -5 becomes 0 instead of wrapping round to a huge unsigned number.
    if (edited) v = Int(std::clamp(x, lo, hi));
    // The reported name stops at the first '#', so a label such as "Size##x" is reported as
    // "Size". The report goes out every frame, edited or not, and carries the value after
    // clamping, for example "Seed=7".
    const std::string visible(label, std::strcspn(label, "#"));
    const std::string shown = visible + "=" + std::to_string(int(v));
    tolm::reportText((fieldId + " value").c_str(), shown.c_str());  // read by the automation
    return edited;
}

// One row of the pop-ups: a drag over a double, or an integer field, with its help marker
// when it has one. The pop-ups list their rows as tables of these.
struct SynthRow {
    const char* label;
    // The row points at the live setting and holds no copy, so the setting must outlive the table.
    // The pop-ups build their tables afresh each frame, right where they are drawn.
    std::variant<double*, int32_t*, uint32_t*> value;
    float speed = 0;
    // A double represents every 32-bit integer exactly, so one pair of bounds serves both kinds of
    // row and the cast back to int loses nothing.
    double lo = 0, hi = 0;  // an integer row's bounds are whole numbers
    const char* format = nullptr;
    const char* help = nullptr;
    const char* id = nullptr;  // an integer row's field id when its label is not unique
};

// This only describes a row. Nothing is drawn and v does not change until synthRows walks the
// table.
SynthRow synthDragRow(const char* label, double& v, float speed, float lo, float hi, const char* format,
                      const char* help = nullptr) {
    return SynthRow{label, &v, speed, lo, hi, format, help, nullptr};
}

// Int has to be int32_t or uint32_t, because the variant holds pointers to those two only; a
// setting of another integer width does not compile here until SynthRow and synthRows learn about
// it.
template <class Int>
SynthRow synthIntRow(const char* label, Int& v, int lo, int hi, const char* id = nullptr) {
    return SynthRow{label, &v, 0.0f, double(lo), double(hi), nullptr, nullptr, id};
}

void synthRows(std::initializer_list<SynthRow> rows) {
    for (const SynthRow& r : rows) {
        // get_if returns a pointer to the stored pointer, or null when the row holds another type;
        // hence the double dereference to reach the setting. The final branch can rely on
        // uint32_t, the one alternative left, and a new alternative would need its own branch
        // before it.
        if (double* const* d = std::get_if<double*>(&r.value))
            synthDrag(r.label, **d, r.speed, float(r.lo), float(r.hi), r.format);
        else if (int32_t* const* i = std::get_if<int32_t*>(&r.value))
            synthInt(r.label, **i, int(r.lo), int(r.hi), r.id);
        else
            synthInt(r.label, *std::get<uint32_t*>(r.value), int(r.lo), int(r.hi), r.id);
        // The marker is placed on the line of the field just drawn, so it has to follow the field
        // directly.
        if (r.help) {
            ImGui::SameLine();
            tolm::helpMarker(r.help);
        }
    }
}

// size is the whole buffer including the terminator: snprintf stores at most size - 1 characters
// and ends them with a zero, cutting a longer string.
void synthCopy(char* dst, size_t size, const std::string& s) {
    std::snprintf(dst, size, "%s", s.c_str());
}

// The folder row: a text field and "Browse..." through the program's dialog in folder mode,
// whose answer lands in the field in the frame the dialog closes.
void synthFolderRow(const char* fieldId, const char* browseId, const char* title, char* buf, size_t size,
                    tolm::FileDialogWindow& dialog) {
    tolm::propLabel("Folder");
    // Keeps 120 pixels free for the button but never shrinks the field below 60: with 500
    // available the field gets 380, with 150 it gets 60 instead of 30.
    ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - 120.0f));
    ImGui::InputText(fieldId, buf, size);
    ImGui::SameLine();
    if (ImGui::Button(browseId, ImVec2(-1.0f, 0.0f))) {
        tolm::FileDialogSpec spec;
        spec.kind = tolm::FileDialogKind::pickFolder;
        spec.title = title;
        tolm::beginFileDialog(dialog, spec, buf);
    }
    // The dialog stays open over many frames, so it is drawn on every call and not just when the
    // button is pressed. A result that is empty, or whose first entry is empty, leaves the field
    // as it was; the order of the tests also protects the access to result[0].
    if (tolm::drawFileDialog(dialog) && !dialog.result.empty() && !dialog.result[0].empty())
        synthCopy(buf, size, dialog.result[0]);
}

// The result of the last run, in its colour; true when it succeeded.
bool synthResult(tolm::SynthJob& job, bool* octrees, std::vector<std::string>* files, std::string* folder) {
    std::string text;
    bool ok = false;
    {
        // Everything is copied under one lock, so the text, the outcome and the lists belong
        // together, and the drawing below does not hold up the job. The octrees and files pointers
        // may be null when the caller has no use for them; folder may not.
        std::lock_guard<std::mutex> g(job.mutex);
        text = job.result;
        ok = job.ok;
        if (octrees) *octrees = job.octreesBuilt;
        if (files) *files = job.files;
        *folder = job.folder;
    }
    // An empty text means there is nothing to show yet, so the caller gets false and leaves out
    // its follow-up buttons. The output arguments have been filled by then all the same.
    if (text.empty()) return false;
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, ok ? kSynthOkText : kSynthFailText);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
    tolm::reportText("##synthresult", text.c_str());
    return ok;
}

// "Cancel" and the progress bar while the job runs, else "Close".
void synthRunRow(tolm::SynthJob& job, const char* cancelId, const char* closeId, bool* open) {
    // Continues the line of the item drawn before it, so the call belongs straight after the
    // Generate button.
    ImGui::SameLine();
    if (job.busy.load()) {
        // This merely raises a flag. The button and the bar stay until the job itself stops being
        // busy.
        if (ImGui::Button(cancelId, ImVec2(100, 0))) job.cancel = true;
        ImGui::SameLine();
        std::string status;
        {
            // The status is a string and needs the mutex, held just for the copy; the progress
            // below is loaded without it.
            std::lock_guard<std::mutex> g(job.mutex);
            status = job.status;
        }
        ImGui::ProgressBar(std::clamp(job.progress.load(), 0.0f, 1.0f), ImVec2(-1.0f, 0.0f), status.c_str());
    } else if (ImGui::Button(closeId, ImVec2(100, 0))) {
        *open = false;
    }
}

std::string synthDefaultFolder(const std::string& projectPath) {
    // A project at /jobs/a/site.nirpo gives /jobs/a. Without a project path the desktop folder is
    // used.
    if (!projectPath.empty()) return std::filesystem::path(projectPath).parent_path().string();
    return tolm::desktopFolder();
}

void synthOpenFolder(tolm::VrShared& shared, const std::string& folder) {
    std::string err;
    // A failure is reported on the status line only; the pop-up stays as it is.
    if (!tolm::platform::openWithDesktop(folder, &err)) shared.setStatus("Cannot open the folder: " + err);
}

}  // namespace

void tolm::startDialogSynthClouds(SynthDialogState& synth) {
    SynthJob& synthCloudsJob = synth.cloudsJob;
    // Works on a copy of the settings, in which the folder and file name are replaced by what the
    // dialog's text fields hold. A busy job or an empty folder is not checked for here: the pop-up
    // disables its button in both cases, and another caller has to see to that itself.
    tolm::SynthCloudsInput in = synth.clouds;
    in.folder = synth.folder;
    in.fileName = synth.fileName;
    tolm::startSynthCloudsJob(synthCloudsJob, in);
}

void tolm::startDialogScanJob(SynthDialogState& synth) {
    SynthJob& scanJob = synth.scanJob;
    std::string& scanJobFolder = synth.scanJobFolder;
    bool& scanJobBuildOctrees = synth.scanJobBuildOctrees;
    tolm::ScanJobInput in;
    in.params = synth.scan;
    in.folder = synth.scanFolder;
    in.octrees = scanJobBuildOctrees;
    // Remembers the folder this run was started with, since the text field can be edited while the
    // job is running.
    scanJobFolder = in.folder;
    tolm::startScanJob(scanJob, in);
}

void tolm::drawSynthCloudsModal(SynthDialogState& synth, AppServices& sv) {
    SynthJob& synthCloudsJob = synth.cloudsJob;
    VrShared& shared = sv.shared;
    const std::string& projectPath = sv.projectPath;
    static const char* const kTitle = "Generate synthetic clouds##synth";
    tolm::SynthCloudsInput& c = synth.clouds;
    // Runs once per opening, not every frame. Defaults go only into empty fields, so an earlier
    // choice survives reopening, and a field the user clears while the pop-up is open is not
    // filled again under their hands.
    if (synth.open && !ImGui::IsPopupOpen(kTitle)) {
        if (synth.folder[0] == '\0') synthCopy(synth.folder, sizeof synth.folder, synthDefaultFolder(projectPath));
        if (synth.fileName[0] == '\0') synthCopy(synth.fileName, sizeof synth.fileName, tolm::synthFileName(c.kind));
        ImGui::OpenPopup(kTitle);
    }
    ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Appearing);
    tolm::centreNextWindow(true);
    // The title bar's close button clears synth.open. Nothing on that path sets the job's cancel
    // flag, so closing the window does not ask a running job to stop. EndPopup may be called only
    // when this returned true, hence the plain return.
    if (!ImGui::BeginPopupModal(kTitle, &synth.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextDisabled(
        "Point clouds made up for testing and teaching, written as LAS 1.2. The same generators build the "
        "repository's clouds/ folder.");
    static const char* const kDescriptions[5] = {
        "The twelve cleaning lessons and the twelve classification lessons of the tutorials: for each, a dirty cloud "
        "and the clean answer, plus manifest.csv with the camera fit for the renders. About 350 MB for the full set.",
        "A 60 m concrete gravity dam with a vertical upstream face, crest, battered downstream face, apron and "
        "abutments -- and, with defects on, a crack, a spall, a bulge, an occlusion, vegetation on the apron, "
        "multipath behind the face and mixed pixels at the crest. The optional CSV is the analytic surface: kind, x, "
        "y, z and the normal, one row per sample.",
        "A square ground sheet on a slope (class 2) with points planted 1.5-6 m above it (class 18, high noise) and "
        "0.6-3 m below it (class 7, low noise): the scene Point cloud edit > Noise removal is meant for, with the "
        "answer in the classification.",
        "A coloured helix of N points -- the smallest thing that exercises the whole load / octree / render path.",
        "A 2.5D height field of about N points on a square grid, structurally like an aerial scan: a realistic small "
        "input for the octree converter."};
    // kind indexes the five descriptions and selects the branch of the switch below, so it must
    // lie in 0 to 4 before either is reached.
    c.kind = std::clamp(c.kind, 0, 4);
    int kind = c.kind;
    // The combo edits a local copy so that the old and new choice can be compared. Picking the
    // current generator again keeps a file name the user typed; a real change replaces it with the
    // default name of the new generator.
    if (tolm::propCombo("Generator", &kind,
                        "Tutorial lesson clouds (24 LAS + manifest)\0Concrete dam with defects (+ ground truth)\0"
                        "Terrain sheet with planted noise\0Helix sample\0Height-field sample\0") &&
        kind != c.kind) {
        c.kind = std::clamp(kind, 0, 4);
        synthCopy(synth.fileName, sizeof synth.fileName, tolm::synthFileName(c.kind));
    }
    const std::string kindText = "Generator=" + std::to_string(c.kind);
    tolm::reportText("##synthkind", kindText.c_str());  // read by the automation
    ImGui::TextWrapped("%s", kDescriptions[c.kind]);
    ImGui::Separator();
    switch (c.kind) {
        case 0: {
            // ImGui expects the entries separated by zero characters and the list ended by two.
            // Each name brings its own zero, and the terminator that c_str() supplies is the
            // second one at the end.
            std::string items = std::string("All lessons") + '\0';
            for (int i = 0; i < tolm::tutorialLessonCount(); ++i) items += std::string(tolm::tutorialLessonName(unsigned(i))) + '\0';
            // The list has "All lessons" in front, so entry and lesson number differ by one:
            // lesson -1 is entry 0, and lesson 3 is entry 4.
            int item = std::clamp(c.lessons.lesson + 1, 0, tolm::tutorialLessonCount());
            if (tolm::propCombo("Lesson", &item, items.c_str())) c.lessons.lesson = item - 1;
            synthInt("Seed", c.lessons.seed, 0, 1000000);
            break;
        }
        case 1:
            // The point count grows with the inverse square of the spacing: going from 0.05 m to
            // 0.02 m multiplies it by (0.05 / 0.02)^2 = 6.25, which takes 4 million points to 25
            // million.
            synthRows({synthDragRow("Spacing", c.dam.spacing, 0.001f, 0.005f, 2.0f, "%.3f m",
                                    "Point spacing on every surface. 0.05 m is about 4 million points; 0.02 m is 25 "
                                    "million."),
                       synthDragRow("Noise sigma", c.dam.noiseSigma, 0.001f, 0.0f, 0.5f, "%.3f m"),
                       synthIntRow("Seed", c.dam.seed, 0, 1000000)});
            ImGui::Checkbox("Defects (crack, spall, bulge, occlusion, vegetation, multipath)", &c.dam.defects);
            ImGui::Checkbox("Write the ground-truth CSV beside it", &c.dam.truthCsv);
            break;
        case 2: {
            synthRows({synthDragRow("Size", c.sheet.size, 0.5f, 5.0f, 5000.0f, "%.0f m"),
                       synthDragRow("Spacing", c.sheet.spacing, 0.01f, 0.05f, 10.0f, "%.2f m")});
            // The slope is stored as a ratio and shown in percent: 0.03 appears as 3 %, and an
            // edit to 5 stores 0.05. Dividing back only after an edit spares the stored value a
            // needless round trip.
            double slopePercent = c.sheet.slope * 100.0;
            if (synthDrag("Slope", slopePercent, 0.1f, 0.0f, 100.0f, "%.0f %%")) c.sheet.slope = slopePercent / 100.0;
            synthRows({synthDragRow("Ground sigma", c.sheet.sigma, 0.001f, 0.0f, 1.0f, "%.3f m"),
                       synthIntRow("Air points", c.sheet.air, 0, 1000000),
                       synthIntRow("Low points", c.sheet.low, 0, 1000000),
                       synthIntRow("Seed", c.sheet.seed, 0, 1000000)});
            break;
        }
        default:
            // Only kinds 3 and 4 get here, thanks to the clamp above. Each keeps its own point
            // count, although both use the same field.
            synthInt("Points", c.kind == 3 ? c.helixPoints : c.heightPoints, tolm::kSynthMinPoints, 50000000);
            break;
    }
    ImGui::Separator();
    synthFolderRow("##synthDir", "Browse...##synthDir", "Folder for the generated clouds", synth.folder,
                   sizeof synth.folder, synth.folderDialog);
    // The lesson set names its many files itself, so a note takes the place of the name field.
    if (c.kind != 0) {
        tolm::propLabel("File name");
        ImGui::SetNextItemWidth(-1.0f);
        ImGui::InputText("##synthName", synth.fileName, sizeof synth.fileName);
    } else {
        ImGui::TextDisabled("Writes <lesson>.las + <lesson>_clean.las per lesson, and manifest.csv, into the folder.");
    }
    // The disabled stretch ends before synthRunRow, because Cancel has to remain clickable while
    // the job is busy.
    ImGui::BeginDisabled(synthCloudsJob.busy.load() || synth.folder[0] == '\0');
    if (tolm::colourButton("Generate##synth", tolm::kUiGreen, ImVec2(160, 0))) startDialogSynthClouds(synth);
    ImGui::EndDisabled();
    synthRunRow(synthCloudsJob, "Cancel##synth", "Close##synth", &synth.open);
    std::string folder;
    // The button is drawn only after a successful run, and it opens the folder reported by the
    // job, which may differ from what the text field says by now.
    if (synthResult(synthCloudsJob, nullptr, nullptr, &folder) && ImGui::Button("Open folder##synth"))
        synthOpenFolder(shared, folder);
    // The Close button only clears the flag. The pop-up must be closed from inside its own
    // Begin/End pair, and with the flag down the test at the top does not open it again.
    if (!synth.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void tolm::drawScanJobModal(SynthDialogState& synth, AppServices& sv) {
    SynthJob& scanJob = synth.scanJob;
    bool& scanJobBuildOctrees = synth.scanJobBuildOctrees;
    VrShared& shared = sv.shared;
    const std::string& projectPath = sv.projectPath;
    ::Loader& loader = sv.loader;
    const bool vrRunning = sv.vrRunning;
    static const char* const kTitle = "Generate a synthetic scan job##scanjob";
    tolm::ScanJobParams& p = synth.scan;
    if (synth.scanOpen && !ImGui::IsPopupOpen(kTitle)) {
        // Proposes a subfolder, as a job writes many files: with the project /jobs/a/site.nirpo
        // the field starts as /jobs/a/scan_job.
        if (synth.scanFolder[0] == '\0')
            synthCopy(synth.scanFolder, sizeof synth.scanFolder,
                      (std::filesystem::path(synthDefaultFolder(projectPath)) / "scan_job").string());
        ImGui::OpenPopup(kTitle);
    }
    ImGui::SetNextWindowSize(ImVec2(760, 0), ImGuiCond_Appearing);
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, &synth.scanOpen, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextWrapped(
        "A made-up scan job with a known answer, for testing the registration tools. A 3D model is built first -- a "
        "house of rooms with doors (every room reachable from the main door), windows, furniture, a garden with trees "
        "and bushes, a road and a hill -- then a terrestrial scanner is simulated at the centre of every room, in "
        "every doorway and around the house and the site, each station a LAS of about the chosen point count with "
        "the noise and pose errors below. job.json / scans.csv carry the true poses; world_reference.las is the "
        "model itself, noise-free.");
    // A collapsed section skips its rows but keeps their values, and Generate uses those as well.
    // The "##jh" style endings belong to the ImGui ids, with a separate one for each section.
    if (ImGui::CollapsingHeader("House and rooms")) {
        synthRows({
            synthDragRow("Width (X)##jh", p.houseW, 0.1f, 4, 60, "%.1f m"),
            synthDragRow("Depth (Y)##jh", p.houseD, 0.1f, 4, 60, "%.1f m"),
            synthDragRow("Wall height##jh", p.wallH, 0.05f, 2, 6, "%.2f m"),
            synthDragRow("Wall thickness##jh", p.wallThick, 0.01f, 0.08f, 0.6f, "%.2f m"),
            synthIntRow("Rooms across (X)", p.roomsX, 1, 8),
            synthIntRow("Rooms deep (Y)", p.roomsY, 1, 8),
            synthDragRow("Door width##jh", p.doorW, 0.01f, 0.6f, 2, "%.2f m"),
            synthDragRow("Door height##jh", p.doorH, 0.01f, 1.8f, 3, "%.2f m"),
            synthDragRow("Extra doors chance##jh", p.extraDoorChance, 0.01f, 0, 1, "%.2f",
                         "Doors are a random spanning tree of the room grid from the entrance room, so every room is "
                         "reachable from the main door; each remaining wall between two rooms gets a door with this "
                         "chance (loops)."),
            synthIntRow("Windows per exterior wall", p.windowsPerWall, 0, 4),
            synthDragRow("Window width##jh", p.windowW, 0.01f, 0.4f, 3, "%.2f m"),
            synthDragRow("Window height##jh", p.windowH, 0.01f, 0.4f, 2.5f, "%.2f m"),
            synthDragRow("Window sill##jh", p.windowSill, 0.01f, 0.2f, 1.8f, "%.2f m"),
            synthDragRow("Glass return chance##jh", p.glassReturn, 0.01f, 0, 1, "%.2f",
                         "A beam hitting window glass returns from it with this chance, else passes through and hits "
                         "what lies beyond -- the scanner-through-glass effect."),
        });
        // The clamp applies to the local copy, so p.roofType changes only when an entry is picked.
        int roof = std::clamp(int(p.roofType), 0, 1);
        if (tolm::propCombo("Roof##jh", &roof, "Flat\0Gable\0")) p.roofType = roof;
        synthRows({synthDragRow("Roof pitch##jh", p.roofPitchDeg, 0.5f, 5, 60, "%.0f deg"),
                   synthDragRow("Roof overhang##jh", p.roofOverhang, 0.01f, 0, 2, "%.2f m"),
                   synthIntRow("Furniture per room, min", p.furnitureMin, 0, 20),
                   synthIntRow("Furniture per room, max", p.furnitureMax, 0, 20)});
    }
    if (ImGui::CollapsingHeader("Site: garden, road, hill")) {
        synthRows({
            synthDragRow("Site width (X)##js", p.siteW, 0.5f, 12, 500, "%.0f m"),
            synthDragRow("Site depth (Y)##js", p.siteD, 0.5f, 12, 500, "%.0f m"),
            synthIntRow("Trees", p.trees, 0, 500),
            synthIntRow("Bushes", p.bushes, 0, 1000),
            synthDragRow("Tree height, min##js", p.treeHeightMin, 0.1f, 1, 30, "%.1f m"),
            synthDragRow("Tree height, max##js", p.treeHeightMax, 0.1f, 1, 40, "%.1f m"),
            synthDragRow("Hill height##js", p.hillHeight, 0.1f, 0, 40, "%.1f m"),
            synthDragRow("Hill radius##js", p.hillRadius, 0.1f, 1, 200, "%.1f m"),
            synthDragRow("Hill position X##js", p.hillPosX, 0.01f, 0, 1, "%.2f of the site"),
            synthDragRow("Hill position Y##js", p.hillPosY, 0.01f, 0, 1, "%.2f of the site"),
            synthDragRow("Terrain roughness##js", p.terrainRough, 0.01f, 0, 3, "%.2f m"),
            synthDragRow("Road width##js", p.roadWidth, 0.1f, 0, 30, "%.1f m"),
            synthDragRow("Road position##js", p.roadPos, 0.01f, 0, 1, "%.2f of the site depth"),
            synthDragRow("World origin X##js", p.originX, 1, -10000000, 10000000, "%.1f m"),
            synthDragRow("World origin Y##js", p.originY, 1, -10000000, 10000000, "%.1f m"),
            synthDragRow("World origin Z##js", p.originZ, 1, -100000, 100000, "%.1f m",
                         "Added to every coordinate on output: put the site at survey coordinates to test the "
                         "large-coordinate handling as well."),
        });
    }
    if (ImGui::CollapsingHeader("Scanner and stations", ImGuiTreeNodeFlags_DefaultOpen)) {
        // The two elevation ranges meet at 0 degrees, -90 to 0 and 0 to 90, so edits cannot put
        // the lowest beam above the highest.
        synthRows({synthIntRow("Points per station", p.pointsPerScan, 1000, 20000000),
                   synthDragRow("Max distance between outdoor stations##jc", p.scanSpacing, 0.1f, 2, 100, "%.1f m"),
                   synthDragRow("Tripod height##jc", p.tripodHeight, 0.01f, 0.3f, 3, "%.2f m"),
                   synthDragRow("Elevation, lowest beam##jc", p.elevMinDeg, 0.5f, -90, 0, "%.0f deg"),
                   synthDragRow("Elevation, highest beam##jc", p.elevMaxDeg, 0.5f, 0, 90, "%.0f deg"),
                   synthDragRow("Max range##jc", p.maxRange, 0.5f, 5, 1000, "%.0f m")});
        ImGui::Checkbox("Stations in the rooms (centre)##jc", &p.stationsRooms);
        ImGui::Checkbox("Stations in the doorways##jc", &p.stationsDoors);
        ImGui::Checkbox("Stations outside (ring around the house + site grid)##jc", &p.stationsOutside);
        ImGui::Checkbox("Stations in walking order, each with a scan time##jc", &p.walkOrder);
        ImGui::SameLine();
        tolm::helpMarker("Each next station is the nearest not yet scanned, from the first room, and each scan "
                        "has a scan time in that order (its .time.txt). Off: rooms, then doorways, then outside, "
                        "without times.");
        // With its own id this field is reported as "##jseed value", apart from the "##pi_Seed
        // value" of the other pop-up.
        synthInt("Seed", p.seed, 0, 1000000, "##jseed");
    }
    if (ImGui::CollapsingHeader("Noise and errors", ImGuiTreeNodeFlags_DefaultOpen)) {
        // Outliers and dropouts are shares of the returns and not percentages: 0.02 stands for 2
        // in 100.
        synthRows({
            synthDragRow("Range noise##jn", p.rangeNoise, 0.0005f, 0, 0.5f, "%.4f m"),
            synthDragRow("Range noise per metre##jn", p.rangeNoisePerM, 0.0001f, 0, 0.05f, "%.4f m/m"),
            synthDragRow("Beam angle noise##jn", p.angleNoiseDeg, 0.001f, 0, 2, "%.3f deg"),
            synthDragRow("Outliers##jn", p.outlierFrac, 0.0005f, 0, 0.5f, "%.4f of the returns"),
            synthDragRow("Dropouts##jn", p.dropoutFrac, 0.005f, 0, 0.9f, "%.3f of the returns"),
            synthDragRow("Intensity noise##jn", p.intensityNoise, 0.005f, 0, 1, "%.3f"),
            synthDragRow("Colour noise##jn", p.colourNoise, 0.5f, 0, 128, "%.0f / 255"),
            synthDragRow("Station range scale error##jn", p.rangeScaleErr, 0.0001f, 0, 0.05f, "%.5f",
                         "A per-station scale factor on every range, 1 + N(0, this): a scanner calibration error."),
            synthDragRow("Pose error, position##jn", p.poseErrPos, 0.01f, 0, 20, "%.3f m"),
            synthDragRow("Pose error, yaw##jn", p.poseErrYawDeg, 0.1f, 0, 180, "%.2f deg"),
            synthDragRow("Pose error, tilt##jn", p.poseErrTiltDeg, 0.05f, 0, 30, "%.2f deg",
                         "Each station's TRUE pose is where the scanner stood; the perturbed pose adds these Gaussian "
                         "errors. The 'perturbed world' output frame bakes the perturbed pose into the LAS -- the "
                         "registration has to find the way back; job.json has both poses."),
        });
    }
    if (ImGui::CollapsingHeader("Output", ImGuiTreeNodeFlags_DefaultOpen)) {
        // The stored number is the position in the list below, so reordering the entries would
        // change what an existing p.outputFrame selects.
        int frame = std::clamp(int(p.outputFrame), 0, 2);
        if (tolm::propCombo("Coordinate frame##jo", &frame,
                            "Perturbed world (true pose + the pose errors)\0Scanner-local (each station at its own "
                            "origin)\0True world (no pose error)\0"))
            p.outputFrame = frame;
        ImGui::Checkbox("Write world_reference.las (the model sampled, no noise)##jo", &p.writeReference);
        if (p.writeReference) synthDrag("Reference spacing##jo", p.referenceSpacing, 0.005f, 0.01f, 2, "%.3f m");
        ImGui::Checkbox("Write world.obj (the model)##jo", &p.writeObj);
        ImGui::Checkbox("Build an octree for every file (opens without a prompt per file)##jo", &scanJobBuildOctrees);
        synthFolderRow("##scanJobDir", "Browse...##scanJobDir", "Folder for the scan job", synth.scanFolder,
                       sizeof synth.scanFolder, synth.scanFolderDialog);
    }
    // Resets the scan parameters alone; the folder and the octree choice are kept outside
    // ScanJobParams and stay as they are.
    if (ImGui::Button("Defaults##scanjob", ImVec2(120, 0))) p = tolm::ScanJobParams();
    ImGui::SameLine();
    ImGui::BeginDisabled(scanJob.busy.load() || synth.scanFolder[0] == '\0');
    if (tolm::colourButton("Generate##scanjob", tolm::kUiGreen, ImVec2(160, 0))) startDialogScanJob(synth);
    ImGui::EndDisabled();
    synthRunRow(scanJob, "Cancel##scanjob", "Close##scanjob", &synth.scanOpen);
    // Filled from the finished run, so changing the octree checkbox afterwards does not affect
    // whether the stations can be loaded.
    bool octrees = false;
    std::vector<std::string> files;
    std::string folder;
    if (synthResult(scanJob, &octrees, &files, &folder)) {
        if (ImGui::Button("Open folder##scanjob")) synthOpenFolder(shared, folder);
        ImGui::SameLine();
        // Even a count of 20 digits makes a label of 47 characters, well within the buffer.
        char label[80];
        std::snprintf(label, sizeof label, "Load all %zu stations##scanjob", files.size());
        // Loading needs a run that built octrees and listed files, an idle loader and no VR
        // session.
        ImGui::BeginDisabled(!octrees || files.empty() || loader.busy.load() || vrRunning);
        if (tolm::colourButton(label, tolm::kUiTeal)) {
            sv.openCloudsInTurn(files);
            // Only lowers the flag; the pop-up is closed at the end of this function, as it is for
            // Close.
            synth.scanOpen = false;
            shared.setStatus("Opening " + std::to_string(files.size()) +
                             " stations one after another -- press F over the 3D view to frame them.");
        }
        ImGui::EndDisabled();
        // Refers to the item drawn last, so nothing may come between the load button and this
        // test. ImGui does not report hovering over a disabled item unless the flag asks for it,
        // and the hint is meant for just that state.
        if (!octrees && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Generate with 'Build an octree for every file' on to open them from here.");
    }
    if (!synth.scanOpen) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
