// The GUI thread's side of the open job: starting it, its progress dialog, what follows its
// end (the Global shift question for a far batch, the folder-of-clouds question) and the
// load queue the batch goes into.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <glm/geometric.hpp>

#include "cloudstore/landing_rules.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/open_job.h"
#include "common/text.h"
#include "cloudstore/folder_ask.h"
#include "cloudstore/gui/cloud_open.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// Everything after the ## is left out of the drawn title but still counts towards the popup's
// ImGui identity, so OpenPopup, IsPopupOpen and BeginPopupModal must all be given this same
// constant.
const char* kFolderOpenTitle = "Opening a folder of clouds##folderopen";
// With ### ImGui takes the identity from that marker onwards and ignores the words before it. This
// title and the command line one therefore name the same popup, and only the visible heading
// differs.
const char* kFolderAskTitle = "Open a folder of clouds###folderask";
const char* kCommandLineAskTitle = "Open the clouds named on the command line###folderask";
const char* kBatchShiftTitle = "Global shift##batchshift";
const char* kOpenJobBusyText =
    "Clouds are still being prepared for the last open -- let it finish (or press Cancel), then open these "
    "again.";

}  // namespace

namespace tolm {

// The GUI never waits for a running job: a new batch waits for the user instead.
bool folderOpenStart(CloudOpenState& op, AppServices& sv, std::vector<std::string> paths, bool fromCommandLine) {
    auto& openJobFromCommandLine = op.openJobFromCommandLine;
    auto& openJobActive = sv.openJobActive;
    auto& shared = sv.shared;
    // A false return is taken to mean that a job is still running. It comes before either flag is
    // written, so a refused start leaves the running job's openJobActive and its command line
    // origin as they were.
    if (!tolm::startOpenJob(tolm::openJobState(), std::move(paths))) {
        shared.setStatus(kOpenJobBusyText);
        return false;
    }
    // Set only once the job has been accepted. It keeps the progress dialog up and lets
    // drawOpenJobDialogs ask for the outcome, until landOpenJobOutcome clears it.
    openJobActive = true;
    // Kept beyond the end of the job, because folderQuestionTitle reads it when the folder
    // question is drawn. The next accepted start overwrites it.
    openJobFromCommandLine = fromCommandLine;
    return true;
}

const char* folderQuestionTitle(CloudOpenState& op) {
    auto& openJobFromCommandLine = op.openJobFromCommandLine;
    return openJobFromCommandLine ? kCommandLineAskTitle : kFolderAskTitle;
}

// A refused file is named in the Open panel's list with its reason; the good ones go on to the
// folder question. A batch with nothing left to open says so at once.
void landOpenJobOutcome(CloudOpenState& op, AppServices& sv) {
    auto& lastOpenJob = op.lastOpenJob;
    auto& openBatch = op.openBatch;
    auto& openJobOrderedByScanTime = op.openJobOrderedByScanTime;
    auto& openJobActive = sv.openJobActive;
    auto& shared = sv.shared;
    // Cleared before any of the early returns, so the progress dialog closes after an error or an
    // empty batch as well as after a good one.
    openJobActive = false;
    openJobOrderedByScanTime = lastOpenJob.orderedByScanTime;
    // The tally starts afresh before the error check, so a failed job does not leave the counts of
    // an earlier batch standing.
    openBatch = tolm::OpenBatchTally{};
    if (!lastOpenJob.error.empty()) {
        shared.setStatus("Open folder of clouds: " + lastOpenJob.error);
        return;
    }
    for (const tolm::RefusedFile& r : lastOpenJob.refused) noteOpenFailure(op, sv, r.path, r.reason);
    if (lastOpenJob.results.empty()) {
        if (!lastOpenJob.refused.empty()) shared.setStatus(tolm::batchTallyText(0, lastOpenJob.refused));
        return;
    }
    // The tally is filled before the questions are asked. If the user then cancels the folder
    // question, answerFolderQuestion resets it, since none of these files will be queued.
    openBatch.active = true;
    openBatch.waiting = lastOpenJob.results;
    openBatch.refused = lastOpenJob.refused;
    folderOpenFinish(op, sv, lastOpenJob.results);
}

// Picks a reference cloud and compares the batch with it. With no cloud loaded the batch is
// measured against its own first file; with no usable bounds, or a batch that is not far, it goes
// straight to the folder question; otherwise the shift question is raised. That path also ends in
// setOpenQueue, through answerBatchShift.
void folderOpenFinish(CloudOpenState& op, AppServices& sv, const std::vector<std::string>& paths) {
    auto& lastOpenJob = op.lastOpenJob;
    auto& shiftAskEach = op.shiftAskEach;
    auto& shiftAskPaths = op.shiftAskPaths;
    auto& shiftAskProposed = op.shiftAskProposed;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& shiftAskBatch = sv.shiftAskBatch;
    auto& shiftAskCloud = sv.shiftAskCloud;
    auto& shiftAskPopup = sv.shiftAskPopup;
    auto& shiftAskShow = sv.shiftAskShow;
    auto& shiftAskValue = sv.shiftAskValue;
    const tolm::OpenJobOutcome& job = lastOpenJob;
    // The active cloud is the reference if its index is in range and its slot holds a cloud;
    // otherwise the first filled slot is taken. With activeCloud at 2, slots 0 and 2 empty and
    // slot 1 filled, ref becomes 1. It stays -1 when no slot holds a cloud.
    int ref = activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) && clouds[activeCloud].cloud
                  ? activeCloud
                  : -1;
    for (size_t i = 0; i < clouds.size() && ref < 0; ++i)
        if (clouds[i].cloud) ref = static_cast<int>(i);
    glm::dvec3 proposed(0.0);
    if (ref < 0) {
        if (!askBatchShiftFromFirst(op, sv, paths)) setOpenQueue(op, paths, nullptr);
        return;
    }
    // Without bounds there is no distance to judge, so the batch is queued with no shift and the
    // user is not asked.
    if (!job.boundsValid || paths.empty()) {
        setOpenQueue(op, paths, nullptr);
        return;
    }
    const tolm::LoadedOctree& c = *clouds[ref].cloud;
    // The bounds are relative to the cloud's origin and are widened to double before the origin is
    // added, which keeps large coordinates exact. Bounds of 0 to 100 on an axis with origin 500000
    // give a centre of 500050.
    const glm::dvec3 refCentre = (glm::dvec3(c.boundsMin) + glm::dvec3(c.boundsMax)) / 2.0 + c.origin;
    if (!tolm::batchGlobalShift(refCentre, job.boundsMin, job.boundsMax, &proposed)) {
        setOpenQueue(op, paths, nullptr);
        return;
    }
    // Two copies are kept: shiftAskValue is what the user edits in the dialog, while
    // shiftAskProposed stays put so that the estimate button can restore it and the distance text
    // does not change during typing.
    for (int a = 0; a < 3; ++a) shiftAskProposed[a] = shiftAskValue[a] = proposed[a];
    shiftAskPaths = paths;
    // An empty map selects the form with one shift for the whole batch, both in
    // drawBatchShiftQuestion and in answerBatchShift. Entries left here would bring up the
    // per-cloud form instead.
    shiftAskEach.clear();
    shiftAskBatch = true;
    shiftAskCloud = -1;
    // shiftAskPopup is a one-time request that drawBatchShiftQuestion consumes when it opens the
    // popup; shiftAskShow stays set until the question is answered.
    shiftAskShow = shiftAskPopup = true;
}

