// Residual colouring of the paired clouds: the job measures on its own thread, the pump
// paints on the GUI thread and keeps each cloud's colours so Clear puts them back exactly.
#include <cmath>
#include <cstdio>

#include "registration/workflow/gui/residuals.h"
#include "cloudstore/loaded_octree.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

// Measures how far each paired cloud's points lie from its neighbours and paints the points by
// that distance. The start copies the points into flat arrays and hands them to the job; the pump
// takes the distances back, saves the old colours in the cloud's slot and overwrites them; the
// clear writes the saved ones back. Distances and colours are matched to points by index alone, so
// the point count is compared before either is used.
void tolm::regStartColour(ResidualsState& st, RegRunLink& rl, AppServices& sv, const std::unordered_set<uint64_t>* ids) {
    auto& residualJob = st.residualJob;
    auto& acceptedNeighbours = rl.acceptedNeighbours;
    auto& reg = rl.reg;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    if (residualJob.running.load()) return;
    residualJob.join();
    // Cleared before a new run, so that the next save takes the clouds' own colours and not the
    // painted ones.
    tolm::clearResidualColouring(st, sv);
    auto items = std::make_shared<std::vector<tolm::ResidualItem>>();
    auto samples = std::make_shared<std::vector<std::vector<float>>>();
    std::vector<std::vector<uint64_t>> neighbourIds;
    for (const CloudSlot& s : clouds) {
        if (!s.cloud || s.cloud->points.empty()) continue;
        std::vector<uint64_t> nb = acceptedNeighbours(s.id);
        // A null ids means no restriction. A cloud left out here is not measured, and does not
        // serve as a neighbour for the others either.
        if (nb.empty() || (ids && !ids->count(s.id))) continue;
        tolm::ResidualItem it;
        it.id = s.id;
        const auto& pts = s.cloud->points;
        it.points.reserve(3 * pts.size());
        std::vector<float> sample;
        // Thins the sample of large clouds: 1000000 points give a step of 3 and about 333334
        // samples, while 200000 divide to 0, which is raised to 1. As the division rounds down, a
        // sample can reach just under 600000 points.
        const size_t step = std::max<size_t>(1, pts.size() / 300000);
        for (size_t k = 0; k < pts.size(); ++k) {
            it.points.insert(it.points.end(), {pts[k].x, pts[k].y, pts[k].z});
            // A point with a NaN x is left out of the sample but stays in it.points, which must
            // keep one entry per cloud point for the distances to line up.
            if (k % step == 0 && !std::isnan(pts[k].x)) sample.insert(sample.end(), {pts[k].x, pts[k].y, pts[k].z});
        }
        items->push_back(std::move(it));
        samples->push_back(std::move(sample));
        neighbourIds.push_back(std::move(nb));
    }
    // Turns neighbour ids into positions in items, which is possible only once the list is
    // complete. With clouds 12 and 40 gathered in that order, neighbour 40 of cloud 12 becomes 1;
    // an id that was not gathered drops out.
    for (size_t i = 0; i < items->size(); ++i)
        for (uint64_t id : neighbourIds[i])
            for (size_t j = 0; j < items->size(); ++j)
                if ((*items)[j].id == id) (*items)[i].neighbours.push_back(static_cast<int32_t>(j));
    if (items->empty()) {
        shared.setStatus("Residual colouring: no cloud has an accepted pair yet.");
        return;
    }
    std::string error;
    if (!residualJob.start(items, samples, std::max(double(reg.residualFullAt), 0.005), &error))
        shared.setStatus("Residual colouring: " + error);
}

