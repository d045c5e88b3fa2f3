// The desktop 3D view: render targets, pipelines, per-cloud GPU buffers, tool and selection
// state and the undo stacks, shown in up to four Spectator 3D windows.
//
// How the App drives it: attachDevice once the Vulkan device exists; per view window, switch to
// the window's slot (switchToWindow), ensurePipelines, then renderFrame with the window's
// content size and show guiTexture(); pullSettings at start-up and when a project lands,
// publishSettings once a frame; shutdownView at exit, after the device is idle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <vk_mem_alloc.h>
#include <vulkan/vulkan.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "edit/class_colours.h"
#include "edit/point_edits.h"
#include "edit/point_grid.h"
#include "edit/point_pick.h"
#include "edit/point_tool_state.h"
#include "edit/noise_job.h"
#include "edit/subsample_job.h"
#include "drawing/drawing_undo.h"
#include "drawing/gestures.h"
#include "drawing/view_tool_state.h"
#include "cloudstore/detail_layer.h"
#include "render/cloud_draw.h"
#include "render/frame_plan.h"
#include "render/gui/gpu_objects.h"
#include "render/gui/push_ext_ring.h"
#include "render/gui/view_device.h"
#include "render/index_ranges.h"
#include "render/ortho_tiff_job.h"
#include "render/view_image_job.h"
#include "render/overlay_burn.h"
#include "render/overlay_geometry.h"
#include "render/plane_quads.h"
#include "render/section_slabs.h"
#include "render/view_input_state.h"
#include "render/view_settings.h"
#include "surfaces/face_surface_mode.h"
#include "surfaces/surface_contour_cache.h"
#include "surfaces/surface_exports.h"
#include "surfaces/surface_grab_moves.h"
#include "surfaces/surface_jobs.h"
#include "surfaces/surface_picking.h"
#include "surfaces/vr_overlay.h"

namespace tolm {
class VrShared;
struct LoadedOctree;
}  // namespace tolm

class SpectatorView {
public:
    using CloudDraw = tolm::CloudDraw;
    using DrawRange = tolm::DrawRange;

    // One level of the gap-fill pyramid: colour and depth (as R32F colour) with their framebuffer.
    struct PyramidLevel {
        tolm::GpuImage colour, depth;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
    };

    // One window's render set and camera. The live set belongs to the window being drawn; the
    // stored slots keep the others.
    struct Targets {
        int32_t width = 0, height = 0;  // 0: not created
        tolm::GpuImage sceneColour, sceneDepth, sceneMsaa;
        VkFramebuffer sceneFramebuffer = VK_NULL_HANDLE;
        tolm::GpuImage finalColour, finalDepth;
        VkFramebuffer postFramebuffer = VK_NULL_HANDLE, lineFramebuffer = VK_NULL_HANDLE;
        PyramidLevel pull[4], push[3];
        VkDescriptorSet pullSets[3] = {}, pushSets[3] = {};
        VkDescriptorSet postSet = VK_NULL_HANDLE;
        tolm::GpuImage lineColour, lineDepth, lineMsaa;
        VkFramebuffer lineLayerFramebuffer = VK_NULL_HANDLE;
        VkFramebuffer compositeFramebuffer = VK_NULL_HANDLE;
        VkDescriptorSet compositeSet = VK_NULL_HANDLE;
        VkDescriptorSet guiTexture = VK_NULL_HANDLE;  // Dear ImGui texture of the final colour
        tolm::ViewCamera camera;
        bool ortho = false, followHeadset = false;
        glm::mat4 viewProj{1.0f}, model{1.0f};
        bool mainWindow = false, sectionChip = true;
        int32_t windowWidth = 0, windowHeight = 0;  // size of the window's last ordinary frame
    };

    // The GPU copy of one cloud.
    struct CloudGpu {
        const tolm::LoadedOctree* cloud = nullptr;
        tolm::GpuBuffer vertices;
        uint64_t drawCount = 0;  // points at the start of the copy that may be drawn
        const tolm::LoadedOctree* uploadedFrom = nullptr;  // == cloud once the upload ended
        std::vector<DrawRange> ranges;                     // this frame's
    };

    // A point set drawn over the clouds (selection highlight, previews).
    struct HighlightSet {
        tolm::GpuBuffer buffer;
        uint32_t count = 0;
        bool on = false;
        bool warned = false;  // a refused or truncated highlight was reported (once until it fits again)
    };

    // What the VR session looked like this frame, in the view's model space.
    struct VrPoses {
        bool sessionRunning = false, headValid = false, handValid[2] = {false, false};
        glm::mat4 head{1.0f}, hands[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
        float fov[4] = {0, 0, 0, 0};
    };

    SpectatorView();
    ~SpectatorView();
    SpectatorView(const SpectatorView&) = delete;
    SpectatorView& operator=(const SpectatorView&) = delete;

