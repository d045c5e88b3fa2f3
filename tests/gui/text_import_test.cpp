// First, with no cloud open, a DXF imported: its message counts what was left out and the view
// frames the drawing; a text file of X Y Z R G B and alpha is guessed as such. Then:
// a text cloud opened through the Open panel stops at the import dialog: the guessed roles are
// shown, a changed skip or separator guesses them again, Import converts and loads, and the
// same file opened again is pre-filled and loads without converting; two X columns keep Import
// disabled, a wide file scrolls sideways, Escape and Cancel leave nothing written, a file of
// blank lines says why it does not open, and three X Y Z files picked together are asked about
// once and all open. The same program start drives the Help menu's synthetic-clouds pop-up: a
// helix, a cancelled lesson run, a dam with its truth and a folder that cannot be made; then a
// small scan job with and without octrees, its stations loaded, and ten clouds picked together
// through the folder question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"
#include "exchange/dxf_reader.h"

namespace {

using nirpo_test::Json;

const gui::fs::path kText = gui::fs::path(NIRPO_TESTDATA_DIR) / "text";
const char* const kAscii = "Decode ASCII point cloud##ascii";

bool pickInOpenPanel(gui::Session& s, const std::string& path) {
    return gui::clickWhenShown(s, "Browse...", "Open") && gui::answerFileDialog(s, path, "Open") &&
           gui::clickWhenShown(s, "Load", "Open");
}

// The text an item reports under a label prefix (empty when there is none).
std::string tiReported(gui::Session& s, const std::string& prefix) {
    const Json r = s.request(std::string(R"({"cmd":"list","q":")") + prefix + R"("})");
    return r["items"].a.empty() ? std::string() : r["items"][0]["label"].str();
}

// Clicks the place of a reported value, at the given fraction of its width, once it stands
// still (a pop-up that has just opened is still being sized and placed).
bool tiClickReported(gui::Session& s, const std::string& prefix, double across) {
    Json item;
    std::string last;
    if (!s.waitUntil(
            [&] {
                const Json r = s.request(std::string(R"({"cmd":"list","q":")") + prefix + R"("})");
                if (r["items"].a.empty()) return false;
                item = r["items"][0];
                const Json& b = item["rect"];
                const std::string now = std::to_string(b[0].num()) + "," + std::to_string(b[1].num()) + "," +
                                        std::to_string(b[2].num());
                const bool still = now == last;
                last = now;
                return still;
            },
            600))
        return false;
    const Json& rect = item["rect"];
    const int x = int(rect[0].num() + across * rect[2].num()), y = int(rect[1].num() + rect[3].num() / 2);
    return s.clickAt(x, y);
}

// The synthetic pop-up's result once it starts with prefix and holds needle (the last one
// seen when it never does: an earlier run's result stays until the next one ends).
std::string tiResult(gui::Session& s, const std::string& prefix, const std::string& needle, int frames = 3000) {
    std::string result;
    s.waitUntil(
        [&] {
            result = tiReported(s, prefix);
            return result.rfind(prefix, 0) == 0 && result.find(needle) != std::string::npos;
        },
        frames);
    return result;
}

// Types a whole number into the integer field whose reported value begins with prefix, and
// waits until the field reports it.
bool tiTypeInt(gui::Session& s, const std::string& prefix, const std::string& value) {
    for (int i = 0; i < 3; ++i) {
        if (!tiClickReported(s, prefix, 0.1)) return false;
        if (!s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 300)) continue;
        if (!gui::clearField(s, 8) || !s.type(value) || !s.key("Return")) return false;
        if (s.waitUntil([&] { return tiReported(s, prefix) == prefix + value; }, 300)) return true;
    }
    return false;
}

// Picks a range of files in the Open panel's dialog: the folder typed, the first file clicked
// and the last Shift+clicked, until the status line tells the count (a lost click takes fewer).
bool tiPickRange(gui::Session& s, const gui::fs::path& dir, const std::string& first, const std::string& last,
                 const std::string& picked) {
    for (int i = 0; i < 3; ++i) {
        if (s.find("##fdname", gui::kFileDialog).type != Json::Object &&
            !gui::clickWhenShown(s, "Browse...", "Open"))
            return false;
        if (s.find(first, gui::kFileDialog).type != Json::Object &&
            !(gui::focusField(s, "##fdname", gui::kFileDialog) && gui::clearField(s, 8) && s.type(dir.string()) &&
              s.key("Return")))
            return false;
        if (!gui::clickWhenShown(s, first, gui::kFileDialog) || !s.hold("shift", true)) return false;
        const bool clicked = s.click(last, gui::kFileDialog);
        if (!s.hold("shift", false) || !clicked) return false;
        if (!s.click("Open", gui::kFileDialog)) return false;
        if (s.waitForStatus(gui::textIs(picked), 300)) return true;
    }
    return false;
}

// Clicks the scan job's "Generate" until the job runs or has ended with done(): a click lost
// with a busy frame starts nothing.
bool tiGenerate(gui::Session& s, const std::function<bool()>& done) {
    for (int i = 0; i < 3; ++i) {
        if (!gui::clickInSight(s, "Generate##scanjob", "")) return false;
        if (!s.waitUntil([&] { return done() || s.find("Cancel##scanjob").type == Json::Object; }, 300)) continue;
        return done() || s.waitUntil(done, 3000);
    }
    return false;
}

// Picks a generator in the synthetic-clouds pop-up through its combo.
bool tiGenerator(gui::Session& s, const std::string& current, const std::string& item, const std::string& now) {
    for (int i = 0; i < 3; ++i) {
        if (!tiClickReported(s, current, 0.5)) return false;
        if (s.waitUntil([&] { return s.find(item, "##Combo_").type == Json::Object; }, 300) &&
            gui::clickWhenShown(s, item, "##Combo_") &&
            s.waitUntil([&] { return tiReported(s, "Generator=") == now; }, 300))
            return true;
    }
    return false;
}

// The import dialog's reported verdict ("Ready: ..." or "Not yet: ..."; empty while closed).
std::string tiVerdict(gui::Session& s) {
    const std::string ready = tiReported(s, "Ready: ");
    return ready.empty() ? tiReported(s, "Not yet: ") : ready;
}

// The import dialog's decoding as reported ("sep=.. merge=.. comma=.. skip=.. ... roles=..").
std::string tiDecoding(gui::Session& s) {
    const std::string d = tiReported(s, "Decoding: ");
    return d.empty() ? d : d.substr(std::string("Decoding: ").size());
}

bool tiVerdictIs(gui::Session& s, const std::string& want, int frames = 600) {
    return s.waitUntil([&] { return tiVerdict(s) == want; }, frames);
}

// The files in a folder, by name.
std::vector<std::string> tiFilesIn(const gui::fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : gui::fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Presses a separator button of the import dialog until the decoding reports its byte.
bool tiSeparator(gui::Session& s, const std::string& button, const std::string& sep) {
    for (int i = 0; i < 3; ++i) {
        if (!gui::clickWhenShown(s, button, kAscii)) return false;
        if (s.waitUntil([&] { return tiDecoding(s).rfind("sep=" + sep + " ", 0) == 0; }, 300)) return true;
    }
    return false;
}

// Sets a column's role through its combo (found by the role it reports at its place) until
// the verdict reads `then`.
bool tiRole(gui::Session& s, int column, const std::string& role, const std::string& then) {
    const std::string combo = "Column " + std::to_string(column) + "=";
    for (int i = 0; i < 3; ++i) {
        if (!tiClickReported(s, combo, 0.5)) return false;
        if (s.waitUntil([&] { return s.find(role, "##Combo_").type == Json::Object; }, 300) &&
            s.click(role, "##Combo_") && tiVerdictIs(s, then, 300))
            return true;
    }
    return false;
}

// The pixels of an image within tol of a colour, and the box they span.
struct TiPixels {
    size_t n = 0;
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
TiPixels tiPixelsOf(const gui::Image& img, const uint8_t rgb[3], int tol) {
    TiPixels p;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const size_t i = (size_t(y) * img.w + x) * 3;
            if (i + 2 >= img.rgb.size()) return p;
            if (std::abs(img.rgb[i] - rgb[0]) > tol || std::abs(img.rgb[i + 1] - rgb[1]) > tol ||
                std::abs(img.rgb[i + 2] - rgb[2]) > tol)
                continue;
            ++p.n;
            p.left = std::min(p.left, x), p.right = std::max(p.right, x);
            p.top = std::min(p.top, y), p.bottom = std::max(p.bottom, y);
        }
    return p;
}

}  // namespace

// The text files in one program: a guess changed and imported, then reopened pre-filled and
// loaded without converting; two X columns, a wide file and a file of blank lines, each
// leaving nothing beside the file.
TEST(TextImport, ImportLoadsAndEscapeWritesNothing) {
    gui::TempDir files;
    const gui::fs::path dims = files.path / "dims.txt";
    const gui::fs::path bad = files.path / "bad" / "badheader.txt";
    const gui::fs::path wide = files.path / "wide" / "autzen.txt";
    const gui::fs::path blank = files.path / "blank" / "blank.txt";
    for (const auto& p : {bad, wide, blank}) gui::fs::create_directories(p.parent_path());
    gui::fs::copy_file(kText / "pdal_badheader.txt", bad);
    gui::fs::copy_file(kText / "pdal_autzen-bmx-cc.txt", wide);
    { std::ofstream(dims) << "X;Y;Z;Eigenvalue0\n1;1;1;25\n2;2;2;30\n3;3;3;35\n4;4;4;40\n5;5;5;45\n"; }
    { std::ofstream(blank) << "\n   \n\t\r\n\n"; }
    // The synthetic-clouds pop-up starts in the Desktop folder when no project is open.
    const gui::fs::path synthDir = files.path / "desktop";
    gui::fs::create_directories(synthDir);
    const gui::fs::path rgba = files.path / "rgba" / "rgba.txt";
    gui::fs::create_directories(rgba.parent_path());
    {
        std::ofstream f(rgba);
        for (int i = 0; i < 50; ++i)
            f << 10 + 0.37 * i << ' ' << 20 - 0.11 * i << ' ' << 1.5 + 0.01 * i << ' ' << (i * 37) % 256 << ' '
              << (i * 53) % 256 << ' ' << (i * 91) % 256 << " 255\n";
    }
    gui::Session s({}, {{"XDG_DESKTOP_DIR", synthDir.string()}});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");

    // A DXF imported with no cloud open: the message counts what the reader left out, and the
    // view shows the drawing framed at once instead of its empty-view message.
    const std::string leica = (gui::fs::path(NIRPO_TESTDATA_DIR) / "dxf" / "ezdxf_Leica_Disto_S910.dxf").string();
    ASSERT_TRUE(pickInOpenPanel(s, leica));
    ASSERT_TRUE(gui::clickWhenShown(s, "Replace drawing", "Import DXF##dxfimp")) << s.program->err();
    EXPECT_TRUE(s.waitUntil(
        [&] {
            return s.program->err().find("[project] Imported 10 line(s) (+1 layer(s)); not imported: 11 POINT, 11 TEXT "
                                         "-- lines and polylines only") != std::string::npos;
        },
        2000))
        << s.program->err();
    {
        std::vector<tolm::LineSeg> lines;
        ASSERT_TRUE(tolm::readDxfLines(leica, lines));
        gui::ScreenRect view;
        ASSERT_TRUE(s.waitUntil([&] { return gui::viewRect(s.windows(), view); }, 2000))
            << "no view image with only a drawing open";
        // Framed: the lines, in their layer's colour, reach across most of the view.
        gui::Image img;
        TiPixels seen;
        EXPECT_TRUE(gui::waitForImage(
            s, view,
            [&](const gui::Image& i) {
                seen = tiPixelsOf(i, lines[0].rgba, 20);
                return seen.n >= 300 && (seen.bottom - seen.top >= 0.4 * i.h || seen.right - seen.left >= 0.4 * i.w);
            },
            img, 2000))
            << "drawing not framed: " << seen.n << " pixels of its colour over " << seen.right - seen.left << " x "
            << seen.bottom - seen.top;
    }

    // X Y Z R G B and a constant alpha of 255: colours and the alpha left out, not an intensity
    // ahead of them.
    ASSERT_TRUE(pickInOpenPanel(s, rgba.string()));
    ASSERT_TRUE(tiVerdictIs(s, "Ready: X, Y and Z assigned, with colour.", 2000)) << tiVerdict(s) << s.program->err();
    EXPECT_EQ(tiDecoding(s), "sep=0 merge=1 comma=0 skip=0 color=0 inten=0 roles=1,2,3,4,5,6,0");
    ASSERT_TRUE(gui::clickInSight(s, "Cancel##ascii", ""));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Import##ascii").type == Json::Null; }, 600));

    // "X;Y;Z;Eigenvalue0" over its rows: the header names three roles. Two header lines make
    // the first row the header and the first column a running number: the point names.
    ASSERT_TRUE(pickInOpenPanel(s, dims.string()));
    ASSERT_TRUE(tiVerdictIs(s, "Ready: X, Y and Z assigned.", 2000)) << tiVerdict(s) << s.program->err();
    EXPECT_EQ(tiDecoding(s), "sep=59 merge=1 comma=0 skip=1 color=0 inten=0 roles=1,2,3,0");
    // The raw view has room for its five lines: well over four field heights.
    {
        Json raw;
        const Json shown = s.windows();
        for (const Json& w : shown["windows"].a)
            if (w["name"].str().find("##asciiRaw") != std::string::npos) raw = w;
        const Json listed = s.request(R"({"cmd":"list","q":"Header lines to skip="})");
        ASSERT_FALSE(listed["items"].a.empty());
        const Json field = listed["items"][0];
        ASSERT_EQ(raw.type, Json::Object);
        ASSERT_EQ(field.type, Json::Object);
        EXPECT_GE(raw["rect"][3].num(), 4 * field["rect"][3].num()) << "raw view too low for five lines";
    }
    ASSERT_TRUE(tiTypeInt(s, "Header lines to skip=", "2"));
    EXPECT_TRUE(tiVerdictIs(s, "Ready: X, Y and Z assigned, with point names.")) << tiVerdict(s);
    EXPECT_EQ(tiDecoding(s), "sep=59 merge=1 comma=0 skip=2 color=0 inten=0 roles=9,1,2,3");
    // "Space / tab" leaves one cell a line; "Other" with its field empty cuts at ';' again.
    ASSERT_TRUE(tiSeparator(s, "Space / tab", "0"));
    EXPECT_TRUE(tiVerdictIs(s, "Not yet: no X column, no Y column, no Z column.")) << tiVerdict(s);
    ASSERT_TRUE(tiSeparator(s, "Other", "59"));
    EXPECT_TRUE(tiVerdictIs(s, "Ready: X, Y and Z assigned, with point names.")) << tiVerdict(s);
    EXPECT_EQ(tiDecoding(s), "sep=59 merge=1 comma=0 skip=2 color=0 inten=0 roles=9,1,2,3");
    EXPECT_EQ(s.find("##asciiCustomSep", kAscii).type, Json::Object);
    ASSERT_TRUE(gui::clickInSight(s, "Import##ascii", "")) << s.program->err();
    // A cloud without an octree may be asked about first.
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree", "Build octree?").type != Json::Null) s.click("Build octree", "Build octree?");
        return c["state"].str() == "loaded";
    });
    EXPECT_EQ(cloud["state"].str(), "loaded") << s.program->err();
    EXPECT_EQ(cloud["points"].num(), 4);
    const gui::fs::path las = dims.string() + ".ascii.octree/dims.txt.ascii.las";
    ASSERT_TRUE(gui::fs::exists(las));
    EXPECT_TRUE(gui::fs::exists(dims.string() + ".ascii.octree/dims.txt.ascii.spec"));
    const auto lasTime = gui::fs::last_write_time(las);
    const auto lasSize = gui::fs::file_size(las);

