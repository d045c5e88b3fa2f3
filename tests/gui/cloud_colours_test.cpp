// Real files that used to open black: a LAS whose writer stored 8-bit colours in the 16-bit
// fields, and an E57 scan without colour. Each opens from the command line and must show
// bright points on the view's dark background (the LAS in its own colours).
#include <gtest/gtest.h>

#include <string>

#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

// Opens one copied test file from the command line and grabs the middle of the view image
// once the cloud has landed and drawn.
bool viewOfFile(const std::string& testFile, gui::Image& middle, std::string* why) {
    gui::TempDir data;  // building the octree writes beside the source
    const gui::fs::path src = data.path / gui::fs::path(testFile).filename();
    std::error_code ec;
    gui::fs::copy_file(gui::fs::path(NIRPO_TESTDATA_DIR) / testFile, src, ec);
    if (ec) return *why = "cannot copy " + testFile, false;
    gui::Session s({src.string()});
    if (!s.start()) return *why = "no start: " + (s.program ? s.program->err() : std::string()), false;
    gui::ScreenRect view;
    const bool shown = gui::waitForCloudView(s, view);
    if (!shown) return *why = "the cloud did not show: " + s.program->err(), false;
    // The points show once the upload is through: a few grabs, each after new frames, until
    // they do.
    gui::Tones t;
    for (int grab = 0; grab < 12 && t.foreground <= 0.001; ++grab) {
        if (!s.waitFrames(4) ||
            !gui::grabScreen(s, {view.x + 60, view.y + 40, view.w - 200, view.h - 80}, middle))
            return *why = "no screen grab", false;
        t = gui::tones(middle, 12);
    }
    if (t.foreground <= 0.001) return *why = "no points on screen: " + std::to_string(t.foreground), false;
    if (s.close() != 0) return *why = "exit: " + s.program->err(), false;
    return true;
}

}  // namespace

TEST(CloudColours, EightBitLasAndColourlessE57OpenBright) {
    struct Case {
        const char* file;
        bool coloured;  // its own colours; otherwise grey
    };
    const Case cases[] = {
        {"las/pdal_simple.las", true},
        {"e57/e57lib_bunnyInt32.e57", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        gui::Image middle;
        std::string why;
        ASSERT_TRUE(viewOfFile(c.file, middle, &why)) << why;
        const gui::Tones t = gui::tones(middle, 12);
        EXPECT_GT(t.bright, 0.5) << "the points are dark (" << t.foreground << " of the view)";
        if (c.coloured) {
            EXPECT_GT(t.coloured, 0.1) << "the points lost their colours (" << t.coloured << ")";
        } else {
            // The axes and the station's label are coloured; the points themselves are grey.
            EXPECT_LT(t.coloured, 0.4) << "grey points expected (" << t.coloured << ")";
        }
    }
}
