/*
 * Runs the link to a CAD program on a worker thread, so callers never wait for the program's
 * answers. connect, disconnect and push only leave a request under the mutex and wake the worker;
 * workerLoop takes the requests, releases the mutex and then does the slow work. Results come back
 * through the connected and pushing flags and through a status text and program name under a
 * separate mutex. liveSyncSignature and LiveAutoSync stand apart from the thread: they tell a
 * caller when a changed drawing is due to be pushed.
 */
#include "exchange/live_cad_link.h"

#include <chrono>
#include <cstring>

namespace tolm {

namespace {

struct CadCandidate {
    const char* progId;
    const char* name;
};
// The order is the preference: with no program chosen, a running AutoCAD is taken before ZWCAD.
// connectNow compares these names literally, so they must change together.
const CadCandidate kCadCandidates[2] = {{"AutoCAD.Application", "AutoCAD"}, {"ZWCAD.Application", "ZWCAD"}};

uint64_t mixSignature(uint64_t h, uint64_t v) {
    // FNV-1a over the value's bytes.
    for (int k = 0; k < 8; ++k) {
        h ^= (v >> (8 * k)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Hashing the bit pattern avoids rounding, so the smallest change of a value gives different input
// to the hash.
uint64_t doubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

}  // namespace

uint64_t liveSyncSignature(uint64_t dimensionsRevision, uint64_t linesRevision, uint64_t layersRevision,
                           const CadPlacement& p, bool includeDimensions, double textHeight) {
    // The weights keep a step in one counter from looking like a step in another: one dimension
    // revision adds 10007, one line revision 1000003, one layer revision 1.
    uint64_t h = dimensionsRevision * 10007ull + linesRevision * 1000003ull + layersRevision;
    h = mixSignature(h, p.on ? 1 : 0);
    for (double v : {p.base[0], p.base[1], p.base[2], p.insertion[0], p.insertion[1], p.insertion[2],
                     p.rotationDeg, p.scale})
        h = mixSignature(h, doubleBits(v));
    h = mixSignature(h, includeDimensions ? 1 : 0);
    h = mixSignature(h, doubleBits(textHeight));
    return h == ~0ull ? 0 : h;  // all-ones means "never pushed"
}

// Each new signature restarts the quiet time: changes at 10.0 and 10.3 s are counted from 10.3.
// Repeating the same signature does not restart it, so this can be called every frame.
bool LiveAutoSync::update(uint64_t signature, double now) {
    if (signature != pushedSignature && signature != pendingSignature) {
        pendingSignature = signature;
        pendingSince = now;
        pending = true;
    }
    if (!pending || now - pendingSince < kQuietSeconds) return false;
    // The signature counts as pushed as soon as true is returned, so the caller must push then;
    // the same state is not reported again.
    pushedSignature = pendingSignature;
    pending = false;
    return true;
}

LiveCadLink::LiveCadLink(std::shared_ptr<CadAutomation> automation) : s_(std::make_unique<State>()) {
    s_->automation = automation ? std::move(automation) : makePlatformCadAutomation();
    // The thread starts last because workerMain uses the automation at once.
    s_->worker = std::thread([this] { workerMain(); });
}

LiveCadLink::~LiveCadLink() {
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        // Setting the flag under the mutex keeps the worker from missing it between testing its
        // condition and going to sleep. The join must come before the state is destroyed, since
        // the worker uses it to the end.
        s_->stopRequested = true;
    }
    s_->cancel = true;
    s_->wake.notify_all();
    if (s_->worker.joinable()) s_->worker.join();
    s_->app.reset();
}

void LiveCadLink::connect(int program) {
    // The program is stored before the request is raised, so the worker that sees the request
    // reads the new choice. Success or failure shows later, in isConnected and statusText.
    s_->program = program;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        s_->connectRequested = true;
    }
    s_->wake.notify_all();
}

void LiveCadLink::disconnect() {
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        // Waiting pushes and a delayed retry are dropped here at once, but the connection itself
        // is released by the worker, so isConnected can stay true for a moment.
        s_->disconnectRequested = true;
        s_->queue.clear();
        s_->retry.reset();
    }
    s_->cancel = true;
    s_->wake.notify_all();
}

void LiveCadLink::push(CadDrawing drawing, const char* layerPrefix) {
    std::string prefix = layerPrefix ? layerPrefix : "";
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        // Only the newest drawing of a prefix is worth sending, so waiting ones with the same
        // prefix are removed; other prefixes keep their place. A push already running is not in
        // the queue and goes on.
        for (auto it = s_->queue.begin(); it != s_->queue.end();)
            it = it->layerPrefix == prefix ? s_->queue.erase(it) : it + 1;
        if (s_->retry && s_->retry->layerPrefix == prefix) s_->retry.reset();  // newer data replaces it
        s_->queue.push_back(PushRequest{std::move(drawing), std::move(prefix)});
    }
    s_->wake.notify_all();
}