    // --- Device, pipelines and render targets ---
    void attachDevice(const tolm::ViewDevice& device);
    const tolm::ViewDevice& device() const { return dev_; }
    // First call builds the shared render objects; later calls return the stored result.
    bool ensurePipelines();
    bool rebuildPipelines(uint32_t samples);
    // (Re)creates the live targets for a size (each side at least 8). False, with nothing half
    // made left behind, when an image, view, framebuffer or descriptor set could not be had.
    bool createTargets(int width, int height);
    bool allocTargetDescriptors();
    void destroyTargets(Targets& t, bool keepDescriptorSets);
    void swapTargets(Targets& stored);
    // Makes window k (0 main, 1..3 extra) the live one.
    void switchToWindow(int k);
    // After an extra window closed: brings the main window back when k was live and frees k's
    // images, keeping its descriptor sets.
    void closeExtraWindow(int k);
    void shutdownView();
    VkDescriptorSet guiTexture() const { return live.guiTexture; }
    VkImage finalImage() const { return live.finalColour.image; }

    // --- The frame ---
    // Draws one frame of the live window into its final colour image and waits for the GPU.
    // False (reason in lastError) when nothing could be drawn: no pipelines, no targets, or a
    // failed recording or submission; the image then does not hold this frame.
    bool renderFrame(tolm::VrShared& shared, const tolm::LoadedOctree* cloud, int width, int height);
    // Copies the live final colour image (RGBA, rows top down) to host memory.
    bool readFinalImage(std::vector<uint8_t>& rgba, std::string* error);

    // --- Captures and orthophotos (outputs untouched on failure) ---
    // The current camera once more at scale x the window's size, point and line sizes alike.
    bool captureView(tolm::VrShared& shared, const tolm::LoadedOctree* cloud, int scale,
                     std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height, std::string* error = nullptr);
    // The live window's last image.
    bool readbackImage(std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
                       std::string* error = nullptr);
    // A north-up orthophoto of at most 16k x 16k pixels over world x0..x1, y0..y1.
    bool renderOrthoImage(tolm::VrShared& shared, const tolm::LoadedOctree* cloud, double x0, double y0,
                          double x1, double y1, double mpp, std::vector<uint8_t>& rgba, uint32_t& width,
                          uint32_t& height, std::string* error = nullptr);
    // One 2048-pixel tile of a W x H orthophoto into dst (rows of rowLength pixels starting at
    // image row dstFirstRow).
    bool renderOrthoTile(tolm::VrShared& shared, const tolm::LoadedOctree* cloud, double x0, double y1, double mpp,
                         int32_t width, int32_t height, int32_t tileColumn, int32_t tileRow, uint8_t* dst,
                         int32_t rowLength, int32_t dstFirstRow, std::string* error = nullptr);
    // The PNG orthophoto and the capture drawn a tile a frame by imageJobPump (the window goes on
    // while the finer points of a reduced cloud are read); imageJob holds the image once it ended.
    bool startOrthoImage(const tolm::LoadedOctree* cloud, double x0, double y0, double x1, double y1, double mpp,
                         std::string* error = nullptr);
    bool startCapture(const tolm::LoadedOctree* cloud, int scale, std::string* error = nullptr);
    void imageJobPump(tolm::VrShared& shared, const tolm::LoadedOctree* cloud);
    bool imageJobActive() const { return imageJob.active; }
    void cancelImageJob(const std::string& why);
    // BigTIFF of any size, rendered a few tiles a frame by orthoTiffPump.
    bool startOrthoTiff(tolm::VrShared& shared, std::shared_ptr<const tolm::LoadedOctree> cloud,
                        const tolm::OrthoTiffRequest& request, std::string* error = nullptr);
    void orthoTiffPump(tolm::VrShared& shared, const tolm::LoadedOctree* cloud);
    void cancelOrthoTiff(const char* message);
    void orthoTiffBurnRow(tolm::VrShared& shared, tolm::OrthoTiffJob& job, const tolm::LoadedOctree* cloud);
    static void orthoTiffWriterWorker(tolm::OrthoTiffJob& job) { tolm::orthoTiffWriterLoop(job); }
    bool orthoTiffActive() const { return orthoJob && orthoJob->active; }
    float orthoTiffProgress() const;
    std::string orthoTiffProgressText() const;
    const std::string& orthoTiffMessage() const;
    // Dimensions, contours and contour labels of the drawing into an image, or into a band of
    // an image's rows (imageTop: the image's first row in the band's rows; imageHeight 0: the
    // raster is the whole image).
    void burnOverlay(tolm::VrShared& shared, const tolm::RasterRgba8& raster, const tolm::WorldToPixel& toPixel,
                     bool dimensions, bool contourLabels, bool contours, float labelSize,
                     const tolm::LoadedOctree* cloud, float imageTop = 0.0f, float imageHeight = 0.0f);
    CloudDraw& ownCloudDraw(CloudDraw& entry) const;
    glm::mat4 cloudModel(const glm::mat4& base, const tolm::LoadedOctree* cloud) const;
    glm::mat4 cloudDrawModel(const glm::mat4& base, const tolm::LoadedOctree* cloud) const;
    float depthScale() const;

