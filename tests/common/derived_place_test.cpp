/*
 * Checks where the files derived from a scan folder go: into the folder itself, into a place noted
 * for it, or into a default place under the user's cache folder. The lookups depend on environment
 * variables and a replaceable write probe, state shared by the whole process. So each test builds
 * a PlaceRig first, which points the settings and cache variables at a temporary folder named by
 * process id, and puts everything back when the test ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/derived_place.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

// Counterpart of envOf, which gives "" for an unset variable: an empty value removes the variable,
// so one that was set but empty also ends up unset.
void setOrUnset(const char* name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

// Copies the value, since a later setenv may invalidate the pointer getenv gave; a null pointer
// must not reach std::string.
std::string envOf(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A settings folder and a cache folder of the test's own, the environment put back after.
struct PlaceRig {
    fs::path dir = fs::temp_directory_path() / ("nirpo_places_" + std::to_string(::getpid()));
    // Member initialisers run before the constructor body, so these hold the values from before
    // the rig's own setenv calls.
    std::string settingsBefore = envOf("NIRPO_SETTINGS_DIR"), cacheBefore = envOf("XDG_CACHE_HOME"),
                homeBefore = envOf("HOME");
    PlaceRig() {
        fs::create_directories(dir / "settings");
        ::setenv("NIRPO_SETTINGS_DIR", (dir / "settings").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    }
    ~PlaceRig() {
        // A test's probe may capture its locals by reference, and those are gone by now, so it
        // must not stay installed.
        setWritableProbe({});
        setOrUnset("NIRPO_SETTINGS_DIR", settingsBefore);
        setOrUnset("XDG_CACHE_HOME", cacheBefore);
        setOrUnset("HOME", homeBefore);
        fs::remove_all(dir);
    }
    std::string folder(const std::string& name) const {
        fs::create_directories(dir / name);
        return (dir / name).string();
    }
};

}  // namespace

// The probe makes a file: root is refused where nothing can be made, whatever the bits say.
TEST(DerivedPlace, TheProbeTellsWhereAFileCanBeMade) {
    PlaceRig rig;
    std::ofstream(rig.dir / "plain") << "x";
    const struct {
        std::string folder;
        bool writable;
    } cases[] = {
        {rig.folder("scans"), true},
        {(rig.dir / "plain" / "sub").string(), false},  // its parent is a file
        {(rig.dir / "missing").string(), false},
        {"/proc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(folderIsWritable(c.folder), c.writable) << c.folder;
    EXPECT_TRUE(fs::is_empty(rig.dir / "scans")) << "the probe's file is taken away";
}

TEST(DerivedPlace, FoldersOfOneNameGetPlacesApart) {
    PlaceRig rig;
    const std::string a = placeUnder("/base", "/media/dvd1/scans"), b = placeUnder("/base", "/media/dvd2/scans");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("/base/scans-", 0), 0u) << a;
    // "/base/scans-" has 12 characters, so the place has 20: the folder's last name, then eight
    // characters that tell same-named folders apart.
    EXPECT_EQ(a.size(), std::string("/base/scans-").size() + 8) << a;
    EXPECT_EQ(placeUnder("/base", "/media/dvd1/scans/"), a) << "a trailing separator names the same folder";
    EXPECT_EQ(placeUnder("/base", "/").rfind("/base/root-", 0), 0u);
    EXPECT_EQ(defaultPlaceFor("/media/dvd1/scans"), placeUnder((rig.dir / "cache" / "nirpo" / "octrees").string(),
                                                               "/media/dvd1/scans"));
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(userCacheDir(), "/home/someone/.cache/nirpo");
    ::unsetenv("HOME");
    EXPECT_EQ(userCacheDir(), "");
    EXPECT_EQ(defaultPlaceFor("/media/dvd1/scans"), "");
}

// A noted place holds for every file of its folder, however the folder is written, until it
// is dropped; a note that cannot be written says why.
TEST(DerivedPlace, ANotedPlaceHoldsForTheFilesOfItsFolder) {
    PlaceRig rig;
    const std::string scans = rig.folder("dvd/scans"), other = rig.folder("other");
    const std::string place = (rig.dir / "cache" / "scans-1").string();
    EXPECT_EQ(derivedFolderOf(scans + "/a.las"), scans);
    std::string error;
    ASSERT_TRUE(notePlace(scans, place, &error)) << error;
    // None of these files exists; only the folder part of the path counts, and the third reaches
    // it through "..".
    for (const std::string& file : {scans + "/a.las", scans + "/b.e57", rig.folder("dvd") + "/../dvd/scans/c.xyz"})
        EXPECT_EQ(derivedFolderOf(file), place) << file;
    EXPECT_EQ(notedPlaceOf(scans + "/"), place);
    EXPECT_EQ(derivedFolderOf(other + "/a.las"), other);
    EXPECT_EQ(derivedFolderOf("a.las"), "") << "a bare name stays in the current folder";

    // Two notes stand at once, so dropping one with an empty place must leave the other.
    ASSERT_TRUE(notePlace(other, place + "-other", &error));
    ASSERT_TRUE(notePlace(scans, "", &error));
    EXPECT_EQ(derivedFolderOf(scans + "/a.las"), scans);
    EXPECT_EQ(derivedFolderOf(other + "/a.las"), place + "-other");

    EXPECT_FALSE(notePlace(scans, place + "\tx", &error));
    EXPECT_EQ(error, "a folder name with a tab or a line break cannot be noted");
    // A plain file as settings folder makes the write fail even for root.
    std::ofstream(rig.dir / "plain") << "x";
    ::setenv("NIRPO_SETTINGS_DIR", (rig.dir / "plain").c_str(), 1);
    EXPECT_FALSE(notePlace(scans, place, &error));
    EXPECT_EQ(error.rfind("cannot note where the octrees of " + scans + " go: ", 0), 0u) << error;
}

// Only a folder that cannot be written is given the default place, once; without a cache
// folder it says so.
TEST(DerivedPlace, AFolderThatCannotBeWrittenGetsTheDefaultPlace) {
    PlaceRig rig;
    const std::string ro = rig.folder("ro"), rw = rig.folder("rw");
    // Refuses by path alone, so the test does not depend on permission bits, which root ignores.
    setWritableProbe([&](const std::string& f) { return f != ro; });
    std::string error;
    EXPECT_TRUE(ensureWritablePlace(rw + "/a.las", &error));
    EXPECT_EQ(notedPlaceOf(rw), "");
    EXPECT_TRUE(ensureWritablePlace(ro + "/a.las", &error)) << error;
    EXPECT_EQ(notedPlaceOf(ro), defaultPlaceFor(ro));
    ASSERT_TRUE(notePlace(ro, rig.folder("picked"), &error));
    EXPECT_TRUE(ensureWritablePlace(ro + "/b.las", &error));
    EXPECT_EQ(notedPlaceOf(ro), rig.folder("picked")) << "a place the user picked stays";

    // The picked place has to go first: while a note stands, the call succeeds without needing a
    // cache folder.
    ASSERT_TRUE(notePlace(ro, "", &error));
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    EXPECT_FALSE(ensureWritablePlace(ro + "/a.las", &error));
    EXPECT_EQ(error, "the folder " + ro + " cannot be written, and there is no cache folder to use instead");
}
