// Seeing what the 3D view shows: its image rectangle from the automation snapshot, screen
// grabs of parts of the window, and a few measures to compare two pictures by.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gui/ui_session.h"

namespace gui {

// A rectangle on the screen.
struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// The 3D view image's rectangle of a "windows" reply; false when the view shows no image.
bool viewRect(const Json& windows, ScreenRect& r);
// The VR mirror panel's picture inside the status bars drawn over its top and bottom; false
// while the panel shows no picture.
bool vrMirrorRect(Session& s, ScreenRect& r);
// Waits until a cloud has loaded (open clouds, when open >= 0) and the view shows its image.
bool waitForCloudView(Session& s, ScreenRect& view, int open = -1, int maxFrames = 4000);

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};
// Grabs a rectangle of the screen out of the session's window.
bool grabScreen(Session& s, const ScreenRect& r, Image& out);
// Grabs the rectangle once per published frame until pred holds for the picture (at most
// maxFrames frames); out holds the last picture grabbed either way. The way a test waits for
// something to show on screen.
bool waitForImage(Session& s, const ScreenRect& r, const std::function<bool(const Image&)>& pred, Image& out,
                  int maxFrames = 600);
// Grabs once per published frame until the picture has held still over three frames (a cloud
// that still loads its finer levels keeps changing); out holds the last picture.
bool waitForStill(Session& s, const ScreenRect& r, Image& out, int maxFrames = 600);
// Mean absolute difference of two images of one size, per channel (0..255).
double meanDifference(const Image& a, const Image& b);
// The share of pixels that differ from the image's most common colour (the background) by more
// than tol in some channel.
double coverage(const Image& img, int tol);
// How far those pixels spread: their RMS distance from their centroid, in pixels. A zoom in
// spreads a cloud's points (each point keeps its pixel size).
double spread(const Image& img, int tol);
// The pixels that differ from the background by more than tol: their share of the image and,
// among them, the share that is bright (a channel of at least 80) and the share that is
// coloured (channels at least 25 apart).
struct Tones {
    double foreground = 0, bright = 0, coloured = 0;
};
Tones tones(const Image& img, int tol);

}  // namespace gui
