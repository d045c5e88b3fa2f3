// The live CAD link: mirrors the drawing into the open drawing of a running AutoCAD or ZWCAD.
// The GUI thread only queues requests and reads a status line; one worker thread owns every
// automation object and does all talking to the CAD program, so a busy or hanging CAD never
// blocks the frame loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "exchange/cad_automation.h"
#include "exchange/cad_drawing.h"

namespace tolm {

inline constexpr const char* kLiveDrawingPrefix = "NIRPO-";
inline constexpr const char* kLivePointsPrefix = "NIRPOPTS-";
inline constexpr const char* kLiveSelectionSet = "NIRPO_SYNC";

// The CAD-side name of a layer: the push's prefix and the name cleaned as for DXF.
std::string prefixedLayerName(const std::string& prefix, const std::string& layer);

// How one push ended.
enum class CadSyncResult {
    completed,  // every entity was made (or the failures are in the status)
    cancelled,  // disconnect or stop during the push
    busy,       // the CAD program was or went busy: the push is tried again
    notWiped,   // the previous push could not be cleared: nothing was added
    lost,       // the program or its drawing is gone: the link disconnects
};

class LiveCadLink {
public:
    struct PushRequest {
        CadDrawing drawing;  // placed already
        std::string layerPrefix;
    };

    explicit LiveCadLink(std::shared_ptr<CadAutomation> automation = makePlatformCadAutomation());
    ~LiveCadLink();
    LiveCadLink(const LiveCadLink&) = delete;
    LiveCadLink& operator=(const LiveCadLink&) = delete;

    // program: 0 Auto (AutoCAD, then ZWCAD), 1 AutoCAD, 2 ZWCAD.
    void connect(int program);
    // Drops queued pushes, stops a running one at its next entity and lets the CAD program go.
    void disconnect();
    // Queues a push, replacing a queued (or waiting) one of the same prefix.
    void push(CadDrawing drawing, const char* layerPrefix);

    bool isConnected() const;
    bool isBusy() const;
    std::string cadProgramName() const;
    std::string statusText() const;

    // Waits until every request is handled, no push runs and none waits to be retried; false
    // when the time ran out.
    bool waitIdle(int timeoutMs) const;
    // Pause before a push that met a busy CAD program is tried again (default 1000 ms).
    void setBusyRetryDelay(int ms);

    struct State;

private:
    void workerMain();
    void workerLoop();
    bool connectNow();
    CadSyncResult syncDrawing(const CadDrawing& drawing, const std::string& prefix);
    bool reportProgress(size_t done, size_t total);
    void setStatus(const std::string& text);
    void setProgramName(const std::string& name);
    std::string programLabel() const;

    std::unique_ptr<State> s_;
};

struct LiveCadLink::State {
    std::thread worker;
    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable idle;
    bool stopRequested = false;
    bool connectRequested = false;
    bool disconnectRequested = false;
    std::deque<PushRequest> queue;
    std::optional<PushRequest> retry;  // a push that met a busy CAD program
    bool retryDue = false;
    bool working = false;  // the worker handles a request
    int retryDelayMs = 1000;
    std::atomic<bool> cancel{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> pushing{false};
    mutable std::mutex statusMutex;
    std::string status = "Not connected.";
    CadObjectPtr app;         // worker only
    std::string programName;  // worker only
    std::string programNameShared;
    std::atomic<int> program{0};
    std::shared_ptr<CadAutomation> automation;
    size_t pushDone = 0, pushTotal = 0;  // worker only: counters of the running push
};

// Queues the drawing on the link under the drawing's layer prefix "NIRPO-".
inline void pushDrawingToCad(LiveCadLink& link, CadDrawing drawing) {
    link.push(std::move(drawing), kLiveDrawingPrefix);
}

// The signature of what the automatic sync mirrors: the drawing's revisions, the placement
// and the dimension settings, so a change of any of them pushes again.
uint64_t liveSyncSignature(uint64_t dimensionsRevision, uint64_t linesRevision, uint64_t layersRevision,
                           const CadPlacement& placement, bool includeDimensions, double textHeight);

// The automatic sync's debounce: a push 500 ms after the last change of the signature.
struct LiveAutoSync {
    static constexpr double kQuietSeconds = 0.5;
    uint64_t pushedSignature = ~0ull;
    uint64_t pendingSignature = ~0ull;
    double pendingSince = 0.0;
    bool pending = false;

    // On connect: both signatures all-ones, so a full push follows.
    void reset() { *this = LiveAutoSync{}; }
    // Once a frame with the current signature and time (seconds); true when the drawing is to
    // be collected, placed and pushed now (the signature then counts as pushed).
    bool update(uint64_t signature, double nowSeconds);
};

}  // namespace tolm
