// Delete over the view's selection: what it takes, read in the same frame as the click that
// made the selection.
#include <gtest/gtest.h>

#include "app_rig.h"
#include "app_role_step.h"
#include "drawing/gui/view_drawing_tools.h"
#include "shell/gui/frame_keys_state.h"
#include "drawing/draw_view_fixture.h"
#include "drawing/face_selection.h"
#include "project/gui/project_state.h"

using draw_test::line;

// A click on a face selects its four lines; Delete straight after (before the frame's request
// step derives the faces) asks about the face, and no line goes.
TEST(AppDeleteKey, AFaceClickedAndDeletedInTheNextFrameIsAskedAbout) {
    app_test::AppRig rig("delete_key");
    App& a = *rig.app;
    draw_test::setLines(a.shared, {line({0, 0, 0}, {1, 0, 0}), line({1, 0, 0}, {1, 1, 0}), line({1, 1, 0}, {0, 1, 0}),
                                   line({0, 1, 0}, {0, 0, 0})});
    tolm::Face f;
    f.v = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    a.shared.faces.replace({f});
    app_test::servicesStep(a, tolm::serveFaceSelection);  // the frame before the click: nothing selected
    ASSERT_TRUE(tolm::toggleFaceSelection(a.shared, a.view.drawingSelection, 0, 0));

    app_test::roleStep(a, *a.frameKeysState, tolm::deleteKey, false);
    EXPECT_TRUE(a.projectState->faceDeleteRequest);
    EXPECT_EQ(a.shared.lines.copy().size(), 4u);
}
