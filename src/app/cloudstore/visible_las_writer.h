// Saves the visible points of a loaded cloud as a LAS file, with a ".normals" sidecar when the
// cloud has normals. Hidden points (x NaN) are left out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/source_record_save.h"

namespace tolm {

// The file keeps what the cloud holds as it was read: classes, the source's 16-bit
// intensities and GPS times where the cloud holds them, a scale no coarser than the source's.
// It is LAS 1.2 (point format 2, or 3 with GPS time) unless a class above 31 needs LAS 1.4
// (point format 7). The header's offset lies where the points are: the source's offset when
// every point fits there, else the centre of the visible points.
//
// Writes path through "<path>.tmp" and a rename, so the file at path (often the cloud's own
// source) is replaced only by a complete file. colours, when it holds three bytes per point,
// replaces the points' own colours. Fails before touching anything with "no visible points to
// save" or when the points spread wider than a LAS file holds, and with "cannot open the file
// for writing" or "write failed", each followed by ": " and the system's reason when it is
// known ("write failed (disk full?)" when not). notKept (when given) names what the source
// held and the file does not ("GPS time, extra bytes and waveforms"), empty when nothing.
// shift is taken off every coordinate (a cloud opened with a global shift saves in its real
// coordinates).
bool writeVisibleLas(const std::string& path, const LoadedOctree& cloud, std::string* error,
                     const std::vector<uint8_t>* colours = nullptr,
                     const std::function<void(float)>& progress = {}, std::string* notKept = nullptr,
                     const glm::dvec3& shift = glm::dvec3(0.0));

// The one way a cloud's points reach a file (Save Point Cloud, the merge, the detection
// writer): each kept point's own source record where the cloud has them (saveSourceRecords),
// else its points as writeVisibleLas converts them, notKept then saying why. A LAZ file needs
// the source records.
struct CloudFileSave {
    std::vector<glm::dmat4> sourceToSaved;  // per source file: its coordinates to the saved file's
    glm::dvec3 shift{0.0};                  // taken off the points of a cloud without records
    bool compressed = false;
    bool widen = false;       // LAS 1.4 in the wide point format
    bool withColour = false;  // the nearest point format with colour
    double scale[3] = {0, 0, 0};  // 0: the sources'
    // A new file made from clouds (a merge, a detected object) takes the point format that
    // holds classes above 31 and painted colours where its sources' cannot, and says so.
    bool holdEdits = false;
};
bool writeCloudFile(const std::string& path, const LoadedOctree& cloud, const CloudFileSave& how,
                    const std::vector<uint8_t>* colours, const std::function<void(float)>& progress,
                    std::string* error, std::string* notKept, RecordSaveOutcome* outcome = nullptr);

// What a file written from the cloud in this layout leaves out of the cloud's source, as
// writeVisibleLas names it.
std::string lasNotKept(const LoadedOctree& cloud, bool withGpsTime);

}  // namespace tolm
