// Writes the state of the application as one project file. The text is composed in memory
// first, each shared list copied under its own mutex in turn (layers before lines, faces and
// surfaces), then written to "<path>.tmp", checked, and renamed into place: a failure leaves
// the previous project file as it was. Used by the save, the autosave and the default project.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project/project_format.h"
#include "shell/project_details.h"
#include "shell/vr_shared.h"

namespace tolm {

// The whole text of the file; path gives the folder for the relative cloud paths.
std::string composeProjectText(const std::string& path, VrShared& shared, const std::string& layout,
                               const std::string& cloud, const std::string& sections, const ProjectMeta* meta,
                               const std::string& panels, const std::vector<std::string>* cloudList,
                               const std::vector<std::string>* cloudLines,
                               const std::vector<uint8_t>* thumbnail);

// composeProjectText into text; false with "cannot write <path> (out of memory ...)" in *error
// when it cannot be composed.
bool composeProjectFile(std::string& text, const std::string& path, VrShared& shared, const std::string& layout,
                        const std::string& cloud, std::string* error, const std::string& sections,
                        const ProjectMeta* meta, const std::string& panels,
                        const std::vector<std::string>* cloudList, const std::vector<std::string>* cloudLines,
                        const std::vector<uint8_t>* thumbnail);

// How a project file that could not be written is told: "cannot write <path> (<why>)".
std::string projectWriteFailure(const std::string& path, const std::string& why);

// True when the whole file was written and moved into place; else "cannot write <path>" and
// the reason in *error.
bool writeProjectFile(const std::string& path, VrShared& shared, const std::string& layout,
                      const std::string& cloud, std::string* error, const std::string& sections,
                      const ProjectMeta* meta, const std::string& panels,
                      const std::vector<std::string>* cloudList, const std::vector<std::string>* cloudLines,
                      const std::vector<uint8_t>* thumbnail);

}  // namespace tolm