bool LiveCadLink::isConnected() const {
    return s_->connected.load();
}

bool LiveCadLink::isBusy() const {
    if (s_->pushing.load()) return true;
    std::lock_guard<std::mutex> g(s_->mutex);
    return !s_->queue.empty();
}

std::string LiveCadLink::cadProgramName() const {
    if (!s_->connected.load()) return "";
    std::lock_guard<std::mutex> g(s_->statusMutex);
    return s_->programNameShared;
}

std::string LiveCadLink::statusText() const {
    std::lock_guard<std::mutex> g(s_->statusMutex);
    return s_->status;
}

bool LiveCadLink::waitIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> lk(s_->mutex);
    // Unlike isBusy, this also waits for a delayed retry and for open connect or disconnect
    // requests. It returns false if the time runs out first.
    return s_->idle.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        return !s_->working && s_->queue.empty() && !s_->retry && !s_->connectRequested &&
               !s_->disconnectRequested;
    });
}

void LiveCadLink::setBusyRetryDelay(int ms) {
    std::lock_guard<std::mutex> g(s_->mutex);
    s_->retryDelayMs = ms < 0 ? 0 : ms;
}

void LiveCadLink::setStatus(const std::string& text) {
    std::lock_guard<std::mutex> g(s_->statusMutex);
    s_->status = text;
}

void LiveCadLink::setProgramName(const std::string& name) {
    // programName is the worker's own copy, which programLabel reads without a lock, so both
    // functions belong on the worker thread. Other threads read the shared copy through
    // cadProgramName.
    s_->programName = name;
    std::lock_guard<std::mutex> g(s_->statusMutex);
    s_->programNameShared = name;
}

std::string LiveCadLink::programLabel() const {
    return s_->programName.empty() ? std::string("the CAD program") : s_->programName;
}

void LiveCadLink::workerMain() {
    // threadStart and threadEnd enclose all use of the automation on this thread, so the app
    // object is released before threadEnd below.
    s_->automation->threadStart();
    try {
        workerLoop();
    } catch (const std::exception& e) {
        // Nothing leaves the worker: the link ends up disconnected with the reason shown.
        s_->app.reset();
        s_->connected = false;
        s_->pushing = false;
        setStatus(std::string("Live link stopped: ") + e.what());
    } catch (...) {
        s_->app.reset();
        s_->connected = false;
        s_->pushing = false;
        setStatus("Live link stopped.");
    }
    {
        // Leftover requests are cleared because no one will serve them any more; otherwise
        // waitIdle would sit out its full timeout.
        std::lock_guard<std::mutex> g(s_->mutex);
        s_->working = false;
        s_->queue.clear();
        s_->retry.reset();
        s_->connectRequested = s_->disconnectRequested = false;
    }
    s_->idle.notify_all();
    s_->app.reset();
    s_->automation->threadEnd();
}

