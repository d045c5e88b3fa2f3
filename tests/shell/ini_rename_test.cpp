/*
 * Runs the startup renaming of windows in ImGui settings text, comparing the whole result and the
 * changed flag.
 */
#include <gtest/gtest.h>

#include "shell/ini_rename.h"

// An existing [Window][Open] section blocks the Open/Save rename, which would give two sections
// one name.
TEST(IniRename, StartupMigration) {
    struct Case {
        const char* name;
        std::string in, out;
        bool changed;
    } cases[] = {
        {"old File & VR without Open", "[Window][File & VR]\nPos=0,0\n", "[Window][Open]\nPos=0,0\n", true},
        {"Open present keeps Open/Save", "[Window][Open]\n\n[Window][Open/Save]\n",
         "[Window][Open]\n\n[Window][Open/Save]\n", false},
        {"Open V2", "[Window][Open V2]\n", "[Window][Open]\n", true},
        {"current names", "[Window][Open]\n[Window][View 3D]\n", "[Window][Open]\n[Window][View 3D]\n",
         false},
    };
    for (Case& c : cases) {
        // The text is edited in place, so each case works on a copy.
        std::string text = c.in;
        EXPECT_EQ(tolm::migrateIniWindowNames(text), c.changed) << c.name;
        EXPECT_EQ(text, c.out) << c.name;
    }
}
