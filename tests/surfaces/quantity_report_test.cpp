/*
 * Checks how a quantity report is rendered as text and as CSV, how the CSV path is derived, and
 * how both forms are written to disk. Tests fill a QuantityReport with a few rows, render it and
 * look for exact fragments, so column widths, decimals and line order are part of what is fixed
 * here. The last test writes both files and compares them with the expected content, which ties
 * the file writers to the renderers.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "platform/atomic_file.h"
#include "surfaces/quantity_report.h"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

const std::string kRule(80, '-');

// The closing block of the text report, repeated here word for word: a change of wording in the
// renderer has to be made here too.
const char* const kMethod =
    "Method: grid (DEM differencing). Elevations sampled on a regular plan\n"
    "grid; z exact (barycentric) on each TIN, so break lines are honoured at\n"
    "the samples. Volumes are vertical (world Z). The convergence line runs\n"
    "the identical computation at twice the spacing: agreement indicates the\n"
    "spacing is adequate. Areas/lengths cover the WHOLE model, including\n"
    "hidden layers.\n";

QuantityReport::SurfaceRow surface1() {
    QuantityReport::SurfaceRow s;
    s.name = "Surface 1";
    s.layer = "0";
    s.points = 1200;
    s.triangles = 2300;
    // Some values carry more decimals than the text prints, so rounding shows: 532.1234 becomes
    // 532.12 and a z of 12.3456 becomes 12.346.
    s.planArea = 532.1234;
    s.trueArea = 560.5;
    s.zMin = 12.3456;
    s.zMax = 18.9;
    return s;
}

}  // namespace

TEST(QuantityReport, EmptyReportHasHeaderDetailsAndMethod) {
    QuantityReport r;
    r.project = "Quarry";
    r.date = "2024-05-01 10:30";
    // With no rows, the method block follows the header details directly, with no section headings
    // between them, and the CSV is just its column line.
    std::string want = kRule + "\n                     QUANTITY REPORT -- NIRPO\n" + kRule + "\n" +
                       "  Project      Quarry\n  Date         2024-05-01 10:30\n\n" + kRule + "\n" + kMethod;
    EXPECT_EQ(quantityReportText(r), want);
    EXPECT_EQ(quantityReportCsv(r), "section,name,layer,metric,value,unit\n");
    r.notes = "line one\nline two";
    // A line break inside the notes is passed through as it is; the four-space indent goes before
    // the first line.
    EXPECT_NE(quantityReportText(r).find("  Notes:\n    line one\nline two\n\n"), std::string::npos);
}

TEST(QuantityReport, SurfaceRowColumns) {
    QuantityReport r;
    r.surfaces.push_back(surface1());
    std::string t = quantityReportText(r);
    EXPECT_NE(t.find("3D SURFACES\n" + kRule + "\n"), std::string::npos);
    EXPECT_NE(
        t.find(
            "\n  Surface 1            0                1200     2300      532.12      560.50     12.346     "
            "18.900\n\n"),
        std::string::npos);
    std::string csv = quantityReportCsv(r);
    // The newline of the column line is at position 36, so a search from 40 finds the end of the
    // first data row, and + 1 keeps that newline. Counts are printed with six decimals too, and
    // their unit stays empty.
    EXPECT_EQ(csv.substr(0, csv.find('\n', 40) + 1),
              "section,name,layer,metric,value,unit\nsurface,Surface 1,0,points,1200.000000,\n");
    EXPECT_NE(csv.find("surface,Surface 1,0,z_max,18.900000,m\n"), std::string::npos);
}

TEST(QuantityReport, VolumeBlockAndCsvRows) {
    QuantityReport r;
    QuantityReport::VolumeRow v;
    v.existing = "Surface 1";
    v.proposed = "Datum plane Z=12.000";
    v.result.cut = 10;
    v.result.fill = 2.5;
    // Net is fill minus cut, 2.5 - 10 = -7.5. It is set by hand here because no volume is computed
    // in this test.
    v.result.net = -7.5;
    v.result.spacing = 0.25;
    v.result.samples = 12345;
    v.result.regionWidth = 30.0;
    v.result.regionDepth = 20.5;
    v.result.multiValued = true;
    v.result.note = "spacing clamped";
    r.volumes.push_back(v);
    std::string t = quantityReportText(r);
    EXPECT_NE(t.find("  Existing: Surface 1\n  Proposed: Datum plane Z=12.000\n    CUT          10.000 m3\n"),
              std::string::npos);
    EXPECT_NE(t.find("    NET          -7.500 m3 (fill - cut)\n"), std::string::npos);
    // The convergence line must show twice the spacing, 2 x 0.25 = 0.500.
    EXPECT_NE(t.find("grid spacing 0.250 m, 12345 heights sampled over 30.0 x 20.5 m\n    convergence check at 0.500 m:"),
              std::string::npos);
    EXPECT_NE(t.find("    WARNING: a surface is multi-valued"), std::string::npos);
    EXPECT_NE(t.find("    NOTE: spacing clamped\n\n"), std::string::npos);
    std::string csv = quantityReportCsv(r);
    // In the CSV both surface names are joined into the name column and the layer stays empty. The
    // doubled-spacing fill was not set above and appears as zero rather than being left out.
    EXPECT_NE(csv.find("volume,Surface 1 -> Datum plane Z=12.000,,cut,10.000000,m3\n"), std::string::npos);
    EXPECT_NE(csv.find(",,fill_2x_spacing,0.000000,m3\n"), std::string::npos);
}

TEST(QuantityReport, CsvFieldsAreQuotedAndGuarded) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A comma, quote or line break puts the field in quotes and doubles the quotes inside. A
    // leading =, +, - or @ gets an apostrophe, so a spreadsheet reads text instead of a formula.
    // When both apply, the apostrophe goes inside the quotes, as "=a,b" shows.
    for (Case c : {Case{"plain", "plain"}, Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                   Case{"two\nlines", "\"two\nlines\""}, Case{"=SUM(A1)", "'=SUM(A1)"}, Case{"+1", "'+1"},
                   Case{"-x", "'-x"}, Case{"@cmd", "'@cmd"}, Case{"=a,b", "\"'=a,b\""}, Case{"", ""}})
        EXPECT_EQ(csvField(c.in), c.out) << c.in;
    QuantityReport r;
    QuantityReport::LineRow l;
    l.layer = "kerb, east";
    l.count = 3;
    l.totalLength = 12.5;
    r.lines.push_back(l);
    // A line row has no name, so that column is empty. The layer is quoted in the CSV but printed
    // plainly in the text.
    EXPECT_NE(quantityReportCsv(r).find("lines,,\"kerb, east\",count,3.000000,\n"), std::string::npos);
    EXPECT_NE(quantityReportText(r).find("  kerb, east                3            12.500\n"),
              std::string::npos);
}

TEST(QuantityReport, CsvPathChangesTheFileNameOnly) {
    // The dot in the folder name site.v2 must not be taken for an extension, and just the last
    // suffix of a file name is replaced. A name that starts with its sole dot, like .report, has
    // no extension and gets one appended.
    EXPECT_EQ(quantityCsvPath("/data/site.v2/quantities.txt"), "/data/site.v2/quantities.csv");
    EXPECT_EQ(quantityCsvPath("/data/site.v2/quantities"), "/data/site.v2/quantities.csv");
    EXPECT_EQ(quantityCsvPath("report.final.txt"), "report.final.csv");
    EXPECT_EQ(quantityCsvPath("/home/u/.report"), "/home/u/.report.csv");
}

TEST(QuantityReport, WritesThroughATemporaryFileAndReportsFailures) {
    // The process id keeps test runs that happen at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("nirpo_qty_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    QuantityReport r;
    r.faces.push_back({"Face 1", "walls", 4.0, 5.0});
    std::string path = (dir / "quantities.txt").string(), err;
    ASSERT_TRUE(writeQuantityReportTxt(path, r, &err)) << err;
    ASSERT_TRUE(writeQuantityReportCsv(quantityCsvPath(path), r, &err)) << err;
    std::string text;
    ASSERT_TRUE(readFileAll(path, text));
    EXPECT_EQ(text, quantityReportText(r));
    // After a successful write the temporary file must no longer be there.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // readFileAll replaces what text held before; the comparison below would fail if it appended.
    ASSERT_TRUE(readFileAll((dir / "quantities.csv").string(), text));
    EXPECT_EQ(text,
              "section,name,layer,metric,value,unit\nface,Face 1,walls,area_plan,4.000000,m2\n"
              "face,Face 1,walls,area_true,5.000000,m2\n");
    // The writer does not create missing folders. The message names the .tmp path because that is
    // the file it fails to write, and it ends with the system's own error text.
    std::string missing = (dir / "no_such_folder" / "q.txt").string();
    EXPECT_FALSE(writeQuantityReportTxt(missing, r, &err));
    EXPECT_EQ(err, "cannot write " + missing + ".tmp: No such file or directory");
    fs::remove_all(dir);
}
