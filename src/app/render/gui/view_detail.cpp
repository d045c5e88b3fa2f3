// The detail layer of the view's reduced clouds: the folder's finer nodes near the camera, read on
// a thread of their own, copied to buffers of their own and drawn beside the held overview with
// the cloud's model and style; dropped when the frames stop wanting them, or when the cloud's
// points change (an edit refreshes its copy; a move baked in opens the layer again). An export
// frame (a capture, an orthophoto tile) reads every piece its camera wants before it draws.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/whole_cloud.h"
#include "render/gui/view_frame_context.h"
#include "shell/crash_notes.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// Bytes of pieces copied to the device a frame; the rest wait for the next.
constexpr uint64_t kDetailUploadBytes = 32ull << 20;
// An export frame waits this long at most for a layer still opening.
constexpr double kExportDetailWaitSeconds = 30.0;

double detailClock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

const SpectatorView::DetailGpu* SpectatorView::findDetail(const LoadedOctree* cloud) const {
    for (const auto& d : detailGpus)
        if (d->cloud == cloud) return d.get();
    return nullptr;
}

void SpectatorView::dropDetail(const LoadedOctree* cloud, bool forget) {
    for (size_t i = 0; i < detailGpus.size(); ++i) {
        DetailGpu& d = *detailGpus[i];
        if (d.cloud != cloud) continue;
        if (!d.pieces.empty()) vkDeviceWaitIdle(dev_.device);
        for (auto& [node, piece] : d.pieces) destroyGpuBuffer(dev_, piece.buffer);
        d.pieces.clear();
        d.draw.clear();
        if (detailReader && d.layer.source) detailReader->forget(d.layer.source.get());
        std::erase_if(detailLanding, [&](const DetailPiece& p) { return p.source == d.layer.source; });
        // The pieces are read again, with the cloud as it is now.
        d.layer.pieces.clear();
        if (forget) detailGpus.erase(detailGpus.begin() + long(i));
        return;
    }
}

SpectatorView::DetailGpu* SpectatorView::detailFor(const LoadedOctree* cloud) {
    DetailGpu* d = nullptr;
    for (auto& g : detailGpus)
        if (g->cloud == cloud) d = g.get();
    if (!cloudIsReduced(*cloud)) {
        if (d) dropDetail(cloud, true);
        return nullptr;
    }
    if (!d) {
        detailGpus.push_back(std::make_unique<DetailGpu>());
        d = detailGpus.back().get();
        d->cloud = cloud;
    }
    if (d->opening) {
        if (!d->opening->ready.load()) {
            if (d->serial == cloud->loadSerial) return nullptr;  // the overview alone until it opens
        } else if (d->serial == cloud->loadSerial) {
            // A move baked in while it opened shows at the next frame's follow test.
            d->unavailable = !d->opening->ok;
            d->layer = std::move(d->opening->layer);
            if (d->unavailable)
                crashNote("detail layer of %s: %s", cloud->octreeDir.c_str(), d->opening->error.c_str());
            d->opening.reset();
            return d->unavailable ? nullptr : d;
        }
        d->opening.reset();  // a new load came while it opened
    }
    if (d->serial == cloud->loadSerial && (d->unavailable || detailLayerFollows(d->layer, *cloud)))
        return d->unavailable ? nullptr : d;
    // A new load, or its points moved since the layer opened: open it again, off the frame (the
    // hierarchy and the fit's records are read from the folder).
    dropDetail(cloud, false);
    d->layer = DetailLayer();
    d->serial = cloud->loadSerial;
    std::string why;
    DetailSeed seed;
    d->unavailable = !seedDetailLayer(*cloud, seed, &why);
    if (!d->unavailable) d->opening = startDetailOpening(std::move(seed));
    if (!d->unavailable && !d->opening) d->unavailable = !openDetailLayer(*cloud, d->layer, &why);
    if (d->unavailable) crashNote("detail layer of %s: %s", cloud->octreeDir.c_str(), why.c_str());
    return d->unavailable || d->opening ? nullptr : d;
}