    // Opened again (the pick stays in the Open panel's list): the dialog holds the saved
    // decoding, not a new guess, and Import loads the converted points as they are.
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(tiVerdictIs(s, "Ready: X, Y and Z assigned, with point names.", 2000)) << tiVerdict(s);
    EXPECT_EQ(tiReported(s, "Header lines to skip="), "Header lines to skip=2");
    EXPECT_EQ(tiDecoding(s), "sep=59 merge=1 comma=0 skip=2 color=0 inten=0 roles=9,1,2,3");
    // The status line tells the open (read a frame behind the dialog), so the wait below sees
    // the new load's line.
    ASSERT_TRUE(s.waitForStatus(gui::textIs("Opening dims.txt")))
        << s.windows()["status"].str();
    ASSERT_TRUE(gui::clickInSight(s, "Import##ascii", ""));
    bool loadedSaid = false;
    EXPECT_TRUE(s.waitUntil(
        [&] {
            loadedSaid = loadedSaid || s.statusSeen(gui::textStarts("Loaded 4 points"));
            return loadedSaid && s.windows()["cloud"]["state"].str() == "loaded";
        },
        4000))
        << s.windows()["status"].str() << s.program->err();
    EXPECT_EQ(gui::fs::last_write_time(las), lasTime);
    EXPECT_EQ(gui::fs::file_size(las), lasSize);