// With no cloud open the first of the batch lands first; the clouds far from it are asked about
// once, for the whole batch, and not one by one as each lands. False when none is far.
bool askBatchShiftFromFirst(CloudOpenState& op, AppServices& sv, const std::vector<std::string>& paths) {
    auto& lastOpenJob = op.lastOpenJob;
    auto& shiftAskEach = op.shiftAskEach;
    auto& shiftAskFar = op.shiftAskFar;
    auto& shiftAskFarthest = op.shiftAskFarthest;
    auto& shiftAskPaths = op.shiftAskPaths;
    auto& shiftAskProposed = op.shiftAskProposed;
    auto& shiftAskBatch = sv.shiftAskBatch;
    auto& shiftAskCloud = sv.shiftAskCloud;
    auto& shiftAskPopup = sv.shiftAskPopup;
    auto& shiftAskShow = sv.shiftAskShow;
    auto& shiftAskValue = sv.shiftAskValue;
    std::vector<glm::dvec3> centres;
    for (const std::string& p : paths) {
        // Centres are looked up by path and collected in the order of paths, because the first
        // entry is the reference and shifts[i] is later paired with paths[i].
        const auto it = std::find_if(lastOpenJob.centres.begin(), lastOpenJob.centres.end(),
                                     [&p](const tolm::FileCentre& c) { return c.path == p; });
        // One file without a centre ends the question for the whole batch. Nothing in the shared
        // state has been written yet, and the caller then queues the batch without a shift.
        if (it == lastOpenJob.centres.end()) return false;  // a file without a header box
        centres.emplace_back(it->centre[0], it->centre[1], it->centre[2]);
    }
    std::vector<glm::dvec3> shifts;
    double farthest = 0.0;
    const int far = tolm::batchShiftsFromFirst(centres, &shifts, &farthest);
    if (far == 0) return false;
    shiftAskEach.clear();
    // Every path gets an entry, including those whose shift is zero. Code that counts shifted
    // clouds therefore has to test the length of the shift and not the size of the map.
    for (size_t i = 0; i < paths.size(); ++i) shiftAskEach[paths[i]] = shifts[i];
    shiftAskFar = far;
    shiftAskFarthest = farthest;
    // The common shift plays no part in the per-cloud form, so both copies are zeroed and carry
    // nothing over from an earlier question.
    for (double& v : shiftAskValue) v = 0.0;
    for (double& v : shiftAskProposed) v = 0.0;
    shiftAskPaths = paths;
    shiftAskBatch = true;
    shiftAskCloud = -1;
    shiftAskShow = shiftAskPopup = true;
    return true;
}

