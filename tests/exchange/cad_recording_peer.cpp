/*
 * Answers automation calls from an in-memory model in place of a CAD program. PeerAutomation hands
 * out an App object, and further objects are reached through calls on it: document, selection
 * sets, layers, model space and entities. They share one PeerModel, whose mutex is held while a
 * call is logged and answered. Scripted fields in the model decide when a call is rejected or
 * fails.
 */
#include "cad_recording_peer.h"

namespace exchange_test {

using tolm::CadCall;
using tolm::CadObjectPtr;
using tolm::CadValue;

namespace {

// One class plays the different automation objects; the kind string selects which members it
// answers. The objects are thin handles, so two handles with the same entity id act on the same
// model entry.
class PeerObject : public tolm::CadObject {
public:
    PeerObject(std::shared_ptr<PeerModel> m, std::string kind, std::string name = {})
        : model(std::move(m)), kind(std::move(kind)), name(std::move(name)) {}

    // The log entry joins kind, call type and member, for example "Entity.put Layer" or
    // "Space.AddLine". It is written before the answer is known, so rejected and failed calls are
    // in the log too.
    int32_t invoke(const std::string& member, CadCall call, const std::vector<CadValue>& args,
                   CadValue* result) override {
        std::string entry = kind +
                            (call == CadCall::put   ? ".put "
                             : call == CadCall::get ? ".get "
                                                    : ".") +
                            member;
        // Runs before the lock is taken, so the callback may use the model's own locking helpers;
        // under the lock they would deadlock, as std::mutex is not recursive.
        if (model->onCall) model->onCall(entry);
        std::lock_guard<std::mutex> g(model->mutex);
        model->log.push_back(entry);
        return answer(member, call, args, result);
    }

