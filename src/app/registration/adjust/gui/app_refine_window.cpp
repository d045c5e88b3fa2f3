// The Refine bundle window: the bundle and the cloud that stays, the engine and its settings,
// the start button or the running job's progress with Cancel, and the last results. It also
// lands a finished V2 or V3 job every frame, open or not.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/station_file.h"
#include "common/text.h"
#include "imgui.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "project/settings_copies.h"
#include "registration/adjust/gui/refine.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// Amber for what the user should look at: a blocker, a scan with tilt in its points, a weak
// connection, a free direction. A failed run's summary has its own, redder colour.
const ImVec4 kRwWarn(1.0f, 0.7f, 0.3f, 1.0f);

// An int setting edited through a float drag, stored rounded.
void rwIntRow(const char* label, int* v, float speed, int lo, int hi) {
    // The drag works on a float copy, and the setting is written only when the widget reports an
    // edit, so a stored value outside lo..hi stays as it is until someone drags it. With lo = 1 a
    // drag to 0.4 stores 1, and one to 3.6 stores 4.
    float f = float(*v);
    if (tolm::propDragFloat(label, &f, speed, float(lo), float(hi), "%.0f"))
        *v = int(std::lroundf(std::clamp(f, float(lo), float(hi))));
}

// Puts the marker on the line of the item drawn last, so it has to be called straight after the
// row it explains.
void rwHelp(const char* text) {
    ImGui::SameLine();
    tolm::helpMarker(text);
}

}  // namespace

// Only the id of one cloud is kept, not the bundle itself. The window works out the members again
// from the links each frame, so links added or removed while it is open show at once.
void tolm::openRefineBundle(RefineState& rs, uint64_t cloudId) {
    rs.refineBundleCloud = cloudId;
    openOrFocusWindow(&rs.refineWindowOpen, "Refine bundle");
}

// There are two job slots and either one counts as running. The window makes the same test for
// itself, so a further job would have to be added in both places.
bool tolm::refineRunning(const RefineState& rs) {
    return rs.bundleRefineJob.running.load() || rs.refineJob.running.load();
}

