// The project details: six fixed text fields the project file and the status overlay share.
#pragma once

#include <string>

namespace tolm {

struct ProjectMeta {
    std::string project, client, site, job, surveyor, notes;
};

// The six fixed text fields of the project details.
struct ProjectDetails {
    char project[128] = {};
    char client[128] = {};
    char site[128] = {};
    char job[64] = {};
    char surveyor[128] = {};
    char notes[512] = {};

    ProjectMeta meta() const;
    // Each value is cut to its field's capacity - 1 bytes, on a UTF-8 character boundary.
    void set(const ProjectMeta& m);
};

}  // namespace tolm
