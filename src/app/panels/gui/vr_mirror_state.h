// The VR mirror panel's own state: its picture of the session's left eye and the mouse drive
// of a virtual session. The App owns one.
#pragma once

#include <cstdint>
#include <vector>

#include "cloudstore/gui/ui_texture.h"

namespace tolm {

// The VR mirror's mouse drive (shell/gui/vr_mirror_drive.cpp): on while the shared drive flag is set.
struct MirrorDrive {
    bool on = false;
    double cursor[2] = {0.0, 0.0};
};
// The VR mirror panel's picture of the session's left eye (panels/gui/vr_mirror_panel.cpp):
// uploaded when the shared mirror counter moved; pixels are copied under the mirror mutex.
struct MirrorTexture {
    tolm::UiImage image;
    uint64_t lastCounter = 0;
    std::vector<uint8_t> pixels;
};

struct VrMirrorState {
    MirrorDrive drive;
    MirrorTexture texture;
};

}  // namespace tolm