    // --- GPU copies of the clouds ---
    CloudGpu& cloudGpuFor(const tolm::LoadedOctree* cloud);
    const CloudGpu* findCloudGpu(const tolm::LoadedOctree* cloud) const;
    void uploadCloud(const tolm::LoadedOctree* cloud);
    void refreshCloud(const tolm::LoadedOctree* cloud);
    void refreshCloudIdx(const tolm::LoadedOctree* cloud, const uint32_t* indices, size_t count);
    bool uploadRanges(const tolm::LoadedOctree* cloud, const std::vector<tolm::IndexRange>& runs,
                      bool nanFill);
    void releaseCloud(const tolm::LoadedOctree* cloud);
    void pruneClouds(const std::vector<const tolm::LoadedOctree*>& live);
    // Asks the frame for a whole refresh of a cloud within its per-frame budget.
    // Every refresh asked counts on the cloud (LoadedOctree::refreshes): an edit changed its points.
    void queueRefresh(const tolm::LoadedOctree* cloud) {
        if (cloud) ++cloud->refreshes;
        pendingRefresh.insert(cloud);
    }

    // --- Plane quads of the geometric analysis (one set at a time) ---
    struct PlaneImage {
        VkImage image = VK_NULL_HANDLE;
        VmaAllocation allocation = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
    };
    // Replaces the shown planes; false (nothing left on the GPU) with the reason in error.
    bool uploadPlaneQuads(const std::vector<tolm::PlaneQuad>& quads, std::string* error);
    void freePlaneImages();
    std::vector<PlaneImage> planeImages;
    tolm::GpuBuffer planeVertexBuffer;
    VkDescriptorPool planeDescriptorPool = VK_NULL_HANDLE;
    bool showPlanes = true;
    float planeOpacity = 1.0f;
    // The cloud the quads belong to: they are drawn with its model, so they follow its moves.
    const tolm::LoadedOctree* planeCloud = nullptr;