void SpectatorView::detailInView(FrameContext& f, const LodView& lod, std::vector<std::vector<NodeInView>>& inView,
                                 std::vector<std::vector<NodeInView>*>& pooled) {
    // Layers of clouds this frame does not draw go (their clouds may be gone).
    for (size_t i = detailGpus.size(); i-- > 0;) {
        bool drawn = false;
        for (const CloudDraw& e : f.draws) drawn = drawn || e.cloud == detailGpus[i]->cloud;
        if (!drawn) dropDetail(detailGpus[i]->cloud, true);
    }
    landDetailPieces();
    std::vector<const LoadedOctree*> seen;  // a cloud drawn twice takes its layer once
    for (size_t k = 0; k < f.draws.size(); ++k) {
        const LoadedOctree* c = f.draws[k].cloud;
        if (!f.draws[k].visible || c->nodes.empty() || std::count(seen.begin(), seen.end(), c)) continue;
        seen.push_back(c);
        DetailGpu* d = detailFor(c);
        if (!d) continue;
        const std::vector<DetailNode> candidates = detailCandidates(d->layer);
        nodesInView(candidates.data(), candidates.size(), UINT32_MAX, f.viewProj, cloudModel(f.model, c), f.eye, lod,
                    inView[k]);
        pooled.push_back(&inView[k]);
    }
}

void SpectatorView::settleDetailFrame(FrameContext& f, std::vector<std::vector<NodeInView>>& inView, uint64_t budget) {
    std::vector<DetailLayer*> layers;
    std::vector<DetailGpu*> gpus;
    std::vector<std::vector<DetailWant>> kept;
    for (size_t k = 0; k < f.draws.size(); ++k) {
        DetailGpu* d = nullptr;
        for (auto& g : detailGpus)
            if (g->cloud == f.draws[k].cloud && !g->unavailable && g->layer.source) d = g.get();
        if (!d || std::count(gpus.begin(), gpus.end(), d)) continue;
        d->draw.clear();
        layers.push_back(&d->layer);
        gpus.push_back(d);
        kept.emplace_back();
        for (const NodeInView& n : inView[k]) kept.back().push_back({n.first, n.onScreen});
    }
    if (layers.empty()) return;
    if (!detailReader) detailReader = std::make_unique<DetailReader>();
    const std::vector<DetailPlan> plans = settleDetail(layers, kept, detailClock(), detailPointBudget(budget));
    const auto classes = [this](const LoadedOctree* c) { return detailClassesFor(c); };
    for (size_t l = 0; l < plans.size(); ++l) {
        DetailGpu& d = *gpus[l];
        for (uint32_t n : plans[l].drop) {
            auto it = d.pieces.find(n);
            if (it == d.pieces.end()) continue;
            destroyGpuBuffer(dev_, it->second.buffer);  // the last frame was waited for
            d.pieces.erase(it);
        }
        for (uint32_t n : plans[l].read)
            detailReader->request(d.layer.source, n, detailOverlayOf(*d.cloud, d.layer.source->nodes[n], classes(d.cloud)));
        for (uint32_t n : plans[l].draw)
            if (d.pieces.count(n)) d.draw.push_back(n);
    }
}

bool SpectatorView::uploadDetailPiece(DetailGpu& d, const DetailPiece& p) {
    const uint64_t bytes = uint64_t(p.points.size()) * sizeof(OctreePoint);
    DetailPieceGpu piece;
    piece.count = uint32_t(p.points.size());
    piece.spacing = p.spacing;
    if (bytes == 0 || !createGpuBuffer(dev_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, piece.buffer, nullptr) ||
        !piece.buffer.mapped) {
        // Not drawable: asked again while a frame still wants it.
        destroyGpuBuffer(dev_, piece.buffer);
        d.layer.pieces.erase(p.node);
        return false;
    }
    std::memcpy(piece.buffer.mapped, p.points.data(), size_t(bytes));
    flushGpuBuffer(dev_, piece.buffer, 0, bytes);
    if (const auto old = d.pieces.find(p.node); old != d.pieces.end()) destroyGpuBuffer(dev_, old->second.buffer);
    d.pieces[p.node] = piece;
    return true;
}

