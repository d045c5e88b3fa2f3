// A Geometric features step on every selected cloud: started on the panel's cloud while it is
// ticked among others, it runs on each ticked cloud in turn on the one job, under the panel's one
// progress bar ("cloud 2 of 5"). A cloud the step refuses (no normals, no groups) or that fails
// is named at the step's end and the next one runs; a cancel ends the whole step.
#include "analysis/features/gui/geo_features.h"
#include "common/text.h"
#include "shell/gui/cloud_slot.h"

namespace {

// The note a step of the kind writes its outcome to.
tolm::GeoNote& gbNote(tolm::GeoFeaturesState& gf, int kind) {
    return kind == tolm::kGeoDensity || kind == tolm::kGeoNormalConf ? gf.job.measureMessage[kind] : gf.job.message;
}

// Whether a job was started and has not landed: a small cloud's job can end before its start
// returns, so its done flag counts as much as its busy one (the worker sets done, then clears busy).
bool gbJobOn(const tolm::GeoJob& job) {
    return job.busy.load() || job.done.load();
}

// Starts the step on the slot; whether the job now runs (or has already ended, its result owed).
bool gbStart(tolm::GeoFeaturesState& gf, tolm::AppServices& sv, int slot, int kind) {
    switch (kind) {
        case tolm::kGeoGroups: tolm::startPlaneGrouping(gf, sv, slot); break;
        case tolm::kGeoPlanes: tolm::startPlaneDetection(gf, sv, slot); break;
        case tolm::kGeoComplex: tolm::startComplexSurfaces(gf, sv, slot); break;
        default: tolm::startGeoMeasure(gf, sv, slot, kind); break;
    }
    return gbJobOn(gf.job);
}

}  // namespace

void tolm::startGeoStep(GeoFeaturesState& gf, AppServices& sv, int slot, int kind) {
    if (gf.job.busy.load()) return;
    GeoBatch& b = gf.batch;
    b.kind = kind;
    b.next = normalsTargets(sv, slot);
    b.total = b.next.size();
    b.from = b.next.empty() ? 0 : sv.clouds[size_t(slot)].id;
    b.refused.clear();
    continueGeoBatch(gf, sv);
}

void tolm::continueGeoBatch(GeoFeaturesState& gf, AppServices& sv, bool landed) {
    GeoBatch& b = gf.batch;
    if (!landed && b.total > 1) b.refused.push_back(gbNote(gf, b.kind).text);
    b.current = 0;
    while (!gbJobOn(gf.job) && !b.next.empty()) {
        const uint64_t id = b.next.front();
        b.next.erase(b.next.begin());
        const int s = sv.cloudSlotById(id);
        if (s < 0) continue;
        gbNote(gf, b.kind) = {};
        if (gbStart(gf, sv, s, b.kind)) {
            b.current = id;
            return;
        }
        const std::string& why = gbNote(gf, b.kind).text;
        if (b.total > 1) b.refused.push_back(why.empty() ? sv.clouds[size_t(s)].name + "." : why);
    }
    // The step's end: the clouds that refused it are named where the step was started.
    if (gbJobOn(gf.job) || b.refused.empty()) return;
    std::string text = "Ran on " + std::to_string(b.total - b.refused.size()) + " of " +
                       tolm::countedText(b.total, "cloud", "clouds") + "; not on:";
    for (const std::string& why : b.refused) text += " " + why;
    b.refused.clear();
    geoMessage(sv, gbNote(gf, b.kind), b.from, text);
}

std::string tolm::geoStepLabel(AppServices& sv, int slot, const std::string& text, const char* id) {
    const size_t n = normalsTargets(sv, slot).size();
    return (n > 1 ? text + " (" + tolm::countedText(n, "cloud", "clouds") + ")" : text) + id;
}

std::string tolm::geoBatchPlace(const GeoFeaturesState& gf) {
    const GeoBatch& b = gf.batch;
    if (b.total < 2 || b.current == 0) return {};
    return "cloud " + std::to_string(b.total - b.next.size()) + " of " + std::to_string(b.total);
}
