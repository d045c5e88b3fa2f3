// The project's steps the App is called by (save, write, the thumbnail and the clouds' lines,
// unsaved edits, load and join, the octree rebuild, DXF import and the delete questions): a base of
// the App, so the frame, the menus, the other roles and the tests call App::f while this list lives
// with the project. Each hands over to project/gui's free functions with the project's state and
// the App's services (shell/gui/app_project_rooms.cpp, app_rooms.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolm {
struct CloudSlot;
struct ProjectMeta;

struct ProjectNamedSteps {
    using CloudSlot = tolm::CloudSlot;
    void drawDeleteModals();
    void saveProject();
    bool writeProject(const std::string& path, std::string* error);
    std::vector<uint8_t> makeProjectThumbnail();
    std::string writeCloudLine(const CloudSlot& slot, bool visible) const;
    bool hasUnsavedEdits() const;
    std::string unsavedEditsText() const;
    void releaseThumbTexture(const std::string& path);
    void startProjectJob(const std::string& path, bool remember, bool applyWindow, bool join);
    bool joinShift(double here[3], double there[3]);
    void joinProject(const double shift[3]);
    void startOctreeRebuild(const std::string& lasPath, const std::string& octreeDir);
    void importDxf(bool append);
    // The project details (the Project info pop-up's fields) as one record, and the autosave's
    // path for a project path (the fallback path when it has none).
    ProjectMeta projectMeta() const;
    void setProjectDetail(const ProjectMeta& m);
    static std::string autosavePathFor(const std::string& projectPath, const std::string& defaultAutosavePath);
    // One labelled row of the Project info pop-up.
    void drawDetailsRow(float labelWidth, const char* label, char* buffer, size_t size);

protected:
    ProjectNamedSteps() = default;
    ~ProjectNamedSteps() = default;
};

}  // namespace tolm