void SpectatorView::landDetailPieces() {
    if (!detailReader) return;
    for (DetailPiece& p : detailReader->takeDone()) detailLanding.push_back(std::move(p));
    uint64_t copied = 0;
    size_t used = 0;
    for (; used < detailLanding.size() && copied < kDetailUploadBytes; ++used) {
        DetailPiece& p = detailLanding[used];
        DetailGpu* d = nullptr;
        for (auto& g : detailGpus)
            if (g->layer.source == p.source) d = g.get();
        if (!d || !landDetailPiece(d->layer, p)) continue;
        if (uploadDetailPiece(*d, p)) copied += uint64_t(p.points.size()) * sizeof(OctreePoint);
    }
    detailLanding.erase(detailLanding.begin(), detailLanding.begin() + long(used));
}

void SpectatorView::exportDetailFrame(FrameContext& f, const LodView& lod) {
    for (auto& g : detailGpus) g->draw.clear();
    landDetailPieces();
    // Every node of the folder in view, as an export draws every held node in view (the live
    // frame's level of detail left the far ones coarse, so a capture of a reduced view drew a
    // fraction of a whole load's points), read largest on screen first within the pieces'
    // memory; what that memory leaves out is counted.
    letGoDetailOutOf(f, lod);
    exportDetailLeftOut = 0;
    const uint64_t budget = exportDetailBudget;
    uint64_t held = 0;
    for (const auto& g : detailGpus) held += detailPointsHeld(g->layer);
    const double until = detailClock() + kExportDetailWaitSeconds;
    exportDetailWaiting = false;
    if (exportDetailBehind && !detailReader) detailReader = std::make_unique<DetailReader>();
    const auto classes = [this](const LoadedOctree* c) { return detailClassesFor(c); };
    std::vector<const LoadedOctree*> seen;
    for (const CloudDraw& e : f.draws) {
        const LoadedOctree* c = e.cloud;
        if (!e.visible || c->nodes.empty() || std::count(seen.begin(), seen.end(), c)) continue;
        seen.push_back(c);
        DetailGpu* d = detailFor(c);
        // A layer still opening is waited for: the export is what the folder holds.
        if (!d && exportDetailBehind && detailOpening(c)) {
            exportDetailWaiting = true;
            continue;
        }
        while (!d && detailOpening(c) && detailClock() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            d = detailFor(c);
        }
        if (!d) continue;
        std::vector<NodeInView> inView;
        for (bool more = true; more;) {
            const std::vector<DetailNode> candidates = detailCandidates(d->layer);
            nodesInView(candidates.data(), candidates.size(), UINT32_MAX, f.viewProj, cloudModel(f.model, c), f.eye,
                        lod, inView);
            std::vector<DetailWant> wanted;
            for (const NodeInView& n : inView) wanted.push_back({n.first, n.onScreen});
            const std::vector<uint32_t> reads = exportDetailReads(d->layer, wanted, detailClock(), budget, held);
            more = !reads.empty();
            if (exportDetailBehind) {
                // Asked of the reader; the tile is drawn once none it wants is still being read
                // (their children are asked as they land, a level a frame).
                for (uint32_t n : reads)
                    detailReader->request(d->layer.source, n, detailOverlayOf(*c, d->layer.source->nodes[n], classes(c)));
                for (const NodeInView& n : inView) {
                    const auto st = d->layer.pieces.find(n.first);
                    exportDetailWaiting = exportDetailWaiting || (st != d->layer.pieces.end() && st->second.reading);
                }
                exportDetailWaiting = exportDetailWaiting || more;
                break;
            }
            for (uint32_t n : reads) {
                DetailPiece p;
                readDetailPiece(d->layer.source, n, detailOverlayOf(*c, d->layer.source->nodes[n], classes(c)), p);
                if (landDetailPiece(d->layer, p)) uploadDetailPiece(*d, p);
            }
        }
        for (const NodeInView& n : inView) {
            if (d->pieces.count(n.first)) d->draw.push_back(n.first);
            else if (!d->layer.pieces.count(n.first)) exportDetailLeftOut += n.count;  // not asked: no room
        }
    }
}

