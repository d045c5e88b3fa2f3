/*
 * Holds the table of the 24 lessons and writes them to a folder as pairs of LAS files with a CSV
 * manifest. writeTutorialLessons creates the folder, writes the manifest, then for each chosen
 * lesson seeds an engine, lets the lesson's generator fill a dirty and a clean list, and saves
 * both. The table drives all of it: names become file names, and the position of an entry goes
 * into its seed.
 */
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.h"
#include "synth/lessons.h"
#include "synth/synth_las.h"
#include "synth/synth_text.h"

namespace tolm {

namespace {

// Each entry gives name, skill, view, the region's low corner, its high corner, the after_kind and
// the generator. Append rather than insert: moving an entry changes the index passed to
// lessonEngineSeed and so its scene. The count 24 is also written out in the functions below and
// must change with the table.
const LessonInfo kLessons[24] = {
    {"01_crop_box_shapes", "CROP", "oblique", -15, -15, -0.5, 15, 15, 10, "removed", gen01},
    {"02_crop_box_site", "CROP", "top", -45, -45, -3, 45, 45, 4, "removed", gen02},
    {"03_crop_poly_building", "CROP", "top", -21, -21, -0.5, 21, 21, 7, "removed", gen03},
    {"04_section_axis_cake", "SECTION", "oblique", -11, -11, -0.5, 11, 11, 9.5, "isolated", gen04},
    {"05_section_axis_floor", "SECTION", "front", -9, -6, -0.5, 9, 6, 7, "isolated", gen05},
    {"06_section_plane_dam", "SECTION", "oblique", -16, -1, -0.5, 16, 28, 16, "isolated", gen06},
    {"07_select_box_clusters", "SELECT", "oblique", -8.5, -8.5, -0.5, 8.5, 8.5, 5, "removed", gen07},
    {"08_select_lasso_veg", "SELECT", "top", -31, -31, -2.5, 31, 31, 4, "removed", gen08},
    {"09_select_box_road", "SELECT", "side", -62, -7, -0.5, 62, 7, 4.5, "removed", gen09},
    {"10_delete_undo_helix", "DELETE", "oblique", -7, -7, -0.5, 7, 7, 16.5, "removed", gen10},
    {"11_delete_birds_terrain", "DELETE", "front", -31, -31, -2, 31, 31, 15, "removed", gen11},
    {"12_capstone_dam_survey", "DELETE", "oblique", -31, -9, -0.5, 31, 32, 24, "removed", gen12},
    {"c01_read_the_classes", "CLASSIFY", "oblique", -10.5, -10.5, -0.5, 10.5, 10.5, 7.5, "classified",
     genC01},
    {"c02_hide_and_seek", "CLASSIFY", "oblique", -21, -21, -2, 21, 21, 9.5, "isolated", genC02},
    {"c03_first_assignment", "CLASSIFY", "oblique", -9.5, -9.5, -0.5, 9.5, 9.5, 4, "classified", genC03},
    {"c04_veg_heights", "CLASSIFY", "front", -21, -21, -1, 21, 21, 6, "classified", genC04},
    {"c05_fix_the_ground", "CLASSIFY", "top", -23, -23, -2, 23, 23, 2.5, "classified", genC05},
    {"c06_classify_buildings", "CLASSIFY", "top", -25, -25, -1.5, 25, 25, 8, "classified", genC06},
    {"c07_noise_to_class7", "CLASSIFY", "front", -21, -21, -1.5, 21, 21, 13, "isolated", genC07},
    {"c08_water_surface", "CLASSIFY", "oblique", -23, -23, -1.5, 23, 23, 2.5, "classified", genC08},
    {"c09_powerline", "CLASSIFY", "front", -51, -13, -1, 51, 13, 16, "classified", genC09},
    {"c10_road_and_rail", "CLASSIFY", "top", -51, -17, -0.5, 51, 17, 1.5, "classified", genC10},
    {"c11_class_driven_delete", "CLASSIFY", "oblique", -23, -23, -1.5, 23, 23, 12, "removed", genC11},
    {"c12_persist_capstone", "CLASSIFY", "oblique", -25, -25, -1.5, 25, 25, 13, "classified", genC12},
};

bool failLessons(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// A region value as a default-formatted stream writes it: 6 significant digits, no trailing
// zeros (-15, -0.5, 16.5).
void appendRegionValue(std::string& out, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    out += buf;
}

}  // namespace

// An index out of range falls back to the first lesson, so the reference is valid for any
// argument. A negative int passed in converts to a huge unsigned value and takes the same path.
const LessonInfo& lessonInfo(unsigned index) {
    return kLessons[index < 24 ? index : 0];
}

int tutorialLessonCount() {
    return 24;
}

const char* tutorialLessonName(unsigned index) {
    return index < 24 ? kLessons[index].name : "";
}

// One row per lesson, with the two file names built just as writeTutorialLessons builds them;
// change both together. Fields are not quoted, so table texts must not contain commas. The first
// row's region reads -15,-15,-0.5,15,15,10.
std::string lessonManifest() {
    std::string m = "name,skill,view,las,clean_las,x0,y0,z0,x1,y1,z1,after_kind\n";
    for (const LessonInfo& l : kLessons) {
        m += std::string(l.name) + "," + l.skill + "," + l.view + "," + l.name + ".las," + l.name +
             "_clean.las";
        for (double v : {l.x0, l.y0, l.z0, l.x1, l.y1, l.z1}) {
            m += ',';
            appendRegionValue(m, v);
        }
        m += std::string(",") + l.after_kind + "\n";
    }
    return m;
}

bool writeTutorialLessons(const std::string& folder, const LessonOptions& options, const SynthHooks* hooks,
                          std::string* log, std::string* error) {
    std::error_code ec;
    // An existing folder is not an error here, so a set can be written again into the same place.
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    if (ec) return failLessons(error, "cannot create " + folder + ": " + ec.message());
    const std::string manifestPath = folder + "/manifest.csv";
    // The manifest lists all 24 lessons even when one is requested, and is written before any of
    // them, so it is there even if the run stops later.
    if (!writeFileAtomic(manifestPath, lessonManifest()))
        return failLessons(error, "cannot write " + manifestPath);

    std::string lines;
    int written = 0;
    size_t totalPoints = 0;
    for (unsigned i = 0; i < 24; ++i) {
        // A negative lesson selects all of them, and the sign is tested before the cast. A number
        // of 24 or more matches none, and the run succeeds with 0 lessons written.
        if (options.lesson >= 0 && static_cast<unsigned>(options.lesson) != i) continue;
        const LessonInfo& l = kLessons[i];
        if (hooks) {
            // Cancelling takes effect between lessons; pairs already written stay in the folder.
            if (hooks->cancelled()) return failLessons(error, "cancelled");
            hooks->report(static_cast<float>(i) / 24.0f, std::string("Generating ") + l.name);
        }
        // A fresh engine per lesson, seeded from the base seed and the index, keeps a lesson's
        // draws independent of which others ran: number 5 alone starts from the same state as in a
        // full run.
        std::mt19937 eng(lessonEngineSeed(options.seed, i));
        PtList dirty, clean;
        l.generator(eng, dirty, clean);
        std::string werr;
        // The || stops at the first failure, so the clean file is not attempted when the dirty one
        // fails; werr then holds the reason for the one that did.
        if (!writeTutorialLas(folder + "/" + l.name + ".las", dirty, &werr) ||
            !writeTutorialLas(folder + "/" + l.name + "_clean.las", clean, &werr))
            return failLessons(error, std::string(l.name) + ": " + werr);
        lines +=
            strFormat("%-26s %-8s %8zu pts dirty  %8zu clean\n", l.name, l.skill, dirty.size(), clean.size());
        totalPoints += dirty.size() + clean.size();
        ++written;
    }
    if (hooks) hooks->report(1.0f, "Done");
    // The log is filled only on success; after an error or a cancel the caller's string is
    // untouched.
    if (log)
        *log = lines + strFormat("%d lesson(s), %.1fM points -> %s", written,
                                 static_cast<double>(totalPoints) / 1000000.0, folder.c_str());
    return true;
}

}  // namespace tolm
