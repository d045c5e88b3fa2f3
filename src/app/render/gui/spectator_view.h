// The desktop 3D view: render targets, pipelines, per-cloud GPU buffers, tool and selection
// state and the undo stacks, shown in up to four Spectator 3D windows.
#pragma once

class SpectatorView {
public:
    SpectatorView() = default;
    SpectatorView(const SpectatorView&) = delete;
    SpectatorView& operator=(const SpectatorView&) = delete;
};