// To be called every frame, with the window closed too. It lands finished work first, then
// rebuilds the bundle from the links, draws the settings of the chosen engine, then either the
// progress or the start button, and last the stored results. Nothing about the bundle's members is
// cached between frames; the settings, the job and the results live in the state passed in.
void tolm::drawRefineBundle(RefineState& rs, RegRunLink& rl, AppServices& sv) {
    // These are references, not copies: a widget given one of them writes straight into the shared
    // state.
    auto& refineWindowOpen = rs.refineWindowOpen;
    auto& bundleRefineJob = rs.bundleRefineJob;
    auto& refineJob = rs.refineJob;
    auto& refineBundleCloud = rs.refineBundleCloud;
    auto& refineV3Reference = rs.refineV3Reference;
    auto& refineEngine = rs.refineEngine;
    auto& refineV2Points = rs.refineV2Points;
    auto& refineV2Cell = rs.refineV2Cell;
    auto& refineV2Angle = rs.refineV2Angle;
    auto& refineV2Distance = rs.refineV2Distance;
    auto& refineV2Overlap = rs.refineV2Overlap;
    auto& refineV2Rounds = rs.refineV2Rounds;
    auto& refineV2Complex = rs.refineV2Complex;
    auto& refineV3Points = rs.refineV3Points;
    auto& refineV3NearDrop = rs.refineV3NearDrop;
    auto& refineV3Samples = rs.refineV3Samples;
    auto& refineV3Levels = rs.refineV3Levels;
    auto& refineV3Gate = rs.refineV3Gate;
    auto& refineV3Rounds = rs.refineV3Rounds;
    auto& refineV3RefWeight = rs.refineV3RefWeight;
    auto& refineV3Tilt = rs.refineV3Tilt;
    auto& refineResults = rs.refineResults;
    auto& regFixedCloud = rl.regFixedCloud;
    auto& reg = rl.reg;
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    auto& analysis = sv.analysis;
    const auto& computeBundles = sv.computeBundles;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& openGeometricFeatures = sv.openGeometricFeatures;
    const auto& readSourceE57 = sv.readSourceE57;
    // Has to stay above the return for a closed window. Below it, a job that ends while the window
    // is closed would not be landed until the window is opened again.
    tolm::refineBundlePump(rs, rl, sv);
    if (!refineWindowOpen) return;
    tolm::centreNextWindow(false);
    // The width is set again every frame, and a height of 0 lets ImGui fit the window to its
    // content, which changes with the engine and the results.
    ImGui::SetNextWindowSize(ImVec2(620.0f, 0.0f), ImGuiCond_Always);
    // ImGui wants End() after every Begin(), also when Begin() returns false because nothing of
    // the window shows; hence the End() before this early return.
    if (!ImGui::Begin("Refine bundle", &refineWindowOpen, ImGuiWindowFlags_NoCollapse)) {
        ImGui::End();
        return;
    }
    // Read once, so that the disabled settings, the blocker and the choice between progress and
    // start button agree within a frame even if the job ends while it is being drawn.
    const bool running = bundleRefineJob.running.load() || refineJob.running.load();
    // The bundle, its connections and the cloud that stays.
    std::unordered_map<uint64_t, int> bundleOf;
    std::vector<std::vector<uint64_t>> lists;
    std::vector<int> numbers;
    // bundleOf gives a cloud's index in lists, and lists holds the cloud ids of each bundle. A
    // cloud that has no entry in bundleOf is handled below as a bundle of one.
    computeBundles(bundleOf, lists, numbers);
    const auto found = bundleOf.find(refineBundleCloud);
    // A cloud without links is a bundle of its own: one cloud, nothing to refine.
    const bool valid = cloudSlotById(refineBundleCloud) >= 0;
    std::unordered_set<uint64_t> members;
    if (valid && found != bundleOf.end())
        members.insert(lists[size_t(found->second)].begin(), lists[size_t(found->second)].end());
    else if (valid)
        members.insert(refineBundleCloud);
    int connections = 0, cloudCount = 0;
    std::unordered_map<uint64_t, int> linkCount;
    // A link counts only when both its ends are in the bundle, and all three increments hang on
    // that one test. With links A-B and B-C there are 2 connections, and the counts are A 1, B 2,
    // C 1. Two links between the same pair count as two.
    for (const auto& l : bundleLinks)
        if (members.count(l.idA) && members.count(l.idB)) ++connections, ++linkCount[l.idA], ++linkCount[l.idB];
    // An index into clouds, not an id; -1 means that no member is loaded.
    int staying = -1;
    for (int k = 0; k < int(clouds.size()); ++k) {
        const CloudSlot& s = clouds[size_t(k)];
        // A slot can exist without a loaded cloud. Such a member is left out of the count and
        // cannot be the one that stays.
        if (!s.cloud || !members.count(s.id)) continue;
        ++cloudCount;
        // The strict comparison leaves a tie with the earlier slot. The test for -1 comes first so
        // that clouds is not indexed with it, and a cloud without links reads as 0 because the
        // map's operator[] creates the entry.
        if (staying < 0 || linkCount[s.id] > linkCount[clouds[size_t(staying)].id]) staying = k;
    }
    // A fixed cloud in the bundle beats the most connected one; id 0 means none is set. The result
    // only feeds the text below: the start call gets refineBundleCloud and not this slot, so
    // changing the pick here changes the wording and not the solve.
    if (regFixedCloud && members.count(regFixedCloud) && cloudSlotById(regFixedCloud) >= 0) staying = cloudSlotById(regFixedCloud);
    const int refSlot = refineV3Reference ? cloudSlotById(refineV3Reference) : -1;
    // The stored reference counts only with V3 chosen, while it has a slot, and while it is
    // outside the bundle. If it gets linked into the bundle its id stays stored but is treated as
    // none. Later lines index clouds with refSlot only where hasRef is true, since it may be -1.
    const bool hasRef = refineEngine == 2 && refSlot >= 0 && !members.count(refineV3Reference);
    // Empty means that a start is allowed. While a job runs it is left empty without asking, as no
    // start button is drawn then.
    const std::string blocker = running ? std::string() : tolm::refineBundleBlocker(rs, rl, sv);
    // The lines wrap: the window keeps its width, and a name is as long as its scan's.
    ImGui::PushTextWrapPos(0.0f);
    // The same three conditions are tested again under the start button, to avoid showing the
    // blocker twice. Change them together.
    if (!valid || cloudCount < 2 || connections == 0) {
        ImGui::TextColored(kRwWarn, "%s", blocker.c_str());
    } else {
        const std::string counts = tolm::countedText(size_t(cloudCount), "cloud", "clouds") + ", " +
                                   tolm::countedText(size_t(connections), "connection", "connections");
        ImGui::TextUnformatted(counts.c_str());
        tolm::reportText("##rfcounts", counts.c_str());
        // TextWrapped draws in the normal text colour, so the dimmed one is pushed around it. One
        // pop after the branches serves both.
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        if (hasRef)
            ImGui::TextWrapped("Nothing needs to stay: the reference %s holds the bundle -- only clouds whose Transform "
                               "is locked stay.",
                               clouds[size_t(refSlot)].name.c_str());
        else
            ImGui::TextWrapped("Stays where it is: %s (the most connected, or the fixed cloud) -- and every cloud whose "
                               "Transform is locked.",
                               staying >= 0 ? clouds[size_t(staying)].name.c_str() : "?");
        ImGui::PopStyleColor();
    }
    tolm::reportText("##rfbundle", "##rfbundle");
    ImGui::PopTextWrapPos();
    ImGui::Separator();
    // Covers all the settings down to the matching EndDisabled, so they can still be read during a
    // run but not changed.
    ImGui::BeginDisabled(running);
    static const char* const engines[3] = {"V1 points", "V2 surfaces", "V3 scans"};
    // The index is used as a number all through the window: 0 is V1, 1 is V2, and the last
    // branches take every other value as V3. A new engine needs its own case in the settings, in
    // the button's label and in the tests for 2.
    tolm::propChoiceButtons("Engine##rfeng", &refineEngine, engines, 3, 3);
    // Put together at run time because the part about station files comes from stationFileAbout(),
    // so this help follows whatever that function says.
    const std::string engineHelp = std::string(
        "V1: the point multiway -- point-to-plane ICP in rounds on thinned copies of the clouds.\n\nV2: the clouds' "
           "MATCHING SURFACES. Every cloud gets its global confidence and its flat matching surfaces worked out -- with "
           "Geometric features' settings -- and then the planes of connected clouds are matched and fitted, all the "
           "clouds at once. The report says which directions a cloud's planes leave free.\n\nV3: the clouds as SCANS -- "
           "every point a ray from its scanner, every scan a spherical range image (the scanner's own grid). The points "
           "nearer the scanner than the near drop are dropped; normals come off the grid neighbours; each scan is "
           "sampled over its normal directions and read against its connected scans THROUGH THEIR IMAGES (the surface "
           "that scanner saw along the ray -- occlusion-correct), coarse to fine, all the scans solved at once on both "
           "surfaces' normals, weighted by range noise and incidence. Needs each scan's station (an E57 scan's own, or ") +
        tolm::stationFileAbout() + "); a cloud without one stays and takes no part.";
    rwHelp(engineHelp.c_str());
    if (refineEngine == 0) {
        // V1's values belong to the registration settings in reg, not to the refine state as those
        // of V2 and V3 do. A change made here is therefore a change to the registration's own
        // values.
        tolm::propDragFloat("Gate##rfgate", &reg.mwGate, 0.005f, 0.01f, 5.0f, "%.3f m");
        rwHelp("A point pair farther apart than this is not a correspondence.");
        tolm::propDragFloat("Voxel##rfvoxel", &reg.mwVoxel, 0.005f, 0.01f, 2.0f, "%.3f m");
        rwHelp("The clouds are thinned to one point per voxel of this size for the fit.");
        rwIntRow("Rounds##rfrounds1", &reg.mwRounds, 0.2f, 1, 200);
        rwIntRow("Points per cloud##rfbudget1", &reg.mwBudget, 500.0f, 1000, 2000000);
        rwHelp("At most this many points of each cloud take part (after the voxel thinning).");
    } else if (refineEngine == 1) {
        rwIntRow("Points per cloud##rfpoints", &refineV2Points, 5000.0f, 10000, 20000000);
        rwHelp("Each cloud is measured on at most this many of its points (every n-th past it). The confidences and the "
               "planes do not depend on the density, so a million is plenty for a scan; more is slower (roughly two "
               "seconds a million points).");
        tolm::propDragFloat("Occupancy cell##rfcell", &refineV2Cell, 0.005f, 0.01f, 2.0f, "%.3f m");
        rwHelp("Each plane's image is kept at this cell: where the cloud has points on it. Two planes are only fitted "
               "where BOTH have points -- a wall seen by two scans is compared on the part both saw.");
        tolm::propDragFloat("Match angle##rfang", &refineV2Angle, 0.1f, 0.5f, 45.0f, "%.1f deg");
        rwHelp("Two planes of connected clouds can only match when their normals agree within this angle (facing the "
               "same way when both clouds know where their scanner stood).");
        tolm::propDragFloat("Match distance##rfdist", &refineV2Distance, 0.002f, 0.005f, 5.0f, "%.3f m");
        rwHelp("... and when they lie within this distance of each other. Set it to how far off the bundle may be: "
               "larger reaches further, but lets a wall match its neighbour's face.");
        tolm::propDragFloat("Minimum overlap##rfover", &refineV2Overlap, 0.01f, 0.0f, 1000.0f, "%.2f m2");
        rwHelp("... and when they share at least this much area where both clouds have points.");
        rwIntRow("Rounds##rfrounds2", &refineV2Rounds, 0.2f, 1, 100);
        ImGui::Checkbox("Use complex surfaces##rfcx", &refineV2Complex);
        rwHelp("Match the clouds' COMPLEX surfaces too -- columns, corners, edges, frames, furniture: the trusted points "
               "in no flat group (Geometric features > Matching surfaces > Complex surfaces, with its settings). Each "
               "point is fitted to the nearest complex point of a connected cloud whose normal agrees, on that point's "
               "normal. They are meant to hold a scan SIDEWAYS where its walls do not -- a site of floors and columns "
               "has few shared walls.\n\nOFF by default, and an experiment: on the one real job measured so far they "
               "pulled a finished registration 6-9 cm sideways and did not settle, because the trusted points outside "
               "the flat surfaces there were mostly clutter that differs between scans. Look at a cloud's complex "
               "surfaces in Geometric features first: worth ticking when they are columns, frames and corners, not "
               "vegetation and objects that move.");
        rwHelp("Match, then solve every cloud at once; again with the new poses, until nothing moves (0.01 mm) or this "
               "many rounds pass.");
        // Shown for reading only; the button below leads to where they are edited. The format
        // takes fourteen values by position, so a setting added to the text must be added at the
        // same place in the argument list.
        const tolm::AnalysisSettings& g = analysis;
        ImGui::TextDisabled("Geometric features: neighbours %d / %d, near %.2f m, far %.1f m, minimum confidence %.2f, "
                            "angle %.1f deg, plane %.3f m, smallest group %.2f %%, fit %.1f %%, margin %.3f m, band %.3f "
                            "m; complex: voxel %.3f m, smallest %d points, spread %.2f",
                            g.spec2dDensK, g.spec2dNcfK, g.spec2dGcfNear, g.spec2dGcfFar, g.spec2dMsMinConf, g.spec2dMsTol,
                            g.spec2dMsPlaneTol, g.spec2dMsMinPct, g.spec2dMsKeep, g.spec2dMsMargin, g.spec2dMsBand,
                            g.spec2dMsCxCell, g.spec2dMsCxMinPts, g.spec2dMsCxSpread);
        if (ImGui::SmallButton("Open Geometric features##rfgeo")) openGeometricFeatures();
        rwHelp("Those settings are Geometric features' -- change them there. Measure a single cloud there first to see "
               "what V2 will find on it: its global confidence, its groups and its planes.");
    } else {
        rwIntRow("Points per scan##rf3points", &refineV3Points, 10000.0f, 100000, 50000000);
        rwHelp("Each scan is read on at most this many of its points (every n-th past it). The range image's resolution "
               "follows the points: more points, a finer image and finer normals, but more memory -- about 40 bytes a "
               "point for every scan of the bundle at once (100 scans at a million points: about 4 GB) -- and a slower "
               "start. A million (about 0.2 degree images) is what it was measured on.");
        tolm::propDragFloat("Near drop##rf3near", &refineV3NearDrop, 0.05f, 0.0f, 20.0f, "%.2f m");
        rwHelp("Points nearer their scanner than this are dropped: the tripod, the operator, the mixed pixels at the "
               "minimum range.");
        rwIntRow("Samples per scan##rf3samples", &refineV3Samples, 50.0f, 500, 100000);
        rwHelp("Points of each scan fitted per round, spread over the directions its surfaces face (a door frame's or a "
               "column's few points count as much as the floor's many). 12000 measured no better than 4000.");
        rwIntRow("Levels##rf3levels", &refineV3Levels, 0.05f, 1, 5);
        // The lower end of 0.02 m is the 2 cm the help names as the smallest gate. By the help's
        // rule, 0.18 m with three levels gives 0.18, 0.06 and 0.02 m.
        tolm::propDragFloat("Coarsest gate##rf3gate", &refineV3Gate, 0.005f, 0.02f, 5.0f, "%.3f m");
        rwHelp("Coarse to fine: the first level reads the images binned coarse (2 x 2 per level) and accepts surfaces "
               "this far apart; each finer level a third of it (not under 2 cm). Set the gate to about three times how "
               "far off the bundle may be.");
        rwIntRow("Rounds per level##rf3rounds", &refineV3Rounds, 0.2f, 1, 100);
        rwHelp("Associate, then solve every scan at once; again with the new poses, until nothing moves (0.05 mm) or "
               "this many rounds pass -- then the next level.");
        tolm::propLabel("Reference cloud");
        ImGui::SetNextItemWidth(-1);
        // The preview goes by hasRef and not by the stored id, so a reference that is gone or has
        // joined the bundle reads as "(none)".
        if (ImGui::BeginCombo("##rf3ref", hasRef ? clouds[size_t(refSlot)].name.c_str() : "(none)")) {
            if (ImGui::Selectable("(none)##rf3refnone", !hasRef)) refineV3Reference = 0;
            for (const CloudSlot& s : clouds) {
                // Offers only loaded clouds outside the bundle, in line with the test in hasRef; a
                // member picked here would be ignored at once.
                if (!s.cloud || members.count(s.id)) continue;
                // The whole id keeps two clouds apart, whatever their low bits.
                ImGui::PushID(&s);
                // Names can repeat, and ImGui tells items apart by label. The ID pushed around
                // this entry keeps two clouds of the same name separately selectable.
                if (ImGui::Selectable(s.name.c_str(), hasRef && s.id == refineV3Reference)) refineV3Reference = s.id;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        rwHelp("A registration the bundle must MATCH -- a loaded cloud outside the bundle: the same site registered "
               "elsewhere (Cyclone, a previous survey), merged into one cloud. Every scan is then fitted to the "
               "reference's surfaces as well as to its connected scans, all at once. The reference never moves: it "
               "holds the bundle, so no scan has to stay (only clouds whose Transform is locked do), and each scan's "
               "tilt is refined too -- the reference has its own.\n\nMeasured on a bundle of 158 scans started 58 mm "
               "off (median, at 10 m from each scanner): the reference brought it to about 1 mm and its tilts to 0.01 "
               "deg of its Cyclone registration; without the reference the scans' own data leaves their tilts free by "
               "some tenths of a degree and V3 gets no closer than 40-50 mm to it.\n\nThe reference's own errors come "
               "along: that Cyclone registration sits up to 0.4 m above the site's GPS points at the end of a 150 m "
               "road, and the bundle matched to it does too. Where surveyed control points exist, they are the better "
               "judge (Register options > Use control points).");
        // The weight has no meaning without a reference, so its row appears only while one is in
        // force.
        if (hasRef) {
            tolm::propDragFloat("Reference weight##rf3refw", &refineV3RefWeight, 0.05f, 0.1f, 100.0f, "%.1f");
            rwHelp("How much a scan's fit to the reference counts against its fit to a connected scan. 4 brought a "
                   "measured bundle closest to its reference: 1 left 1.2 mm, 4 left 0.8 mm.");
        }
        // The box edits a copy, since a reference forces the tilt on without touching the user's
        // own choice. With refineV3Tilt false, picking a reference shows the box ticked and
        // greyed, and clearing the reference shows it unticked again.
        bool tilt = refineV3Tilt || hasRef;
        ImGui::BeginDisabled(hasRef);
        if (ImGui::Checkbox("Refine tilt##rf3tilt", &tilt) && !hasRef) refineV3Tilt = tilt;
        ImGui::EndDisabled();
        rwHelp("Refine each scan's tilt too (all six degrees of freedom), even when the registration is levelled. For "
               "scans whose files do not carry the scanner's levelling -- E57s written with an identity pose, as "
               "blk_convert's are -- the levelled registration keeps each setup's tilt (tenths of a degree) wrong; the "
               "data can take some of it out. Always on with a reference.");
        // Counted again on every frame that shows the V3 settings, with one readSourceE57 call for
        // each loaded member, so anything slow added to that call is paid at frame rate.
        int unlevelled = 0;
        for (const CloudSlot& s : clouds)
            if (s.cloud && members.count(s.id) && readSourceE57(s)) ++unlevelled;
        // The hint to tick the box is added only while the tilt is neither chosen nor forced by a
        // reference.
        if (unlevelled > 0)
            ImGui::TextColored(kRwWarn, "%d of the bundle's scans were written by blk_convert with no levelling: their "
                                        "tilt is still in the points%s.",
                               unlevelled, (!refineV3Tilt && !hasRef) ? " -- tick Refine tilt" : "");
    }
    // Ends before the progress part on purpose: Cancel must stay clickable while a job runs.
    ImGui::EndDisabled();
    // The levelled flag counts only with registration engine 0. The text tests this first, then
    // whether V3 refines the tilt anyway. A levelled registration thus reads "yes" for V1 and V2,
    // but "no" for V3 with the tilt ticked or a reference set.
    const bool levelledReg = reg.engine == 0 && reg.levelled;
    ImGui::TextDisabled("Levelled: %s",
                        !levelledReg ? "no -- all six degrees of freedom"
                        : (refineEngine == 2 && (refineV3Tilt || hasRef))
                            ? "no -- the tilt is refined too (all six degrees of freedom)"
                            : "yes -- yaw and position only (Registration: levelled engine, gravity)");
    ImGui::Spacing();
    if (running) {
        // The default stays for a job that is neither V2 nor V3, as those are the two with stages
        // to report.
        char text[128] = "Refining...";
        // running is read again here because the frame's own flag may be true on account of the
        // other job. Without this, an isV2 left set by an earlier run could label the wrong job.
        if (bundleRefineJob.isV2.load() && bundleRefineJob.running.load()) {
            // Stage 1 counts clouds from 0, hence the + 1: current 0 of total 5 reads "Measuring
            // cloud 1 of 5". Stage 2 prints current as it stands, as the round. Any other stage
            // reads as starting.
            const int stage = bundleRefineJob.v2.stage.load();
            if (stage == 1)
                std::snprintf(text, sizeof text, "Measuring cloud %d of %d", bundleRefineJob.v2.current.load() + 1,
                              bundleRefineJob.v2.total.load());
            else if (stage == 2)
                std::snprintf(text, sizeof text, "Fitting the planes, round %d", bundleRefineJob.v2.current.load());
            else
                std::snprintf(text, sizeof text, "Starting...");
        } else if (bundleRefineJob.isV3.load() && bundleRefineJob.running.load()) {
            // The same stage numbers as V2 in a separate struct: 1 builds the range images,
            // counted from 0, and 2 fits the scans in rounds.
            const int stage = bundleRefineJob.v3.stage.load();
            if (stage == 1)
                std::snprintf(text, sizeof text, "Range image of scan %d of %d", bundleRefineJob.v3.current.load() + 1,
                              bundleRefineJob.v3.total.load());
            else if (stage == 2)
                std::snprintf(text, sizeof text, "Fitting the scans, round %d", bundleRefineJob.v3.current.load());
            else
                std::snprintf(text, sizeof text, "Starting...");
        }
        // The bundle job's progress wins if it is running, otherwise the other job's is shown. The
        // clamp keeps the bar within its 0 to 1 range.
        const float p = bundleRefineJob.running.load() ? bundleRefineJob.progress.load() : refineJob.progress.load();
        ImGui::ProgressBar(std::clamp(p, 0.0f, 1.0f), ImVec2(-1, 0), text);
        if (ImGui::Button("Cancel##rfcancel", ImVec2(-1, 0))) {
            // This only asks for a stop. Both jobs get the flag, so it need not be known here
            // which one runs, and the progress stays on screen until the running flags fall.
            bundleRefineJob.cancel.exchange(true);
            refineJob.cancel.exchange(true);
        }
    } else {
        const bool canStart = blocker.empty();
        const char* label = refineEngine == 0   ? "Start refine##rfstart"
                            : refineEngine == 1 ? "Start Refine V2##rfstart"
                                                : "Start Refine V3##rfstart";
        ImGui::BeginDisabled(!canStart);
        // Passes the id of the one cloud; the member set built above is for display and is not
        // handed over.
        if (tolm::colourButton(label, tolm::kUiTeal, ImVec2(-1, 0))) tolm::startRefineBundle(rs, rl, sv, refineBundleCloud);
        ImGui::EndDisabled();
        // ImGui reports a disabled item as not hovered unless this flag is given, and the tooltip
        // is needed just when the button is disabled. It refers to the item drawn last, so no
        // widget may come between.
        if (!canStart && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tolm::tooltip(blocker.c_str());
        // Said under the button too, where the bundle line above does not say it already.
        if (!canStart && valid && cloudCount >= 2 && connections > 0) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(kRwWarn, "%s", blocker.c_str());
            ImGui::PopTextWrapPos();
        }
    }
    const tolm::RefineResults& r = refineResults;
    if (r.present) {
        // The heading and the columns follow the flags stored with the results, not the engine
        // chosen now, so switching engines after a run does not relabel its figures.
        ImGui::SeparatorText(r.isV3 ? "Results (V3)" : r.isV2 ? "Results (V2)" : "Results");
        if (!r.summary.empty()) {
            // The summary is passed through "%s" because it may hold names or percent signs that
            // must not be read as a format. When ok is false it is coloured as an error and the
            // table is left out.
            if (r.ok)
                ImGui::TextWrapped("%s", r.summary.c_str());
            else
                ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1.0f), "%s", r.summary.c_str());
        }
        if (r.ok && !r.rows.empty()) {
            // The order here must match the order in which the row code below fills its cells;
            // nothing else ties the two together. V3 has 8 columns, or 9 with a reference, V2 has
            // 8 and V1 has 4.
            std::vector<const char*> cols;
            if (r.isV3) {
                cols = {"Cloud", "Kept", "Image", "Residuals", "RMS before -> after"};
                if (r.withReference) cols.push_back("Reference");
                cols.insert(cols.end(), {"Moved", "Turned", "Free directions"});
            } else if (r.isV2) {
                cols = {"Cloud", "Planes", "Matches", "Complex", "RMS before -> after", "Moved", "Turned", "Free directions"};
            } else {
                cols = {"Cloud", "RMS", "Correspondences", "Correction"};
            }
            // Room for the header and at most 12 rows; longer lists scroll. At 17 pixels a line, 3
            // rows give 4 * 17 + 6 = 74 and 40 rows give 13 * 17 + 6 = 227. The sideways
            // scrollbar's height is added in BeginTable so that it does not cover the last row.
            const float height = (float(std::min<size_t>(r.rows.size(), 12)) + 1.0f) * ImGui::GetTextLineHeightWithSpacing() + 6.0f;
            // The names keep their width (with "(stays)"); the figures scroll sideways instead.
            float nameWidth = ImGui::CalcTextSize("Cloud").x;
            for (const RefineRow& row : r.rows)
                nameWidth = std::max(nameWidth, ImGui::CalcTextSize(row.name.c_str()).x +
                                                    (row.stays ? ImGui::CalcTextSize(" (stays)").x +
                                                                     ImGui::GetStyle().ItemSpacing.x
                                                               : 0.0f));
            // Unlike Begin and End, EndTable may only be called when BeginTable returned true, so
            // it sits inside this block.
            if (ImGui::BeginTable("##rfres", int(cols.size()),
                                  ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                      ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX,
                                  ImVec2(0, height + ImGui::GetStyle().ScrollbarSize))) {
                // Keeps the name column and the header row in view while the rest scrolls. ImGui
                // needs this before the first row is submitted.
                ImGui::TableSetupScrollFreeze(1, 1);
                for (size_t c = 0; c < cols.size(); ++c)
                    ImGui::TableSetupColumn(cols[c], c == 0 ? ImGuiTableColumnFlags_WidthFixed : 0,
                                            c == 0 ? nameWidth : 0.0f);
                ImGui::TableHeadersRow();
                for (const RefineRow& row : r.rows) {
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(row.name.c_str());
                    if (row.stays) {
                        ImGui::SameLine();
                        ImGui::TextDisabled("(stays)");
                    }
                    // Each call moves on one column before it writes, so a skipped call would
                    // shift all later figures to the left. The values go to a printf-style
                    // function, so their types must fit the format; that is why counts are cast to
                    // size_t for %zu.
                    auto cell = [](const char* fmt, auto... v) {
                        ImGui::TableNextColumn();
                        ImGui::Text(fmt, v...);
                    };
                    auto none = [] {
                        ImGui::TableNextColumn();
                        ImGui::TextDisabled("--");
                    };
                    if (r.isV3) {
                        // Also guards the division: a row with no points read shows "--". 900000
                        // kept of 1000000 read shows as 90 %.
                        if (row.pointsRead == 0) {
                            none();
                        } else {
                            cell("%.0f %%", double(row.pointsKept) * 100.0 / double(row.pointsRead));
                            // A tooltip belongs to the item drawn last, so it has to follow its
                            // own cell directly.
                            tolm::itemTooltip("%zu of %zu points past the near drop; %zu with a clean normal",
                                              size_t(row.pointsKept), size_t(row.pointsRead), size_t(row.cleanNormals));
                        }
                        if (row.imageWidth == 0) {
                            none();
                        } else {
                            cell("%d x %d, %.3f deg%s", row.imageWidth, row.imageHeight, row.imageStep,
                                 row.scanGrid ? " (scan grid)" : "");
                            tolm::itemTooltip("%s", row.scanGrid
                                                        ? "Fitted on the scanner's own grid (its E57's rows and columns): "
                                                          "each cell's point, its true neighbours for the normals."
                                                        : "Fitted on the points' directions binned at this step (the cloud "
                                                          "has no scan grid: open the Scan grid panel on an E57 cloud to "
                                                          "read it).");
                        }
                        cell("%zu", size_t(row.count));
                        // The distances are stored in metres and shown in millimetres: 0.0123
                        // reads as 12.3 mm.
                        cell("%.1f -> %.1f mm", row.rmsBefore * 1000.0, row.rmsAfter * 1000.0);
                        if (r.withReference) {
                            // A scan without reference pairs has no RMS to show, but the column is
                            // still taken up, so that Moved stays under its own heading.
                            if (row.referencePairs == 0) {
                                ImGui::TableNextColumn();
                                ImGui::TextDisabled("not near it");
                            } else {
                                cell("%.1f -> %.1f mm", row.referenceRmsBefore * 1000.0, row.referenceRmsAfter * 1000.0);
                            }
                        }
                    } else if (r.isV2) {
                        cell("%d", row.planes);
                        cell("%d", row.matches);
                        if (row.complexSurfaces == 0)
                            none();
                        else
                            cell("%d / %zu", row.complexSurfaces, size_t(row.complexFitted));
                        cell("%.1f -> %.1f mm", row.rmsBefore * 1000.0, row.rmsAfter * 1000.0);
                    } else {
                        cell("%.1f mm", row.rmsAfter * 1000.0);
                        cell("%zu", size_t(row.count));
                        if (row.stays)
                            none();
                        else
                            cell("%.1f mm, %.3f deg", row.moved * 1000.0, row.turned);
                        // V1 has its shift and turn in one cell and no free directions, so it
                        // leaves before the three closing columns that V2 and V3 share.
                        continue;
                    }
                    if (row.stays) {
                        // One dash each for Moved, Turned and Free directions, as a cloud that
                        // stays has no correction to report.
                        none(), none(), none();
                        continue;
                    }
                    cell("%.1f mm", row.moved * 1000.0);
                    cell("%.3f deg", row.turned);
                    ImGui::TableNextColumn();
                    // Empty means nothing was left free. Any text is a warning, and for V3 it can
                    // also be the reason why a scan was not refined.
                    if (row.freeDirections.empty())
                        ImGui::TextUnformatted("none");
                    else
                        ImGui::TextColored(kRwWarn, "%s", row.freeDirections.c_str());
                }
                ImGui::EndTable();
            }
            rwHelp(r.isV3 ? "Kept: the share of the scan's points past the near drop (hover: how many, and how many got a "
                            "clean normal). Image: its range image, at the step its point density says. Residuals: the "
                            "surface pairs it took part in at the end, with its connected scans. RMS: their distance "
                            "along the surfaces' normals, before and after. Moved / Turned: the correction, at the "
                            "scan's centre. Free directions: where nothing held the scan (it stays as it stood along "
                            "them), a scan held by few surface pairs, or why a scan was not refined. Reference (with "
                            "one): the scan's distance to the reference's surfaces, before and after."
                          : "Planes: detected on the cloud. Matches: plane pairs it was fitted on, with its connected "
                            "clouds. Complex: its complex surfaces / the complex samples it was fitted on. RMS: the "
                            "distance of the samples on one plane to its match, before and after. Moved / Turned: the "
                            "correction, at the cloud's centre. Free directions: where the cloud's matched planes do not "
                            "hold it -- it was left as it stood along them (a corridor: along its length).");
        }
        // Does not depend on r.ok: a V3 run that failed but left pairs still lists its
        // connections.
        if (r.isV3 && !r.pairs.empty()) {
            const int few = tolm::weakConnectionCount(r.pairs);
            char node[128];
            // ImGui makes the ID from the whole label, including the numbers before "##", so new
            // results with other counts start with the list closed.
            std::snprintf(node, sizeof node, "Connections (%zu, %d with next to no shared surface)##rf3pairs",
                          r.pairs.size(), few);
            if (ImGui::TreeNode(node)) {
                // The colour and the closing remark use the same weakConnection test, so a pair
                // drawn in amber also says why.
                for (const RefinePairRow& p : r.pairs)
                    ImGui::TextColored(!tolm::weakConnection(p) ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : kRwWarn,
                                       "%s - %s: %zu -> %zu surface pairs%s", p.nameA.c_str(), p.nameB.c_str(),
                                       size_t(p.before), size_t(p.after),
                                       tolm::weakConnection(p) ? "  (these two do not see the same surfaces)" : "");
                ImGui::TreePop();
            }
        }
        if (r.ok) ImGui::TextDisabled("Ctrl+Z (or Point cloud edit > Registration > Revert last solve) puts the clouds back.");
    }
    ImGui::End();
}