    // --- Section slabs of this view ---
    const std::vector<tolm::SectionSlab>& cachedSectionSlabs(tolm::VrShared& shared);
    std::vector<tolm::SectionSlab> sectionSlabs(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    // The points of a cloud this view shows: its section, the last frame's near clip and follow
    // cube, and nothing of a cloud the view does not draw. Every pick, snap and selection of
    // cloud points tests them with it.
    tolm::SectionFilter shownPointFilter(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    // Whether the view draws the cloud: the current one by its own setting, the others by their
    // entry in the draw list (hidden clouds have none: their callers leave them out).
    bool cloudShownHere(const tolm::LoadedOctree* cloud) const;
    bool currentCloudShown() const { return settings.showCloud && !hideCurrentCloudHere; }
    std::vector<tolm::SectionSlab> pointSectionSlabs(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    bool clipPolygonToSections(tolm::VrShared& shared, const tolm::LoadedOctree& cloud,
                               const std::vector<glm::dvec3>& ring);

    // --- Settings bridge ---
    void publishSettings(tolm::VrShared& shared) const;
    void pullSettings(const tolm::VrShared& shared);

    // --- Per-frame vertex buffers ---
    bool reserveOverlayPoints(uint32_t count);
    bool reserveMeshVertices(uint32_t count);
    // Fills a highlight set from host points (the tools that select call it).
    bool setHighlightPoints(HighlightSet& set, const tolm::PointVertex* points, uint32_t count);
    const std::vector<uint8_t>& surfaceEdgeFlags(tolm::VrShared& shared, int index);

    // GUI frame number: Dear ImGui's frame count, or the view's own frame count without a GUI.
    int64_t guiFrame() const;

    // --- State (plain data the App, the panels and the tools read and write) ---
    tolm::ViewSettings settings;  // display and tool settings of the view
    // Dear ImGui's font scale is read and set directly; the two heading scales of the panels
    // live here and the App's widgets draw with them.
    tolm::UiScales uiScales;
    Targets live;      // the window being drawn (its camera included)
    Targets slots[4];  // parked sets; the active slot's record is empty
    int activeSlot = 0;
    bool windowShown[4] = {true, false, false, false};
    bool closeRequests[4] = {false, false, false, false};
    bool guiTextures = false;  // register the final image with Dear ImGui's Vulkan back end

    // Display settings of the view kept out of the shared block.
    bool colourByIntensity = false;
    int32_t intensityScale = 0;
    bool pointNames = true;
    // "Auto Orbit": the main window turns about its target at this many degrees per second.
    bool autoOrbit = false;
    float autoOrbitSpeed = 10.0f;

    // Current cloud (shown by settings.showCloud) and the other clouds of the view.
    bool hideCurrentCloudHere = false;
    const tolm::LoadedOctree* currentCloud = nullptr;  // the cloud the last frame drew as current
    std::vector<CloudDraw> otherClouds;
    std::unordered_map<const tolm::LoadedOctree*, glm::dmat4> cloudTransforms;    // model matrices
    std::unordered_map<const tolm::LoadedOctree*, glm::dmat4> pendingTransforms;  // applied until refreshed
    std::unordered_set<const tolm::LoadedOctree*> pendingRefresh;
    std::vector<std::unique_ptr<CloudGpu>> cloudGpus;
    // The finer nodes of each reduced cloud drawn, read near the camera (cloudstore/detail_layer).
    struct DetailPieceGpu {
        tolm::GpuBuffer buffer;
        uint32_t count = 0;
        float spacing = 0.0f;
    };
    struct DetailGpu {
        const tolm::LoadedOctree* cloud = nullptr;
        uint64_t serial = 0;
        bool unavailable = false;  // the layer could not open for this load of the cloud
        tolm::DetailLayer layer;
        std::shared_ptr<tolm::DetailOpening> opening;  // the layer of this serial opening off the frame
        std::unordered_map<uint32_t, DetailPieceGpu> pieces;
        std::vector<uint32_t> draw;  // this frame's
    };
    std::vector<std::unique_ptr<DetailGpu>> detailGpus;
    std::unique_ptr<tolm::DetailReader> detailReader;
    std::vector<tolm::DetailPiece> detailLanding;  // read, waiting for a frame's copy budget
    uint64_t detailPointsDrawn = 0;  // of pointsDrawn, the detail layer's
    // The points an export frame's pieces may hold over every cloud (their memory).
    uint64_t exportDetailBudget = tolm::kDetailMemoryBytes / tolm::kDetailBytesPerPoint;
    // An export frame that asks the reader for its pieces instead of reading them here (the
    // BigTIFF pump's tiles); waiting: it asked or waits for some, so its image is not taken.
    bool exportDetailBehind = false, exportDetailWaiting = false;
    // Of the last export frame's finer points in view, those its pieces' memory left unread (at
    // least: their finer nodes are not counted).
    uint64_t exportDetailLeftOut = 0;

    // Drawing over the clouds, filled by the App and the surface tools.
    std::vector<tolm::CloudBox> cloudBoxes;
    // Contours of the 3D surfaces, derived live from the shared list (syncSurfaceCache).
    tolm::SurfaceContourCache contourCache;
    uint64_t surfaceCacheRevision = 0;  // follows contourCache.generation
    uint64_t contourStyleStamp = 0;
    HighlightSet selectionHighlight, resamplePreview, faceSurfacePreview, sampleHighlight;

    // Camera override of orthophoto tiles and the export flag of captures.
    bool cameraOverride = false;
    glm::mat4 overrideView{1.0f}, overrideProj{1.0f};
    glm::vec3 overrideEye{0.0f};
    bool exportMode = false;
    // Orthophoto tiles draw the drawing in its own colours: no selection or preview highlights.
    bool hideSelection = false;
    // Metres a pixel of the orthophoto tile being drawn (0: a view's frame). Its faces and meshes
    // are tested against the cloud's points at a size from the cloud's plan spacing.
    double orthoMpp = 0.0;
    std::unique_ptr<tolm::OrthoTiffJob> orthoJob;  // the last BigTIFF export, kept for its result
    tolm::ViewImageJob imageJob;                   // the last PNG orthophoto or capture
    uint64_t freeRamOverride = 0;                  // tests: a free-memory figure instead of the system's

    // What the last frame produced (read by picking, snapping, the panels and the App).
    glm::mat4 viewProj{1.0f}, model{1.0f}, projection{1.0f}, viewMatrix{1.0f};
    glm::vec3 eye{0.0f};
    float nearPlane = tolm::kPerspectiveNear, farPlane = tolm::kPerspectiveFar;
    bool orthoFrame = false;
    float orthoDistance = 0.0f;
    tolm::DepthClip depthClip;
    VrPoses vr;
    tolm::FollowCube followCube;
    uint64_t pointsDrawn = 0;
    uint64_t framesAsked = 0;  // renderFrame calls, captures and tiles included
    uint32_t meshDrawn = 0;
    bool meshCulledToView = false, meshOverBudget = false;
    bool framedNow = false;  // the last frame framed the cloud
    std::string lastError;   // why the last frame or target creation failed

    // --- Windows, camera and view input: what the Spectator 3D windows keep between frames ---
    tolm::ViewClickState clicks;
    tolm::ViewSnapState snaps;
    float pickDepth = 1.0f;             // depth of picks at the cursor (grab gestures set it)
    double lastCameraChange = -1.0e9;   // GUI clock of the last orbit, zoom or re-centre
    std::string transientNote;          // a short note over the image (wheel sizes)
    double transientNoteTime = -1.0e9;
    bool cloudDragOption = false;       // "Ctrl / Shift drag moves the cloud": off at each start, not saved
    bool cloudDragging = false;
    glm::dmat4 cloudDragBefore{1.0};    // the cloud's transform when the drag began (undo)
    // --- Point jobs: noise detection and subsampling (view_point_jobs.cpp) ---
    // Starts a detection on the cloud with the view's parameters and slabs; dropGroundModel
    // measures the ground anew.
    void startNoise(tolm::VrShared& shared, const std::shared_ptr<tolm::LoadedOctree>& cloud, bool dropGroundModel);
    // Once a frame: takes a finished detection and restarts a live one when asked.
    void noisePump(tolm::VrShared& shared, const std::shared_ptr<tolm::LoadedOctree>& cloud);
    void applyNoiseResult(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, tolm::NoiseResult& r);
    void startSubsample(tolm::VrShared& shared, const std::shared_ptr<tolm::LoadedOctree>& cloud);
    // Once a frame: a finished subsample selects the points to remove and asks for their
    // delete, as Del over the view does.
    void subsamplePump(tolm::VrShared& shared, const std::shared_ptr<tolm::LoadedOctree>& cloud);
    void cancelSubsample();
    tolm::NoiseJob noiseJob;
    tolm::NoiseParams noiseParams;
    bool noiseLive = true;
    bool noisePending = false;
    bool noiseHaveResult = false;
    tolm::NoiseResult noiseSummary;  // the last result's numbers (no indices)
    std::string noiseMessage;
    std::vector<tolm::SectionSlab> noiseSlabs;           // of the last start
    std::shared_ptr<tolm::LoadedOctree> noiseCloud;      // of the last start
    const void* noiseSeenStorage = nullptr;              // the cloud's points at the last frame
    tolm::SubsampleJob subsampleJob;
    std::shared_ptr<tolm::LoadedOctree> subsampleCloud;  // the cloud the job runs on
    tolm::SubsampleParams subsampleParams;
    std::string subsampleMessage;
    // The folder records a job on a reduced view found beside the selection it set (noise,
    // subsample): a delete of that selection, unchanged since, takes them in the same step.
    tolm::FolderTake selectionFolder;
    const tolm::LoadedOctree* selectionFolderOf = nullptr;
    uint64_t selectionFolderFlags = 0, selectionFolderPoints = 0;  // the revisions it belongs to
    tolm::PreparedDelete preparedDelete;  // the job's selection's undo, when its thread wrote it
    uint64_t preparedDeletesTaken = 0;     // deletes that took it (the frame wrote no undo)
    void setSelectionFolder(const tolm::VrShared& shared, const tolm::LoadedOctree& cloud, tolm::FolderTake&& folder);
    // The records riding with the current selection of cloud, or null.
    const tolm::FolderTake* selectionFolderFor(const tolm::VrShared& shared, const tolm::LoadedOctree& cloud) const;

    // --- Point edits of the active cloud and the point tools (edit/gui/) ---
    tolm::PointEdits edits;       // crop and delete stacks of the active cloud
    tolm::EditStash editStash;    // the edits of the other open clouds, by cloud id
    tolm::ClassState classState;  // class colours, hidden classes
    tolm::CachedPointGrid gridCache;
    tolm::NodeRectCache pickRects;
    tolm::PointToolState pointTool;
    tolm::ObjectSelectState objectSel;
    int instantSectionState = 0;  // 0 idle, 1 first point, 2 second point
    glm::vec3 instantSectionFirst{0.0f};
    uint64_t highlightRevision = ~0ull;
    double highlightTime = -1.0e9;
    std::vector<uint32_t> brushChanged;

    // The clip matrix of a cloud as the last frame drew it, and the live viewport.
    glm::mat4 clipFromCloud(const tolm::LoadedOctree& cloud) const;
    // Uploads what an edit changed and queues it for the VR viewer.
    void applyEditTouch(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, const tolm::EditTouch& t);
    void cropByOutline(tolm::VrShared& shared, tolm::LoadedOctree& cloud, const std::vector<glm::vec2>& outline,
                       bool hideInside, const glm::dmat4& fileToCurrent);
    void replayCrops(tolm::VrShared& shared, tolm::LoadedOctree& cloud, const std::vector<tolm::Crop>& crops,
                     const glm::dmat4& fileToCurrent);
    void undoCrop(tolm::VrShared& shared, tolm::LoadedOctree& cloud);
    void redoCrop(tolm::VrShared& shared, tolm::LoadedOctree& cloud);
    void clearCrops(tolm::VrShared& shared, tolm::LoadedOctree& cloud);
    bool cropHistoryConsistent() const { return edits.cropHistoryConsistent(); }
    void deleteSelected(tolm::VrShared& shared, tolm::LoadedOctree& cloud);
    void undoDelete(tolm::VrShared& shared, tolm::LoadedOctree& cloud);
    void redoDelete(tolm::VrShared& shared, tolm::LoadedOctree& cloud);
    // folder: records of a reduced view's folder it does not hold, taken in the same batch.
    void deleteIndices(tolm::VrShared& shared, tolm::LoadedOctree& cloud, uint64_t cloudId, bool isActive,
                       const std::vector<uint32_t>& indices, const tolm::FolderTake* folder = nullptr);
    size_t restoreDeletedPoints(tolm::LoadedOctree& cloud, uint64_t cloudId, const std::vector<uint64_t>& entries);
    // The records a delete took out of a reduced cloud's folder changed (its detail is read again).
    void folderRecordsChanged(const tolm::LoadedOctree& cloud);
    // The scanned r, g, b of a cloud while class colours show, else its colour backup (three
    // bytes a point); null when neither holds one entry per point.
    const std::vector<uint8_t>* trueColours(const tolm::LoadedOctree& cloud) const;
    void stashEditState(uint64_t cloudId);
    void restoreEditState(uint64_t cloudId);
    void clearEditState();
    void invertSelection(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    void selectInPolygon(tolm::VrShared& shared, const tolm::LoadedOctree& cloud,
                         const std::vector<glm::vec2>& polygon, int mode);
    // The selected drawing lines, closed into a loop, as the selection polygon.
    void pointsFromLines(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, int mode);
    size_t brushSelect(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, glm::vec2 from, glm::vec2 to,
                       float radiusPx, bool erase);
    void objectSelect(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, int mode);
    void objectSelectPump(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    bool pickPoint(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, float mouseX, float mouseY,
                   float radiusPx, glm::vec3& out);
    void updateSelectionHighlight(tolm::VrShared& shared, const tolm::LoadedOctree* cloud);
    // A job's unchanged selection gives its folder records the class too, in the same undo step.
    void classifySelected(tolm::VrShared& shared, tolm::LoadedOctree& cloud, uint64_t cloudId, unsigned cls);
    void undoClass(tolm::VrShared& shared, tolm::LoadedOctree& cloud, uint64_t cloudId);
    void redoClass(tolm::VrShared& shared, tolm::LoadedOctree& cloud, uint64_t cloudId);
    void applyClassVisibility(tolm::VrShared& shared, tolm::LoadedOctree& cloud, uint64_t cloudId);
    void setClassColours(tolm::VrShared& shared, tolm::LoadedOctree& cloud, bool on);
    // Work planes fitted to the points and the instant section (edit/gui/view_work_plane.cpp).
    bool setWorkPlane(tolm::VrShared& shared, const glm::vec3& point, const glm::vec3& normal, bool asGiven);
    void matchPlaneAtPoint(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, const glm::vec3& clicked,
                           int combineMode);
    void selectSlabIsland(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, glm::vec3 normal,
                          const glm::vec3& centre, float cellSize, float slabThickness, int combineMode,
                          float ignoredEdge);
    // The plane-sample tool ("Match ... work plane here"): armed at a cloud point, its sphere
    // follows the cursor, a click fits the plane inside it (the sample highlight shows the
    // points it will use).
    bool planeSampleArmed = false;
    glm::vec3 sampleCentre{0.0f};  // cloud frame
    float sampleRadius = 0.5f;     // metres
    int sampleFitMode = 0;         // tolm::SampleFitMode
    void armPlaneSample(const glm::vec3& at, int mode);
    bool fitWorkPlaneAtSample(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    void updateSampleHighlight(const tolm::LoadedOctree* cloud);
    void startInstantSection(tolm::VrShared& shared);
    void instantSection(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, const glm::vec3& first,
                        const glm::vec3& second);

    // --- Drawing tools: undo, the selections beside the shared line selection, tool state ---
    tolm::DrawingUndo drawingUndo;
    tolm::DrawingSelection drawingSelection;
    // The Layers panel still reads the selected surfaces under their old name: one list.
    std::vector<int32_t>& selectedSurfaces = drawingSelection.selectedSurfaces;
    tolm::ViewToolState tools;
    // Also ends the Face -> surface mode.
    void resetToolPoints() {
        tolm::resetToolPoints(tools);
        tolm::endFaceSurfaceMode(faceSurface);
        faceSurfacePreview.on = false;
    }
    void resetKnife() {
        tolm::resetKnife(tools);
        tolm::resetKnife(gestures.knife);
    }
    // The knife, slide, grab, rotate and extrude of the drawing (drawing/gui/view_edit_gestures.cpp).
    tolm::DrawGestures gestures;
    // The 3D surfaces as plain lines and points for the VR session, rebuilt when they change;
    // once a frame while a session runs (surfaces/gui/view_vr_overlay.cpp).
    void syncOverlay(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    tolm::OverlayWatch overlayWatch;
    void resetLineTool() { tolm::resetLineTool(tools); }

    // --- Surface jobs: Transform to 3D surface, the live preview, Resample selected
    // (surfaces/gui/view_surface_jobs.cpp) ---
    tolm::SurfaceJobs surfaceJobs;
    bool startSurfaceJob(tolm::VrShared& shared, const std::shared_ptr<tolm::LoadedOctree>& cloud, bool preview);
    void stopSurfaceJob() { tolm::stopSurfaceJob(surfaceJobs); }
    void stopPreviewJob() { tolm::stopPreviewJob(surfaceJobs); }
    // Once a frame, in this order (the Face -> surface pump follows them).
    void resamplePreviewPump(tolm::VrShared& shared, const std::shared_ptr<tolm::LoadedOctree>& cloud);
    void finishSurfaceJob(tolm::VrShared& shared);
    void dropPreviewSurface(tolm::VrShared& shared);
    void uploadPreviewPoints(const std::vector<tolm::ResPoint>& points, const tolm::LoadedOctree* cloud);
    void resampleSelected(tolm::VrShared& shared, tolm::LoadedOctree& cloud, uint64_t cloudId);
    void undoResample(tolm::VrShared& shared, tolm::LoadedOctree& cloud, uint64_t cloudId);
    tolm::ResampleSettings resampleSettings() const;
    // Once a frame and before every overlay rebuild: brings the contour lists up to date.
    void syncSurfaceCache(tolm::VrShared& shared);

    // --- Surface exports of the selected surfaces (surfaces/gui/view_surface_exports.cpp) ---
    int exportSurfacePoints(tolm::VrShared& shared, bool withLabels, double textHeight, tolm::CadDrawing& out,
                            std::string* error);
    int exportSurfacePointsDxf(tolm::VrShared& shared, const std::string& path, bool withLabels, double textHeight,
                               std::string* error);
    int exportContoursDxf(tolm::VrShared& shared, const std::string& path, bool withLabels, double textHeight,
                          std::string* error);
    int bakeContours(tolm::VrShared& shared, uint32_t* contourCount, std::string* error);
    int exportSurfacesMesh(tolm::VrShared& shared, const std::string& path, bool shiftToLocalOrigin,
                           tolm::MeshExportInfo* info, std::string* error);
    int exportSurfacesLandXml(tolm::VrShared& shared, const std::string& path, const std::string& projectName,
                              tolm::LandXmlInfo* info, std::string* error);

    // --- Surface editing, Face -> surface and break lines (surfaces/gui/view_surface_edits.cpp) ---
    tolm::FaceSurfaceMode faceSurface;
    // A grab (G) or boundary extrusion (E) of the selected surface points: what it holds, its
    // motion, and the drag it shares with the line grab.
    tolm::SurfaceGrabStart surfaceGrab;
    tolm::SurfaceGrabMotion surfaceGrabMotion;
    tolm::GrabState surfaceDrag;
    tolm::SurfacePickView surfacePickView(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    int pickSurfacePoint(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, int surface, float x, float y);
    int pickSurface(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, float x, float y, float* depth);
    bool nearestSelectedSurfacePoint(tolm::VrShared& shared, const tolm::LoadedOctree& cloud, float x, float y,
                                     glm::dvec3& out);
    int lassoSelectSurfacePoints(tolm::VrShared& shared, const tolm::LoadedOctree& cloud,
                                 const std::vector<glm::vec2>& polygon, bool add, bool remove);
    int deleteSurfacePoints(tolm::VrShared& shared);
    int propagateSurfaceHeight(tolm::VrShared& shared, int surface, int vertex);
    void deleteSelectedSurfaces(tolm::VrShared& shared);
    int selectSurfaceGuideLines(tolm::VrShared& shared, bool boundary, bool add, std::string* reason);
    int setSurfaceBreakLines(tolm::VrShared& shared, std::string* reason);
    void splitSurfaceBreakLine(tolm::VrShared& shared, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p);
    void followMovedBreakLines(tolm::VrShared& shared, const std::vector<glm::dvec3>& from,
                               const std::vector<glm::dvec3>& to);
    bool startFaceToSurface(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    void faceToSurfacePump(tolm::VrShared& shared, const tolm::LoadedOctree* cloud);
    int faceToSurface(tolm::VrShared& shared, const tolm::LoadedOctree& cloud);
    tolm::FaceWorkPlane faceWorkPlane(tolm::VrShared& shared, const tolm::LoadedOctree& cloud) const;
    bool lineToolAnchor(glm::dvec3* out) const { return tolm::lineToolAnchor(tools, out); }
    // Removes dimension n as one undo step; the selected dimension stays on the same item.
    void deleteDimension(tolm::VrShared& shared, int n);
    // Makes saved plane n the active work plane, its normal exactly as saved.
    void activateSavedPlane(tolm::VrShared& shared, int n);


private:
    struct FrameContext;

    // One try of a capture (the camera kept when asked); waiting: its pieces are still being read
    // (behind), so its image was not taken.
    bool captureFrame(tolm::VrShared& shared, const tolm::LoadedOctree* cloud, int scale, std::vector<uint8_t>& rgba,
                      uint32_t& width, uint32_t& height, std::string* error, bool behind, bool* waiting);
    void imageJobStep(tolm::VrShared& shared, const tolm::LoadedOctree* cloud, double now);
    // An export's frame drawn by draw: behind, it asks the reader thread for the folder's pieces it
    // lacks instead of reading them here; waiting when one it needs is still being read.
    bool drawExportBehind(bool behind, bool& waiting, const std::function<bool()>& draw);

    // Frame steps (the frame's own files).
    bool prepareFrame(FrameContext& f, tolm::VrShared& shared, const tolm::LoadedOctree* cloud, int width,
                      int height);
    void placeCamera(FrameContext& f, tolm::VrShared& shared);
    void setSectionClip(FrameContext& f, tolm::VrShared& shared);
    void planClouds(FrameContext& f, tolm::VrShared& shared);
    // The detail layer's part of the frame: the nodes in view of each reduced cloud, pooled with
    // the held ones under the point budget (inView[k] and pooled filled for draw k), then settled.
    void detailInView(FrameContext& f, const tolm::LodView& lod, std::vector<std::vector<tolm::NodeInView>>& inView,
                      std::vector<std::vector<tolm::NodeInView>*>& pooled);
    void settleDetailFrame(FrameContext& f, std::vector<std::vector<tolm::NodeInView>>& inView, uint64_t budget);
    DetailGpu* detailFor(const tolm::LoadedOctree* cloud);
    const DetailGpu* findDetail(const tolm::LoadedOctree* cloud) const;
    void dropDetail(const tolm::LoadedOctree* cloud, bool forget);
    void landDetailPieces();
    bool uploadDetailPiece(DetailGpu& d, const tolm::DetailPiece& p);
    // An export frame's detail: every piece its camera wants, read here before it draws.
    void exportDetailFrame(FrameContext& f, const tolm::LodView& lod);
    void letGoDetailOutOf(FrameContext& f, const tolm::LodView& lod);
    bool detailOpening(const tolm::LoadedOctree* cloud) const;
    // How the view shows classes over the cloud's pieces (null: they do not show on it).
    std::shared_ptr<const tolm::DetailClassView> detailClassesFor(const tolm::LoadedOctree* cloud) const;
    // The same for the headset's pieces of the cloud (VrShared::detailClasses), set when it changes.
    void publishDetailClasses(tolm::VrShared& shared, const tolm::LoadedOctree* cloud) const;
    void gatherOverlay(FrameContext& f, tolm::VrShared& shared);
    void updateContourCache(FrameContext& f, tolm::VrShared& shared);
    bool recordFrame(FrameContext& f, tolm::VrShared& shared);
    void recordSky(FrameContext& f, VkCommandBuffer cb, tolm::VrShared& shared);
    void recordClouds(FrameContext& f, VkCommandBuffer cb, tolm::VrShared& shared);
    void recordPlaneQuads(FrameContext& f, VkCommandBuffer cb);
    void recordHighlights(FrameContext& f, VkCommandBuffer cb);
    bool recordPyramid(FrameContext& f, VkCommandBuffer cb);
    void recordPost(FrameContext& f, VkCommandBuffer cb, bool pyramidRan);
    void recordFacesPass(FrameContext& f, VkCommandBuffer cb);
    void recordCloudCover(FrameContext& f, VkCommandBuffer cb);
    float orthoCoverSize(const tolm::LoadedOctree& cloud, double mpp);
    void recordOverlayPass(FrameContext& f, VkCommandBuffer cb);
    void recordComposite(FrameContext& f, VkCommandBuffer cb);
    bool pushPoint(VkCommandBuffer cb, VkPipelineLayout layout, const tolm::PointPushConstants& block);

    bool makeRenderPasses();
    bool makeScenePass(uint32_t samples);
    void destroyPipelineObjects();
    bool allocSets(Targets& t);
    bool createTargetImages(Targets& t, int width, int height);
    bool writeTargetDescriptors(Targets& t);
    void registerGuiTexture(Targets& t);
    void removeGuiTexture(Targets& t);
    bool stagingBuffer(uint64_t bytes, tolm::GpuBuffer& out);
    bool copyToGpu(const tolm::GpuBuffer& staging, VkBuffer dst, uint64_t dstOffset, uint64_t size);
    void dropCloudEntries(const tolm::LoadedOctree* cloud, bool bothMaps);
    bool wholeCopy(const tolm::LoadedOctree* cloud, CloudGpu& r);
    void fail(const std::string& why);

    tolm::ViewDevice dev_;
    int64_t ownFrame_ = 0;

    // Shared render objects of every window.
    VkRenderPass scenePass_ = VK_NULL_HANDLE, postPass_ = VK_NULL_HANDLE, linePass_ = VK_NULL_HANDLE;
    VkRenderPass pyramidPass_ = VK_NULL_HANDLE, compositePass_ = VK_NULL_HANDLE;
    struct Pipe {
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
    };
    Pipe opaquePoints_, blendPoints_[6], lineOnTop_, lineOverlay_, triangles_, sky_, texQuad_;
    Pipe lineTriangles_, composite_, post_;
    // Depth-only cloud points of the faces pass: an orthophoto hides the drawing's faces behind
    // the cloud as a view does whose points touch.
    Pipe cloudCover_;
    // The plan spacing cloudCover_ sizes from, measured once a load and kept while its points stay.
    struct CoverSpacing {
        uint64_t loadSerial = 0;
        size_t points = 0;
        double metres = 0.0;
    } coverSpacing_;
    // Post and composite pipelines carrying only the stages frames turned on; post_ and
    // composite_ carry every stage and stand in where a variant failed to build (null here).
    struct PostVariant {
        uint32_t features = 0;
        bool composite = false;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    std::vector<PostVariant> postVariants_;
    VkPipeline postPipelineFor(bool composite, uint32_t features);
    VkPipeline pullFirst_ = VK_NULL_HANDLE, pull_ = VK_NULL_HANDLE, push_ = VK_NULL_HANDLE;
    VkPipelineLayout pyramidLayout_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout postSetLayout_ = VK_NULL_HANDLE, compositeSetLayout_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout texQuadSetLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkSampler postSampler_ = VK_NULL_HANDLE, texQuadSampler_ = VK_NULL_HANDLE,
              displaySampler_ = VK_NULL_HANDLE;
    tolm::PushExtRing ring_;
    uint32_t samples_ = 1;
    bool pipelinesTried_ = false, pipelinesReady_ = false;
    bool scenePipelinesValid_ = false;  // false after a failed rebuild: nothing may be recorded

    // Per-frame host-visible vertex buffers.
    tolm::GpuBuffer lineVertices_;
    tolm::GpuBuffer overlayPoints_;
    uint32_t overlayPointCapacity_ = 0;
    tolm::GpuBuffer meshVertices_;
    uint32_t meshCapacity_ = 0;
    tolm::MeshBuild meshScratch_;

    // Contour and marker cache.
    bool contourCacheValid_ = false;
    tolm::ContourCacheKey contourKey_;
    std::vector<tolm::LineBatch> contourBatches_;
    uint32_t contourCount_ = 0, markerCount_ = 0;
    std::vector<std::vector<uint8_t>> edgeFlags_;
    uint64_t edgeFlagsRevision_ = ~0ull;

    // Section slab cache.
    tolm::SectionCache sectionCache_;

    // The one running upload.
    const tolm::LoadedOctree* uploadCloud_ = nullptr;
    int64_t lastUploadFrame_ = -1;
    uint64_t uploadProgress_ = 0;
    tolm::GpuBuffer staging_;
};
