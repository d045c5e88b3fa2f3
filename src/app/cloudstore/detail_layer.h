// Finer detail of a reduced view, for drawing only. The view holds a breadth-first prefix of its
// octree; the nodes of the folder it does not hold are read near the camera into pieces of their
// own, drawn beside the held overview and dropped when far, within a point budget over every
// cloud. Nothing the App indexes by point number changes: the pieces are never part of the view.
// A piece is read as a job reads the folder (whole_cloud): moved the way the view's points were
// moved, and the view's edits lie over it through the nearest point of the node's held ancestor
// (a deleted or filtered place stays hidden; a derived colouring shows on the finer points too);
// hidden classes and class colours follow each piece point's own class.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// A piece no frame has wanted for this long is dropped.
inline constexpr double kDetailKeepSeconds = 2.0;
// The memory all pieces may take: their points in RAM and their copy for the renderer.
inline constexpr uint64_t kDetailMemoryBytes = 256ull << 20;
inline constexpr uint64_t kDetailBytesPerPoint = 2 * sizeof(OctreePoint);
// Pieces asked of the reader at once (more wait for a later frame, which may no longer want them).
inline constexpr size_t kDetailReadsInFlight = 8;

// One node of the folder the view does not hold, in the shape the frame's node tests read.
struct DetailNode {
    uint32_t first = 0;  // its own index in DetailSource::nodes
    uint32_t count = 0;
    float minX = 0, minY = 0, minZ = 0, edge = 0;  // its cube in the view's frame
    uint8_t level = 0;
    float spacing = 0;
    uint64_t fileFirst = 0;   // its first record in "points.bin"
    int32_t parent = -1;      // its parent among these nodes; -1 when the view holds the parent
    int32_t heldAncestor = -1;  // the nearest node above it that the view holds (index in view.nodes)
};

// What the reader needs of a layer; never changed once opened (a moved view opens a new one).
struct DetailSource {
    std::string dir;
    glm::dmat4 move{1.0};  // the folder's frame onto the view's
    bool moved = false;
    std::vector<DetailNode> nodes;
};

// How the view shows classes: the points of hidden classes left out and, while class colours
// show, each point blended toward its class's colour (as the held points are). A piece takes it
// from its own classes ("class.bin", with those an edit gave its records laid over), not from its
// held ancestor's points.
struct DetailClassView {
    uint8_t hidden[256] = {};
    bool anyHidden = false;
    bool colours = false;
    uint8_t palette[256][3] = {};
    int mix = 0;  // the blend toward the class colour, 16.16
};

// The view's edits over one piece's held ancestor, taken when the piece is asked for: its place
// in the folder and a hidden flag and (while a derived colouring shows) a colour a point.
struct DetailOverlay {
    uint64_t fileFirst = 0;
    uint32_t count = 0;
    std::vector<uint8_t> hidden;  // empty: none hidden
    std::vector<uint8_t> rgb;     // empty: the folder's own colours
    std::vector<uint32_t> taken;  // the piece's records an edit took out (the view's folderTaken)
    std::shared_ptr<const DetailClassView> classes;      // null: classes do not show
    std::vector<std::pair<uint32_t, uint8_t>> given;      // the piece's records an edit gave a class
};

struct DetailPiece {
    std::shared_ptr<const DetailSource> source;
    uint32_t node = 0;
    std::vector<OctreePoint> points;  // in the view's frame, x NaN where the view hides the place
    float spacing = 0.0f;
    std::string error;  // a piece that could not be read
};

struct DetailPieceState {
    uint32_t points = 0;
    double lastWanted = 0.0;
    bool loaded = false;
    bool reading = false;
    bool failed = false;  // could not be read: never asked again
};

// A held point and where it stood when the layer opened: when it moves, the layer is reopened.
struct DetailProbe {
    uint32_t index = 0;
    OctreePoint at;
};

struct DetailLayer {
    uint64_t viewSerial = 0;
    std::shared_ptr<const DetailSource> source;
    std::vector<DetailProbe> probes;
    std::unordered_map<uint32_t, DetailPieceState> pieces;
};

// The layer of a reduced view (cloudIsReduced): the folder's nodes it does not hold and the move
// fitted from its held points. False with the reason when the folder cannot be read or the view's
// points no longer follow one move of it.
bool openDetailLayer(const LoadedOctree& view, DetailLayer& out, std::string* error = nullptr);