// Stores the batch and raises the folder question; the load queue itself is filled only by
// openCloudsInSequence once that question is answered. A null shift and a zero shift differ: null
// means no placement is written for the files, while a pointer to zero makes openCloudsInSequence
// write an explicit zero shift for each.
void setOpenQueue(CloudOpenState& op, const std::vector<std::string>& paths, const glm::dvec3* shift) {
    auto& folderQuestionEach = op.folderQuestionEach;
    auto& folderQuestionOpen = op.folderQuestionOpen;
    auto& folderQuestionPaths = op.folderQuestionPaths;
    auto& folderQuestionShift = op.folderQuestionShift;
    auto& folderQuestionShiftOn = op.folderQuestionShiftOn;
    folderQuestionPaths = paths;
    folderQuestionShiftOn = shift != nullptr;
    for (int a = 0; a < 3; ++a) folderQuestionShift[a] = shift ? (*shift)[a] : 0.0;
    // Per-cloud shifts from an earlier batch are dropped here, so a caller that has its own must
    // assign them after this call, as answerBatchShift does.
    folderQuestionEach.clear();
    folderQuestionOpen = true;
}

// Writes the placements first and then appends the files to the load queue, so each file's shift
// is already recorded when its turn comes. The status text is put together from the same values.
void openCloudsInSequence(CloudOpenState& op, AppServices& sv, const std::vector<std::string>& paths,
                          const glm::dvec3* shift) {
    auto& folderQuestionEach = op.folderQuestionEach;
    auto& lastOpenJob = op.lastOpenJob;
    auto& pendingPlacement = op.pendingPlacement;
    auto& openQueue = sv.openQueue;
    auto& shared = sv.shared;
    // The test is on the pointer, not the length, so a zero shift is recorded too. Only the shift
    // of each entry is written; anything else already held for that path stays.
    if (shift)
        for (const std::string& p : paths)
            for (int a = 0; a < 3; ++a) pendingPlacement[p].shift[a] = (*shift)[a];
    // Runs after the common shift, so a per-cloud value would win for the same path. From
    // answerBatchShift the two do not arrive together: per-cloud shifts come with a null common
    // one.
    for (const auto& [p, each] : folderQuestionEach)
        for (int a = 0; a < 3; ++a) pendingPlacement[p].shift[a] = each[a];
    // Appended at the end, so clouds already waiting in the queue keep their places ahead of this
    // batch.
    openQueue.insert(openQueue.end(), paths.begin(), paths.end());
    std::string status = "Opening " + tolm::countedText(paths.size(), "cloud", "clouds") + " one after another";
    if (lastOpenJob.orderedByScanTime) status += ", in the order they were scanned";
    if (shift && glm::length(*shift) > 0.0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, ", each shifted by %.3f %.3f %.3f m", shift->x, shift->y, shift->z);
        status += buf;
    }
    // Counts only entries that really move a cloud. For five files of which two are far, the map
    // holds five entries, three of them zero, and the status says 2 far clouds.
    int shifted = 0;
    for (const auto& each : folderQuestionEach) shifted += glm::length(each.second) > 0.0 ? 1 : 0;
    if (shifted > 0) status += ", " + tolm::countedText(shifted, "far cloud", "far clouds") + " shifted near the first";
    // Used up by this batch; left in place, the shifts would be applied again by the next call.
    folderQuestionEach.clear();
    shared.setStatus(status + " -- press F over the 3D view to frame them.");
}

