// A project save off the frame: the file's text is composed on the frame (a few tens of
// kilobytes), then written and synced on the writer thread. A synced write on ext4 waits for
// every write the file system has in flight, and right after a scan's octree lands that is its
// folder of hundreds of megabytes: the window drew nothing meanwhile. The save lands (the
// project's identity, its messages, what follows it) once the file is on the disk. The autosave
// and "Save as default" go the same way.
#include <GLFW/glfw3.h>

#include "platform/writes_behind.h"
#include "project/gui/project_steps.h"
#include "project/project_writer.h"
#include "shell/crash_notes.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"

namespace {

// A save to the project's own path: "Point clouds modified" follows where clouds hold edits
// only in memory.
void landQuickSave(tolm::ProjectState& st, tolm::AppServices& sv, const std::string& path) {
    tolm::setProjectMessage(st, "Project saved.");
    sv.fileMessage = st.projectMessage;
    sv.shared.setStatus(tolm::projectSavedStatus(path, sv.clouds.size()));
    if (tolm::listDirtyClouds(st, sv)) st.cloudDirtyRequest = true;
}

void landSave(tolm::ProjectState& st, tolm::AppServices& sv, const tolm::ProjectSaveBehind& save) {
    const bool written = save.outcome->state.load() == 1;
    const std::string why = written ? std::string() : tolm::projectWriteFailure(save.path, save.outcome->error);
    if (written) tolm::takeSavedProject(sv, save.path, save.stateHash);
    else tolm::crashNote("project save FAILED: %s", why.c_str());
    if (save.then == tolm::ProjectSaveThen::batch) {
        sv.fileMessage = written ? "Project re-saved: it now references the saved clouds."
                                 : "Project re-save failed: " + why;
        if (!written) sv.shared.setStatus(sv.fileMessage);
        // "Save and quit" quits once every cloud is written; a failure keeps the program open.
        if (written && save.quitAfter && sv.window) glfwSetWindowShouldClose(sv.window, GLFW_TRUE);
        return;
    }
    if (!written) return tolm::projectSaveFailed(st, sv, why);
    if (save.then == tolm::ProjectSaveThen::quick) landQuickSave(st, sv, save.path);
    else tolm::landAskedProjectSave(st, sv, save.path);
}

}  // namespace

bool tolm::startProjectSave(ProjectState& st, AppServices& sv, const std::string& path, ProjectSaveThen then) {
    std::string text, error;
    if (!tolm::composeProjectSave(sv, path, text, &error)) {
        if (then == ProjectSaveThen::batch) {
            sv.fileMessage = "Project re-save failed: " + error;
            sv.shared.setStatus(sv.fileMessage);
        } else {
            tolm::projectSaveFailed(st, sv, error);
        }
        return false;
    }
    ProjectSaveBehind& save = st.saveBehind;
    save.path = path;
    save.then = then;
    save.stateHash = sv.projectStateHash();
    save.quitAfter = false;
    save.outcome = tolm::writeFileBehindWatched(path, std::move(text));
    return true;
}

bool tolm::projectSaveUnderWay(const ProjectState& st) { return st.saveBehind.outcome != nullptr; }

void tolm::projectSavePump(ProjectState& st, AppServices& sv) {
    if (!st.saveBehind.outcome) return;
    if (st.saveBehind.outcome->state.load() == 0) {
        sv.progressRows.push_back({"Saving project", 0.0f, tolm::pathFileName(st.saveBehind.path) + ": waiting for the disk"});
        return;
    }
    const ProjectSaveBehind save = std::move(st.saveBehind);
    st.saveBehind = ProjectSaveBehind();
    landSave(st, sv, save);
}

void tolm::startAutosave(ProjectState& st, AppServices& sv, const std::string& path, uint64_t signature) {
    std::string text, error;
    if (!tolm::composeProjectSnapshot(sv, path, text, &error)) {
        tolm::crashNote("autosave FAILED: %s", error.c_str());
        return;
    }
    // The writer keeps the newest text of a path: one still queued is replaced by this one and
    // its outcome carries this one's, one being written is followed by this one.
    st.autosave.writing = signature;
    st.autosave.outcome = tolm::writeFileBehindWatched(path, std::move(text));
}

void tolm::autosavePump(ProjectState& st) {
    AutosaveBehind& a = st.autosave;
    if (!a.outcome || a.outcome->state.load() == 0) return;
    if (a.outcome->state.load() == 1) a.saved = a.writing;
    else tolm::crashNote("autosave FAILED: %s", a.outcome->error.c_str());
    a.outcome = nullptr;
}

namespace {

void tellDefaultSave(tolm::ProjectState& st, tolm::AppServices& sv, const std::string& text) {
    sv.fileMessage = text;
    tolm::setProjectMessage(st, text);
    sv.shared.setStatus(text);
}

}  // namespace

void tolm::startDefaultSave(ProjectState& st, AppServices& sv) {
    std::string text, error;
    if (!tolm::composeProjectSnapshot(sv, sv.defaultProjectPath, text, &error))
        return tellDefaultSave(st, sv, "Save failed: " + error);
    st.defaultSave = tolm::writeFileBehindWatched(sv.defaultProjectPath, std::move(text));
}

void tolm::defaultSavePump(ProjectState& st, AppServices& sv) {
    if (!st.defaultSave || st.defaultSave->state.load() == 0) return;
    if (st.defaultSave->state.load() == 1)
        tellDefaultSave(st, sv, "Saved as the default starting project.");
    else
        tellDefaultSave(st, sv, "Save failed: " + tolm::projectWriteFailure(sv.defaultProjectPath, st.defaultSave->error));
    st.defaultSave = nullptr;
}