    // Its header says X, Y, X; the guess reads the values instead. Set as the header says, two X
    // columns keep Import disabled; Escape closes the dialog with nothing written beside the file.
    ASSERT_TRUE(pickInOpenPanel(s, bad.string()));
    ASSERT_TRUE(tiVerdictIs(s, "Ready: X, Y and Z assigned.", 2000)) << tiVerdict(s) << s.program->err();
    EXPECT_TRUE(tiRole(s, 3, "X", "Not yet: no Z column, a coordinate is assigned twice.")) << tiVerdict(s);
    EXPECT_TRUE(s.find("Import##ascii", kAscii)["status"]["disabled"].boolean());
    EXPECT_TRUE(gui::keyUntil(s, "Escape", [&] { return s.find("Import##ascii").type == Json::Null; }));
    EXPECT_EQ(tiFilesIn(bad.parent_path()), std::vector<std::string>{"badheader.txt"});

    // CloudCompare's export of 28 columns: the last column's role sits beyond the dialog's
    // right edge until the table is scrolled sideways. Cancel writes nothing.
    ASSERT_TRUE(pickInOpenPanel(s, wide.string()));
    ASSERT_TRUE(s.waitUntil([&] { return !tiVerdict(s).empty(); }, 2000)) << s.program->err();
    EXPECT_NE(tiDecoding(s).find("roles=1,2,3,7,"), std::string::npos) << tiDecoding(s);
    auto lastColumn = [&] {
        const Json r = s.request(R"({"cmd":"list","q":"Column 28="})");
        return !r["items"].a.empty() && !r["items"][0]["clipped"].boolean();
    };
    auto table = [&] {
        const Json ws = s.windows();
        for (const Json& w : ws["windows"].a)
            if (w["name"].str().find("##asciiCols") != std::string::npos) return w;
        return Json{};
    };
    // The dialog grows with the table after it first shows; once it stands still, it lies
    // inside the screen.
    std::string lastRect;
    auto settled = [&] {
        const Json d = gui::Session::windowNamed(s.windows(), kAscii);
        std::string now;
        for (int i = 0; i < 4; ++i) now += std::to_string(d["rect"][i].num()) + ",";
        const bool still = table().type == Json::Object && now == lastRect;
        lastRect = now;
        return still;
    };
    ASSERT_TRUE(s.waitUntil(settled, 600));
    const Json dialog = gui::Session::windowNamed(s.windows(), kAscii);
    EXPECT_GE(dialog["rect"][0].num(), 0.0);
    EXPECT_LE(dialog["rect"][0].num() + dialog["rect"][2].num(), s.screen.width) << lastRect;
    EXPECT_LE(dialog["rect"][1].num() + dialog["rect"][3].num(), s.screen.height) << lastRect;
    ASSERT_EQ(table().type, Json::Object);
    EXPECT_FALSE(lastColumn());
    EXPECT_GT(table()["scroll"]["max_x"].num(), 0.0);
    // The table's scroll bar lies below its clip; its grab, at the left end, is dragged to the
    // right end (the pointer stops at the screen's edge, past the end of the bar's run).
    bool reached = false;
    for (int i = 0; i < 3 && !reached; ++i) {
        const Json t = table();
        const Json& c = t["clip"];
        const int y = int((c[1].num() + c[3].num() + t["rect"][1].num() + t["rect"][3].num()) / 2);
        const int x0 = int(c[0].num() + 8);
        ASSERT_TRUE(s.drag(x0, y, s.screen.width - 1, y, 1, 6));
        reached = s.waitUntil(lastColumn, 60);
    }
    EXPECT_TRUE(reached) << "scrolled to " << table()["scroll"]["x"].num() << " of " << table()["scroll"]["max_x"].num();
    EXPECT_GT(table()["scroll"]["x"].num(), 0.0);
    ASSERT_TRUE(gui::clickInSight(s, "Cancel##ascii", ""));
    EXPECT_TRUE(s.waitUntil([&] { return s.find("Import##ascii").type == Json::Null; }, 600));
    EXPECT_EQ(tiFilesIn(wide.parent_path()), std::vector<std::string>{"autzen.txt"});