// Runs one frame of the whole sequence in order: progress dialog, shift question, folder question.
// Each stage sets the state that the next one reads, so an answer can bring up the following
// question within the same frame.
void drawOpenJobDialogs(CloudOpenState& op, AppServices& sv) {
    auto& folderQuestionEach = op.folderQuestionEach;
    auto& folderQuestionOpen = op.folderQuestionOpen;
    auto& folderQuestionPaths = op.folderQuestionPaths;
    auto& folderQuestionShift = op.folderQuestionShift;
    auto& folderQuestionShiftOn = op.folderQuestionShiftOn;
    auto& lastOpenJob = op.lastOpenJob;
    auto& exitQuestionUp = sv.exitQuestionUp;
    auto& openJobActive = sv.openJobActive;
    tolm::OpenJobState& job = tolm::openJobState();
    // Asked for again on any frame where the popup is not open while the job is active, so it
    // returns if something else closed it. It is held back while the exit question is up.
    if (openJobActive && !ImGui::IsPopupOpen(kFolderOpenTitle) && !exitQuestionUp) ImGui::OpenPopup(kFolderOpenTitle);
    // The outcome is taken before the dialog is drawn. Landing it clears openJobActive, so the
    // modal below closes in this same frame.
    if (openJobActive && takeOpenJobOutcome(job, &lastOpenJob)) landOpenJobOutcome(op, sv);
    tolm::centreNextWindow(true);
    if (ImGui::BeginPopupModal(kFolderOpenTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!openJobActive) {
            ImGui::CloseCurrentPopup();
        } else {
            std::string status;
            size_t inputs = 0;
            {
                // status and inputs are shared with the job, so they are copied under its mutex
                // and the lock is gone before any drawing. progress, busy and cancel are accessed
                // without it.
                std::lock_guard<std::mutex> g(job.mutex);
                status = job.status;
                inputs = job.inputs.size();
            }
            ImGui::Text(
                "%zu cloud file%s: converting and building octrees where needed, then opening them one "
                "after another.",
                inputs, inputs == 1 ? "" : "s");
            ImGui::ProgressBar(job.progress.load(), ImVec2(480, 0), status.c_str());
            // Only sets a request flag. The dialog stays until the job hands over its outcome, and
            // the button goes once busy is false.
            if (job.busy.load() && ImGui::Button("Cancel##folderopen")) job.cancel = true;
        }
        ImGui::EndPopup();
    }
    drawBatchShiftQuestion(op, sv);
    if (!folderQuestionOpen) return;
    const char* title = folderQuestionTitle(op);
    // The popup is opened again for as long as folderQuestionOpen is set, so closing the window
    // alone does not settle the question; answerFolderQuestion has to clear the flag.
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    tolm::centreNextWindow(true);
    ImGui::SetNextWindowSize(ImVec2(580, 0), ImGuiCond_Appearing);
    // EndPopup may be called only after BeginPopupModal returned true, hence the plain return
    // here.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const size_t n = folderQuestionPaths.size();
    // The same function sets the row length in answerFolderQuestion, so the number quoted in the
    // text matches the layout that follows.
    const int perRow = tolm::folderRowLength(n);
    ImGui::PushTextWrapPos(560.0f);
    char line[512];
    std::snprintf(line, sizeof line, "%zu point cloud file%s. Load them for registration?", n, n == 1 ? "" : "s");
    ImGui::TextUnformatted(line);
    tolm::reportText("##folderaskcount", line);  // drawn text: read by the automation here
    std::snprintf(line, sizeof line,
                  "For registration: each cloud is placed beside the last as it opens -- rows of %d, a gap between, "
                  "none overlapping -- so every scan can be seen and picked, and Global register (or the Layers "
                  "panel) puts them together. The positions in the files are ignored; Ctrl+Z on a cloud puts it "
                  "back where its file had it.",
                  perRow);
    ImGui::TextUnformatted(line);
    tolm::reportText("##folderaskrows", line);
    ImGui::TextUnformatted(
        "As they are: each cloud opens where its file puts it -- an E57's scanner pose, a LAS's coordinates -- which "
        "is right for a job that is already placed.");
    ImGui::PopTextWrapPos();
    const glm::dvec3 shift(folderQuestionShift[0], folderQuestionShift[1], folderQuestionShift[2]);
    if (folderQuestionShiftOn && glm::length(shift) > 0.0)
        ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.30f, 1.0f), "Global shift %.3f  %.3f  %.3f m is added to every one of them first.",
                           shift.x, shift.y, shift.z);
    if (!folderQuestionEach.empty())
        ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.30f, 1.0f), "The clouds far from the first are each shifted to land near it.");
    FolderAnswer answer = FolderAnswer::none;
    if (tolm::colourButton("Lay out for registration##folderask", tolm::kUiTeal, ImVec2(220, 0)))
        answer = FolderAnswer::layOut;
    ImGui::SameLine();
    if (ImGui::Button("Load as they are##folderask", ImVec2(160, 0))) answer = FolderAnswer::asTheyAre;
    ImGui::SameLine();
    // A button pressed in the same frame wins over Escape: if answer is already layOut it stays
    // layOut, and only an undecided frame turns into cancel.
    if (ImGui::Button("Cancel##folderask", ImVec2(110, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        answer = answer == FolderAnswer::none ? FolderAnswer::cancel : answer;
    if (answer != FolderAnswer::none) {
        answerFolderQuestion(op, sv, answer);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The answer to the folder question: the batch queued laid out in rows, or as the files
// place it, or nothing queued (the converted files stay for next time).
void answerFolderQuestion(CloudOpenState& op, AppServices& sv, FolderAnswer answer) {
    auto& folderQuestionOpen = op.folderQuestionOpen;
    auto& folderQuestionPaths = op.folderQuestionPaths;
    auto& folderQuestionShift = op.folderQuestionShift;
    auto& folderQuestionShiftOn = op.folderQuestionShiftOn;
    auto& openBatch = op.openBatch;
    auto& folderAsk = sv.folderAsk;
    auto& shared = sv.shared;
    // Makes a repeated call harmless: after the first answer folderQuestionOpen is false and the
    // batch cannot be queued twice.
    if (!folderQuestionOpen || answer == FolderAnswer::none) return;
    const std::vector<std::string> paths = std::move(folderQuestionPaths);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    folderQuestionPaths.clear();
    folderQuestionOpen = false;
    if (answer == FolderAnswer::cancel) {
        openBatch = tolm::OpenBatchTally{};
        shared.setStatus("Open folder of clouds: cancelled -- the converted files and octrees are kept for next time.");
        return;
    }
    // Reset for both loading answers, so with asTheyAre no layout is pending from an earlier
    // batch. Cancel returns before this and leaves folderAsk alone.
    folderAsk = tolm::FolderAsk{};
    if (answer == FolderAnswer::layOut) {
        folderAsk.pending = true;
        folderAsk.layout.perRow = tolm::folderRowLength(paths.size());
        // The paths record which clouds belong to this layout, and are noted before the files
        // enter the queue.
        folderAsk.paths.insert(paths.begin(), paths.end());
    }
    const glm::dvec3 shift(folderQuestionShift[0], folderQuestionShift[1], folderQuestionShift[2]);
    // Only the common shift travels as an argument; per-cloud shifts are read by
    // openCloudsInSequence from folderQuestionEach.
    openCloudsInSequence(op, sv, paths, folderQuestionShiftOn ? &shift : nullptr);
}

// Turns the answer into a folder question. Agreeing passes on either the per-cloud shifts or the
// one edited value; declining passes an explicit zero in both forms. The batch goes on to the
// folder question whichever way it is answered.
void answerBatchShift(CloudOpenState& op, AppServices& sv, bool shift) {
    auto& folderQuestionEach = op.folderQuestionEach;
    auto& shiftAskEach = op.shiftAskEach;
    auto& shiftAskPaths = op.shiftAskPaths;
    auto& shiftAskBatch = sv.shiftAskBatch;
    auto& shiftAskShow = sv.shiftAskShow;
    auto& shiftAskValue = sv.shiftAskValue;
    if (!shiftAskBatch) return;
    const glm::dvec3 value(shiftAskValue[0], shiftAskValue[1], shiftAskValue[2]), zero(0.0);
    const std::map<std::string, glm::dvec3> each = std::move(shiftAskEach);
    if (!each.empty() && shift) {
        // Must come before the assignment below, because setOpenQueue clears folderQuestionEach.
        // It also copies the paths, so shiftAskPaths can be emptied afterwards.
        setOpenQueue(op, shiftAskPaths, nullptr);
        folderQuestionEach = each;
    } else {
        setOpenQueue(op, shiftAskPaths, shift ? &value : &zero);
    }
    shiftAskEach.clear();
    shiftAskPaths.clear();
    shiftAskBatch = false;
    shiftAskShow = false;
}

void drawBatchShiftQuestion(CloudOpenState& op, AppServices& sv) {
    auto& shiftAskEach = op.shiftAskEach;
    auto& shiftAskFar = op.shiftAskFar;
    auto& shiftAskFarthest = op.shiftAskFarthest;
    auto& shiftAskPaths = op.shiftAskPaths;
    auto& shiftAskProposed = op.shiftAskProposed;
    auto& clouds = sv.clouds;
    auto& shiftAskBatch = sv.shiftAskBatch;
    auto& shiftAskPopup = sv.shiftAskPopup;
    auto& shiftAskValue = sv.shiftAskValue;
    if (!shiftAskBatch) return;
    // OpenPopup is called once per question and not on every frame; the request flag is dropped as
    // soon as it has been served.
    if (shiftAskPopup) {
        ImGui::OpenPopup(kBatchShiftTitle);
        shiftAskPopup = false;
    }
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kBatchShiftTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    bool answered = false, shift = false;
    if (!shiftAskEach.empty()) {
        // No cloud open: the far ones of the batch, against the first, asked about once.
        const double d = shiftAskFarthest;
        const std::string first = shiftAskPaths.empty() ? std::string() : std::filesystem::path(shiftAskPaths.front()).filename().string();
        ImGui::Text("%s of the %zu clouds being opened sit%s far from the first, %s.",
                    std::to_string(shiftAskFar).c_str(), shiftAskPaths.size(), shiftAskFar == 1 ? "s" : "",
                    first.c_str());
        ImGui::Text("Up to %.1f km between their centres. Positions are 32-bit,", d / 1000.0);
        // The factor is the relative step of a 32-bit float, 2 to the power -23, and 1000 turns
        // metres into millimetres. At 100 km, 100000 m times the factor is about 0.0119 m, shown
        // as 12 mm.
        ImGui::Text("so left there they resolve to about %.0f mm.", d * 1.1920928955078125e-7 * 1000.0);
        ImGui::TextUnformatted("Shift each of them so its centre lands near the first's?");
        char each[96];
        std::snprintf(each, sizeof each, "Shift the %s##shbeach",
                      tolm::countedText(static_cast<size_t>(shiftAskFar), "far cloud", "far clouds").c_str());
        if (ImGui::Button(each)) answered = shift = true;
    } else {
        // Measured from the proposal and not from the edited value, so the stated distance holds
        // still while the user types.
        const double d = glm::length(glm::dvec3(shiftAskProposed[0], shiftAskProposed[1], shiftAskProposed[2]));
        ImGui::Text("The %s being opened sit%s far from the cloud%s already open.",
                    tolm::countedText(shiftAskPaths.size(), "cloud", "clouds").c_str(),
                    shiftAskPaths.size() == 1 ? "s" : "", clouds.size() > 1 ? "s" : "");
        ImGui::Text("About %.1f km between their centres. Positions are 32-bit,", d / 1000.0);
        ImGui::Text("so left there they resolve to about %.0f mm.", d * 1.1920928955078125e-7 * 1000.0);
        ImGui::TextUnformatted("Shift all of them by the same amount, so they land near the others?");
        ImGui::InputScalarN("##shbvalue", ImGuiDataType_Double, shiftAskValue, 3, nullptr, nullptr, "%.3f");
        if (ImGui::Button("Estimate from the open clouds"))
            for (int a = 0; a < 3; ++a) shiftAskValue[a] = shiftAskProposed[a];
        ImGui::SameLine();
        if (ImGui::Button("Zero##shb"))
            for (double& v : shiftAskValue) v = 0.0;
        char apply[96];
        if (shiftAskPaths.size() == 1)
            std::snprintf(apply, sizeof apply, "Apply the shift to the cloud##shbapply");
        else
            std::snprintf(apply, sizeof apply, "Apply the shift to all %zu clouds##shbapply", shiftAskPaths.size());
        if (ImGui::Button(apply)) answered = shift = true;
    }
    ImGui::SameLine();
    // Escape counts as keeping the coordinates, not as cancelling the batch. Testing answered
    // first lets a shift button pressed in the same frame win.
    if (!answered && (ImGui::Button("Keep coordinates##shb") || ImGui::IsKeyPressed(ImGuiKey_Escape, false)))
        answered = true;
    if (answered) {
        // Clears shiftAskBatch, so this function returns at its top from the next frame on. The
        // popup still has to be closed here, between its begin and end calls.
        answerBatchShift(op, sv, shift);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace tolm
