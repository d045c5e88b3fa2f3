/*
 * Turns a filled-in QuantityReport into two documents, a fixed-width text and a CSV with one
 * metric per row, and hands the finished strings to writeFileAtomic. Each formatter builds its
 * whole document in memory by appending to one string, and formatted numbers go through
 * reportAppendf. Text sections without rows are left out together with their headings, while the
 * CSV keeps its header line even for an empty report. The functions share no mutable state, so
 * they can be called in any order.
 */
#include "surfaces/quantity_report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/atomic_file.h"

namespace tolm {
namespace {

// The attribute makes the compiler check the arguments against the format; 2 and 3 are the 1-based
// positions of fmt and of the first variadic argument.
void reportAppendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void reportAppendf(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the writing pass needs its own copy, taken before ap is
    // read.
    va_copy(ap2, ap);
    // With a null buffer vsnprintf only returns the length needed, without the terminator. A
    // negative result means a formatting error, and then nothing is appended.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        size_t at = out.size();
        // The extra byte is room for the terminator vsnprintf writes; the second resize drops it
        // again. With 10 characters present and n = 5 the string grows to 16, is written from
        // index 10, and ends at 15.
        out.resize(at + size_t(n) + 1);
        std::vsnprintf(&out[at], size_t(n) + 1, fmt, ap2);
        out.resize(at + size_t(n));
    }
    va_end(ap2);
}

const char* const kReportRule =
    "--------------------------------------------------------------------------------\n";

}  // namespace

void appendReportField(std::string& text, const char* label, const std::string& value) {
    if (value.empty()) return;
    // Two spaces, a 12-character label and one space put each value at column 15, as long as the
    // label has at most 12 characters; "Project file" fills that exactly.
    reportAppendf(text, "  %-12s %s\n", label, value.c_str());
}

std::string csvField(const std::string& text) {
    std::string t = text;
    // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =A,1
    // becomes "'=A,1".
    if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@')) t.insert(t.begin(), '\'');
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

// Only name and layer pass through csvField. Section, metric and unit are written as they are, so
// callers must pass text without commas, quotes or line breaks.
void appendCsvRow(std::string& text, const char* section, const std::string& name, const std::string& layer,
                  const char* metric, double value, const char* unit) {
    text += section;
    text += ',';
    text += csvField(name);
    text += ',';
    text += csvField(layer);
    text += ',';
    text += metric;
    reportAppendf(text, ",%.6f,", value);
    text += unit;
    text += '\n';
}

std::string quantityCsvPath(const std::string& txtPath) {
    size_t slash = txtPath.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The search covers the whole path, so the dot found may belong to a folder. In "/a.b/report"
    // the dot is at 2 and the name starts at 5, so ".csv" is appended; in "/a.b/report.txt" the
    // dot is at 11 and the extension is replaced.
    size_t dot = txtPath.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= nameStart) return txtPath + ".csv";
    return txtPath.substr(0, dot) + ".csv";
}

