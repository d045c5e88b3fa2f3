// The registration workflow's steps the App is called by (the pairs table, Register and solve,
// the global search, the final refine, the residual colouring, the Registration card and the
// dashboard): a base of the App, so the frame, the panels and the tests call App::f while this
// list lives with registration. Each hands over to reg_run.h, pairwise_card.h or residuals.h with
// the App's state and services (shell/gui/app_reg_rooms.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolm {
struct RegPair;
struct LinkChange;

struct RegistrationNamedSteps {
    using RegPair = tolm::RegPair;
    void drawRegistrationDashboard();
    void regStartColour(const std::unordered_set<uint64_t>* ids);
    void residualColourPump();
    void clearResidualColouring();
    // The pairwise Registration card: one cloud onto a reference with the App's one job; the
    // moving cloud is held by id, so a close in between refuses Apply.
    // Its state is pairwise (registration/workflow/gui/pairwise_card.h).
    void startPairRegistration(bool runCoarse, bool runFine);
    // The registration workflow run (registration/workflow/gui/reg_run.h); its state is regRun.
    // The steps below are the ones the specification names.
    bool pairAccepted(const RegPair& row) const;
    void findPairs(bool keepAccepted, bool sayWhyEmpty = true);
    void startBatchRun();
    void startRegisterAndSolve();
    void cancelBatchRun();
    void batchPump();
    void solvePoseGraph();
    void closeLoops(bool longLoops);
    void registerAndSolveFinish();
    void writeRegReport(const std::string& path);
    void startGlobalSearch();
    void globalSearchFinish();
    std::vector<tolm::LinkChange> makeBundleLinks();
    void startFinalRefineV3();
    // Named by the specification; registration's own code calls the free functions.
    std::vector<uint64_t> acceptedNeighbours(uint64_t id) const;
    void drawBatchCloudRow(int slot, bool inBundle);
    void drawRegPairs(float height);
    void parkGroup(double& cursorX, double baseY, int& parked, const std::vector<int>& slots);
    void layoutForRegistration(int slot);

protected:
    RegistrationNamedSteps() = default;
    ~RegistrationNamedSteps() = default;
};

}  // namespace tolm
