// The automation server's request parser and its answers, over a published frame of a few
// items and windows (any local program of the user may send requests).
#include "fuzz/fuzz_harness.h"
#include "shell/automation.h"

namespace {

void automationFuzzPublishOnce() {
    // The initialiser of a static runs once per process, so every input is answered from the same
    // frame, and publishing costs nothing after the first call.
    static const bool done = [] {
        tolm::AutomationSnapshot frame;
        frame.frame = 7;
        const char* labels[] = {"Open", "File##menu", "View 3D", "Points: 1,065", ""};
        uint32_t id = 100;
        for (const char* l : labels) {
            tolm::AutomationItem it;
            it.id = id++;
            it.rect[2] = it.rect[3] = 20;
            // Items alternate between the two windows: id 100 goes to window 1, id 101 to window
            // 2.
            it.windowId = 1 + it.id % 2;
            // Labels lie end to end in one string, so the offset must be taken before the label is
            // appended: "Open" is at 0 with length 4, "File##menu" at 4 with length 10, and the
            // empty last one at 34 with length 0.
            it.labelOffset = static_cast<int32_t>(frame.labels.size());
            it.labelLength = static_cast<int32_t>(std::string(l).size());
            frame.labels += l;
            frame.items.push_back(it);
        }
        for (uint32_t w = 1; w <= 2; ++w) {
            tolm::AutomationWindow win;
            win.id = w;
            win.name = w == 1 ? "Main" : "Open##panel";
            win.root = "Main";
            win.visible = 1;
            // Maps a window's id to its position, so it is set before the push: id 1 gives 0, id 2
            // gives 1.
            frame.windowIndex[w] = frame.windows.size();
            frame.windows.push_back(win);
        }
        tolm::automationPublish(frame);
        return true;
    }();
    (void)done;
}

void automationFuzzRun(const uint8_t* data, size_t size) {
    automationFuzzPublishOnce();
    // Passing the size keeps zero bytes inside the input instead of ending the request at the
    // first one.
    tolm::automationDispatch(std::string(reinterpret_cast<const char*>(data), size));
}

std::vector<std::string> automationFuzzSeeds() {
    return {R"({"cmd":"ping"})",
            R"({"cmd":"find","label":"Open","window":"Main","contains":true,"visible_only":false,"nth":0})",
            R"({"cmd":"query","id":101})",
            R"({"cmd":"list","max":10,"window":"Open##panel","q":"o","labeled_only":true})",
            R"({"cmd":"windows"})",
            R"({"cmd":"find","label":"P\u00f6ints \"x\"\n","nth":-1})"};
}

const bool kAutomationFuzzRegistered =
    fuzz::registerHarness({"automation", {}, automationFuzzSeeds, automationFuzzRun, {}});

}  // namespace
