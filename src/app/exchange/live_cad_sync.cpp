// One push of the live link: inside one undo group of the CAD program, wipe what the previous
// push of the same prefix made, create the layers, and add one entity per line, text and point.
#include <chrono>
#include <cstdio>

#include "exchange/dxf_writer.h"
#include "exchange/live_cad_link.h"

namespace tolm {

namespace {

// The done count takes entities that were both created and put on their layer; failed takes the
// rest of those tried. The two wipe counts concern entities of the previous push and are not part
// of total.
struct SyncCounters {
    size_t done = 0, total = 0, wiped = 0, failed = 0, wipeFailed = 0;
};

// Finds or makes the selection set of the wipe; null when neither works.
CadObjectPtr syncSelectionSet(const CadObjectPtr& sets) {
    CadValue added;
    int32_t hr = dispatchInvoke(sets, "Add", CadCall::method, {CadValue::str(kLiveSelectionSet)}, &added);
    // Success alone is not enough, since the value must also carry an object. When the name is
    // already taken, Add fails and the search below takes over.
    if (cadSucceeded(hr) && added.type == CadValue::Type::object && added.object) return added.object;
    // Left behind by an earlier run: reuse it.
    int count = dispatchGetInt(sets, "Count", 0);
    for (int i = 0; i < count; ++i) {
        CadObjectPtr s = dispatchItem(sets, i);
        if (s && dispatchGetString(s, "Name") == kLiveSelectionSet) return s;
    }
    return nullptr;
}

// Deletes every entity on a layer starting with the prefix; false when the selection could not
// be made at all.
bool wipePrefix(const CadObjectPtr& doc, const std::string& prefix, SyncCounters& c) {
    CadObjectPtr sets = dispatchGetObject(doc, "SelectionSets");
    if (!sets) return false;
    CadObjectPtr set = syncSelectionSet(sets);
    if (!set) return false;
    // A reused set may still hold entities, and the loop below would delete them whatever their
    // layer.
    dispatchInvoke(set, "Clear", CadCall::method);
    // The filter pairs group code 8, the layer name, with a wildcard such as "NIRPO-*". That
    // pattern does not match "NIRPOPTS-" layers, so a drawing push and a points push leave each
    // other's entities alone.
    int32_t hr = dispatchInvoke(set, "Select", CadCall::method,
                                {CadValue::i16(5), CadValue::missingArg(), CadValue::missingArg(),
                                 CadValue::filterCodeList({8}), CadValue::filterValueList({prefix + "*"})});
    bool ok = cadSucceeded(hr);
    if (ok) {
        int count = dispatchGetInt(set, "Count", 0);
        for (int i = 0; i < count; ++i) {
            CadObjectPtr e = dispatchItem(set, i);
            // An entity that cannot be fetched or deleted is counted and the loop goes on. The
            // wipe still returns true then, and the final status names the leftovers.
            if (e && cadSucceeded(dispatchInvoke(e, "Delete", CadCall::method)))
                ++c.wiped;
            else
                ++c.wipeFailed;
        }
    }
    // This removes the set itself, not the entities, and runs after a failed Select too, so the
    // next push can add the name afresh.
    dispatchInvoke(set, "Clear", CadCall::method);
    dispatchInvoke(set, "Delete", CadCall::method);
    return ok;
}

// Runs before any entity is made, because an entity can only be put on a layer that exists;
// placeOnLayer would delete it again otherwise.
void syncLayers(const CadObjectPtr& doc, const CadDrawing& d, const std::string& prefix) {
    CadObjectPtr layers = dispatchGetObject(doc, "Layers");
    if (!layers) return;
    for (const Layer& l : d.layers) addCadLayer(layers, prefixedLayerName(prefix, fixedText(l.name)), l.rgba);
    if (prefix == kLiveDrawingPrefix) addCadLayer(layers, prefix + kDimensionLayer, nullptr);
    // Lines, texts and point sets may name layers that are absent from the drawing's layer list,
    // so their names are added as well.
    for (const LineSeg& l : d.lines)
        addCadLayer(layers, prefixedLayerName(prefix, fixedText(l.layer)), l.rgba);
    for (const CadText& t : d.texts) addCadLayer(layers, prefixedLayerName(prefix, t.layer), nullptr);
    for (const CadPointSet& s : d.pointSets) addCadLayer(layers, prefixedLayerName(prefix, s.layer), nullptr);
}

// Puts a new entity on its layer; an entity that cannot be put there is deleted again, since
// the next wipe would never find it.
bool placeOnLayer(const CadObjectPtr& entity, const std::string& layer) {
    if (cadSucceeded(dispatchInvoke(entity, "Layer", CadCall::put, {CadValue::str(layer)}))) return true;
    dispatchInvoke(entity, "Delete", CadCall::method);
    return false;
}

}  // namespace

// Only the layer part is cleaned, the prefix goes in as given. Layer creation and entity placement
// both build names here, so they agree.
std::string prefixedLayerName(const std::string& prefix, const std::string& layer) {
    return prefix + cleanLayerName(layer);
}

// Called before each entity; false tells the loop to stop. The status is renewed at 500, 1000,
// 1500 and so on, not for every entity.
bool LiveCadLink::reportProgress(size_t done, size_t total) {
    if (s_->cancel.load()) return false;
    if (done != 0 && done % 500 == 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Live: pushing %zu / %zu...", done, total);
        setStatus(buf);
    }
    return true;
}

CadSyncResult LiveCadLink::syncDrawing(const CadDrawing& d, const std::string& prefix) {
    // The time in the final status includes the wipe and the layers. A steady clock is not
    // disturbed by changes of the system time.
    auto start = std::chrono::steady_clock::now();
    int32_t hr = kCadOk;
    // The result code separates a program that is merely busy, where the push is retried, from one
    // that is gone, where the link is given up.
    CadObjectPtr doc = dispatchGetObject(s_->app, "ActiveDocument", &hr);
    if (!doc) {
        if (cadBusy(hr)) {
            setStatus(programLabel() + " is busy (command in progress) -- will retry in a moment.");
            return CadSyncResult::busy;
        }
        setStatus("Lost " + programLabel() + " -- Connect again once it is running.");
        return CadSyncResult::lost;
    }
    // From here on every return must call endUndo first, or the undo group stays open in the CAD
    // program. The returns above come before the mark and need no such call.
    dispatchInvoke(doc, "StartUndoMark", CadCall::method);
    auto endUndo = [&] { dispatchInvoke(doc, "EndUndoMark", CadCall::method); };

    SyncCounters c;
    if (!wipePrefix(doc, prefix, c)) {
        // Adding without the wipe would double every entity of the previous push.
        endUndo();
        setStatus("Could not clear the previous push in " + programLabel() + " (selection set " +
                  kLiveSelectionSet + ") -- nothing pushed; the next change tries again.");
        return CadSyncResult::notWiped;
    }
    syncLayers(doc, d, prefix);
    CadObjectPtr space = dispatchGetObject(doc, "ModelSpace");
    if (!space) {
        endUndo();
        setStatus("Lost the drawing mid-sync -- Connect again.");
        return CadSyncResult::lost;
    }
    // Three numbers make a point and a partial group is ignored: 7 values count as 2 points, just
    // as the loop below makes 2.
    size_t points = 0;
    for (const CadPointSet& s : d.pointSets) points += s.points.size() / 3;
    c.total = d.lines.size() + d.texts.size() + points;
    // A flag instead of a return, so that a cancelled push skips the remaining loops yet still
    // passes the common end of the undo group.
    bool cancelled = false;

    for (const LineSeg& l : d.lines) {
        if (!reportProgress(c.done, c.total)) {
            cancelled = true;
            break;
        }
        CadValue e;
        hr = dispatchInvoke(space, "AddLine", CadCall::method, {CadValue::pt(l.a), CadValue::pt(l.b)}, &e);
        // Lines added so far stay in the drawing. The retry starts from the beginning and its wipe
        // finds them by their prefixed layers.
        if (cadBusy(hr)) {
            endUndo();
            setStatus(programLabel() + " went busy mid-sync -- will retry in a moment.");
            return CadSyncResult::busy;
        }
        if (cadSucceeded(hr) && e.object &&
            placeOnLayer(e.object, prefixedLayerName(prefix, fixedText(l.layer))))
            ++c.done;
        else
            ++c.failed;
    }
    for (size_t i = 0; !cancelled && i < d.texts.size(); ++i) {
        const CadText& t = d.texts[i];
        if (!reportProgress(c.done, c.total)) {
            cancelled = true;
            break;
        }
        CadValue e;
        hr = dispatchInvoke(space, "AddText", CadCall::method,
                            {CadValue::str(t.text), CadValue::pt(t.position), CadValue::r8(t.height)}, &e);
        if (cadSucceeded(hr) && e.object && placeOnLayer(e.object, prefixedLayerName(prefix, t.layer))) {
            // AddText takes no angle, so it is set afterwards. The property wants radians while
            // the text holds degrees: 90 becomes about 1.5708.
            dispatchInvoke(e.object, "Rotation", CadCall::put,
                           {CadValue::r8(t.rotation * 3.141592653589793 / 180.0)});
            ++c.done;
        } else {
            ++c.failed;
        }
    }
    for (size_t si = 0; !cancelled && si < d.pointSets.size(); ++si) {
        const CadPointSet& s = d.pointSets[si];
        // One layer serves the whole set, so its name is built once and not per point.
        std::string layer = prefixedLayerName(prefix, s.layer);
        for (size_t k = 0; k + 3 <= s.points.size(); k += 3) {
            if (!reportProgress(c.done, c.total)) {
                cancelled = true;
                break;
            }
            CadValue e;
            hr = dispatchInvoke(space, "AddPoint", CadCall::method, {CadValue::pt(&s.points[k])}, &e);
            if (cadSucceeded(hr) && e.object && placeOnLayer(e.object, layer))
                ++c.done;
            else
                ++c.failed;
        }
    }
    endUndo();
    char buf[320];
    // Entities made before the stop remain; the undo group holds the wipe too, so one undo also
    // brings back the previous push.
    if (cancelled) {
        std::snprintf(buf, sizeof buf, "Push cancelled at %zu / %zu (one Ctrl+Z in %s reverts).", c.done,
                      c.total, programLabel().c_str());
        setStatus(buf);
        return CadSyncResult::cancelled;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c.failed == 0 && c.wipeFailed == 0) {
        std::snprintf(buf, sizeof buf, "Live: %zu entit%s pushed (%zu wiped) in %.1f s.", c.done,
                      c.done == 1 ? "y" : "ies", c.wiped, secs);
    } else {
        // With 9 of 10 made and 2 old entities left this reads "Live: 9 of 10 entities pushed, 1
        // failed (12 wiped, 2 old ones could not be removed) in 0.4 s.". The temporary string
        // behind c_str() lives until the call ends.
        std::snprintf(
            buf, sizeof buf, "Live: %zu of %zu entities pushed, %zu failed (%zu wiped%s) in %.1f s.", c.done,
            c.total, c.failed, c.wiped,
            c.wipeFailed ? (", " + std::to_string(c.wipeFailed) + " old ones could not be removed").c_str()
                         : "",
            secs);
    }
    setStatus(buf);
    return CadSyncResult::completed;
}

}  // namespace tolm