    std::shared_ptr<PeerModel> model;
    std::string kind;  // App, Doc, Sets, Set, Layers, Layer, Space, Entity
    std::string name;  // selection set or layer name
    // Model ids start at 1, so 0 matches no entity.
    int entityId = 0;

private:
    CadObjectPtr child(const std::string& k, const std::string& n = {}) {
        return std::make_shared<PeerObject>(model, k, n);
    }
    // A caller that doesn't want the result may pass null; the call still counts as done.
    static int32_t give(CadValue* r, CadValue v) {
        if (r) *r = std::move(v);
        return tolm::kCadOk;
    }
    // Looks the entity up anew for each call, because additions, deletions and undo change the
    // vector. Null means the entity has gone; the pointer holds only until the vector changes
    // again.
    PeerEntity* entity() {
        for (PeerEntity& e : model->entities)
            if (e.id == entityId) return &e;
        return nullptr;
    }
    // Ids keep rising and undo doesn't reset them, so a handle to an entity that was undone can't
    // match a later one.
    int32_t addEntity(PeerEntity e, CadValue* r) {
        e.id = model->nextId++;
        model->entities.push_back(e);
        auto obj = std::make_shared<PeerObject>(model, "Entity");
        obj->entityId = e.id;
        return give(r, CadValue::obj(obj));
    }
    int32_t answer(const std::string& m, CadCall call, const std::vector<CadValue>& args, CadValue* r);
    // Kept in the handle and not in the model: a set fetched again through Item starts empty until
    // Select is called on it.
    std::vector<int> members_;  // a selection set's entity ids
};

// Runs with the model's mutex already held by invoke, so nothing here may lock it again.
int32_t PeerObject::answer(const std::string& m, CadCall call, const std::vector<CadValue>& args,
                           CadValue* r) {
    PeerModel& M = *model;
    if (kind == "App" && m == "ActiveDocument") {
        // Counts down: with 2, two requests are rejected and the third reaches the document check.
        if (M.busyActiveDocument > 0) {
            --M.busyActiveDocument;
            return tolm::kCadCallRejected;
        }
        return M.hasDocument ? give(r, CadValue::obj(child("Doc"))) : tolm::kCadFailed;
    }
    if (kind == "Doc") {
        if (m == "Name") return give(r, CadValue::str(M.documentName));
        if (m == "StartUndoMark") {
            // Saves the entities alone, for PeerModel::undo to put back; layers and selection sets
            // are outside the snapshot. EndUndoMark lowers openMarks but keeps the snapshot.
            M.undoMarks.push_back(M.entities);
            ++M.openMarks;
            return tolm::kCadOk;
        }
        if (m == "EndUndoMark") {
            --M.openMarks;
            return tolm::kCadOk;
        }
        if (m == "SelectionSets") return give(r, CadValue::obj(child("Sets")));
        if (m == "Layers") return give(r, CadValue::obj(child("Layers")));
        if (m == "ModelSpace") return give(r, CadValue::obj(child("Space")));
    }
    if (kind == "Sets") {
        if (m == "Add") {
            const std::string& n = args.at(0).text;
            // A name still present from a set that was not deleted makes Add fail.
            if (M.refuseSelectionSets || M.selectionSets.count(n)) return tolm::kCadFailed;
            M.selectionSets.insert(n);
            return give(r, CadValue::obj(child("Set", n)));
        }
        if (m == "Count") return give(r, CadValue::i32(static_cast<int32_t>(M.selectionSets.size())));
        if (m == "Item") {
            // Indexes count from 0 in the sorted order of the names, so deleting a set shifts
            // those after it: with A and B, once A is deleted, Item 0 is B.
            int i = args.at(0).integer;
            if (i < 0 || i >= static_cast<int>(M.selectionSets.size())) return tolm::kCadFailed;
            auto it = M.selectionSets.begin();
            std::advance(it, i);
            return give(r, CadValue::obj(child("Set", *it)));
        }
    }
    if (kind == "Set") {
        if (m == "Name") return give(r, CadValue::str(name));
        if (m == "Clear") {
            members_.clear();
            return tolm::kCadOk;
        }
        if (m == "Select") {
            // Accepts one exact form of the call: five arguments, the first 5, a code list holding
            // just 8, and a single pattern.
            if (args.size() != 5 || args[0].integer != 5 || args[3].codes != std::vector<int16_t>{8} ||
                args[4].values.size() != 1)
                return tolm::kCadFailed;
            std::string pattern = args[4].values[0];
            // The pattern's last character comes off and the rest is compared as a prefix, so
            // "S_*" picks layers that begin with "S_".
            std::string prefix = pattern.substr(0, pattern.size() - 1);
            members_.clear();
            for (const PeerEntity& e : M.entities)
                if (e.layer.rfind(prefix, 0) == 0) members_.push_back(e.id);
            return tolm::kCadOk;
        }
        if (m == "Count") return give(r, CadValue::i32(static_cast<int32_t>(members_.size())));
        if (m == "Item") {
            auto obj = std::make_shared<PeerObject>(model, "Entity");
            obj->entityId = members_.at(static_cast<size_t>(args.at(0).integer));
            return give(r, CadValue::obj(obj));
        }
        if (m == "Delete") {
            M.selectionSets.erase(name);
            return tolm::kCadOk;
        }
    }
    if (kind == "Layers" && m == "Add") {
        // emplace leaves an existing layer and its colour alone; a new one starts with colour 7.
        M.layers.emplace(args.at(0).text, 7);
        return give(r, CadValue::obj(child("Layer", args.at(0).text)));
    }
    if (kind == "Layer" && m == "color" && call == CadCall::put) {
        M.layers[name] = args.at(0).integer;
        return tolm::kCadOk;
    }
    if (kind == "Space") {
        PeerEntity e;
        if (m == "AddLine") {
            // Busy and failed calls are counted as well. With busyAddLine = {3}, the third call is
            // told to retry, and the retry is call 4, which goes through unless listed itself.
            int n = ++M.addLineCalls;
            if (M.busyAddLine.count(n)) return tolm::kCadServerRetryLater;
            if (M.failAddLine.count(n)) return tolm::kCadFailed;
            e.kind = "Line";
            e.a = args.at(0).point;
            e.b = args.at(1).point;
            return addEntity(e, r);
        }
        if (m == "AddText") {
            e.kind = "Text";
            e.text = args.at(0).text;
            e.a = args.at(1).point;
            e.height = args.at(2).real;
            return addEntity(e, r);
        }
        if (m == "AddPoint") {
            e.kind = "Point";
            e.a = args.at(0).point;
            return addEntity(e, r);
        }
    }
    if (kind == "Entity") {
        PeerEntity* e = entity();
        if (!e) return tolm::kCadFailed;
        if (m == "Delete") {
            // Ids are unique, so at most one entry goes, and the one that slides into its place
            // needs no second look.
            for (size_t i = 0; i < M.entities.size(); ++i)
                if (M.entities[i].id == entityId) M.entities.erase(M.entities.begin() + static_cast<long>(i));
            return tolm::kCadOk;
        }
        if (m == "Layer" && call == CadCall::put) {
            const std::string& layer = args.at(0).text;
            // The layer must have been added beforehand, so Layers.Add has to come before this
            // put.
            if (M.refusedLayers.count(layer) || !M.layers.count(layer)) return tolm::kCadFailed;
            e->layer = layer;
            return tolm::kCadOk;
        }
        if (m == "Rotation" && call == CadCall::put) {
            e->rotation = args.at(0).real;
            return tolm::kCadOk;
        }
    }
    // Also reached when a known member is used with a call type that its branch doesn't accept,
    // such as reading an entity's Layer.
    return tolm::kCadUnknownMember;
}

}  // namespace

// Registration is tested before running, so an unregistered program is reported as such even if it
// is listed as running. The app pointer is written only on success.
tolm::CadLookup PeerAutomation::findRunning(const std::string& progId, tolm::CadObjectPtr* app) {
    std::lock_guard<std::mutex> g(model_->mutex);
    if (!model_->registered.count(progId)) return tolm::CadLookup::notRegistered;
    if (!model_->running.count(progId)) return tolm::CadLookup::notRunning;
    *app = std::make_shared<PeerObject>(model_, "App", progId);
    return tolm::CadLookup::running;
}

}  // namespace exchange_test
