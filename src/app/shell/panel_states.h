// Open states of the cards inside panels, kept with layouts and projects, and the renaming of
// windows inside Dear ImGui's ini text.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tolm {

// The key of a card: FNV-1a over its id (its title when it has none), with this program's own
// start value (part of the stored formats).
uint64_t sectionKey(const std::string& id);

// Every card header writes its state here each frame it is drawn.
std::unordered_map<uint64_t, bool>& sectionStates();
// States to force once on the next drawing of each card (from a layout or a project).
std::unordered_map<uint64_t, bool>& sectionRestore();

// "key:open," entries without the final comma; the empty map gives "".
std::string formatPanelStates();
// Fills the restore map from such a text (key 0 and entries without ':' are ignored).
void parsePanelStates(const std::string& text);

// Renames a window's sections of an ini text: "[Window][old]" at the start of a line, and the
// window's entries in the dock state. True when anything changed.
bool renameIniWindow(std::string& ini, const std::string& oldName, const std::string& newName);

}  // namespace tolm
