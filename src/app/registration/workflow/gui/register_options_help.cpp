// The help of the Register options dialog: every option, what it does, when to change it and
// what to expect, from one fixed table so the texts stay in one place.
#include <algorithm>
#include <string>

#include "imgui.h"
#include "registration/workflow/gui/register_options_help.h"
#include "shell/gui/widgets.h"

namespace {

// Shows a modal window of help texts taken from a constant table in which each record holds a
// section heading, an option title and three paragraphs. The drawing function runs once a frame: a
// set flag opens the popup and is cleared at once, and from then on ImGui itself remembers that
// the popup is open. While it is, one loop walks the table in stored order inside a scrolling
// child and starts a new heading whenever the section text changes, with a Close button fixed
// below. A new option therefore needs one more record, placed among the others of its section.
struct RohRecord {
    // Records of one section have to stand next to each other and spell it identically, down to
    // the two blanks in "1  Find pairs": the loop compares only with the heading drawn last, so a
    // stray record or different spacing would start another heading.
    const char* section;
    // The default it quotes is plain text that nothing ties to the setting itself, so when a
    // default changes, a title such as "Passes (default 2)" has to be edited by hand.
    const char* option;
    // Printed without a lead-in, directly under the title. Like the other members it must not be
    // null, since they go to calls that expect a C string. Records fill the members by position,
    // so two swapped texts would still compile and show under the wrong label.
    const char* what;
    // The drawing code puts "When to change it: " in front, so the text starts with the advice
    // itself, as in "When to change it: Raise to 3-4 when a run leaves clouds...".
    const char* when;
    // Follows "Expect: " on screen and is therefore worded as the bare outcome.
    const char* expect;
};

// One record a line, as the help window lists them.
// clang-format off
const RohRecord kRohTable[] = {
    {"Run everything", "Passes (default 2)", "How many times Register and solve repeats register -> solve. From the second pass on, the pairs that were not accepted are registered again starting from the solved poses, which are much closer.", "Raise to 3-4 when a run leaves clouds 'not connected' or pairs failed that clearly overlap. Use 1 for a quick look at a job that is already well placed.", "More passes connect more clouds and take longer; past about 4 they rarely change anything."},
    {"Run everything", "Register and solve", "The whole job in one click: Find pairs (when there are none), register every pair, solve, and repeat for the passes. Global register (in the section) runs the global search first and then this.", "Use it for a job that is roughly placed (scanner poses, a first pass, a hand placement). For a job that is not placed at all use Global register instead.", "Every picked cloud moved into place, one undo step; the note under Solve poses reports the residuals."},
    {"Run everything", "Growing block (experimental, default off)", "After the global search's pairwise checks, places the job one cloud at a time from the fixed cloud, judging each against the nearest placed scans merged.", "Only as an experiment when the global search leaves many clouds unconnected in a building whose rooms are all different.", "Measured, it placed no more clouds than without it and sometimes fewer; the note after the search says how many it placed. Turn it back off if the result is worse."},
    {"1  Find pairs", "Overlap voxel (default 1.00 m)", "Each cloud is reduced to the voxels of this size it occupies; two clouds are a candidate pair when they share enough voxels.", "1 m for rooms of a building; 2-5 m for a site, a road or sparse long-range outdoor scans where few pairs are found.", "A larger voxel finds more pairs (overlap measured coarsely); a smaller one finds fewer, more certain ones."},
    {"1  Find pairs", "Minimum overlap (default 0.10)", "The share of the smaller cloud's voxels that must be shared with the other for a pair.", "Lower to 0.03-0.05 when clouds end up with no pair (scans along a corridor, thin overlaps). Raise to 0.2 on a dense job that makes too many pairs.", "Lower: more pairs, a longer run and more weak pairs for the gates to reject. Higher: fewer pairs, a faster run, a risk of clouds left without a pair."},
    {"1  Find pairs", "Max station distance (default 15 m)", "Two scans whose stations (tripod spots) are further apart than this are never paired: their overlap is thin and far from both.", "About 1.5 x the job's station spacing: 30-50 m for long-range outdoor scans far apart; 0 for merged or aerial clouds that have no station.", "Raised: more and longer pairs, more risk of an ICP sliding. Too low: clouds left unpaired."},
    {"1  Find pairs", "Partners per cloud (default 6)", "Each cloud keeps at most this many of its best-overlapping partners.", "Raise to 8-10 when a cloud hangs on a single pair, or wrong pairs survive the solve (more loops catch them). Lower to 3-4 on a big dense job to save time.", "More partners: more pairs to register, more loops for the solve to find wrong pairs with."},
    {"1  Find pairs", "Indoor and outdoor apart (default off)", "Each scan with a scanner position is judged indoor or outdoor; while this is on, an indoor scan is never paired with an outdoor one (Find pairs, Register and solve, Global register).", "Turn it on for a mixed job -- a building's rooms plus the street around it -- where indoor scans get paired with outdoor ones and land in the wrong place.", "The two kinds register separately: you get (at least) two bundles, the second parked beside the first. Join them by hand: drag one roughly into place and Fine align a scan of it onto the other."},
    {"1  Find pairs", "Find pairs", "Builds the candidate pairs from the settings above and fills the table (step 3).", "After changing any setting of this step, before Register all pairs.", "The table lists every pair with its overlap; nothing moves yet."},
    {"2  Register each pair", "Engine (default Levelled ICP)", "Levelled ICP: this build's own fine registration from where the clouds sit, made for terrestrial scans. CLOUD_MATCH: the single-pair registrar with its own global search.", "Keep Levelled ICP for any roughly placed job. Try CLOUD_MATCH only for a few pairs that are not placed at all. Global register needs Levelled ICP.", "CLOUD_MATCH is much slower and, in a symmetric building, lands on the twin room more often."},
    {"2  Register each pair", "Fine only (CLOUD_MATCH)", "Skips CLOUD_MATCH's global search and runs its ICP from where the clouds sit.", "When the clouds are already roughly placed but you want the CLOUD_MATCH engine.", "Much faster; clouds far off are not caught."},
    {"2  Register each pair", "Capture range (default 2.00 m)", "How far off the clouds may start: the ICP's first level looks this far for matching points. Max move follows it.", "Raise to 3-5 m when the placement is metres off (placed by hand). Lower to 0.5-1 m when re-registering a job that is already close, so a cloud cannot jump to the next room.", "Larger reaches clouds further off but can grab the wrong surfaces; smaller is safer and misses clouds that start further away."},
    {"2  Register each pair", "Yaw search (default +-20 deg)", "Tries start rotations every 2.5 degrees within this range and continues with the best one.", "Raise to 45-90 deg when scans are turned a lot. Set 0 when the job is placed within a few degrees.", "Wider catches scans turned further off and is slower; 0 is about twice as fast."},
    {"2  Register each pair", "ICP iterations (default 60)", "The ICP's iteration budget per pair.", "Raise to 100-150 when pairs end just over the RMSE limit on large overlaps; lower for a quicker rough run.", "More iterations: a slightly tighter fit and a slower run."},
    {"2  Register each pair", "Levelled scans (default on)", "Solves yaw and position only and keeps every cloud's tilt as loaded (a scanner's compensator levels it).", "Untick for clouds that may be tilted: handheld / SLAM or mobile scans, a synthetic job with tilt, a placement made with the rotation rings.", "Off: all six freedoms are solved -- tilt errors get corrected, but corridors and open ground have more room to go wrong."},
    {"2  Register each pair", "Refine tilt (default off)", "With the Levelled ICP the pairs' fine levels also solve the tilt, near the tilt the scans were loaded with (within a degree), and the solve takes it.", "Turn on when the solve summary says \"Not level\": scans of a scanner that was not levelled (a robot's or a mobile scanner, a tripod without compensator).", "Off: every scan is kept level; after the solve, pairs that tilt against each other more than levelled scanners do are named in the summary."},
    {"2  Register each pair", "Free-space check (CLOUD_MATCH)", "CLOUD_MATCH refuses poses that put points into space a scanner saw empty.", "Untick when the clouds carry no scanner position (merged or aerial clouds).", "Off: more poses pass, including some wrong ones."},
    {"2  Register each pair", "Points used (default 400,000)", "Each cloud is sampled down to this many points before registering.", "Raise to 1-2 million for big sparse outdoor scans with little structure. Lower to 150-200k to speed up a large job.", "More points: more accurate and slower, more memory."},
    {"2  Register each pair", "Parallel pairs (default 4)", "How many pairs register at the same time, one worker thread each.", "Raise toward your processor's core count on a big machine; lower to 1-2 if memory runs short.", "Faster runs with more; the same results."},
    {"2  Register each pair", "Register all pairs", "Registers every pair in the table with the settings above.", "After Find pairs, when you want to look at the pairs before solving.", "Each pair gets a pose and scores in the table; the clouds do not move until Solve poses."},
    {"3  Accept a pair", "Max move (default 2.00 m) / Max turn (default 20 deg)", "How wrong the placement may be. A pair whose result differs from where it was found by more than this ran off into a wrong alignment and is rejected, whatever its scores.", "Raise for a rough hand placement metres / tens of degrees off. Lower to 0.5 m / 5 deg for an accurately placed job, to catch run-offs.", "Tighter: more pairs rejected as run-offs. Looser: wrong alignments can pass."},
    {"3  Accept a pair", "Station separation (default 0.50 m)", "A result that puts a cloud's station within this of another cloud's station is a twin and is rejected.", "Set 0 for re-scans from the same tripod spot. Raise to about 1 m in a building of identical rooms where twins land close.", "Higher: more twin poses caught; 0: never checked."},
    {"3  Accept a pair", "Max RMSE (default 0.050 m)", "The largest point-to-plane residual an accepted pair may have.", "Lower to 0.02 m for a precise indoor job. Raise to 0.08-0.10 m for vegetation or noisy outdoor scans whose right pairs are being rejected.", "Lower: only tight pairs, maybe some clouds unconnected. Higher: more pairs, noisier ones."},
    {"3  Accept a pair", "Min overlap (fitness) (default 0.03)", "The share of the source's points matched in the other cloud.", "Raise to 0.1 when wrong pairs with little overlap get in; lower to 0.01 for a sparse job.", "Higher: fewer, surer pairs."},
    {"3  Accept a pair", "Min structure overlap (default 0.05) / Min structure points (default 500)", "The share and the count of NON-horizontal points (walls, trunks, furniture) matched. A pair that only matched ground has a good RMSE and no idea where it is along the ground.", "Raise when pairs slide along floors or open ground. Lower (0.02 / 200) for open terrain with few walls, or small clouds.", "Higher: ground-only matches rejected; too high on open ground rejects right pairs."},
    {"3  Accept a pair", "Min margin / Require a confident pose (CLOUD_MATCH)", "CLOUD_MATCH's own confidence: how far the best pose beats the runner-up.", "Raise the margin in a symmetric building; untick 'confident' to see every pose it found.", "Stricter: fewer twin poses accepted."},
    {"3  Accept a pair", "Survey order gates (default off)", "Two indoor scans more than two setups apart (by time, or by setup number) are held to tighter gates: a lower RMSE, more overlap, colours agreeing.", "Turn it on in a building of identical rooms scanned in order, when wrong-room pairs show up.", "Far fewer wrong pairs (measured: 96 became 8); a few right pairs between distant setups may be dropped. Outdoor pairs are never affected."},
    {"3  Accept a pair", "Free space gate (default on)", "With scanner positions (an E57's own, or a station file beside the scan), a pose that puts one scan's surfaces in space the other scanner saw empty is refused.", "Turn it off when many right pairs are refused (glass, moving traffic, dense foliage), or to compare. Without scanner positions it does nothing.", "Off: measured and shown in the table, never refused -- more pairs, some wrong."},
    {"3  Accept a pair", "Pairs table: Use box", "Overrides the thresholds for one pair: tick to force it in, untick to keep it out. Right-click it to go back to the thresholds.", "When you know a pair is right (or wrong) better than the scores do.", "The next Solve poses uses your choice."},
    {"4  Solve poses", "Huber threshold (default 0.05 m)", "An edge with a larger residual is down-weighted, so one bad pair cannot drag the others. 0 turns it off.", "Raise to 0.10 m for a noisy job; lower to 0.02 m when one bad edge visibly pulls the others.", "Lower: bad edges matter less, but so do slightly noisy good ones."},
    {"4  Solve poses", "Iterations (default 30)", "The solver's iteration budget.", "Raise when the note says the residuals were still dropping on a very large job.", "Usually no visible change; slightly slower."},
    {"4  Solve poses", "Reject residual above (default 0.05 m) / Reject turn above (default 1 deg)", "After each solve, edges whose residual or turn exceeds this (or three times the median, at least 0.01 m, for the turn at least 0.02 deg) are rejected and the graph solved again. The only edge holding a cloud is never rejected.", "Lower to 0.03 m for a precise indoor job. Raise to 0.10 m / 2 deg for a noisy outdoor job whose right edges get rejected and clouds end 'not connected'.", "Lower: wrong pairs removed more readily, more clouds may drop out. Higher: noisier edges kept."},
    {"4  Solve poses", "Rejection rounds (default 4)", "How many times reject -> solve again repeats.", "Raise when several wrong pairs remain after a solve. Set 1 to see the raw solve.", "More rounds remove more bad edges; the note reports how many were rejected."},
    {"4  Solve poses", "Solve poses / Revert last solve", "Solve: every accepted pair is an edge, the fixed cloud pinned, all poses refined together and applied. Revert: every cloud back where it was before the last solve.", "Solve after Register all pairs or after changing an acceptance setting or a Use box; Revert when the solve made things worse.", "Clouds move (one undo step); the note gives the residuals and the rejected edges."},
    {"Report", "Save report... / Clear pairs", "Report: a CSV with every cloud's pose, every pair's result and the solve's summary. Clear: empties the pairs table.", "Save a report to document or compare runs. Clear before starting over with different Find pairs settings.", "Clear does not move any cloud."},
};
// clang-format on

}  // namespace

