// Captures of the desktop view at a multiple of its size and the readback of its last image:
// what PNG renders, project thumbnails and orthophoto tiles are made of.
#include <atomic>
#include <utility>

#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

constexpr uint64_t kMaxCapturePixels = 16384ull * 16384ull;

// Why a capture of the window at the scale cannot be drawn; empty when it can.
std::string captureRefusal(int windowWidth, int windowHeight, int scale) {
    if (windowWidth <= 0 || windowHeight <= 0) return "no spectator view yet";
    if (scale < 1) return "capture scale below 1";
    const uint64_t w = uint64_t(windowWidth) * uint64_t(scale), h = uint64_t(windowHeight) * uint64_t(scale);
    if (w * h > kMaxCapturePixels) return "capture larger than 16k x 16k";
    return {};
}

// Pixel sizes scaled for the length of one capture and put back whatever happens; the shared
// ones with atomic exchanges because the VR thread reads them meanwhile.
struct ScaledPixelSizes {
    VrShared& shared;
    ViewSettings& view;
    float saved[3];
    float savedPoint, savedLine;
    ScaledPixelSizes(VrShared& s, ViewSettings& v, float k) : shared(s), view(v) {
        saved[0] = shared.pointSize.exchange(shared.pointSize.load() * k);
        saved[1] = shared.spec2dPointSize.exchange(shared.spec2dPointSize.load() * k);
        saved[2] = shared.lineMinPx.exchange(shared.lineMinPx.load() * k);
        savedPoint = std::exchange(view.pointSize, view.pointSize * k);
        savedLine = std::exchange(view.lineThickness, view.lineThickness * k);
    }
    ~ScaledPixelSizes() {
        shared.pointSize.exchange(saved[0]);
        shared.spec2dPointSize.exchange(saved[1]);
        shared.lineMinPx.exchange(saved[2]);
        view.pointSize = savedPoint;
        view.lineThickness = savedLine;
    }
};

}  // namespace

bool SpectatorView::captureView(VrShared& shared, const LoadedOctree* cloud, int scale, std::vector<uint8_t>& rgba,
                                uint32_t& width, uint32_t& height, std::string* error) {
    return captureFrame(shared, cloud, scale, rgba, width, height, error, false, nullptr);
}

bool SpectatorView::captureFrame(VrShared& shared, const LoadedOctree* cloud, int scale, std::vector<uint8_t>& rgba,
                                 uint32_t& width, uint32_t& height, std::string* error, bool behind, bool* waiting) {
    auto failWith = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (waiting) *waiting = false;
    if (const std::string why = captureRefusal(live.windowWidth, live.windowHeight, scale); !why.empty())
        return failWith(why);
    const uint64_t w = uint64_t(live.windowWidth) * uint64_t(scale);
    const uint64_t h = uint64_t(live.windowHeight) * uint64_t(scale);
    bool ok = false;
    {
        ScaledPixelSizes sizes(shared, settings, float(scale));
        const bool wasExport = std::exchange(exportMode, true);
        bool wait = false;
        const bool drawn = drawExportBehind(behind, wait, [&] { return renderFrame(shared, cloud, int(w), int(h)); });
        exportMode = wasExport;
        // A frame that failed leaves the image of an earlier one: never hand that out.
        if (!drawn) return failWith(lastError.empty() ? std::string("capture frame failed") : lastError);
        if (wait) {
            if (waiting) *waiting = true;
            return true;
        }
        ok = readbackImage(rgba, width, height, error);
    }
    return ok;
}

bool SpectatorView::startCapture(const LoadedOctree* cloud, int scale, std::string* error) {
    auto failWith = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (imageJob.active) return failWith("an image is already being drawn");
    if (!cloud) return failWith("no cloud to draw");
    if (const std::string why = captureRefusal(live.windowWidth, live.windowHeight, scale); !why.empty())
        return failWith(why);
    imageJob = ViewImageJob();
    imageJob.kind = ViewImageJob::Kind::capture;
    imageJob.scale = scale;
    imageJob.width = live.windowWidth * scale;
    imageJob.height = live.windowHeight * scale;
    imageJob.cloudSerial = cloud->loadSerial;
    imageJob.active = true;
    return true;
}

bool SpectatorView::readbackImage(std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
                                  std::string* error) {
    if (!live.finalColour.image || live.width <= 0 || live.height <= 0) {
        if (error) *error = "no rendered image";
        return false;
    }
    std::vector<uint8_t> pixels;
    std::string e;
    if (!readFinalImage(pixels, &e)) {
        if (error) *error = e.rfind("vmaCreateBuffer", 0) == 0 ? std::string("readback buffer allocation failed") : e;
        return false;
    }
    rgba.swap(pixels);
    width = uint32_t(live.width);
    height = uint32_t(live.height);
    return true;
}