    // A file of blank lines never opens the dialog: the status line says why, nothing is made.
    ASSERT_TRUE(pickInOpenPanel(s, blank.string()));
    EXPECT_TRUE(s.waitForStatus(gui::textIs("Cannot read blank.txt: the file has no non-empty lines"), 600))
        << s.windows()["status"].str();
    EXPECT_EQ(s.find("Import##ascii").type, Json::Null);
    EXPECT_EQ(tiFilesIn(blank.parent_path()), std::vector<std::string>{"blank.txt"});
    EXPECT_EQ(gui::fs::file_size(blank), 9u);

    // Three X Y Z files picked together: the dialog shows the first one's guess and names the
    // two that read alike; one Import opens all three.
    const gui::fs::path batchDir = files.path / "batch";
    gui::fs::create_directories(batchDir);
    gui::fs::copy_file(kText / "open3d_simple.xyz", batchDir / "a.xyz");
    { std::ofstream(batchDir / "b.xyz") << "0.5 0.25 0.125\n1.5 0.75 0.5\n1.25 1.5 0.75\n"; }
    { std::ofstream(batchDir / "c.xyz") << "2.5 1.25 0.5\n2.75 1.5 1.125\n2.25 2.5 1.75\n"; }
    const double openBeforeBatch = s.windows()["cloud"]["open"].num();
    ASSERT_TRUE(tiPickRange(s, batchDir, "a.xyz", "c.xyz", "3 files picked")) << s.windows()["status"].str();
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(tiVerdictIs(s, "Ready: X, Y and Z assigned.", 2000)) << tiVerdict(s) << s.program->err();
    EXPECT_EQ(tiDecoding(s), "sep=0 merge=1 comma=0 skip=0 color=0 inten=0 roles=1,2,3");
    EXPECT_EQ(tiReported(s, "Import also decodes"),
              "Import also decodes b.xyz and c.xyz this way: their lines read alike.");
    ASSERT_TRUE(gui::clickInSight(s, "Import##ascii", ""));
    const Json batchLanded = gui::cloudStateWhen(s, [&](const Json& c) {
        return c["state"].str() == "loaded" && c["open"].num() == openBeforeBatch + 3;
    });
    EXPECT_EQ(batchLanded["open"].num(), openBeforeBatch + 3) << s.windows()["status"].str() << s.program->err();
    EXPECT_EQ(s.find("Import##ascii").type, Json::Null);

