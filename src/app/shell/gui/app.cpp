/*
 * Builds the application's state in a fixed order and, at the end, waits for settings files still
 * being written. The role states come first, then the App's reference members are bound into two
 * of them, then registration's states are linked by raw pointers and callbacks. The services
 * follow, and after them the hooks that use them. The App owns each state through a unique_ptr, so
 * the addresses handed out here hold while the App lives. Callbacks capture the App and look up
 * the services when they run, not when they are set.
 */
#include "panels/gui/panel_layout_state.h"
#include "registration/workflow/gui/guided_run.h"
#include "shell/gui/app.h"

#include "analysis/detect/gui/detection_state.h"
#include "analysis/features/gui/geo_features_state.h"
#include "analysis/roomplan/room_plan_job.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "project/gui/project_state.h"
#include "drawing/gui/plane_requests_state.h"
#include "exchange/gui/live_cad_state.h"
#include "panels/gui/point_edit_cards_state.h"
#include "panels/gui/save_area_state.h"
#include "panels/gui/vr_copies_state.h"
#include "panels/gui/merge_card_state.h"
#include "project/gui/project_dialogs_state.h"
#include "common/paths.h"
#include "drawing/gui/drawing_only_state.h"
#include "edit/gui/point_edit_state.h"
#include "formats/gui/scan_grid_state.h"
#include "panels/gui/boundary_card_state.h"
#include "panels/gui/controls_state.h"
#include "panels/gui/help_windows_state.h"
#include "panels/gui/scale_manager_state.h"
#include "panels/gui/vr_mirror_state.h"
#include "project/gui/synth_dialog_state.h"
#include "registration/adjust/gui/control_points_state.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/pairwise_state.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/residuals_state.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/frame_keys_state.h"
#include "surfaces/gui/surfaces_panel_state.h"
#include "platform/writes_behind.h"

// Nothing is read from disk here: only the paths of the files beside the executable.
App::App()
    : surfacesPanel(std::make_unique<tolm::SurfacesPanelState>()),
      vrMirror(std::make_unique<tolm::VrMirrorState>()),
      drawingOnly(std::make_unique<tolm::DrawingOnlyView>()),
      scanGridState(std::make_unique<tolm::ScanGridState>()),
      controllerButtons(std::make_unique<tolm::ControllerButtonsWindow>()),
      helpWindows(std::make_unique<tolm::HelpWindows>()),
      boundaryCard(std::make_unique<tolm::BoundaryCardState>()),
      detection(std::make_unique<tolm::DetectionState>()),
      geoFeatures(std::make_unique<tolm::GeoFeaturesState>()),
      roomPlan(std::make_unique<tolm::RoomPlanJob>()),
      synth(std::make_unique<tolm::SynthDialogState>()),
      pointEdits(std::make_unique<tolm::PointEditState>()),
      scaleManager(std::make_unique<tolm::ScaleManagerState>()),
      cloudOpen(std::make_unique<tolm::CloudOpenState>()),
      pointEditCards(std::make_unique<tolm::PointEditCardsState>()),
      mergeCard(std::make_unique<tolm::MergeCardState>()),
      projectDialogs(std::make_unique<tolm::ProjectDialogsState>()),
      cloudList(std::make_unique<tolm::CloudListState>()),
      projectState(std::make_unique<tolm::ProjectState>()),
      saveArea(std::make_unique<tolm::SaveAreaState>()),
      liveCadState(std::make_unique<tolm::LiveCadState>()),
      vrCopies(std::make_unique<tolm::VrDisplayCopies>()),
      planeRequests(std::make_unique<tolm::PlaneRequestsState>()),
      clouds(cloudList->clouds),
      activeCloud(cloudList->activeCloud),
      selectedCloud(cloudList->selectedCloud),
      panelLayout(std::make_unique<tolm::PanelLayoutState>()),
      panels(panelLayout->panels),
      layouts(panelLayout->layouts),
      recentFilesPath(tolm::pathBesideExe("nirpo_recent.txt")),
      recentProjectsPath(tolm::pathBesideExe("nirpo_recent_projects.txt")),
      guiColoursPath(tolm::pathBesideExe("nirpo_colors.txt")),
      scalesPath(tolm::pathBesideExe("nirpo_scales.txt")),
      layoutsPath(tolm::pathBesideExe("nirpo_layouts.txt")),
      autosavePath(tolm::pathBesideExe("nirpo_autosave.json")),
      defaultProjectPath(tolm::pathBesideExe("nirpo_default.json")) {
    // These can be made in the body because no reference member of the App is bound into them,
    // unlike cloudList and panelLayout, which have to exist while the initialiser list runs.
    viewWindows = std::make_unique<tolm::ViewWindowState>();
    frameKeysState = std::make_unique<tolm::FrameKeysState>();
    // registration
    controlPoints = std::make_unique<tolm::ControlPointsState>();
    pairwise = std::make_unique<tolm::PairwiseState>();
    refine = std::make_unique<tolm::RefineState>();
    residuals = std::make_unique<tolm::ResidualsState>();
    // The guided record is shared: regRun and guidedRun both get a pointer to this one object, so
    // it is made before either.
    guided = std::make_unique<tolm::GuidedState>();
    regRun = std::make_unique<tolm::RegRunState>();
    // The pointers set here do not own anything. Each target has to be made before its get() is
    // taken, or regRun would keep a null pointer.
    regRun->guided = guided.get();
    regRun->controlPoints = controlPoints.get();
    regRun->pairwise = pairwise.get();
    regRun->refine = refine.get();
    regRun->residuals = residuals.get();
    regRun->guidedStart = [this](uint64_t a, uint64_t b) { guidedStart(a, b); };
    // guidedRun is still null when this callback is stored and is made a few lines further down.
    // The lambda reaches it through the App at call time, so it must not be called before that.
    regRun->guidedName = [this](uint64_t id) {
        tolm::AppServices& s = services();
        return tolm::guidedName(*guidedRun, s, id);
    };
    // The result comes back through the caller's points, grey and station, which are passed on by
    // reference.
    regRun->guidedGatherCloud = [this](const CloudSlot& s, std::vector<float>& points, std::vector<uint8_t>& grey,
                                       glm::dvec3& station) { guidedGatherCloud(s, points, grey, station); };
    regRun->cloudStationOrCentre = [this](uint64_t id) { return cloudStationOrCentre(id); };
    guidedRun = std::make_unique<tolm::GuidedRunState>();
    guidedRun->guided = guided.get();
    guidedRun->regRun = regRun.get();
    // Every state the services refer to exists from here on.
    servicesKept = std::make_unique<tolm::AppServices>(makeServices());
    // Installed after the services, which many of these hooks ask for. The cloud list's follow and
    // refilter hooks are not among them: installCallbacks sets those.
    installCloudListHooks();
    installViewHooks();
    installFrameKeyHooks();
    // The project state borrows the same dialog state the App owns, so both see one set of values.
    projectState->synth = synth.get();
}

// Its settings files are written when it goes (they are written behind the frame).
App::~App() { tolm::awaitWritesBehind(); }
