/*
 * Converts between the fixed char fields that are edited in place and the strings of ProjectMeta.
 * Both directions take each field's size from sizeof, so a resized field needs no change here.
 */
#include "shell/project_details.h"

#include <cstring>

#include "common/text.h"

namespace tolm {

ProjectMeta ProjectDetails::meta() const {
    // strnlen stops at the field's size, so a field without a terminator is still read within its
    // bounds.
    auto s = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
    return {s(project, sizeof project), s(client, sizeof client), s(site, sizeof site),
            s(job, sizeof job),         s(surveyor, sizeof surveyor), s(notes, sizeof notes)};
}

void ProjectDetails::set(const ProjectMeta& m) {
    copyUtf8Field(project, sizeof project, m.project);
    copyUtf8Field(client, sizeof client, m.client);
    copyUtf8Field(site, sizeof site, m.site);
    copyUtf8Field(job, sizeof job, m.job);
    copyUtf8Field(surveyor, sizeof surveyor, m.surveyor);
    copyUtf8Field(notes, sizeof notes, m.notes);
}

}  // namespace tolm