void SpectatorView::letGoDetailOutOf(FrameContext& f, const LodView& lod) {
    // Pieces this camera does not see give way, so the later tiles of a large orthophoto find
    // room within the budget (a node's cube holds its children's: none of theirs is seen either).
    std::vector<std::pair<DetailGpu*, uint32_t>> unseen;
    for (const CloudDraw& e : f.draws) {
        DetailGpu* d = nullptr;
        for (auto& g : detailGpus)
            if (g->cloud == e.cloud && g->layer.source) d = g.get();
        if (!d || d->pieces.empty()) continue;
        std::vector<DetailNode> loaded;
        for (const auto& [n, piece] : d->pieces)
            if (n < d->layer.source->nodes.size()) loaded.push_back(d->layer.source->nodes[n]);
        std::vector<NodeInView> seen;
        nodesInView(loaded.data(), loaded.size(), UINT32_MAX, f.viewProj, cloudModel(f.model, e.cloud), f.eye, lod,
                    seen);
        for (const DetailNode& n : loaded)
            if (std::none_of(seen.begin(), seen.end(), [&](const NodeInView& s) { return s.first == n.first; }))
                unseen.push_back({d, n.first});
    }
    if (unseen.empty()) return;
    vkDeviceWaitIdle(dev_.device);  // an earlier frame may still draw them
    for (auto& [d, n] : unseen) {
        if (const auto it = d->pieces.find(n); it != d->pieces.end()) {
            destroyGpuBuffer(dev_, it->second.buffer);
            d->pieces.erase(it);
        }
        d->layer.pieces.erase(n);
    }
}

void SpectatorView::publishDetailClasses(VrShared& shared, const LoadedOctree* cloud) const {
    std::shared_ptr<const DetailClassView> now = cloud ? detailClassesFor(cloud) : nullptr;
    const uint64_t serial = cloud ? cloud->loadSerial : 0;
    std::lock_guard<std::mutex> g(shared.detailClasses.mutex);
    const std::shared_ptr<const DetailClassView>& had = shared.detailClasses.view;
    const bool same = shared.detailClasses.cloudSerial == serial &&
                      (had == now || (had && now && std::memcmp(had.get(), now.get(), sizeof(DetailClassView)) == 0));
    if (same) return;  // the headset's pieces are read again only when it changes
    shared.detailClasses.cloudSerial = serial;
    shared.detailClasses.view = std::move(now);
}

std::shared_ptr<const DetailClassView> SpectatorView::detailClassesFor(const LoadedOctree* cloud) const {
    // Class colours and hidden classes show on the current cloud only.
    if (cloud != currentCloud || !cloud->hasClasses()) return nullptr;
    auto v = std::make_shared<DetailClassView>();
    for (int c = 0; c < 256; ++c) v->anyHidden = v->anyHidden || (v->hidden[c] = classState.hidden[c]) != 0;
    v->colours = classState.coloursOn && classState.paletteMade;
    if (v->colours) {
        std::memcpy(v->palette, classState.palette, sizeof v->palette);
        v->mix = classMixFixed(classState);
    }
    if (!v->anyHidden && !v->colours) return nullptr;
    return v;
}

bool SpectatorView::detailOpening(const LoadedOctree* cloud) const {
    for (const auto& g : detailGpus)
        if (g->cloud == cloud) return g->opening != nullptr;
    return false;
}