// Paints a finished measurement, once per run, as done is lowered here. A job that ends with a
// text reports it and leaves the figures of the previous run standing.
void tolm::residualColourPump(ResidualsState& st, RegRunLink& rl, AppServices& sv) {
    auto& residualJob = st.residualJob;
    auto& residualRms = st.residualRms;
    auto& residualMedian = st.residualMedian;
    auto& residualOverlap = st.residualOverlap;
    auto& residualNeighbours = st.residualNeighbours;
    auto& residualPainted = st.residualPainted;
    auto& reg = rl.reg;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& markCloudForUpload = sv.markCloudForUpload;
    if (!residualJob.done.load()) return;
    residualJob.join();
    residualJob.done = false;
    tolm::ResidualOutput out = std::move(residualJob.out);
    residualJob.out = tolm::ResidualOutput{};
    if (!out.text.empty()) {
        shared.setStatus("Residual colouring: " + out.text);
        return;
    }
    residualRms.clear();
    residualMedian.clear();
    residualOverlap.clear();
    residualNeighbours.clear();
    const float scale = std::max(reg.residualFullAt, 0.001f);
    int painted = 0;
    for (size_t i = 0; i < out.ids.size(); ++i) {
        const int k = cloudSlotById(out.ids[i]);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        CloudSlot& s = clouds[size_t(k)];
        auto& pts = s.cloud->points;
        const std::vector<float>& d = out.distances[i];
        if (d.size() != pts.size()) continue;  // the cloud changed meanwhile
        // Three values per point, saved before the point is painted; the clear relies on exactly
        // this size.
        s.residualColourSave.resize(3 * pts.size());
        std::vector<float> xs(pts.size());
        for (size_t p = 0; p < pts.size(); ++p) {
            s.residualColourSave[3 * p] = pts[p].r;
            s.residualColourSave[3 * p + 1] = pts[p].g;
            s.residualColourSave[3 * p + 2] = pts[p].b;
            uint8_t rgb[3];
            tolm::residualColour(d[p], scale, rgb);
            pts[p].r = rgb[0];
            pts[p].g = rgb[1];
            pts[p].b = rgb[2];
            xs[p] = pts[p].x;
        }
        // This st hides the parameter of the same name; the maps below are still those of the
        // state, through the references taken at the top.
        const tolm::ResidualStats st = tolm::residualStats(d, xs);
        residualRms[s.id] = st.rms;
        residualMedian[s.id] = st.median;
        residualOverlap[s.id] = st.overlap;
        residualNeighbours[s.id] = out.neighbourCounts[i];
        s.residualColoured = true;
        ++painted;
        markCloudForUpload(k);
    }
    residualPainted = painted > 0;
    // The setting is in metres: 0.02 reads as green 10 mm and red 20 mm.
    char text[256];
    std::snprintf(text, sizeof text,
                  "Residual colouring: %d cloud(s) painted (blue 0, green %ld mm, red %ld mm, magenta beyond; grey: "
                  "no neighbour).",
                  painted, std::lround(reg.residualFullAt * 500.0f), std::lround(reg.residualFullAt * 1000.0f));
    shared.setStatus(text);
}

// Goes over all slots, painted or not. Saved colours are written back only where their number
// still fits the cloud, so a cloud reloaded with another point count keeps the colours it came
// with.
void tolm::clearResidualColouring(ResidualsState& st, AppServices& sv) {
    auto& residualPainted = st.residualPainted;
    auto& clouds = sv.clouds;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    const auto& markCloudForUpload = sv.markCloudForUpload;
    for (size_t k = 0; k < clouds.size(); ++k) {
        CloudSlot& s = clouds[k];
        restoreCloudColours(static_cast<int>(k));
        if (s.residualColoured && s.cloud && !s.cloud->points.empty() &&
            s.residualColourSave.size() == 3 * s.cloud->points.size()) {
            auto& pts = s.cloud->points;
            for (size_t p = 0; p < pts.size(); ++p) {
                pts[p].r = s.residualColourSave[3 * p];
                pts[p].g = s.residualColourSave[3 * p + 1];
                pts[p].b = s.residualColourSave[3 * p + 2];
            }
            markCloudForUpload(static_cast<int>(k));
        }
        // Dropped even where nothing was written back, so a stale save cannot reach a later load.
        s.residualColourSave.clear();
        s.residualColoured = false;
    }
    residualPainted = false;
}
