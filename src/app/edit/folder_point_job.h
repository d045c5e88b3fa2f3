// What a point job that takes points out (subsample, noise removal) reads of a cloud the view
// holds as a reduced overview: every point of its folder, so the result does not depend on what
// happened to be loaded. The job's thread copies the held points under the cloud's shared lock
// and reads the folder whole; what the job finds comes back split, the held points as the view's
// indices (a selection, a delete) and the others as the folder records the same delete takes
// beside them, in one undo step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/whole_cloud.h"
#include "edit/hide_stack.h"

namespace tolm {

struct PointEdits;

// What the job reads: the view itself, or a reduced view's folder read whole.
struct FolderJobRead {
    std::shared_ptr<LoadedOctree> cloud;
    bool whole = false;
    std::vector<HeldRun> toView;  // the held points' places in cloud (whole) and in the view
    uint64_t viewPoints = 0;      // the view's point count at the copy
    std::string why;              // a reduced view read as it is: the reason ("" when read whole)
};

// What the start tells the job of the view: why it reads the held points only ("" to read the
// folder: a display filter or a crop hides points a folder read cannot hide the same way), and the
// classes the view hides (a flag a class), which the folder's points of those classes follow.
struct PointJobView {
    std::string viewOnly;
    std::vector<uint8_t> hiddenClasses;
};
PointJobView pointJobView(const LoadedOctree& view, const PointEdits& viewEdits, const uint8_t hiddenClasses[256]);

// On the job's thread: the view itself when it holds every point or ask.viewOnly is given; a
// folder that cannot be read gives the view too, with the reason.
FolderJobRead readForPointJob(const std::shared_ptr<LoadedOctree>& view, const PointJobView& ask);

// The job's found points (ascending indices of read.cloud) as the view's indices and the folder
// records the view does not hold (their places, ascending, and positions as the read gave them).
void splitFoundPoints(const FolderJobRead& read, const std::vector<uint32_t>& found, std::vector<uint32_t>& viewIndices,
                      FolderTake& folder);

// " of every point of its folder (T; the view holds H)" for a job that read it whole, else "".
std::string folderReadWords(const FolderJobRead& read);

}  // namespace tolm
