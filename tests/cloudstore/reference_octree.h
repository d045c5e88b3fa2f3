// A plain, in-memory transcription of the octree build rules (bounds pass, conversion,
// breadth-first queue, one stamp grid), to check the real builder's bytes against.
#pragma once

#include <string>

#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"

namespace cstest {

struct ReferenceOctree {
    std::string points, classes, normals, intensities, gpsTimes, records, hierarchy;
    tolm::OctreeMetadata meta;
    bool hasNormals = false;
    bool hasGpsTimes = false;
};

bool referenceBuild(const std::string& lasPath, const tolm::OctreeBuildOptions& options, ReferenceOctree& out,
                    std::string* error);

// The real build of lasPath into dir, with the tuning, writes the reference's bytes.
void expectSameAsReference(const std::string& las, const std::string& dir, const tolm::OctreeBuildOptions& o,
                           const tolm::OctreeBuildTuning& t);

}  // namespace cstest
