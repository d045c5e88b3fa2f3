// A stand-in for a running CAD program behind the automation interface: it models one document
// with layers, entities, selection sets and undo marks, records every call, and can answer
// busy, have no document, or refuse chosen calls.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "exchange/cad_automation.h"

namespace exchange_test {

struct PeerEntity {
    int id = 0;
    std::string kind;  // Line, Text, Point
    std::array<double, 3> a{}, b{};
    std::string text;
    double height = 0, rotation = 0;
    std::string layer = "0";
};

struct PeerModel {
    std::mutex mutex;
    // Programs by automation id: registered and running.
    std::set<std::string> registered{"AutoCAD.Application", "ZWCAD.Application"};
    std::set<std::string> running{"AutoCAD.Application"};
    bool hasDocument = true;
    std::string documentName = "Plan.dwg";
    std::vector<PeerEntity> entities;
    std::map<std::string, int> layers{{"0", 7}};  // name -> colour number
    std::set<std::string> selectionSets;
    std::vector<std::vector<PeerEntity>> undoMarks;  // entities at each StartUndoMark
    int openMarks = 0;
    int nextId = 1;
    // Scripted answers.
    int busyActiveDocument = 0;           // the next n "ActiveDocument" calls answer busy
    std::set<int> busyAddLine;            // AddLine calls (counted from 1) that answer busy
    std::set<int> failAddLine;            // AddLine calls that fail
    std::set<std::string> refusedLayers;  // "Layer" puts to these names fail
    bool refuseSelectionSets = false;     // Add of a selection set always fails
    int addLineCalls = 0;
    std::vector<std::string> log;
    // Called (without the model's mutex) before each call is answered.
    std::function<void(const std::string& member)> onCall;

    // One undo in the CAD program: back to the last mark.
    void undo() {
        std::lock_guard<std::mutex> g(mutex);
        if (undoMarks.empty()) return;
        entities = undoMarks.back();
        undoMarks.pop_back();
    }
    size_t countOn(const std::string& prefix) {
        std::lock_guard<std::mutex> g(mutex);
        size_t n = 0;
        for (const PeerEntity& e : entities) n += e.layer.rfind(prefix, 0) == 0;
        return n;
    }
    size_t logged(const std::string& entry) {
        std::lock_guard<std::mutex> g(mutex);
        size_t n = 0;
        for (const std::string& l : log) n += l == entry;
        return n;
    }
};

class PeerAutomation : public tolm::CadAutomation {
public:
    explicit PeerAutomation(std::shared_ptr<PeerModel> m) : model_(std::move(m)) {}
    tolm::CadLookup findRunning(const std::string& progId, tolm::CadObjectPtr* app) override;

private:
    std::shared_ptr<PeerModel> model_;
};

}  // namespace exchange_test