void LiveCadLink::workerLoop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point retryAt{};
    std::unique_lock<std::mutex> lk(s_->mutex);
    for (;;) {
        s_->working = false;
        s_->idle.notify_all();
        // A retry counts as work only once its time has come, while any other request wakes the
        // worker at once, even during the pause.
        auto ready = [&] {
            return s_->stopRequested || s_->connectRequested || s_->disconnectRequested ||
                   !s_->queue.empty() || (s_->retry && Clock::now() >= retryAt);
        };
        if (s_->retry)
            s_->wake.wait_until(lk, retryAt, ready);
        else
            s_->wake.wait(lk, ready);
        if (!ready()) continue;
        if (s_->stopRequested) return;
        bool wantDisconnect = s_->disconnectRequested, wantConnect = s_->connectRequested;
        // The flags are copied and cleared under the same lock, so a request that arrives during
        // this round raises them again and is served in the next.
        s_->disconnectRequested = s_->connectRequested = false;
        std::optional<PushRequest> req;
        // Each round takes at most one push, and queued drawings go before a delayed retry.
        if (!s_->queue.empty()) {
            req = std::move(s_->queue.front());
            s_->queue.pop_front();
        } else if (s_->retry && Clock::now() >= retryAt) {
            req = std::move(s_->retry);
            s_->retry.reset();
        }
        int retryDelayMs = s_->retryDelayMs;
        s_->working = true;
        if (req) s_->cancel = false;  // a later disconnect() still stops this push
        // The CAD calls run without the mutex, so the GUI thread can go on queueing requests
        // meanwhile.
        lk.unlock();

        if (wantDisconnect) {
            s_->app.reset();
            s_->connected = false;
            // The status needs the program's name, so it is set before the name is cleared.
            setStatus("Disconnected (pushed entities stay in " + programLabel() + ").");
            setProgramName("");
        }
        if (wantConnect) s_->connected = connectNow();
        bool retryThis = false;
        // A push taken while there is no connection is dropped. One that waited beside a connect
        // request still goes out in this round if the connection succeeds.
        if (req && s_->connected) {
            s_->pushing = true;
            CadSyncResult r = syncDrawing(req->drawing, req->layerPrefix);
            if (r == CadSyncResult::lost) {
                s_->app.reset();
                s_->connected = false;
                setProgramName("");
            }
            // Only a busy result is tried again, and not after a cancel; a lost program ends the
            // connection instead.
            retryThis = r == CadSyncResult::busy && !s_->cancel.load();
            s_->pushing = false;
        }
        lk.lock();
        // A busy CAD program gets the push again after a pause, unless newer data of the same
        // prefix came in meanwhile or the link was told to let go.
        if (retryThis && !s_->disconnectRequested && !s_->stopRequested) {
            bool newer = false;
            for (const PushRequest& q : s_->queue) newer = newer || q.layerPrefix == req->layerPrefix;
            if (!newer && !(s_->retry && s_->retry->layerPrefix == req->layerPrefix)) {
                s_->retry = std::move(req);
                retryAt = Clock::now() + std::chrono::milliseconds(retryDelayMs);
            }
        }
    }
}

bool LiveCadLink::connectNow() {
    setProgramName("");
    int program = s_->program.load();
    bool registered = false;
    CadObjectPtr found;
    const CadCandidate* which = nullptr;
    for (const CadCandidate& c : kCadCandidates) {
        // Program 1 skips ZWCAD, 2 skips AutoCAD, and any other value tries both.
        if ((program == 2 && std::strcmp(c.name, "AutoCAD") == 0) ||
            (program == 1 && std::strcmp(c.name, "ZWCAD") == 0))
            continue;
        CadObjectPtr app;
        CadLookup l = s_->automation->findRunning(c.progId, &app);
        if (l == CadLookup::notRegistered) continue;
        // This only decides between the two messages below: installed but not running, or not
        // installed at all.
        registered = true;
        if (l == CadLookup::running && app) {
            found = std::move(app);
            which = &c;
            break;
        }
    }
    if (!found) {
        std::string x = program == 1 ? "AutoCAD" : program == 2 ? "ZWCAD" : "AutoCAD or ZWCAD";
        if (registered)
            setStatus("No running " + x + " found -- start it and open a drawing, then Connect.");
        else
            setStatus(x + " is not installed (no COM registration)." +
                      (program == 2 ? "" : " AutoCAD LT has no COM."));
        return false;
    }
    s_->app = std::move(found);
    // A running program without an open drawing counts as not connected, so the app object is let
    // go again.
    CadObjectPtr doc = dispatchGetObject(s_->app, "ActiveDocument");
    if (!doc) {
        s_->app.reset();
        setStatus(std::string(which->name) + " is running but has no open drawing.");
        return false;
    }
    setProgramName(which->name);
    std::string docName = dispatchGetString(doc, "Name");
    // A drawing without a name falls back to the program's, as in "Connected to ZWCAD (ZWCAD).".
    setStatus("Connected to " + (docName.empty() ? std::string(which->name) : docName) + " (" + which->name +
              ").");
    return true;
}

}  // namespace tolm
