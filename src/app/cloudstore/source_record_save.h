// A saved cloud copies what its source held: each kept point's own record, byte for byte, in
// the source's version, point format, scale and header records (coordinate system included),
// LAS or LAZ. Only what the user changed is rewritten: the coordinates of a moved cloud
// (computed in double precision from the source's stored integers), classes set, colours
// painted; deleted points are left out. A cloud loaded as a reduced overview is written from
// its octree folder in full, or refused when it has edits its unloaded points never got.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

struct RecordSave {
    // Per source file (the cloud's own, or each of madeFrom.files): its coordinates to the
    // saved file's. Missing entries are the identity.
    std::vector<glm::dmat4> sourceToSaved;
    bool compressed = false;                        // LAZ
    bool widen = false;  // LAS 1.4 in the wide point format (classes above 31 in a legacy format)
    bool withColour = false;  // the nearest point format with colour (colours painted on one without)
    double scale[3] = {0, 0, 0};  // the saved file's scale; 0: the sources' (the finest of them)
    const std::vector<uint8_t>* colours = nullptr;  // r, g, b a point: the true colours
    std::function<void(float)> progress;
};

inline constexpr uint64_t kNoRecord = ~0ull;

struct RecordSaveOutcome {
    uint64_t written = 0;
    uint64_t classesSet = 0, coloursPainted = 0;
    bool moved = false;
    std::vector<uint64_t> newRecords;  // per point of the cloud: its record in the saved file
    CloudSource saved;                 // the written file as a source
    std::string changes;  // what the save rewrote, in words ("classes set on 12 points")
    std::string kept;     // what it copied ("every field of LAS 1.4 point format 7, 9 header records")
    std::string notKept;  // what sources of differing files disagree on and the file leaves out
    // A failed save's nearest right choice: the wide format for classes above 31, the nearest
    // format with colour for painted colours (named in colourLayout), a coarser scale for moved
    // points beyond the scale (0 when none).
    bool widenWould = false;
    bool colourWould = false;
    std::string colourLayout;  // "LAS 1.2 point format 3"
    double scaleWould[3] = {0, 0, 0};
};
enum class RecordSaveResult { written, failed, noRecords };

// noRecords (nothing touched, why in error) when the cloud has no source records to copy: a
// cloud from an octree built before they were kept, or whose source file changed since.
RecordSaveResult saveSourceRecords(const std::string& path, const LoadedOctree& cloud, const RecordSave& in,
                                   RecordSaveOutcome* out, std::string* error);

// A cloud's source coordinates to a saved file's: where its points are now (the matrix that
// places them, relative to its origin, then the origin), less its global shift unless the
// shifted coordinates are asked for.
glm::dmat4 savedFromSource(const glm::dmat4& renderMatrix, const glm::dvec3& origin, const glm::dvec3& shift,
                           bool writeShifted);

// The records of the cloud's points as saveSourceRecords reads them (file index << 48 | record),
// kNoRecord where unknown; false when the cloud has none.
bool cloudPointRecords(const LoadedOctree& cloud, std::vector<uint64_t>* records, std::vector<CloudSource>* files,
                       std::string* why);

// Adds the records of a cloud's points (all, or those at indices, in that order) to a cloud
// made from others, with toSaved carrying their source's coordinates into the made file's;
// false, and into emptied, when the cloud has no records (the made cloud is then converted).
// All of a reduced overview's points add every record of its folder.
// The colours of the cloud's loaded points as its octree was built (r, g, b a point): what a
// point showed before anything was painted on it. False when the folder cannot be read.
bool builtPointColours(const LoadedOctree& cloud, std::vector<uint8_t>* rgb, std::string* why);

// After a cloud's save became its source: where that file holds no colour, what its points show
// now is what a later save compares them with to find painted ones.
void keepShownColours(LoadedOctree& cloud);

bool appendPointRecords(SourceRecords& into, std::vector<glm::dmat4>& toSaved, const LoadedOctree& cloud,
                        const std::vector<uint32_t>* indices, const glm::dmat4& sourceToSaved);
// The records of a reduced view's folder it does not hold (places in "points.bin"), after its
// points' (appendPointRecords of the same cloud and move): each its source record, asBuilt its
// point as the folder holds it (the colour it was built with). False, and into emptied, as
// appendPointRecords fails.
bool appendFolderRecords(SourceRecords& into, std::vector<glm::dmat4>& toSaved, const LoadedOctree& cloud,
                         const std::vector<uint64_t>& places, const std::vector<OctreePoint>& asBuilt,
                         const glm::dmat4& sourceToSaved);

}  // namespace tolm
