/*
 * Drives the file dialog's state without a window: a real folder is listed into a FileDialogModel,
 * then clicks and typed names are applied to it. A test must set the spec before opening the
 * folder, because the filters come from it. Clicks address rows by index, so the expected
 * selections depend on the sorted listing that the first test pins down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "exchange/file_dialog_model.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

// The path depends only on the process id, so just one of these may exist at a time in a process;
// each test creates its own and the destructor clears it for the next.
struct DialogFolder {
    fs::path root = fs::temp_directory_path() / ("nirpo_fdm_" + std::to_string(::getpid()));
    DialogFolder() {
        fs::create_directories(root / "Sub");
        fs::create_directories(root / "alpha");
        // The names are picked to separate the rules: mixed case for sorting, a PDF that the first
        // filter drops, and a dot file that stays out although its extension matches.
        for (const char* f : {"b.las", "A.LAZ", "c.e57", "notes.pdf", ".hidden.las", "d.las"})
            std::ofstream(root / f) << "x";
    }
    ~DialogFolder() { fs::remove_all(root); }
};

std::vector<std::string> entryNames(const FileDialogModel& m) {
    std::vector<std::string> names;
    for (const FileDialogEntry& e : m.entries) names.push_back(e.name);
    return names;
}

}  // namespace

TEST(FileDialogModel, FoldersFirstThenFilteredFilesByName) {
    DialogFolder f;
    FileDialogModel m;
    m.spec = openDialogSpec(OpenDialog::files);
    ASSERT_TRUE(fileDialogOpenFolder(m, f.root.string() + "/"));
    EXPECT_EQ(m.folder, f.root.string());
    // Sorting ignores case: plain byte order would put Sub before alpha. These positions, 0 to 5,
    // are the row numbers used in the click test.
    EXPECT_EQ(entryNames(m), (std::vector<std::string>{"alpha", "Sub", "A.LAZ", "b.las", "c.e57", "d.las"}));
    fileDialogSetFilter(m, static_cast<uint32_t>(m.spec.filters.size() - 1));  // all files
    EXPECT_EQ(entryNames(m).back(), "notes.pdf");
    EXPECT_FALSE(fileDialogOpenFolder(m, (f.root / "missing").string()));
    EXPECT_FALSE(m.error.empty());
    EXPECT_EQ(m.folder, f.root.string());  // the listing stays
    EXPECT_EQ(fileDialogParent(f.root.string()), f.root.parent_path().string());
    EXPECT_EQ(fileDialogParent("/"), "/");
}

TEST(FileDialogModel, ClickCtrlAndShiftSelect) {
    DialogFolder f;
    FileDialogModel m;
    m.spec = openDialogSpec(OpenDialog::files);
    ASSERT_TRUE(fileDialogOpenFolder(m, f.root.string()));
    const std::string r = f.root.string() + "/";
    // The two flags are Ctrl and Shift, in that order.
    fileDialogClick(m, 2, false, false);  // A.LAZ
    fileDialogClick(m, 4, true, false);   // + c.e57
    EXPECT_EQ(fileDialogSelection(m), (std::vector<std::string>{r + "A.LAZ", r + "c.e57"}));
    fileDialogClick(m, 2, true, false);  // - A.LAZ
    EXPECT_EQ(fileDialogSelection(m), (std::vector<std::string>{r + "c.e57"}));
    // The Ctrl click that removed row 2 still left the range anchor there, so Shift on row 5
    // covers rows 2 to 5 and brings A.LAZ back.
    fileDialogClick(m, 5, false, true);  // a range from the last click (A.LAZ)
    EXPECT_EQ(fileDialogSelection(m),
              (std::vector<std::string>{r + "A.LAZ", r + "b.las", r + "c.e57", r + "d.las"}));
    // A plain click moves the anchor to row 4, so the next range is rows 4 to 5 only.
    fileDialogClick(m, 4, false, false);
    fileDialogClick(m, 5, false, true);
    EXPECT_EQ(fileDialogSelection(m), (std::vector<std::string>{r + "c.e57", r + "d.las"}));
    fileDialogClick(m, 0, false, false);  // a folder is never selected
    // Clicking the folder row also leaves the existing two files selected.
    EXPECT_EQ(fileDialogSelection(m).size(), 2u);
    fileDialogClick(m, 3, false, false);
    EXPECT_EQ(fileDialogSelection(m), (std::vector<std::string>{r + "b.las"}));

    m.spec.kind = FileDialogKind::openOne;
    fileDialogClick(m, 4, true, false);  // Ctrl does not add in a one-file dialog
    EXPECT_EQ(fileDialogSelection(m), (std::vector<std::string>{r + "c.e57"}));
}

TEST(FileDialogModel, TypedNames) {
    DialogFolder f;
    FileDialogModel m;
    m.spec = openDialogSpec(OpenDialog::files);
    ASSERT_TRUE(fileDialogOpenFolder(m, f.root.string()));
    std::string folder;
    std::vector<std::string> paths;
    EXPECT_EQ(fileDialogTyped(m, "  ", &folder, &paths), TypedName::empty);
    // A bare name is resolved against the open folder; full paths are accepted as well, as the
    // next check shows.
    EXPECT_EQ(fileDialogTyped(m, "Sub", &folder, &paths), TypedName::folder);
    EXPECT_EQ(folder, (f.root / "Sub").string());
    EXPECT_EQ(fileDialogTyped(m, f.root.string(), &folder, &paths), TypedName::folder);
    // Quotes separate several names in one entry, and the paths come back in typed order.
    EXPECT_EQ(fileDialogTyped(m, "\"b.las\" \"d.las\"", &folder, &paths), TypedName::files);
    EXPECT_EQ(paths, (std::vector<std::string>{(f.root / "b.las").string(), (f.root / "d.las").string()}));
    EXPECT_EQ(fileDialogTyped(m, (f.root / "c.e57").string(), &folder, &paths), TypedName::files);
    EXPECT_EQ(fileDialogTyped(m, "nothere.las", &folder, &paths), TypedName::missing);
}
