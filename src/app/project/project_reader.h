// Reads a project file on the worker thread of a project load or join. The file must begin as
// the format says ("{", then "version": 1) and be one complete object, else it is refused and
// nothing changes. Within it, missing keys take defaults and an element with a bad number is
// dropped with a note. A load then publishes the drawing, control points, planes, bookmarks,
// sky gradient, settings and VR view into VrShared, one block at a time; a join hands the
// drawing back in joinData instead. The texts and clouds only the GUI thread may apply come
// back through the pointers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "project/project_format.h"
#include "shell/project_details.h"
#include "shell/vr_shared.h"

namespace tolm {

struct ProjectReadExtras {
    // In: re-applies a surface's height smoothing to its freshly read vertices (the surfaces
    // subsystem's smoother); none leaves the vertices as read.
    std::function<void(Surface3D&)> smoothSurface;
    // Out: one line per element dropped or value ignored.
    std::vector<std::string> notes;
    // Out: the cloud (or entry i of the cloud list) was found through a relative path that
    // leads out of the project folder. Such a cloud is named only by the file: the App must not
    // write beside it (an octree, a conversion) until the user has chosen to open it.
    bool cloudLeavesFolder = false;
    std::vector<uint8_t> cloudListLeavesFolder;
};

bool readProjectFile(const std::string& path, VrShared& shared, std::string* layout, std::string* cloud,
                     std::string* error, std::string* sections, ProjectMeta* meta, std::string* panels,
                     const ProjectProgress& progress, std::vector<std::string>* cloudList,
                     std::vector<std::string>* cloudLines, bool join, ProjectJoinData* joinData,
                     ProjectReadExtras* extras = nullptr);

// The checks a file must pass before anything is read from it; false with the reason.
bool checkProjectText(std::string_view text, std::string* why);

}  // namespace tolm
