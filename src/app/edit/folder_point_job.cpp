// A point job's read of a reduced view's folder and the split of its result (see the header).
#include "edit/folder_point_job.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "edit/point_edits.h"

namespace tolm {

// Lets a point job on a reduced view judge the points of the whole folder and brings its result
// back. pointJobView notes what the view hides, readForPointJob loads the folder or falls back to
// the view, and splitFoundPoints parts the found indices into view points and folder records. The
// split needs the very FolderJobRead the job ran on, since the indices refer to its cloud.
PointJobView pointJobView(const LoadedOctree& view, const PointEdits& viewEdits, const uint8_t hiddenClasses[256]) {
    PointJobView ask;
    if (!cloudIsReduced(view)) return ask;
    if (!view.confidenceHidden.empty() || !view.horizontalHidden.empty())
        ask.viewOnly = "a display filter hides points, so only the view's points are judged";
    else if (!viewEdits.crop.batches.empty())
        ask.viewOnly = "a crop hides points, so only the view's points are judged";
    // Hidden classes can be applied to the folder's points too, so they are passed on and do not
    // limit the job to the view.
    if (hiddenClasses && std::any_of(hiddenClasses, hiddenClasses + 256, [](uint8_t h) { return h != 0; }))
        ask.hiddenClasses.assign(hiddenClasses, hiddenClasses + 256);
    return ask;
}

FolderJobRead readForPointJob(const std::shared_ptr<LoadedOctree>& view, const PointJobView& ask) {
    FolderJobRead r;
    // The view is the result until the folder is read, so each early return still hands the job a
    // cloud.
    r.cloud = view;
    {
        std::shared_lock<std::shared_mutex> lock(view->positionsLock.mutex);
        r.viewPoints = view->points.size();
    }
    if (!cloudIsReduced(*view)) return r;
    if (!ask.viewOnly.empty()) {
        r.why = ask.viewOnly;
        return r;
    }
    std::shared_ptr<LoadedOctree> held;
    {
        std::shared_lock<std::shared_mutex> lock(view->positionsLock.mutex);
        held = heldPointsOf(*view, false, true);
        // Counted again under the lock that covers held, since the view may have changed after the
        // first lock ended.
        r.viewPoints = view->points.size();
    }
    if (!held) return r;
    std::string why;
    std::shared_ptr<LoadedOctree> whole = wholeCloudOf(held, &why);
    if (!whole || whole == held) {
        r.why = "the folder could not be read (" + why + "), so only the view's points are judged";
        return r;
    }
    // The folder's points of the classes the view hides are hidden from the job as the view's are.
    if (ask.hiddenClasses.size() == 256 && whole->classes.size() == whole->points.size())
        for (size_t i = 0; i < whole->points.size(); ++i)
            if (ask.hiddenClasses[whole->classes[i]]) hidePoint(whole->points[i]);
    // Has to come before the move below, which empties whole.
    r.toView = heldRunsOf(*held, *whole);
    r.cloud = std::move(whole);
    r.whole = true;
    return r;
}

void splitFoundPoints(const FolderJobRead& read, const std::vector<uint32_t>& found, std::vector<uint32_t>& viewIndices,
                      FolderTake& folder) {
    folder = FolderTake();
    if (!read.whole) {
        viewIndices = found;
        return;
    }
    std::vector<size_t> kept;
    viewIndices = viewIndicesOf(read.toView, found, &kept);
    std::vector<uint32_t> unheld;
    unheld.reserve(found.size() - kept.size());
    const std::vector<OctreePoint>& pts = read.cloud->points;
    size_t next = 0;
    for (size_t k = 0; k < found.size(); ++k) {
        // kept lists positions in found, ascending. With found {4, 7, 9} and kept {1}, 7 belongs
        // to the view while 4 and 9 go to unheld.
        if (next < kept.size() && kept[next] == k) {
            ++next;
            continue;
        }
        // A NaN x marks a hidden point, which must not enter the folder records.
        if (found[k] < pts.size() && !std::isnan(pts[found[k]].x)) unheld.push_back(found[k]);
    }
    // By place, here on the job's thread: the delete that takes them merges, never sorts.
    const std::vector<uint64_t> places = folderPlacesOf(*read.cloud, unheld);
    // Sorting positions instead of the places keeps each place paired with its point: places {30,
    // 10, 20} give the order {1, 2, 0}.
    std::vector<uint32_t> order(places.size());
    for (uint32_t k = 0; k < uint32_t(order.size()); ++k) order[k] = k;
    if (!std::is_sorted(places.begin(), places.end()))
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return places[a] < places[b]; });
    folder.places.reserve(places.size());
    folder.pos.reserve(3 * places.size());
    for (uint32_t k : order) {
        const OctreePoint& p = pts[unheld[k]];
        folder.places.push_back(places[k]);
        folder.pos.insert(folder.pos.end(), {p.x, p.y, p.z});
    }
}

std::string folderReadWords(const FolderJobRead& read) {
    if (!read.whole) return "";
    return " of every point of its folder (" + std::to_string(read.cloud->points.size()) + "; the view holds " +
           std::to_string(read.viewPoints) + ")";
}

}  // namespace tolm