// openDetailLayer in two halves, so the folder is read off the frame: the seed takes what the open
// needs of the view now (its nodes, the held points the fit pairs with their records, the probes;
// a few ten thousand points, quickly); openDetailFrom reads "hierarchy.bin" and the records and
// fits the move, on any thread.
struct DetailSeed {
    LoadedOctree view;  // the view's nodes, bounds, folder and serial; no points
    std::vector<std::pair<uint64_t, OctreePoint>> pairs;  // a held point's record place, the point
    std::vector<DetailProbe> probes;
};
bool seedDetailLayer(const LoadedOctree& view, DetailSeed& seed, std::string* error = nullptr);
bool openDetailFrom(const DetailSeed& seed, DetailLayer& out, std::string* error = nullptr);

// A layer opening on a thread of its own; the frame takes it when ready is set.
struct DetailOpening {
    std::atomic<bool> ready{false};
    bool ok = false;
    DetailLayer layer;
    std::string error;
};
// Starts the open of the seed's layer (the thread keeps the opening alive; nothing to join).
// Null when no thread can start: the caller opens it in place.
std::shared_ptr<DetailOpening> startDetailOpening(DetailSeed seed);

// True while the view's points stand where they stood at the open (same cloud, not moved).
bool detailLayerFollows(const DetailLayer& layer, const LoadedOctree& view);

// The nodes a frame may pick: those whose parent the view holds or whose parent's piece is read.
std::vector<DetailNode> detailCandidates(const DetailLayer& layer);

// What the view shows over a node's held ancestor now; classes: how it shows classes (null: they
// do not show, or not on this cloud).
DetailOverlay detailOverlayOf(const LoadedOctree& view, const DetailNode& node,
                              std::shared_ptr<const DetailClassView> classes = nullptr);

// Reads one node's piece from the folder (any thread).
bool readDetailPiece(const std::shared_ptr<const DetailSource>& source, uint32_t node, const DetailOverlay& over,
                     DetailPiece& out);

// What one layer does this frame: the read pieces to draw, the nodes to ask the reader for and the
// pieces to let go.
struct DetailPlan {
    std::vector<uint32_t> draw, read, drop;
};

// A node a frame kept within the point budget: its index among the layer's nodes and how large it
// shows (the frame's node test gives both).
struct DetailWant {
    uint32_t node = 0;
    float onScreen = 0.0f;
};

// Settles every layer at once: the kept nodes that are read are drawn and stay; the rest are read,
// largest on screen first, while the pieces held and being read stay within budgetPoints (pieces
// no frame wants now are let go first to make room); a piece unwanted for kDetailKeepSeconds goes.
// The layers' piece states are brought up to date.
std::vector<DetailPlan> settleDetail(const std::vector<DetailLayer*>& layers,
                                     const std::vector<std::vector<DetailWant>>& kept, double now,
                                     uint64_t budgetPoints);

// An export frame (a capture, an orthophoto tile) draws what its camera wants of the folder, not
// what live frames happened to read: of the wanted nodes not read yet, those it reads now, largest
// on screen first, while the pieces of every layer stay within budgetPoints (held: what they hold
// now, kept up to date). Each is marked reading, so landDetailPiece takes it; wanted pieces are
// marked wanted now.
std::vector<uint32_t> exportDetailReads(DetailLayer& layer, const std::vector<DetailWant>& wanted, double now,
                                        uint64_t budgetPoints, uint64_t& held);
// The points the layer's pieces hold and are being read.
uint64_t detailPointsHeld(const DetailLayer& layer);

// Lands a read piece in its layer's states: true when the layer still wants it (the caller keeps
// its points for drawing); a piece that could not be read is marked and never asked again.
bool landDetailPiece(DetailLayer& layer, const DetailPiece& piece);

// The most points the pieces may hold: the frame's point budget, within kDetailMemoryBytes.
uint64_t detailPointBudget(uint64_t framePoints);

// One thread that reads pieces in the order asked; finished pieces wait for the frame to take them.
class DetailReader {
public:
    DetailReader() = default;
    DetailReader(const DetailReader&) = delete;
    DetailReader& operator=(const DetailReader&) = delete;
    ~DetailReader();
    void request(std::shared_ptr<const DetailSource> source, uint32_t node, DetailOverlay over);
    std::vector<DetailPiece> takeDone();
    // Forgets the asks of a source that is no longer drawn (a piece being read still finishes).
    void forget(const DetailSource* source);
    bool idle();

private:
    struct Ask {
        std::shared_ptr<const DetailSource> source;
        uint32_t node;
        DetailOverlay over;
    };
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Ask> asks_;
    std::vector<DetailPiece> done_;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
};

}  // namespace tolm