std::string quantityReportText(const QuantityReport& r) {
    std::string t;
    t += kReportRule;
    t += "                     QUANTITY REPORT -- NIRPO\n";
    t += kReportRule;
    appendReportField(t, "Project", r.project);
    appendReportField(t, "Client", r.client);
    appendReportField(t, "Site", r.site);
    appendReportField(t, "Job no.", r.jobNo);
    appendReportField(t, "Surveyor", r.surveyor);
    appendReportField(t, "Date", r.date);
    appendReportField(t, "Project file", r.projectFile);
    appendReportField(t, "Point cloud", r.pointCloud);
    if (!r.notes.empty()) t += "  Notes:\n    " + r.notes + "\n";
    t += "\n";

    if (!r.volumes.empty()) {
        t += "VOLUMES (grid method; fill where the proposed surface is ABOVE the existing)\n";
        t += kReportRule;
        for (const auto& v : r.volumes) {
            const VolumeResult& x = v.result;
            reportAppendf(t, "  Existing: %s\n  Proposed: %s\n", v.existing.c_str(), v.proposed.c_str());
            // The shared width of 14 lines up the decimal points of the three volumes; a longer
            // number is not cut but pushes its unit to the right.
            reportAppendf(t, "    CUT  %14.3f m3\n    FILL %14.3f m3\n    NET  %14.3f m3 (fill - cut)\n",
                          x.cut, x.fill, x.net);
            // The cast makes the argument match %lld whatever integer type samples has.
            reportAppendf(t, "    plan area sampled %.2f m2, grid spacing %.3f m, %lld heights sampled over %.1f x %.1f m\n",
                          x.areaSampled, x.spacing, (long long)x.samples, x.regionWidth, x.regionDepth);
            // The 2x figures belong to the doubled grid, so the spacing is doubled for print: 0.5
            // m is shown as 1.000 m.
            reportAppendf(t, "    convergence check at %.3f m: cut %.3f / fill %.3f m3\n", 2.0 * x.spacing,
                          x.cut2x, x.fill2x);
            if (x.multiValued)
                t += "    WARNING: a surface is multi-valued in plan (steep work plane); the highest "
                     "elevation was "
                     "used.\n";
            if (!x.note.empty()) t += "    NOTE: " + x.note + "\n";
            t += "\n";
        }
    }
    if (!r.surfaces.empty()) {
        t += "3D SURFACES\n";
        t += kReportRule;
        // These titles are spaced by hand to fit the widths in the row format below, so a change
        // to one needs the same change to the other.
        t += "  name                 layer          points   tris     plan m2      true m2      z min      z "
             "max\n";
        for (const auto& s : r.surfaces)
            reportAppendf(t, "  %-20s %-12s %8d %8d %11.2f %11.2f %10.3f %10.3f\n", s.name.c_str(),
                          s.layer.c_str(), int(s.points), int(s.triangles), s.planArea, s.trueArea, s.zMin,
                          s.zMax);
        t += "\n";
    }
    if (!r.faces.empty()) {
        t += "FACES\n";
        t += kReportRule;
        t += "  name                 layer            plan m2      true m2\n";
        for (const auto& f : r.faces)
            reportAppendf(t, "  %-20s %-12s %11.2f %11.2f\n", f.name.c_str(), f.layer.c_str(), f.planArea,
                          f.trueArea);
        t += "\n";
    }
    if (!r.lines.empty()) {
        t += "LINES (by layer)\n";
        t += kReportRule;
        t += "  layer                 count    total length m\n";
        for (const auto& l : r.lines)
            reportAppendf(t, "  %-20s %6d %17.3f\n", l.layer.c_str(), int(l.count), l.totalLength);
        t += "\n";
    }
    t += kReportRule;
    t += "Method: grid (DEM differencing). Elevations sampled on a regular plan\n"
         "grid; z exact (barycentric) on each TIN, so break lines are honoured at\n"
         "the samples. Volumes are vertical (world Z). The convergence line runs\n"
         "the identical computation at twice the spacing: agreement indicates the\n"
         "spacing is adequate. Areas/lengths cover the WHOLE model, including\n"
         "hidden layers.\n";
    return t;
}

// Long format: a volume gives seven rows, a surface six, and a face or a line layer two each. A
// new metric is therefore a new row and leaves the six columns unchanged.
std::string quantityReportCsv(const QuantityReport& r) {
    std::string t = "section,name,layer,metric,value,unit\n";
    for (const auto& v : r.volumes) {
        // Both surface names share the name column, as in "Ground -> Design". Volumes have no
        // layer, so that column is passed empty to keep the column count.
        std::string name = v.existing + " -> " + v.proposed;
        const VolumeResult& x = v.result;
        appendCsvRow(t, "volume", name, "", "cut", x.cut, "m3");
        appendCsvRow(t, "volume", name, "", "fill", x.fill, "m3");
        appendCsvRow(t, "volume", name, "", "net", x.net, "m3");
        appendCsvRow(t, "volume", name, "", "area_plan", x.areaSampled, "m2");
        appendCsvRow(t, "volume", name, "", "spacing", x.spacing, "m");
        appendCsvRow(t, "volume", name, "", "cut_2x_spacing", x.cut2x, "m3");
        appendCsvRow(t, "volume", name, "", "fill_2x_spacing", x.fill2x, "m3");
    }
    for (const auto& s : r.surfaces) {
        // Counts go through the double parameter and print as 12.000000; a double holds every
        // 32-bit integer exactly.
        appendCsvRow(t, "surface", s.name, s.layer, "points", s.points, "");
        appendCsvRow(t, "surface", s.name, s.layer, "triangles", s.triangles, "");
        appendCsvRow(t, "surface", s.name, s.layer, "area_plan", s.planArea, "m2");
        appendCsvRow(t, "surface", s.name, s.layer, "area_true", s.trueArea, "m2");
        appendCsvRow(t, "surface", s.name, s.layer, "z_min", s.zMin, "m");
        appendCsvRow(t, "surface", s.name, s.layer, "z_max", s.zMax, "m");
    }
    for (const auto& f : r.faces) {
        appendCsvRow(t, "face", f.name, f.layer, "area_plan", f.planArea, "m2");
        appendCsvRow(t, "face", f.name, f.layer, "area_true", f.trueArea, "m2");
    }
    for (const auto& l : r.lines) {
        // Line figures are totals per layer, so the name column stays empty.
        appendCsvRow(t, "lines", "", l.layer, "count", l.count, "");
        appendCsvRow(t, "lines", "", l.layer, "total_length", l.totalLength, "m");
    }
    return t;
}

// The document is complete before the file is touched; the result and the error text come straight
// from writeFileAtomic.
bool writeQuantityReportTxt(const std::string& path, const QuantityReport& report, std::string* error) {
    return writeFileAtomic(path, quantityReportText(report), error);
}

bool writeQuantityReportCsv(const std::string& path, const QuantityReport& report, std::string* error) {
    return writeFileAtomic(path, quantityReportCsv(report), error);
}

}  // namespace tolm
