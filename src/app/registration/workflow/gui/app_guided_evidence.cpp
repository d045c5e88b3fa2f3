// The whole job's evidence for a Guided run: Global register's search started on the run's
// clouds as the run starts (it reads copies and moves nothing), taken once done, the pose list
// ordered by the layout it gives, and its word on the pose on show.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "registration/workflow/guided_layout.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/survey_order.h"
#include "shell/gui/app.h"

void App::guidedEvidenceStart() {
    tolm::GuidedEvidenceJob& job = guidedEvidenceJob;
    job.halt();
    job.done = false;
    guidedEvidenceState = 0;
    job.search.clear();
    std::vector<tolm::SurveyEntry> entries;
    for (const CloudSlot& s : clouds)
        if (guided.clouds.count(s.id)) entries.push_back({s.id, s.scanTime, std::filesystem::path(s.path).stem().string()});
    bool allTimed = false;
    const std::unordered_map<uint64_t, int> order = tolm::surveyOrder(entries, &allTimed);
    auto take = [&](size_t k) { return guided.clouds.count(clouds[k].id) > 0; };
    // A scan without a station file stands where its points put its scanner, as the pair
    // search estimates it.
    auto stationOf = [&](const CloudSlot& s) {
        double p[3];
        if (cloudStationWorld(s, p)) return std::array<double, 3>{p[0], p[1], p[2]};
        std::vector<float> sample;
        const size_t n = s.cloud ? s.cloud->points.size() : 0, step = std::max<size_t>(1, n / 200000);
        for (size_t i = 0; i < n; i += step) {
            const tolm::OctreePoint& q = s.cloud->points[i];
            if (!std::isnan(q.x)) sample.insert(sample.end(), {q.x, q.y, q.z});
        }
        glm::dvec3 st(std::numeric_limits<double>::quiet_NaN());
        tolm::guidedEstimateStation(sample, st, cloudFileOriginWorld(s));
        return std::array<double, 3>{st.x, st.y, st.z};
    };
    globalSearchGather(job.search, take, stationOf, {}, order, {});
    if (job.search.ids.size() < 2) {
        guidedEvidenceState = 2;
        job.failed = "fewer than two clouds";
        return;
    }
    job.args = globalSearchArgs(job.search);
    job.args.allTimed = allTimed;
    job.search.args = job.args;
    job.graph = poseGraphOptions();
    std::string error;
    if (!tolm::startGuidedEvidence(job, guidedEvidenceBody, &error)) {
        guidedEvidenceState = 2;
        job.failed = error;
    }
}

void App::guidedEvidencePump() {
    tolm::GuidedEvidenceJob& job = guidedEvidenceJob;
    if (!job.done.load() || job.running.load()) return;
    job.done = false;
    job.join();
    if (!guided.active) return;
    guidedEvidenceState = job.failed.empty() ? 1 : 2;
    guidedOrderByJob();
    guidedSettleTwinsByJob();
}

void App::guidedSettleTwinsByJob() {
    Guided& g = guided;
    if (guidedEvidenceState != 1) return;
    for (size_t i = g.doubtedJoins.size(); i-- > 0;) {
        const tolm::GuidedDoubtedJoin& d = g.doubtedJoins[i];
        const tolm::GuidedJobPair pair = tolm::guidedJobPair(guidedEvidenceJob.layout, d.idA, d.idB);
        const auto link = std::find_if(bundleLinks.begin(), bundleLinks.end(), [&](const tolm::CloudLink& l) {
            return l.idA == d.idA && l.idB == d.idB;
        });
        const int kb = cloudSlotById(d.idB);
        if (!d.alike || !pair.known || !pair.trusted || link == bundleLinks.end() || kb < 0) continue;
        const glm::dvec3 at(glm::inverse(clouds[size_t(kb)].transform) * glm::dvec4(cloudStationOrCentre(d.idB), 1.0));
        double deg = 0.0, m = 0.0;
        tolm::guidedOffJob(pair.relative, link->relative, at, &deg, &m);
        if (!tolm::guidedAgreesWithJob(deg, m)) continue;
        g.log.push_back(guidedName(d.idB) + " -> " + guidedName(d.idA) + ": the twin is settled by the whole job's layout");
        g.doubtedJoins.erase(g.doubtedJoins.begin() + std::ptrdiff_t(i));
    }
}

void App::guidedOrderByJob() {
    Guided& g = guided;
    if (guidedEvidenceState != 1 || g.poses.size() < 2) return;
    const tolm::GuidedJobPair pair = tolm::guidedJobPair(guidedEvidenceJob.layout, g.idA, g.idB);
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (!pair.known || ka < 0 || kb < 0) return;
    const glm::dmat4 ta = clouds[size_t(ka)].transform, tb = clouds[size_t(kb)].transform;
    const glm::dvec3 at(glm::inverse(tb) * glm::dvec4(cloudStationOrCentre(g.idB), 1.0));
    std::vector<uint8_t> agree;
    for (const GuidedPose& p : g.poses) {
        double deg = 0.0, m = 0.0;
        tolm::guidedOffJob(pair.relative, glm::inverse(ta) * p.delta * g.searchStartB, at, &deg, &m);
        agree.push_back(tolm::guidedAgreesWithJob(deg, m) ? 1 : 0);
    }
    const std::vector<size_t> order = tolm::guidedOrderByJob(g.poses, agree);
    // The pose on show stays on show, the poses seen stay seen.
    uint64_t seen = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (order[k] < 64 && (g.posesSeen >> order[k]) & 1) seen |= uint64_t(1) << k;
        if (int(order[k]) == g.poseIndex) g.poseIndex = int(k);
    }
    g.posesSeen = seen;
    g.pairBest = int(std::find(order.begin(), order.end(), size_t(g.pairBest)) - order.begin());
}

tolm::GuidedJobWord App::guidedJobWord() const {
    const Guided& g = guided;
    tolm::GuidedJobWord w;
    w.state = guidedEvidenceState;
    w.failed = guidedEvidenceJob.failed;
    if (w.state != 1 || g.poses.empty()) return w;
    w.pair = tolm::guidedJobPair(guidedEvidenceJob.layout, g.idA, g.idB);
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (!w.pair.known || ka < 0 || kb < 0) return w;
    const glm::dmat4 ta = clouds[size_t(ka)].transform, tb = clouds[size_t(kb)].transform;
    const glm::dvec3 at(glm::inverse(tb) * glm::dvec4(cloudStationOrCentre(g.idB), 1.0));
    auto off = [&](int i, double* deg, double* m) {
        const GuidedPose& p = g.poses[size_t(std::clamp(i, 0, int(g.poses.size()) - 1))];
        tolm::guidedOffJob(w.pair.relative, glm::inverse(ta) * p.delta * g.searchStartB, at, deg, m);
    };
    off(g.poseIndex, &w.offDeg, &w.offM);
    w.agrees = tolm::guidedAgreesWithJob(w.offDeg, w.offM);
    double deg = 0.0, m = 0.0;
    off(g.pairBest, &deg, &m);
    w.pairBestAgrees = tolm::guidedAgreesWithJob(deg, m);
    return w;
}

std::string App::guidedNotSure() const {
    const std::string alike = guidedUncheckedAlike(), job = tolm::guidedJobNotSure(guidedJobWord());
    return alike.empty() ? job : job.empty() ? alike : alike + "; " + job;
}
