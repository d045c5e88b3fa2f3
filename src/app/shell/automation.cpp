/*
 * Keeps the latest published GUI frame and answers JSON requests about it. automationPublish takes
 * a filled snapshot, remembers its labels, adds the status messages and swaps it into the shared
 * AutomationState; automationDispatch parses a request and builds the reply from that snapshot.
 * Both work under snapshotMutex, so the snapshot part of a reply comes from a single frame. Status
 * messages wait under their own statusMutex until the next publish, while the busy, cloud and dock
 * values are stored directly without either lock.
 */
#include "shell/automation.h"

#include <algorithm>

#include "common/json_flat.h"

namespace tolm {

// Resets the flags, texts and lists but leaves the rectangles, camera, mouse, wheel, presses and
// offset as they were. The present flags tell whether a rectangle or the camera holds current
// values; the mouse, wheel, presses and offset have no such flag, so they have to be written anew
// for each frame.
void AutomationSnapshot::clear() {
    frame = 0;
    time = 0.0;
    fps = 0.0f;
    viewports = wantTextInput = modalPresent = centralPresent = viewPresent = cameraPresent = false;
    navWindow.clear();
    hoveredWindow.clear();
    modalName.clear();
    statusText.clear();
    statusRecent.clear();
    items.clear();
    labels.clear();
    windows.clear();
    windowIndex.clear();
}

// The labels of a frame lie in one string, and an item holds only its offset and length there.
std::string AutomationSnapshot::label(const AutomationItem& it) const {
    if (it.labelOffset < 0 || it.labelLength <= 0) return {};
    size_t off = static_cast<size_t>(it.labelOffset), len = static_cast<size_t>(it.labelLength);
    // Comparing len with the room left avoids adding off and len, which could wrap; off is tested
    // first so the subtraction cannot go below zero. With 10 characters, offset 8 and length 3, 3
    // > 2 gives an empty label.
    if (off > labels.size() || len > labels.size() - off) return {};
    return labels.substr(off, len);
}

AutomationState& automationState() {
    static AutomationState s;
    return s;
}

void automationPublish(AutomationSnapshot& frame) {
    AutomationState& s = automationState();
    // snapshotMutex is taken before statusMutex. Code that needs both must keep this order, or two
    // threads could each wait for the other.
    std::lock_guard<std::mutex> g(s.snapshotMutex);
    for (const AutomationItem& it : frame.items) {
        // A negative offset means the item brought no label this frame. An earlier one stays in
        // labelMemory, where itemLabel finds it.
        if (it.labelOffset < 0) continue;
        std::string l = frame.label(it);
        auto found = s.labelMemory.find(it.id);
        if (found == s.labelMemory.end()) {
            if (s.labelMemory.size() >= kLabelMemoryCap && !s.labelMemoryOrder.empty()) {
                // Forget the oldest half at once so trimming stays rare.
                size_t drop = s.labelMemoryOrder.size() / 2;
                // Age counts from when an id was stored, as a changed text does not move it in the
                // order list. An id is in that list once, so map and list shrink together: of 1000
                // entries the first 500 go. A dropped id is stored again when it next comes with a
                // label.
                for (size_t i = 0; i < drop; ++i) s.labelMemory.erase(s.labelMemoryOrder[i]);
                s.labelMemoryOrder.erase(s.labelMemoryOrder.begin(), s.labelMemoryOrder.begin() + drop);
            }
            s.labelMemory.emplace(it.id, std::move(l));
            s.labelMemoryOrder.push_back(it.id);
        } else if (found->second != l) {
            found->second = std::move(l);
        }
    }
    {
        std::lock_guard<std::mutex> n(s.statusMutex);
        // Notes arrive with frame -1 and get the number of the first frame published after them;
        // those already stamped keep theirs.
        for (AutomationStatusNote& note : s.statusRecent)
            if (note.frame < 0) note.frame = frame.frame;
        frame.statusRecent.assign(s.statusRecent.begin(), s.statusRecent.end());
        // The line is the last message set: a message set during this frame, after the line
        // was read at its start, is both the line and the newest of the list in one reply.
        if (!s.statusRecent.empty()) frame.statusText = s.statusRecent.back().text;
    }
    // The swap must come last, since the steps above still read frame. The caller gets the
    // previous snapshot back, emptied, to fill again.
    std::swap(s.published, frame);
    frame.clear();
}

// The serial grows with each message, so two messages with the same text can still be told apart.
// Only the newest kStatusNotes are kept; one removal is enough because one was added.
void automationNoteStatus(const std::string& text) {
    AutomationState& s = automationState();
    std::lock_guard<std::mutex> g(s.statusMutex);
    s.statusRecent.push_back({++s.statusSerial, -1, text});
    if (s.statusRecent.size() > kStatusNotes) s.statusRecent.pop_front();
}

// Replaces the newest message in place if it still has the old text, keeping its serial and frame
// number, so a reader sees one message that changed and not two. If another has come since, the
// new text is added as a message with its own serial.
void automationReviseStatus(const std::string& from, const std::string& to) {
    AutomationState& s = automationState();
    std::lock_guard<std::mutex> g(s.statusMutex);
    if (!s.statusRecent.empty() && s.statusRecent.back().text == from) {
        s.statusRecent.back().text = to;
        return;
    }
    s.statusRecent.push_back({++s.statusSerial, -1, to});
    if (s.statusRecent.size() > kStatusNotes) s.statusRecent.pop_front();
}

void automationSetBusy(bool busy) { automationState().busy.store(busy); }

// Stored without snapshotMutex, so windows() gives these values as they are when the reply is
// built, not as of the published frame. It reports state 2 as loaded, 1 as loading and any other
// as none.
void automationSetCloudState(int32_t state, uint64_t points, int32_t openClouds) {
    AutomationState& s = automationState();
    s.cloudState.store(state);
    s.pointCount.store(points);
    s.openClouds.store(openClouds);
}

void automationSetDockId(uint32_t id) { automationState().dockId.store(id); }

bool automationActive() { return automationState().clientConnected.load(); }

namespace {

const AutomationWindow* windowOf(const AutomationSnapshot& s, uint32_t id) {
    auto it = s.windowIndex.find(id);
    return it == s.windowIndex.end() || it->second >= s.windows.size() ? nullptr : &s.windows[it->second];
}

// In ImGui labels the text from ## on belongs to the id and is not drawn: Save##tools gives Save,
// and ##tools gives an empty string.
std::string visiblePart(const std::string& label) {
    size_t h = label.find("##");
    return h == std::string::npos ? label : label.substr(0, h);
}

// Reads labelMemory, which automationPublish changes, so the caller must hold snapshotMutex, as
// automationDispatch does.
std::string itemLabel(const AutomationSnapshot& s, const AutomationItem& it) {
    if (it.labelOffset >= 0) return s.label(it);
    const auto& mem = automationState().labelMemory;
    auto found = mem.find(it.id);
    return found == mem.end() ? std::string() : found->second;
}

// The window whose scrolling brings an item into view (walking up through child windows
// that cannot scroll).
const AutomationWindow* scrollContainer(const AutomationSnapshot& s, const AutomationWindow* w) {
    // Takes at most seven steps up, so a loop in the parent ids cannot hang it; the window reached
    // by then is returned.
    for (int i = 1; i < 8 && w; ++i) {
        // scroll[2] and scroll[3] are the largest x and y scroll; half a pixel or less counts as
        // not scrollable.
        if (w->scroll[3] > 0.5f || w->scroll[2] > 0.5f || !w->child || w->parentId == 0) return w;
        const AutomationWindow* p = windowOf(s, w->parentId);
        if (!p) return w;
        w = p;
    }
    return w;
}

void appendItem(std::string& out, const AutomationSnapshot& s, const AutomationItem& it, const std::string& label) {
    const AutomationWindow* w = windowOf(s, it.windowId);
    float x0 = it.rect[0], y0 = it.rect[1], width = it.rect[2] - it.rect[0], height = it.rect[3] - it.rect[1];
    bool clipped = it.inClip == 0 || (width <= 0 && height <= 0);
    out += "{\"id\":";
    jsonAppendNumber(out, it.id);
    out += ",\"label\":";
    jsonAppendString(out, label);
    out += ",\"window\":";
    jsonAppendString(out, w ? w->name : std::string());
    out += ",\"root\":";
    jsonAppendString(out, w ? w->root : std::string());
    out += ",\"rect\":";
    // Item rectangles are stored as two corners and written as position and size, with the
    // snapshot's offset added to the position only.
    jsonAppendRect(out, x0 + s.offset[0], y0 + s.offset[1], width, height);
    out += ",\"clipped\":";
    out += clipped ? "true" : "false";
    out += ",\"win_visible\":";
    out += w && w->visible ? "true" : "false";
    out += ",\"tab_visible\":";
    out += w && (!w->docked || w->tabVisible) ? "true" : "false";
    out += ",\"has_info\":";
    out += it.hasInfo ? "true" : "false";
    out += ",\"status\":{\"raw\":";
    jsonAppendNumber(out, static_cast<int32_t>(it.status));
    auto bit = [&](const char* k, uint32_t m) {
        out += ",\"";
        out += k;
        out += "\":";
        out += (it.status & m) ? "true" : "false";
    };
    bit("checkable", kStatusCheckable);
    bit("checked", kStatusChecked);
    bit("openable", kStatusOpenable);
    bit("opened", kStatusOpened);
    bit("inputable", kStatusInputable);
    out += ",\"disabled\":";
    out += it.disabled ? "true" : "false";
    out += "},\"scroll\":";
    if (!w) {
        out += "null}";
        return;
    }
    const AutomationWindow* c = scrollContainer(s, w);
    float cx = (c->clip[0] + c->clip[2]) * 0.5f, cy = (c->clip[1] + c->clip[3]) * 0.5f;
    float dy = 0.0f;
    // dy is how far the item's middle lies below the middle of the container's clip area, and
    // stays 0 for an item that is not clipped. Both are taken without the offset, which would
    // cancel out. With the clip from 100 to 300 and an item at 500 with height 20, dy is 510 - 200
    // = 310.
    if (clipped && height > 0) dy = (y0 + height * 0.5f) - cy;
    out += "{\"x\":";
    jsonAppendNumber(out, c->scroll[0]);
    out += ",\"y\":";
    jsonAppendNumber(out, c->scroll[1]);
    out += ",\"max_x\":";
    jsonAppendNumber(out, c->scroll[2]);
    out += ",\"max_y\":";
    jsonAppendNumber(out, c->scroll[3]);
    out += ",\"pt\":";
    jsonAppendPoint(out, cx + s.offset[0], cy + s.offset[1]);
    out += ",\"dy\":";
    jsonAppendNumber(out, dy);
    out += "}}";
}

void appendWindow(std::string& out, const AutomationSnapshot& s, const AutomationWindow& w) {
    auto flag = [&](const char* k, bool v) {
        out += ",\"";
        out += k;
        out += "\":";
        out += v ? "true" : "false";
    };
    out += "{\"name\":";
    jsonAppendString(out, w.name);
    out += ",\"id\":";
    jsonAppendNumber(out, w.id);
    out += ",\"root\":";
    jsonAppendString(out, w.root);
    out += ",\"rect\":";
    // A window's rect already holds position and size, unlike its clip below, which holds two
    // corners and needs the subtraction.
    jsonAppendRect(out, w.rect[0] + s.offset[0], w.rect[1] + s.offset[1], w.rect[2], w.rect[3]);
    out += ",\"clip\":";
    jsonAppendRect(out, w.clip[0] + s.offset[0], w.clip[1] + s.offset[1], w.clip[2] - w.clip[0], w.clip[3] - w.clip[1]);
    flag("visible", w.visible);
    flag("tab_visible", !w.docked || w.tabVisible);
    flag("docked", w.docked);
    flag("collapsed", w.collapsed);
    flag("focused", w.focused);
    flag("child", w.child);
    flag("popup", w.popup);
    flag("modal", w.modal);
    out += ",\"scroll\":{\"x\":";
    jsonAppendNumber(out, w.scroll[0]);
    out += ",\"y\":";
    jsonAppendNumber(out, w.scroll[1]);
    out += ",\"max_x\":";
    jsonAppendNumber(out, w.scroll[2]);
    out += ",\"max_y\":";
    jsonAppendNumber(out, w.scroll[3]);
    out += "}}";
}

// An item whose window is unknown fails the filter. Otherwise an exact root name or a window name
// containing the wanted text passes, so Tool also matches Toolbar.
bool windowFilter(const AutomationWindow* w, const std::string& want, bool visiblePartToo) {
    if (!w) return false;
    if (w->name == want || w->root == want) return true;
    if (visiblePartToo && visiblePart(w->name) == want) return true;
    return w->name.find(want) != std::string::npos;
}

std::string find(const AutomationSnapshot& s, const JsonObject& req) {
    std::string query = jsonGetString(req, "label");
    if (query.empty()) return "{\"ok\":false,\"error\":\"find needs label\"}";
    std::string window = jsonGetString(req, "window");
    bool contains = jsonGetBool(req, "contains"), visibleOnly = jsonGetBool(req, "visible_only");
    long long nth = jsonGetInteger(req, "nth", 0, -1000000000LL, 1000000000LL);
    struct Match {
        int level;
        size_t index;
        std::string label;
    };
    std::vector<Match> kept;
    int best = 4;
    for (size_t i = 0; i < s.items.size(); ++i) {
        const AutomationItem& it = s.items[i];
        std::string label = itemLabel(s, it);
        if (label.empty()) continue;
        std::string vis = visiblePart(label);
        int level;
        // A lower level is a closer match: the full label, then its visible part, then, with
        // contains, a piece of the visible text, and last a piece of the full label.
        if (label == query) level = 0;
        else if (vis == query) level = 1;
        else if (contains && vis.find(query) != std::string::npos) level = 2;
        else if (contains && label.find(query) != std::string::npos) level = 3;
        else continue;
        const AutomationWindow* w = windowOf(s, it.windowId);
        // The filters run before best is updated, so a closer match in another window cannot push
        // out the ones wanted here.
        if (!window.empty() && !windowFilter(w, window, true)) continue;
        if (visibleOnly && !(w && w->visible && (!w->docked || w->tabVisible))) continue;
        kept.push_back({level, i, std::move(label)});
        best = std::min(best, level);
    }
    if (kept.empty()) return "{\"ok\":true,\"found\":false,\"matches\":0}";
    std::vector<const Match*> matches;
    // Only the closest level found counts. For the query Open with contains, the labels Open,
    // Open##2 and Open file rate 0, 1 and 2, so there is one match. The pointers stay valid
    // because kept no longer changes.
    for (const Match& m : kept)
        if (m.level == best) matches.push_back(&m);
    std::string out = "{\"ok\":true,\"found\":";
    // nth counts from 0 in item order. Outside the range the reply still gives the number of
    // matches, but no item.
    bool found = nth >= 0 && nth < static_cast<long long>(matches.size());
    out += found ? "true" : "false";
    out += ",\"matches\":";
    jsonAppendNumber(out, static_cast<double>(matches.size()));
    if (!found) return out + "}";
    out += ",\"frame\":";
    jsonAppendNumber(out, s.frame);
    out += ",\"item\":";
    const Match& m = *matches[static_cast<size_t>(nth)];
    appendItem(out, s, s.items[m.index], m.label);
    return out + "}";
}

std::string query(const AutomationSnapshot& s, const JsonObject& req) {
    long long id = jsonGetInteger(req, "id", 0, -4294967296LL, 4294967295LL);
    // The cast reduces modulo 2^32, so an id sent as a signed 32-bit number also works: -1 becomes
    // 4294967295.
    uint32_t want = static_cast<uint32_t>(id);
    for (const AutomationItem& it : s.items) {
        if (it.id != want) continue;
        std::string out = "{\"ok\":true,\"found\":true,\"frame\":";
        jsonAppendNumber(out, s.frame);
        out += ",\"item\":";
        appendItem(out, s, it, itemLabel(s, it));
        return out + "}";
    }
    return "{\"ok\":true,\"found\":false}";
}

std::string list(const AutomationSnapshot& s, const JsonObject& req) {
    long long max = jsonGetInteger(req, "max", 400, -1000000000000LL, 1000000000000LL);
    // A limit outside 1 to 5000 becomes 5000, so 0 or a negative max asks for as many items as
    // allowed.
    if (max < 1 || max > 5000) max = 5000;
    std::string window = jsonGetString(req, "window"), q = jsonGetString(req, "q");
    bool labeledOnly = jsonGetBool(req, "labeled_only");
    std::string items;
    long long count = 0, total = 0;
    for (const AutomationItem& it : s.items) {
        std::string label = itemLabel(s, it);
        if (labeledOnly && label.empty()) continue;
        if (!q.empty() && label.find(q) == std::string::npos) continue;
        if (!window.empty() && !windowFilter(windowOf(s, it.windowId), window, false)) continue;
        // total counts the items that pass the filters, count just those written: with 1000
        // passing and max 400, the reply has count 400 and total 1000.
        ++total;
        if (count < max) {
            if (count) items += ',';
            appendItem(items, s, it, label);
            ++count;
        }
    }
    std::string out = "{\"ok\":true,\"frame\":";
    jsonAppendNumber(out, s.frame);
    out += ",\"items\":[" + items + "],\"count\":";
    jsonAppendNumber(out, static_cast<double>(count));
    out += ",\"total\":";
    jsonAppendNumber(out, static_cast<double>(total));
    return out + "}";
}

std::string windows(const AutomationSnapshot& s) {
    const AutomationState& st = automationState();
    std::string out = "{\"ok\":true,\"frame\":";
    jsonAppendNumber(out, s.frame);
    out += ",\"time\":";
    jsonAppendNumber(out, s.time);
    out += ",\"viewports\":";
    out += s.viewports ? "true" : "false";
    out += ",\"offset\":[";
    jsonAppendNumber(out, s.offset[0]);
    out += ',';
    jsonAppendNumber(out, s.offset[1]);
    out += "],\"mouse\":";
    jsonAppendPoint(out, s.mouse[0] + s.offset[0], s.mouse[1] + s.offset[1]);
    out += ",\"buttons\":";
    jsonAppendNumber(out, s.mouseButtons);
    out += ",\"wheel\":";
    jsonAppendNumber(out, s.wheel);
    out += ",\"presses\":[";
    for (int b = 0; b < 3; ++b) {
        if (b) out += ',';
        jsonAppendNumber(out, s.presses[b]);
    }
    out += "],\"status\":";
    jsonAppendString(out, s.statusText);
    out += ",\"status_recent\":[";
    for (size_t i = 0; i < s.statusRecent.size(); ++i) {
        if (i) out += ',';
        out += "{\"serial\":";
        jsonAppendNumber(out, static_cast<double>(s.statusRecent[i].serial));
        out += ",\"frame\":";
        jsonAppendNumber(out, s.statusRecent[i].frame);
        out += ",\"text\":";
        jsonAppendString(out, s.statusRecent[i].text);
        out += '}';
    }
    out += ']';
    out += ",\"want_text_input\":";
    out += s.wantTextInput ? "true" : "false";
    out += ",\"nav_window\":";
    jsonAppendString(out, s.navWindow);
    out += ",\"hovered_window\":";
    jsonAppendString(out, s.hoveredWindow);
    out += ",\"modal\":";
    if (s.modalPresent) {
        out += "{\"name\":";
        jsonAppendString(out, s.modalName);
        out += ",\"rect\":";
        jsonAppendRect(out, s.modalRect[0] + s.offset[0], s.modalRect[1] + s.offset[1], s.modalRect[2], s.modalRect[3]);
        out += "}";
    } else {
        out += "null";
    }
    out += ",\"central\":";
    if (s.centralPresent)
        jsonAppendRect(out, s.centralRect[0] + s.offset[0], s.centralRect[1] + s.offset[1], s.centralRect[2],
                       s.centralRect[3]);
    else
        out += "null";
    out += ",\"view\":";
    // viewRect holds two corners, while modalRect and centralRect hold position and size, hence
    // the subtraction here.
    if (s.viewPresent)
        jsonAppendRect(out, s.viewRect[0] + s.offset[0], s.viewRect[1] + s.offset[1], s.viewRect[2] - s.viewRect[0],
                       s.viewRect[3] - s.viewRect[1]);
    else
        out += "null";
    out += ",\"busy\":";
    out += st.busy.load() ? "true" : "false";
    int32_t state = st.cloudState.load();
    out += ",\"cloud\":{\"state\":";
    out += state == 2 ? "\"loaded\"" : state == 1 ? "\"loading\"" : "\"none\"";
    out += ",\"points\":";
    jsonAppendNumber(out, static_cast<double>(st.pointCount.load()));
    out += ",\"open\":";
    jsonAppendNumber(out, st.openClouds.load());
    out += "},\"camera\":";
    if (s.cameraPresent) {
        out += "{\"target\":[";
        for (int k = 0; k < 3; ++k) {
            if (k) out += ',';
            jsonAppendNumber(out, s.camera[k]);
        }
        out += "],\"distance\":";
        jsonAppendNumber(out, s.camera[3]);
        out += ",\"yaw\":";
        jsonAppendNumber(out, s.camera[4]);
        out += ",\"pitch\":";
        jsonAppendNumber(out, s.camera[5]);
        out += "}";
    } else {
        out += "null";
    }
    out += ",\"windows\":[";
    for (size_t i = 0; i < s.windows.size(); ++i) {
        if (i) out += ',';
        appendWindow(out, s, s.windows[i]);
    }
    return out + "]}";
}

}  // namespace

std::string automationDispatch(const std::string& request) {
    JsonObject req;
    if (!jsonParseFlatObject(request, req)) return "{\"ok\":false,\"error\":\"bad json\"}";
    std::string cmd = jsonGetString(req, "cmd");
    // Checked before taking the lock, so an unknown command never waits for a publish. A new
    // command needs its name here and a branch below; with the name alone it would get the windows
    // reply.
    if (cmd != "ping" && cmd != "find" && cmd != "query" && cmd != "list" && cmd != "windows")
        return "{\"ok\":false,\"error\":\"unknown cmd\"}";
    AutomationState& st = automationState();
    // Held until the reply is complete, since s refers to the very snapshot that automationPublish
    // swaps; a publish waits meanwhile.
    std::lock_guard<std::mutex> g(st.snapshotMutex);
    const AutomationSnapshot& s = st.published;
    if (cmd == "ping") {
        std::string out = "{\"ok\":true,\"frame\":";
        jsonAppendNumber(out, s.frame);
        out += ",\"time\":";
        jsonAppendNumber(out, s.time);
        out += ",\"fps\":";
        jsonAppendNumber(out, s.fps);
        return out + "}";
    }
    if (cmd == "find") return find(s, req);
    if (cmd == "query") return query(s, req);
    if (cmd == "list") return list(s, req);
    return windows(s);
}

}  // namespace tolm
