// Class edits and their undo (see the header). A batch keeps the classes its held points had, so
// undo writes them back; its folder records keep none, since the record's class after an undo is
// what the older batches and the folder give, worked out again from the stack.
#include "edit/class_edits.h"

#include <algorithm>

namespace tolm {

void ClassStack::clear() {
    idx.clear(), was.clear(), places.clear();
    batches.clear(), folderBatches.clear(), given.clear();
}

namespace {

// Moves the newest batch of from onto to; its held points take the class set(k) says.
template <class Set>
size_t moveBatch(ClassStack& from, ClassStack& to, std::vector<uint8_t>& classes, std::vector<uint32_t>* touched,
                 Set&& set) {
    if (from.batches.empty()) return 0;
    const size_t k = size_t(from.batches.back()), r = size_t(from.folderBatches.back());
    const size_t first = from.idx.size() - k, rFirst = from.places.size() - r;
    const uint8_t c = from.given.back();
    if (touched) touched->clear();
    for (size_t j = first; j < from.idx.size(); ++j) {
        const uint32_t i = from.idx[j];
        if (i < classes.size()) classes[i] = set(j, c);
        if (touched) touched->push_back(i);
    }
    to.idx.insert(to.idx.end(), from.idx.begin() + long(first), from.idx.end());
    to.was.insert(to.was.end(), from.was.begin() + long(first), from.was.end());
    to.places.insert(to.places.end(), from.places.begin() + long(rFirst), from.places.end());
    to.batches.push_back(k), to.folderBatches.push_back(r), to.given.push_back(c);
    from.idx.resize(first), from.was.resize(first), from.places.resize(rFirst);
    from.batches.pop_back(), from.folderBatches.pop_back(), from.given.pop_back();
    return k + r;
}

}  // namespace

size_t giveClass(ClassEdits& e, std::vector<uint8_t>& classes, const std::vector<uint32_t>& idx,
                 const std::vector<uint64_t>* places, uint8_t c) {
    ClassStack& s = e.undo;
    size_t k = 0;
    for (uint32_t i : idx) {
        if (i >= classes.size()) continue;
        s.idx.push_back(i);
        s.was.push_back(classes[i]);
        classes[i] = c;
        ++k;
    }
    const size_t r = places ? places->size() : 0;
    if (k + r == 0) return 0;
    if (places) s.places.insert(s.places.end(), places->begin(), places->end());
    s.batches.push_back(k), s.folderBatches.push_back(r), s.given.push_back(c);
    e.redo.clear();
    return k + r;
}

size_t undoClass(ClassEdits& e, std::vector<uint8_t>& classes, std::vector<uint32_t>* touched) {
    const std::vector<uint8_t>& was = e.undo.was;
    return moveBatch(e.undo, e.redo, classes, touched, [&](size_t j, uint8_t) { return was[j]; });
}

size_t redoClass(ClassEdits& e, std::vector<uint8_t>& classes, std::vector<uint32_t>* touched) {
    return moveBatch(e.redo, e.undo, classes, touched, [](size_t, uint8_t c) { return c; });
}

std::shared_ptr<const std::vector<FolderClass>> folderClassesOf(const ClassEdits& e) {
    const ClassStack& s = e.undo;
    if (s.places.empty()) return nullptr;
    auto out = std::make_shared<std::vector<FolderClass>>();
    out->reserve(s.places.size());
    // Newest batch first, so a stable sort keeps the newest class of a place first.
    size_t end = s.places.size();
    for (size_t b = s.batches.size(); b-- > 0;) {
        const size_t first = end - size_t(s.folderBatches[b]);
        for (size_t j = first; j < end; ++j) out->push_back({s.places[j], s.given[b]});
        end = first;
    }
    std::stable_sort(out->begin(), out->end(),
                     [](const FolderClass& a, const FolderClass& b) { return a.place < b.place; });
    out->erase(std::unique(out->begin(), out->end(),
                           [](const FolderClass& a, const FolderClass& b) { return a.place == b.place; }),
               out->end());
    return out;
}

}  // namespace tolm
