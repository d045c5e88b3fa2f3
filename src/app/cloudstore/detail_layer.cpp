// The detail layer of a reduced view: which folder nodes it lacks, how its points were moved
// (fitted on held points against their records, as a job's whole read does), reading a node's
// piece with the view's edits laid over, and settling what a frame keeps within the budget.
#include "cloudstore/detail_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "analysis/kd_tree.h"
#include "cloudstore/cloud_retransform.h"
#include "cloudstore/file_io.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/whole_cloud.h"
#include "edit/class_colours.h"

namespace tolm {

namespace {

// Serves both as the number of pairs after which no further node is sampled and as the divisor
// that thins large nodes.
constexpr size_t kFitPoints = 20000;
constexpr size_t kProbes = 16;

bool readRecords(const std::string& dir, uint64_t fileFirst, uint32_t count, std::vector<OctreePoint>& out) {
    fio::Fd f = fio::openRead(octreeFile(dir, kOctreePointsFile));
    out.resize(count);
    if (!f.ok()) return false;
    // Widened to 64 bits before multiplying, so a large count cannot overflow. fileFirst counts
    // records, not bytes.
    const uint64_t bytes = uint64_t(count) * sizeof(OctreePoint);
    return count == 0 || fio::preadFull(f.fd, out.data(), size_t(bytes), fileFirst * sizeof(OctreePoint)) == bytes;
}

// The node's classes of "class.bin"; false when the folder keeps none (or not one a record).
bool readClassRecords(const std::string& dir, uint64_t fileFirst, uint32_t count, std::vector<uint8_t>& out) {
    const std::string path = octreeFile(dir, kOctreeClassFile), points = octreeFile(dir, kOctreePointsFile);
    uint64_t size = 0, pointBytes = 0;
    // The class file must hold exactly one byte per point record. That is why a record's index can
    // be used directly as its byte offset below.
    if (!fio::fileSize(path, &size) || !fio::fileSize(points, &pointBytes) || size != pointBytes / sizeof(OctreePoint))
        return false;
    fio::Fd f = fio::openRead(path);
    out.resize(count);
    return f.ok() && (count == 0 || fio::preadFull(f.fd, out.data(), count, fileFirst) == count);
}

// A piece's points of hidden classes left out, the others blended toward their class's colour
// while class colours show, each by its own class (the folder's, or the one an edit gave it).
void showPieceClasses(const std::string& dir, const DetailNode& d, const DetailOverlay& over,
                      std::vector<OctreePoint>& points) {
    std::vector<uint8_t> cls;
    // Without usable class records every point starts as class 0. The edited classes are laid over
    // afterwards, so they win either way.
    if (!readClassRecords(dir, d.fileFirst, d.count, cls)) cls.assign(points.size(), 0);
    for (const auto& [j, c] : over.given)
        if (j < cls.size()) cls[j] = c;
    const DetailClassView& v = *over.classes;
    for (size_t j = 0; j < points.size() && j < cls.size(); ++j) {
        OctreePoint& p = points[j];
        // Hiding comes before colouring. NaN in x marks a point as hidden throughout, and the
        // point keeps its slot so that indices into the piece stay valid.
        if (v.hidden[cls[j]]) {
            p.x = std::numeric_limits<float>::quiet_NaN();
        } else if (v.colours) {
            const uint8_t* pal = v.palette[cls[j]];
            p.r = blendClassChannel(p.r, pal[0], v.mix);
            p.g = blendClassChannel(p.g, pal[1], v.mix);
            p.b = blendClassChannel(p.b, pal[2], v.mix);
        }
    }
}

bool readHierarchy(const std::string& dir, std::vector<OctreeNode>& out) {
    const std::string path = octreeFile(dir, kOctreeHierarchyFile);
    uint64_t size = 0;
    fio::Fd f = fio::openRead(path);
    // A size that is not a whole number of node records means the file is cut short or of another
    // layout, so nothing is read from it.
    if (!f.ok() || !fio::fileSize(path, &size) || size == 0 || size % sizeof(OctreeNode) != 0) return false;
    out.resize(size_t(size / sizeof(OctreeNode)));
    return fio::preadFull(f.fd, out.data(), size_t(size), 0) == size;
}

// The held points the fit pairs with their records: the first held nodes (the root first, an even
// sample of the whole cloud) until enough points are taken.
bool heldFitPoints(const LoadedOctree& view, std::vector<std::pair<uint64_t, OctreePoint>>& pairs) {
    for (const LoadedNode& n : view.nodes) {
        // Tested only between nodes, so the last node sampled can take the total past kFitPoints.
        if (pairs.size() >= kFitPoints) break;
        if (size_t(n.first) + n.count > view.points.size()) return false;
        // A node of 60,000 points is read at every third one and gives 20,000 pairs; one below
        // 20,000 has a quotient of 0, raised to 1, and gives all of them.
        const uint32_t step = std::max<uint32_t>(1, n.count / uint32_t(kFitPoints));
        for (uint32_t j = 0; j < n.count; j += step) {
            const OctreePoint& v = view.points[size_t(n.first) + j];
            // Hidden points have lost their position and rewritten ones no longer correspond to
            // their record, so either would spoil the fit.
            if (!std::isnan(v.x) && !heldPointRewritten(view, n.fileFirst + j)) pairs.emplace_back(n.fileFirst + j, v);
        }
    }
    return true;
}

// Those points paired with their records, read a node's run at a time.
bool pairWithRecords(const std::string& dir, const std::vector<std::pair<uint64_t, OctreePoint>>& pairs,
                     std::vector<glm::dvec3>& file, std::vector<glm::dvec3>& held) {
    std::vector<OctreePoint> records;
    for (size_t i = 0; i < pairs.size();) {
        size_t end = i + 1;  // a run of places near enough to read at once
        // Places must rise and stay within 65,536 of the run's first. Places 0, 3, 6 and 70,000
        // make one read of 7 records and a second read of 1, which bounds the buffer and avoids a
        // read per point.
        while (end < pairs.size() && pairs[end].first > pairs[end - 1].first &&
               pairs[end].first - pairs[i].first < 65536)
            ++end;
        const uint64_t first = pairs[i].first;
        if (!readRecords(dir, first, uint32_t(pairs[end - 1].first - first + 1), records)) return false;
        for (; i < end; ++i) {
            const OctreePoint &v = pairs[i].second, &f = records[size_t(pairs[i].first - first)];
            // Skipping before either push keeps file and held the same length, with equal indices
            // naming the same point.
            if (std::isnan(f.x)) continue;
            held.emplace_back(v.x, v.y, v.z);
            file.emplace_back(f.x, f.y, f.z);
        }
    }
    return true;
}

// The folder's nodes the view lacks, their cubes moved into the view's frame.
void lackingNodes(const LoadedOctree& view, const std::vector<OctreeNode>& records, DetailSource& src) {
    // A folder node counts as held when its first record is the first record of one of the view's
    // nodes. Both sides are compared in records, so the hierarchy's byte offset is divided by the
    // record size.
    std::unordered_map<uint64_t, int32_t> heldByPlace;
    for (size_t i = 0; i < view.nodes.size(); ++i) heldByPlace.emplace(view.nodes[i].fileFirst, int32_t(i));
    std::unordered_map<uint64_t, int32_t> heldByKey, lackingByKey;
    LoadedOctree cubes;  // the lacking nodes' cubes, moved as the view's were
    for (const OctreeNode& r : records) {
        if (r.count == 0) continue;
        const auto h = heldByPlace.find(r.offset / sizeof(OctreePoint));
        if (h != heldByPlace.end()) {
            heldByKey.emplace(r.key, h->second);
            continue;
        }
        DetailNode d;
        // Here first is the node's own index in src.nodes, not a place among points. Nodes skipped
        // below are never pushed, so the numbering has no gaps.
        d.first = uint32_t(src.nodes.size());
        d.count = r.count;
        d.level = r.level;
        d.fileFirst = r.offset / sizeof(OctreePoint);
        // Hierarchy order puts a parent before its children.
        if (const auto p = heldByKey.find(r.key / 8); p != heldByKey.end()) {
            d.heldAncestor = p->second;
        } else if (const auto q = lackingByKey.find(r.key / 8); q != lackingByKey.end()) {
            d.parent = q->second;
            // Dividing a key by 8 gives its parent's key. If 13 is lacking but its parent is held,
            // then 107 (107 / 8 = 13) finds 13 as its parent and takes over the same held
            // ancestor, so edits can be looked up however deep the node lies.
            d.heldAncestor = src.nodes[size_t(q->second)].heldAncestor;
        }
        // Left before it is entered in lackingByKey, so its descendants find no parent either and
        // drop out too.
        if (d.heldAncestor < 0) continue;  // nothing of its branch is held: no place to stand on
        lackingByKey.emplace(r.key, int32_t(d.first));
        // A leaf's points lie as the view's leaves of its level do; an inner node's as its lattice.
        const float res = float(std::clamp(view.gridResolution, 8, 512));
        // A leaf's points are taken as spread over a square of the node's edge: edge 8 with 1,600
        // points gives 0.2. An inner node of edge 8 on a grid of 128 gives 0.0625. The minimum
        // count of 4 keeps a leaf's spacing at or below half its edge.
        d.spacing = r.childMask == 0 ? r.edge / std::sqrt(float(std::max<uint32_t>(r.count, 4))) : r.edge / res;
        LoadedNode n;
        n.minX = r.minX, n.minY = r.minY, n.minZ = r.minZ, n.edge = r.edge;
        cubes.nodes.push_back(n);
        src.nodes.push_back(d);
    }
    // An octree holding only nodes goes through the same move as a cloud's own, so these cubes are
    // computed exactly as the held ones are. cubes.nodes and src.nodes run in step, which the copy
    // back relies on.
    if (src.moved && !cubes.nodes.empty()) retransformCloudPositions(cubes, src.move);
    for (size_t i = 0; i < src.nodes.size(); ++i) {
        const LoadedNode& n = cubes.nodes[i];
        DetailNode& d = src.nodes[i];
        d.minX = n.minX, d.minY = n.minY, d.minZ = n.minZ, d.edge = n.edge;
        // Spacing takes only the scale of the move. It cannot follow the moved edge, which also
        // grows when a cube is turned.
        d.spacing *= float(glm::length(glm::dvec3(src.move[0])));
    }
}

std::vector<DetailProbe> probesOf(const LoadedOctree& view) {
    std::vector<DetailProbe> out;
    const size_t n = view.points.size();
    for (size_t k = 0; k < kProbes && n > 0; ++k) {
        // Spreads the probes evenly from the first point to the last: 1,001 points give 0, 66, 133
        // and so on up to 1,000. A view of fewer than 16 points just repeats some.
        const uint32_t i = uint32_t((k * (n - 1)) / (kProbes - 1));
        out.push_back({i, view.points[i]});
    }
    return out;
}

bool samePoint(const OctreePoint& a, const OctreePoint& b) {
    return std::memcmp(&a, &b, 12) == 0;  // positions only: a colouring is laid over when asked
}

}  // namespace

// Copies out of the view all that opening a layer needs, so openDetailFrom can do its slow file
// reading on another thread without touching the view. Returns false for a view that is not
// reduced or whose nodes reach past its points.
bool seedDetailLayer(const LoadedOctree& view, DetailSeed& seed, std::string* error) {
    seed = DetailSeed();
    if (!cloudIsReduced(view)) {
        if (error) *error = "the view holds every point";
        return false;
    }
    if (!heldFitPoints(view, seed.pairs)) {
        if (error) *error = "its nodes do not match its points";
        return false;
    }
    // Carries nodes and settings but no points. The held points needed are already in the pairs
    // and probes, so code given a seed must not look for points here.
    LoadedOctree& v = seed.view;
    v.loadSerial = view.loadSerial;
    v.nodes = view.nodes;
    v.octreeDir = view.octreeDir;
    v.gridResolution = view.gridResolution;
    v.boundsMin = view.boundsMin;
    v.boundsMax = view.boundsMax;
    v.totalPoints = view.totalPoints;
    seed.probes = probesOf(view);
    return true;
}

// Does the file work in order: hierarchy, paired records, fitted move, then the lacking nodes. The
// layer gets its source only at the end, so after a failure the source stays null, which the other
// functions treat as having no detail.
bool openDetailFrom(const DetailSeed& seed, DetailLayer& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    out = DetailLayer();
    const LoadedOctree& view = seed.view;
    std::vector<OctreeNode> records;
    if (!readHierarchy(view.octreeDir, records)) return fail("cannot read hierarchy.bin in " + view.octreeDir);
    std::vector<glm::dvec3> file, held;
    if (!pairWithRecords(view.octreeDir, seed.pairs, file, held))
        return fail("cannot read points.bin in " + view.octreeDir);
    auto src = std::make_shared<DetailSource>();
    src->dir = view.octreeDir;
    bool identity = true;
    std::string why;
    // Must come before lackingNodes, which moves cubes and spacings by the result.
    if (!fitFolderMove(view, file, held, src->move, identity, &why)) return fail(why);
    src->moved = !identity;
    lackingNodes(view, records, *src);
    out.viewSerial = view.loadSerial;
    // From here on the source is shared with pieces and the reader thread, and it is not modified
    // again.
    out.source = std::move(src);
    out.probes = seed.probes;
    return true;
}

bool openDetailLayer(const LoadedOctree& view, DetailLayer& out, std::string* error) {
    DetailSeed seed;
    out = DetailLayer();
    return seedDetailLayer(view, seed, error) && openDetailFrom(seed, out, error);
}

std::shared_ptr<DetailOpening> startDetailOpening(DetailSeed seed) {
    auto opening = std::make_shared<DetailOpening>();
    try {
        // The thread keeps its own reference to the opening, so the caller may drop its copy at
        // any time, and no one has to join.
        std::thread([opening, seed = std::move(seed)] {
            opening->ok = openDetailFrom(seed, opening->layer, &opening->error);
            // Stored last: whoever sees ready as true also sees the finished ok, layer and error,
            // which must not be read before then.
            opening->ready.store(true);
        }).detach();
    } catch (const std::system_error&) {
        // The system refused a new thread. Null tells the caller that nothing was started.
        return nullptr;
    }
    return opening;
}

// Tells whether a layer still fits the view. The serial catches another load, and the probes catch
// points moved since, compared bit for bit, so even a tiny move counts.
bool detailLayerFollows(const DetailLayer& layer, const LoadedOctree& view) {
    if (!layer.source || layer.viewSerial != view.loadSerial) return false;
    for (const DetailProbe& p : layer.probes) {
        if (p.index >= view.points.size()) return false;
        const OctreePoint& now = view.points[p.index];
        // A probe hidden since (a filter, a deletion) says nothing of a move.
        if (!std::isnan(now.x) && !std::isnan(p.at.x) && !samePoint(now, p.at)) return false;
    }
    return true;
}

std::vector<DetailNode> detailCandidates(const DetailLayer& layer) {
    std::vector<DetailNode> out;
    if (!layer.source) return out;
    for (const DetailNode& d : layer.source->nodes) {
        // A node whose parent is lacking too is offered only once the parent's piece is loaded, so
        // detail deepens one level at a time. A node directly below a held one is offered at once.
        if (d.parent >= 0) {
            const auto p = layer.pieces.find(uint32_t(d.parent));
            if (p == layer.pieces.end() || !p->second.loaded) continue;
        }
        out.push_back(d);
    }
    return out;
}

// Gathers the view's edits that concern one node into plain copies, so the reader thread can apply
// them without reaching into the view. Places are made relative to the node: place 1,050 in a node
// starting at 1,000 becomes 50.
DetailOverlay detailOverlayOf(const LoadedOctree& view, const DetailNode& node,
                              std::shared_ptr<const DetailClassView> classes) {
    DetailOverlay o;
    // The list of removed places must be sorted, since the search jumps to the node's first place
    // and stops at its end. The list of given classes below relies on the same order.
    if (const std::vector<uint64_t>* gone = view.folderTaken.get())
        for (auto at = std::lower_bound(gone->begin(), gone->end(), node.fileFirst);
             at != gone->end() && *at < node.fileFirst + node.count; ++at)
            o.taken.push_back(uint32_t(*at - node.fileFirst));
    // With no class hidden and no class colours shown, classes stays null and readDetailPiece
    // skips the class file.
    if (classes && (classes->anyHidden || classes->colours)) {
        o.classes = std::move(classes);
        if (const std::vector<FolderClass>* given = view.folderClasses.get())
            for (auto at = std::lower_bound(given->begin(), given->end(), node.fileFirst,
                                            [](const FolderClass& g, uint64_t p) { return g.place < p; });
                 at != given->end() && at->place < node.fileFirst + node.count; ++at)
                o.given.emplace_back(uint32_t(at->place - node.fileFirst), at->cls);
    }
    // Without a usable ancestor the overlay still carries the removals and classes collected so
    // far, just no hidden flags or colours.
    if (node.heldAncestor < 0 || size_t(node.heldAncestor) >= view.nodes.size()) return o;
    const LoadedNode& a = view.nodes[size_t(node.heldAncestor)];
    if (size_t(a.first) + a.count > view.points.size()) return o;
    o.fileFirst = a.fileFirst;
    o.count = a.count;
    const OctreePoint* p = view.points.data() + a.first;
    // A held point hidden for its class hides no piece point: each takes its own class.
    const bool byClass = o.classes && o.classes->anyHidden && view.classes.size() == view.points.size();
    auto hiddenAt = [&](uint32_t j) {
        return std::isnan(p[j].x) && !(byClass && o.classes->hidden[view.classes[size_t(a.first) + j]]);
    };
    bool anyHidden = false;
    // A first pass only looks for one hidden point. If there is none, the array stays empty, which
    // can spare readDetailPiece the ancestor's records and the search tree.
    for (uint32_t j = 0; j < a.count && !anyHidden; ++j) anyHidden = hiddenAt(j);
    if (anyHidden) {
        o.hidden.resize(a.count);
        for (uint32_t j = 0; j < a.count; ++j) o.hidden[j] = hiddenAt(j) ? 1 : 0;
    }
    // In a colour mode other than 0 the view's colours differ from the folder's, so the ancestor's
    // are copied, three bytes a point, for the piece to borrow.
    if (view.colourMode != 0) {
        o.rgb.resize(3 * size_t(a.count));
        for (uint32_t j = 0; j < a.count; ++j) {
            o.rgb[3 * j] = p[j].r;
            o.rgb[3 * j + 1] = p[j].g;
            o.rgb[3 * j + 2] = p[j].b;
        }
    }
    return o;
}

// Reads a node's records and lays the edits over them in the folder's own coordinates: first those
// of the nearest ancestor point, then classes, then removals. The move into the view's frame comes
// last. Failure returns false with the reason in out.error.
bool readDetailPiece(const std::shared_ptr<const DetailSource>& source, uint32_t node, const DetailOverlay& over,
                     DetailPiece& out) {
    // Source and node are set before anything can fail, so even a piece with an error can be
    // matched to its entry when it lands.
    out = DetailPiece();
    out.source = source;
    out.node = node;
    if (!source || node >= source->nodes.size()) {
        out.error = "no such node";
        return false;
    }
    const DetailNode& d = source->nodes[node];
    out.spacing = d.spacing;
    LoadedOctree piece;  // moved the way the whole read moves a folder's points
    std::vector<OctreePoint> ancestor;
    if (!readRecords(source->dir, d.fileFirst, d.count, piece.points) ||
        ((!over.hidden.empty() || !over.rgb.empty()) &&
         !readRecords(source->dir, over.fileFirst, over.count, ancestor))) {
        out.error = "cannot read points.bin in " + source->dir;
        return false;
    }
    if (!over.hidden.empty() || !over.rgb.empty()) {
        // Folder against folder: the nearest record of the held ancestor gives its edits.
        std::vector<float> xyz;
        std::vector<uint32_t> at;
        for (uint32_t j = 0; j < ancestor.size(); ++j) {
            if (std::isnan(ancestor[j].x)) continue;
            xyz.insert(xyz.end(), {ancestor[j].x, ancestor[j].y, ancestor[j].z});
            // Records without a position are left out of the tree, so at leads from a tree index
            // back to the record's index, by which the overlay's arrays are ordered. If record 0
            // is skipped, tree index 0 means record 1.
            at.push_back(j);
        }
        if (!at.empty()) {
            KdTree tree;
            kdTreeBuild(tree, xyz.data(), int32_t(at.size()), 1);
            for (OctreePoint& p : piece.points) {
                if (std::isnan(p.x)) continue;
                const float q[3] = {p.x, p.y, p.z};
                int count = 0, index = 0;
                float sq = 0.0f;
                kdTreeKnn(tree, 0, q, 1, count, &index, &sq);
                if (count != 1) continue;
                const uint32_t j = at[size_t(index)];
                // The size tests also cover an overlay that carries only hidden flags or only
                // colours, the other array being empty.
                if (j < over.hidden.size() && over.hidden[j]) p.x = std::numeric_limits<float>::quiet_NaN();
                if (3 * size_t(j) + 2 < over.rgb.size()) p.r = over.rgb[3 * j], p.g = over.rgb[3 * j + 1], p.b = over.rgb[3 * j + 2];
            }
        }
    }
    // Comes after the borrowed colours, so the class tint is blended into the colour the view
    // shows rather than replaced by it.
    if (over.classes) showPieceClasses(source->dir, d, over, piece.points);
    for (uint32_t j : over.taken)
        if (j < piece.points.size()) piece.points[j].x = std::numeric_limits<float>::quiet_NaN();
    // Done last because the ancestor's records and the removed places are in folder terms. Points
    // hidden above stay hidden through the move.
    if (source->moved) retransformCloudPositions(piece, source->move);
    out.points = std::move(piece.points);
    return true;
}

// Plans one frame in three passes: sort wanted pieces into those to draw and those to ask for,
// drop pieces unwanted too long, then admit new reads within the budget. kept must have one list
// per layer, in the same order. The layers' entries are changed here already, so the caller has to
// carry out the reads and drops returned.
std::vector<DetailPlan> settleDetail(const std::vector<DetailLayer*>& layers,
                                     const std::vector<std::vector<DetailWant>>& kept, double now,
                                     uint64_t budgetPoints) {
    std::vector<DetailPlan> plans(layers.size());
    uint64_t held = 0;
    size_t inFlight = 0;
    struct Ask {
        float onScreen;
        uint32_t layer, node, points;
    };
    std::vector<Ask> asks;
    for (size_t l = 0; l < layers.size(); ++l) {
        DetailLayer& layer = *layers[l];
        for (const DetailWant& w : kept[l]) {
            const auto it = layer.pieces.find(w.node);
            if (it != layer.pieces.end()) {
                // A piece being read or one that failed has an entry too, so it is neither drawn
                // nor asked for again.
                it->second.lastWanted = now;
                if (it->second.loaded) plans[l].draw.push_back(w.node);
            } else if (layer.source && w.node < layer.source->nodes.size()) {
                asks.push_back({w.onScreen, uint32_t(l), w.node, layer.source->nodes[w.node].count});
            }
        }
        for (auto it = layer.pieces.begin(); it != layer.pieces.end();) {
            // Only loaded pieces expire. One still being read keeps its entry, which
            // landDetailPiece needs to accept it.
            if (it->second.loaded && now - it->second.lastWanted > kDetailKeepSeconds) {
                plans[l].drop.push_back(it->first);
                it = layer.pieces.erase(it);
                continue;
            }
            // Pieces still being read count with the points reserved for them, so reads under way
            // cannot together overrun the budget.
            held += it->second.points;
            inFlight += it->second.reading ? 1 : 0;
            ++it;
        }
    }
    // The largest on screen go first; equal ones keep the order in which they were wanted.
    std::stable_sort(asks.begin(), asks.end(), [](const Ask& a, const Ask& b) { return a.onScreen > b.onScreen; });
    // The pieces no frame wants now, the longest unwanted first: what gives way to a wanted one.
    struct Spare {
        double lastWanted;
        uint32_t layer, node;
    };
    // Pieces wanted this frame were stamped with now above, so they can never be given up for
    // another.
    std::vector<Spare> spare;
    for (size_t l = 0; l < layers.size(); ++l)
        for (const auto& [node, st] : layers[l]->pieces)
            if (st.loaded && st.lastWanted < now) spare.push_back({st.lastWanted, uint32_t(l), node});
    std::sort(spare.begin(), spare.end(), [](const Spare& a, const Spare& b) {
        return a.lastWanted != b.lastWanted ? a.lastWanted < b.lastWanted : a.node < b.node;
    });
    // Runs on across the asks, so each spare piece is given up at most once.
    size_t nextSpare = 0;
    for (const Ask& a : asks) {
        if (inFlight >= kDetailReadsInFlight) break;
        // Gives up spare pieces until the new one fits. With a budget of 10 M, 9 M held and 2 M
        // asked, spares of 0.6 M each take two drops: 8.4 + 2 is still too much, 7.8 + 2 fits.
        while (held + a.points > budgetPoints && nextSpare < spare.size()) {
            const Spare& s = spare[nextSpare++];
            auto& pieces = layers[s.layer]->pieces;
            const auto it = pieces.find(s.node);
            if (it == pieces.end()) continue;
            held -= it->second.points;
            plans[s.layer].drop.push_back(s.node);
            pieces.erase(it);
        }
        if (held + a.points > budgetPoints) break;  // larger ones first: the rest wait their turn
        DetailPieceState st;
        st.points = a.points;
        st.lastWanted = now;
        st.reading = true;
        layers[a.layer]->pieces.emplace(a.node, st);
        plans[a.layer].read.push_back(a.node);
        // Reserved as soon as the read is planned, so the next ask sees the reduced room.
        held += a.points;
        ++inFlight;
    }
    return plans;
}

// Picks reads by size on screen as settleDetail does, but drops nothing and sets no limit on reads
// in flight. The caller passes held from call to call, so several layers can share one budget.
std::vector<uint32_t> exportDetailReads(DetailLayer& layer, const std::vector<DetailWant>& wanted, double now,
                                        uint64_t budgetPoints, uint64_t& held) {
    std::vector<uint32_t> out;
    if (!layer.source) return out;
    std::vector<DetailWant> asks;
    for (const DetailWant& w : wanted) {
        if (w.node >= layer.source->nodes.size()) continue;
        const auto it = layer.pieces.find(w.node);
        if (it != layer.pieces.end()) {
            it->second.lastWanted = now;
            continue;
        }
        asks.push_back(w);
    }
    std::stable_sort(asks.begin(), asks.end(), [](const DetailWant& a, const DetailWant& b) {
        return a.onScreen > b.onScreen;
    });
    for (const DetailWant& w : asks) {
        const uint32_t points = layer.source->nodes[w.node].count;
        // Stops at the first piece that does not fit, rather than filling the room with smaller
        // ones.
        if (held + points > budgetPoints) break;
        DetailPieceState& st = layer.pieces[w.node];
        st.points = points;
        st.lastWanted = now;
        st.reading = true;
        held += points;
        out.push_back(w.node);
    }
    return out;
}

uint64_t detailPointsHeld(const DetailLayer& layer) {
    uint64_t n = 0;
    // Pieces being read count in full, failed ones as nothing.
    for (const auto& [node, st] : layer.pieces) n += st.failed ? 0 : st.points;
    return n;
}

// Enters a finished read in the layer's books; true means the caller may use its points. Pieces
// made from another source, or whose entry is gone, are turned away, so a late result cannot end
// up in a reopened layer.
bool landDetailPiece(DetailLayer& layer, const DetailPiece& piece) {
    if (!layer.source || piece.source != layer.source) return false;
    const auto it = layer.pieces.find(piece.node);
    if (it == layer.pieces.end()) return false;
    it->second.reading = false;
    if (!piece.error.empty()) {
        // The entry stays, marked failed, so the node is not asked for again every frame, while
        // its points go back to the budget.
        it->second.failed = true;
        it->second.points = 0;
        return false;
    }
    it->second.loaded = true;
    it->second.points = uint32_t(piece.points.size());
    return true;
}

uint64_t detailPointBudget(uint64_t framePoints) {
    // The smaller of the frame's own limit and the number of points that fit the memory allowed
    // for detail.
    return std::min<uint64_t>(framePoints, kDetailMemoryBytes / kDetailBytesPerPoint);
}

DetailReader::~DetailReader() {
    {
        // The flag is set under the mutex so the thread cannot miss it between testing its
        // condition and going to sleep. Queued reads are discarded, but the join waits for the one
        // in progress.
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
        asks_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DetailReader::request(std::shared_ptr<const DetailSource> source, uint32_t node, DetailOverlay over) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        asks_.push_back({std::move(source), node, std::move(over)});
        // The thread starts with the first request. Testing under the mutex keeps two requests
        // from starting two threads.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

std::vector<DetailPiece> DetailReader::takeDone() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<DetailPiece> out;
    // Exchanging the lists keeps the lock short and hands each finished piece out exactly once.
    out.swap(done_);
    return out;
}

void DetailReader::forget(const DetailSource* source) {
    std::lock_guard<std::mutex> g(mutex_);
    // A read already in progress is in neither list, so it still turns up in done_ later;
    // landDetailPiece turns it away if the layer has another source by then.
    asks_.erase(std::remove_if(asks_.begin(), asks_.end(), [&](const Ask& a) { return a.source.get() == source; }),
                asks_.end());
    done_.erase(std::remove_if(done_.begin(), done_.end(),
                               [&](const DetailPiece& p) { return p.source.get() == source; }),
                done_.end());
}

bool DetailReader::idle() {
    std::lock_guard<std::mutex> g(mutex_);
    // Finished pieces may still be waiting in takeDone when this is true.
    return asks_.empty() && !busy_;
}

void DetailReader::run() {
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        // The condition is tested before sleeping and after each wake, so a request made earlier
        // is not missed and a stray wake does no harm.
        wake_.wait(g, [&] { return stop_ || !asks_.empty(); });
        if (stop_) return;
        Ask a = std::move(asks_.front());
        asks_.pop_front();
        // Set under the same lock that empties the queue, so idle never reports true between
        // taking a request and reading it.
        busy_ = true;
        // Reading can be slow, so it runs unlocked and request or takeDone need not wait for it.
        g.unlock();
        DetailPiece piece;
        try {
            readDetailPiece(a.source, a.node, a.over, piece);
        } catch (const std::bad_alloc&) {
            // Running out of memory becomes an ordinary failed piece, and the thread goes on to
            // the next request.
            piece.error = "out of memory";
        }
        g.lock();
        // Cleared in the same locked stretch that adds the piece, so once idle returns true the
        // last result is already in done_.
        busy_ = false;
        done_.push_back(std::move(piece));
    }
}

}  // namespace tolm
