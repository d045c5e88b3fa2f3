// Steps of start-up, the frame loop and shutdown whose subsystems come later. Each is in its
// place in the order and does nothing yet (or the least the window needs); the subsystem that
// brings it replaces the definition here with its own.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>

#include <chrono>
#include <thread>

#include "panels/save_las_job.h"
#include "shell/gui/app.h"
#include "shell/gui/drop_list.h"
#include "shell/gui/widgets.h"

// Frame loop.
void App::upkeepCloudSelection() {}
void App::upkeepActiveCloudEditability() {}
// The synthetic-data pop-ups and the open job's dialogs; the jobs are finished here so their
// threads are joined as soon as they report done.
void App::drawSynthModals() {
    tolm::finishSynthJob(synthCloudsJob);
    drawSynthCloudsModal();
    tolm::finishSynthJob(scanJob);
    drawOpenJobDialogs();
    drawScanJobModal();
}

// Dropped files, then the panels in their order.
void App::drawFrameWindows() {
    takeDroppedFiles();
    drawProjectDetails();
    drawPanels();
}


// Shutdown.
void App::stopJobsBeforeShutdown() {
    releaseLoadingJobs();
    stopScanGridReads();
    // A save or a ReCap export finishes its file (or puts the old project back) before the
    // program ends; neither can be stopped half way without leaving a half-written file.
    for (int waited = 0; waited < 6000 && (tolm::saveLasJob().busy.load() || recap::recapExportJobState().busy.load());
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Both synthetic jobs, so no worker writes files while the program ends.
    tolm::stopSynthJob(synthCloudsJob);
    tolm::stopSynthJob(scanJob);
    // The surface preview first, then the main surface job.
    tolm::shutdownSurfaceJobs(view.surfaceJobs);
    resetGeoJob();  // the Geometric features worker is cancelled and joined
    // The pairwise jobs and the residual measurement are cancelled and joined.
    regPool.clear();
    residualJob.stop();
    refineJob.stop();
    globalSearchJob.stop();
    pairRegJob.cancel = true;  // the pairwise card's and the alignment's jobs; their destructors join them
    alignJob.cancel = true;
    alignQueue.clear();
    guidedPairJob.stop();  // both guided searches are cancelled and joined
    guidedAheadJob.stop();
    movStopForShutdown();  // the detection (or its writer) is cancelled and joined
}