    // Help > Generate synthetic clouds...: the helix's own file name, "Points" typed below the
    // smallest count held at 100, the Desktop as the folder, and the result once it is written.
    ASSERT_TRUE(gui::clickWhenShown(s, "Help", ""));
    ASSERT_TRUE(gui::clickWhenShown(s, "Generate synthetic clouds...", ""));
    // The combo and the integer field are found by the values they report at their places.
    ASSERT_TRUE(tiClickReported(s, "Generator=0", 0.5));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Helix sample", "##Combo_").type == Json::Object; }, 600));
    ASSERT_TRUE(gui::clickWhenShown(s, "Helix sample", "##Combo_"));
    ASSERT_TRUE(tiClickReported(s, "Points=", 0.1));
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 600));
    ASSERT_TRUE(gui::clearField(s, 8) && s.type("50") && s.key("Return"));
    EXPECT_TRUE(s.waitUntil([&] { return tiReported(s, "Points=") == "Points=100"; }, 600)) << tiReported(s, "Points=");
    ASSERT_TRUE(gui::clickInSight(s, "Generate##synth", "")) << s.program->err();
    std::string result;
    EXPECT_TRUE(s.waitUntil(
        [&] {
            const Json r = s.request(R"({"cmd":"list","q":"wrote "})");
            result = r["items"].a.empty() ? std::string() : r["items"][0]["label"].str();
            return !result.empty();
        },
        3000))
        << s.program->err();
    EXPECT_NE(result.find("100 points on a helix"), std::string::npos) << result;
    EXPECT_TRUE(gui::fs::exists(synthDir / "helix.las"));

    // The lessons cancelled while they run end with the cancelled failure.
    ASSERT_TRUE(tiGenerator(s, "Generator=3", "Tutorial lesson clouds (24 LAS + manifest)", "Generator=0"));
    ASSERT_TRUE(gui::clickInSight(s, "Generate##synth", ""));
    // Cancel is clicked again only while the job still runs after a lost click (Close takes
    // its place once the job has ended).
    auto cancelled = [&] { return tiReported(s, "Failed: ") == "Failed: cancelled"; };
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Cancel##synth").type == Json::Object; }, 600));
    bool ended = false;
    for (int i = 0; i < 3 && !ended; ++i) {
        if (s.find("Cancel##synth").type == Json::Object) s.click("Cancel##synth");
        ended = s.waitUntil(cancelled, 1500);
    }
    EXPECT_TRUE(ended) << tiReported(s, "Failed: ") << s.program->err();

    // The dam at its coarsest spacing with its truth CSV: both files, named in the result.
    ASSERT_TRUE(tiGenerator(s, "Generator=0", "Concrete dam with defects (+ ground truth)", "Generator=1"));
    ASSERT_TRUE(gui::typeIntoDrag(s, "##p_Spacing", "2"));
    ASSERT_TRUE(gui::setTicked(s, "Write the ground-truth CSV beside it", "", true));
    ASSERT_TRUE(gui::clickInSight(s, "Generate##synth", ""));
    result = tiResult(s, "wrote ", "synth_dam_truth.csv");
    EXPECT_NE(result.find("synth_dam_truth.csv"), std::string::npos) << result << s.program->err();
    EXPECT_TRUE(gui::fs::exists(synthDir / "synth_dam.las"));
    EXPECT_TRUE(gui::fs::exists(synthDir / "synth_dam_truth.csv"));

    // A folder that cannot be made (a file now stands at its path): the generator's failure,
    // and nothing written; the Desktop folder is put back after.
    const gui::fs::path desktopAside = files.path / "desktop_aside";
    gui::fs::rename(synthDir, desktopAside);
    { std::ofstream(synthDir) << "x"; }
    ASSERT_TRUE(gui::clickInSight(s, "Generate##synth", ""));
    result = tiResult(s, "Failed: ", "cannot create");
    EXPECT_NE(result.find("cannot create"), std::string::npos) << result;
    EXPECT_TRUE(gui::fs::is_regular_file(synthDir));
    EXPECT_EQ(gui::fs::file_size(synthDir), 1u);
    gui::fs::remove(synthDir);
    gui::fs::rename(desktopAside, synthDir);
    ASSERT_TRUE(gui::clickInSight(s, "Close##synth", ""));

    // Help > Generate a synthetic scan job...: six rooms of 1000 points a station, no
    // doorway or outdoor stations, no reference cloud or model file. Without octrees "Load all"
    // is disabled and says why; with them it lands every station.
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Close##synth").type == Json::Null; }, 600));
    ASSERT_TRUE(gui::clickWhenShown(s, "Help", ""));
    ASSERT_TRUE(gui::clickWhenShown(s, "Generate a synthetic scan job...", ""));
    const std::string kJob = "Generate a synthetic scan job##scanjob";
    ASSERT_TRUE(tiTypeInt(s, "Points per station=", "1000"));
    // The longest label of the rows pushes its field along rather than running under it.
    {
        const Json longRow = s.find("##p_Max distance between outdoor stations##jc", kJob);
        const Json shortRow = s.find("##p_Tripod height##jc", kJob);
        ASSERT_EQ(longRow.type, Json::Object);
        ASSERT_EQ(shortRow.type, Json::Object);
        EXPECT_GT(longRow["rect"][0].num(), shortRow["rect"][0].num() + 20) << "the label overlaps its slider";
    }
    const char* const kOctrees = "Build an octree for every file (opens without a prompt per file)##jo";
    // The reference box goes last: its spacing row goes with it and the rows below it move.
    // Then each box once more, should a click have landed on a row that had moved.
    const std::pair<const char*, bool> boxes[] = {
        {"Stations in the doorways##jc", false},
        {"Stations outside (ring around the house + site grid)##jc", false},
        {"Write world.obj (the model)##jo", false},
        {kOctrees, false},
        {"Write world_reference.las (the model sampled, no noise)##jo", false},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [box, want] : boxes) ASSERT_TRUE(gui::setTicked(s, box, kJob, want)) << box;
    const gui::fs::path jobDir = synthDir / "scan_job";
    const char* const kLoadAll = "Load all 6 stations##scanjob";
    ASSERT_TRUE(tiGenerate(s, [&] { return !tiReported(s, "Scan job written").empty(); }))
        << tiReported(s, "Failed: ") << s.program->err();
    const std::string written = tiReported(s, "Scan job written");
    EXPECT_NE(written.find("6 stations (6 rooms, 0 doorways, 0 outside)"), std::string::npos) << written;
    EXPECT_EQ(written.find("world_reference.las"), std::string::npos) << written;
    Json load = gui::revealInWindow(s, kLoadAll, kJob);
    ASSERT_EQ(load.type, Json::Object) << written;
    EXPECT_TRUE(load["status"]["disabled"].boolean());
    int lx = 0, ly = 0;
    ASSERT_TRUE(gui::Session::centre(load, lx, ly));
    ASSERT_TRUE(s.hover(lx, ly));
    EXPECT_TRUE(s.waitFor(
        [&] {
            const Json reply = s.windows();  // the loop must not run over a dead temporary
            for (const Json& w : reply["windows"].a)
                if (w["name"].str().rfind("##Tooltip_", 0) == 0 && w["visible"].boolean()) return true;
            return false;
        }))
        << "no tooltip over the disabled button";
    EXPECT_FALSE(gui::fs::exists(jobDir / "scan_000_room_1_1.octree"));
    ASSERT_TRUE(gui::setTicked(s, kOctrees, kJob, true));
    auto octreeCount = [&] {
        int n = 0;
        for (const auto& e : gui::fs::directory_iterator(jobDir))
            n += e.path().extension() == ".octree" && gui::fs::exists(e.path() / "metadata.json");
        return n;
    };
    ASSERT_TRUE(tiGenerate(s, [&] { return octreeCount() == 6 && s.find("Cancel##scanjob").type == Json::Null; }))
        << tiReported(s, "Failed: ") << s.program->err();
    int stations = 0;
    for (const auto& e : gui::fs::directory_iterator(jobDir)) stations += e.path().extension() == ".las";
    EXPECT_EQ(stations, 6);
    EXPECT_TRUE(gui::fs::exists(jobDir / "job.json"));
    EXPECT_TRUE(gui::fs::exists(jobDir / "scans.csv"));
    ASSERT_TRUE(s.waitFor(
        [&] {
            load = gui::revealInWindow(s, kLoadAll, kJob);
            return load.type == Json::Object && !load["status"]["disabled"].boolean();
        }));
    const double openBefore = s.windows()["cloud"]["open"].num();
    ASSERT_TRUE(gui::clickInSight(s, kLoadAll, ""));
    Json landed = gui::cloudStateWhen(s, [&](const Json& c) {
        return c["state"].str() == "loaded" && c["open"].num() == openBefore + 6;
    });
    EXPECT_EQ(landed["open"].num(), openBefore + 6) << s.program->err();

    // Ten clouds picked together in the Open panel: the question counts them and lays them out
    // in rows of four; Escape cancels it, and "Load as they are" lands all ten.
    const gui::fs::path tenDir = files.path / "ten";
    gui::fs::create_directories(tenDir);
    for (int i = 0; i < 10; ++i)
        ASSERT_FALSE(gui::writeSyntheticLas(tenDir / ("s" + std::to_string(i) + ".las"), 8, 5.0 * i, 3.0).empty());
    ASSERT_TRUE(tiPickRange(s, tenDir, "s0.las", "s9.las", "10 files picked")) << s.windows()["status"].str();
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Load as they are##folderask").type == Json::Object; }, 3000))
        << s.program->err();
    EXPECT_EQ(tiReported(s, "10 point cloud files."), "10 point cloud files. Load them for registration?");
    EXPECT_NE(tiReported(s, "For registration:").find("rows of 4,"), std::string::npos);
    // Escape cancels and says so; the picked files stay in the list, so Load asks again.
    ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] { return s.find("Load as they are##folderask").type == Json::Null; }));
    EXPECT_TRUE(s.waitForStatus(gui::textIs("Open folder of clouds: cancelled -- the converted files and octrees are kept for next time.")))
        << s.windows()["status"].str();
    EXPECT_EQ(s.windows()["cloud"]["open"].num(), openBefore + 6);
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Load as they are##folderask").type == Json::Object; }, 3000))
        << s.program->err();
    ASSERT_TRUE(gui::clickWhenShown(s, "Load as they are##folderask", ""));
    landed = gui::cloudStateWhen(s, [&](const Json& c) {
        return c["state"].str() == "loaded" && c["open"].num() == openBefore + 16;
    });
    EXPECT_EQ(landed["open"].num(), openBefore + 16) << s.program->err();
    EXPECT_EQ(s.close(), 0) << s.program->err();
}
