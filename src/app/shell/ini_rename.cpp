/*
 * Applies the renames one after another to the same text, so each sees the result of those before
 * it.
 */
#include "shell/ini_rename.h"

#include "shell/panel_states.h"

namespace tolm {

bool migrateIniWindowNames(std::string& ini) {
    bool changed = renameIniWindow(ini, "View 2D", "View 3D");
    changed |= renameIniWindow(ini, "File & VR", "Open/Save");
    changed |= renameIniWindow(ini, "Open V2", "Open");
    // Tested after the "Open V2" rename, so a section that has just become "Open" also blocks the
    // last rename.
    bool hasOpen =
        ini.compare(0, 14, "[Window][Open]") == 0 || ini.find("\n[Window][Open]") != std::string::npos;
    if (!hasOpen) changed |= renameIniWindow(ini, "Open/Save", "Open");
    return changed;
}

}  // namespace tolm