// Has to be called every frame, also when nobody asked for help, because the popup is only on
// screen in frames where BeginPopupModal runs. ImGui derives a popup's ID from the ID stack at the
// point of the call, so OpenPopup and BeginPopupModal are kept together here at the same level.
void tolm::drawRegisterOptionsHelp(bool& ask) {
    bool& regOptionsHelpAsk = ask;
    // The part from ## on is not displayed but belongs to the ID. One constant serves both popup
    // calls because with differing strings the popup opened would not be the one drawn.
    const char* kTitle = "Register options help##regoptshelpdlg";
    if (regOptionsHelpAsk) {
        ImGui::OpenPopup(kTitle);
        // Makes the request one-shot. Left set, it would call OpenPopup again on the frame after
        // Close, and the window could not be dismissed.
        regOptionsHelpAsk = false;
    }
    const ImVec2 vp = ImGui::GetMainViewport()->Size;
    // Takes 85 % of the viewport's width but at most 760, and 75 % of its height: 1920 x 1080
    // gives 760 x 810, while 800 x 600 gives 680 x 450. ImGuiCond_Appearing applies it only as the
    // popup appears, so a size the user drags afterwards is kept while it stays open.
    ImGui::SetNextWindowSize(ImVec2(std::min(vp.x * 0.85f, 760.0f), vp.y * 0.75f), ImGuiCond_Appearing);
    // Has to come before BeginPopupModal, as the size does: ImGui hands next-window settings to
    // whichever window is begun next.
    tolm::centreNextWindow(true);
    // False in every frame the popup is closed; EndPopup must not be called then, hence the plain
    // return. The nullptr leaves out the title bar's close cross, so a button at the bottom does
    // that job, and NoSavedSettings keeps size and position out of the ini file.
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
    // Height kept free under the scrolling text for the separator and the Close button: one frame
    // with its spacing, plus 6. With ImGui's default style and 13-pixel font that is 19 + 4 + 6 =
    // 29.
    const float strip = ImGui::GetFrameHeightWithSpacing() + 6.0f;
    // Width 0 takes all the width left, and a negative height means the height left minus that
    // amount, so the body grows with the window while the button stays in view.
    ImGui::BeginChild("##reghelpbody", ImVec2(0.0f, -strip));
    ImGui::TextWrapped("Every option of Register options: what it does, when to change it, and what to expect. The "
                       "defaults suit a terrestrial job placed roughly (scanner poses or a hand placement).");
    // Points at the heading drawn last and is null until there is one. It borrows the table's
    // string literals, which live as long as the program, so no copy is needed.
    const char* section = nullptr;
    for (const RohRecord& r : kRohTable) {
        // The null test comes first because a std::string must not be built from a null pointer.
        // Texts are compared by content, since equal literals in different records need not share
        // an address. The first three records share "Run everything" and get one heading; the
        // fourth brings "1  Find pairs" and starts the next.
        if (!section || std::string(section) != r.section) {
            ImGui::Spacing();
            ImGui::SeparatorText(r.section);
            section = r.section;
        }
        // Table texts go through "%s" and are never the format string themselves, so a percent
        // sign in a help text would print as it is.
        ImGui::TextColored(ImVec4(0.55f, 0.8f, 1.0f, 1.0f), "%s", r.option);
        ImGui::Indent();
        ImGui::TextWrapped("%s", r.what);
        // Amber marks the advice and green, further down, the outcome. TextWrapped has no colour
        // argument, so the text colour is pushed around it; without the matching pop it would
        // spill over into the items that follow.
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.82f, 0.45f, 1.0f));
        ImGui::TextWrapped("When to change it: %s", r.when);
        ImGui::PopStyleColor();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.6f, 0.88f, 0.6f, 1.0f));
        ImGui::TextWrapped("Expect: %s", r.expect);
        ImGui::PopStyleColor();
        // Takes back the Indent above; otherwise each entry would start further right than the one
        // before.
        ImGui::Unindent();
        ImGui::Spacing();
    }
    // EndChild is due whatever BeginChild returned, which is why that result is not tested.
    ImGui::EndChild();
    ImGui::Separator();
    // CloseCurrentPopup does not leave the function: the rest of the frame still runs, EndPopup
    // included. Height 0 means the default button height, which is what the strip was sized for.
    if (ImGui::Button("Close##regoptshelpclose", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
