/*
 * Draws section profiles as a 2-D sheet. profileSheet first finds the extents of all runs, rounds
 * the elevations out to grid steps and refuses an empty section or an excessive grid; then it
 * draws the grid, the profiles and the title. Grid and profiles share one mapping: x is the
 * station and y is (elevation - D) * VE, so the datum lies at y = 0. The drawing is cleared before
 * the checks, so a refusal leaves it empty.
 */
#include "surfaces/profile_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolm {
namespace {

constexpr int64_t kMaxSheetGridLines = 100000;

void sheetLine(CadDrawing& d, double x0, double y0, double x1, double y1) {
    LineSeg l;
    l.a[0] = x0, l.a[1] = y0, l.b[0] = x1, l.b[1] = y1;
    l.rgba[0] = l.rgba[1] = l.rgba[2] = 120;
    l.rgba[3] = 255;
    setFixedText(l.layer, "GRID");
    d.lines.push_back(l);
}

void sheetText(CadDrawing& d, double x, double y, double h, const std::string& text, const char* layer) {
    CadText t;
    t.position[0] = x, t.position[1] = y, t.position[2] = 0;
    t.height = h;
    t.rotation = 0;
    t.text = text;
    t.layer = layer;
    d.texts.push_back(t);
}

std::string sheetNumber(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

bool profileSheet(const std::vector<SurfaceProfile>& profiles, const ProfileSheetOptions& o,
                  CadDrawing& drawing, std::string* error) {
    auto atLeast = [](double v) { return v > 0.01 ? v : 0.01; };  // NaN becomes 0.01 too
    const double VE = atLeast(o.verticalExaggeration), S = atLeast(o.stationStep);
    const double E = atLeast(o.elevationStep), h = atLeast(o.textHeight);
    drawing = CadDrawing();

    double Lmax = 0, zmin = 1e300, zmax = -1e300;
    bool any = false;
    for (const auto& p : profiles)
        for (const auto& run : p.runs)
            for (const glm::dvec2& q : run) {
                // Single-point runs still widen the extents here, though no polyline is drawn for
                // them below.
                Lmax = std::max(Lmax, q.x);
                zmin = std::min(zmin, q.y), zmax = std::max(zmax, q.y);
                any = true;
            }
    if (!any) {
        if (error) *error = "the section does not cross any selected surface";
        return false;
    }
    // With zmin 10.4, zmax 12.7 and E = 1 the automatic datum is 9 and the top 14, which leaves at
    // least one step below the profiles and half a step above them.
    const double D = o.autoDatum ? E * std::floor((zmin - E) / E) : o.datum;
    const double T = E * std::ceil((zmax + 0.5 * E) / E);
    const double H = (T - D) * VE;
    // A step far too small for the sheet would draw millions of lines: refuse it.
    if ((Lmax / S) > double(kMaxSheetGridLines) || ((T - D) / E) > double(kMaxSheetGridLines) || !(T >= D)) {
        if (error)
            *error = "the grid steps are too small for this section -- raise the station or elevation step";
        return false;
    }

    // The 1e-9 keeps the last line when repeated addition lands slightly past the end.
    for (double s = 0; s <= Lmax + 1e-9; s += S) {
        sheetLine(drawing, s, 0, s, H);
        sheetText(drawing, s + 0.2 * h, -1.8 * h, h, sheetNumber("%.0f", s), "GRID");
    }
    // A length that is no multiple of S gets its own closing line: Lmax 45 with S 20 draws lines
    // at 0, 20, 40 and 45.
    if (std::fmod(Lmax, S) > 1e-9) sheetLine(drawing, Lmax, 0, Lmax, H);
    for (double z = D; z <= T + 1e-9; z += E) {
        double y = (z - D) * VE;
        sheetLine(drawing, 0, y, Lmax, y);
        sheetText(drawing, -7 * h, y + 0.2 * h, h, sheetNumber("%.2f", z), "GRID");
    }
    sheetLine(drawing, 0, 0, Lmax, 0);
    sheetText(drawing, -7 * h, -1.8 * h, h, sheetNumber("DATUM %.2f", D), "GRID");
    sheetText(drawing, 0, -4 * h, h, "STA 0.00", "GRID");

    for (const auto& p : profiles) {
        std::string layer = (p.layer.empty() ? std::string("0") : p.layer) + "_PROF";
        Layer rec;
        setFixedText(rec.name, layer);
        bool known = false;
        // Names are compared in their stored form, so profiles whose names are equal there share
        // one layer record, coloured by the first of them.
        for (const Layer& l : drawing.layers) known = known || fixedText(l.name) == fixedText(rec.name);
        if (!known) {
            std::copy(p.rgba, p.rgba + 4, rec.rgba);
            rec.visible = rec.locked = rec.collapsed = 0;
            drawing.layers.push_back(rec);
        }
        for (const auto& run : p.runs) {
            if (run.size() < 2) continue;
            CadPolyline pl;
            pl.layer = layer;
            pl.elevation = 0;
            pl.major = false;
            for (const glm::dvec2& q : run) pl.vertices.insert(pl.vertices.end(), {q.x, (q.y - D) * VE, 0.0});
            drawing.polylines.push_back(std::move(pl));
        }
    }

    std::string title = o.title.empty() ? std::string("Profile") : o.title;
    title += sheetNumber("  (length %.1f m", Lmax);
    // A 45 m section at VE 2 is titled "Profile  (length 45.0 m, V.E. x2.0)" when the options give
    // no title.
    if (VE != 1.0) title += sheetNumber(", V.E. x%.1f", VE);
    title += ")";
    sheetText(drawing, 0, H + 2 * h, h, title, "TITLE");
    return true;
}

}  // namespace tolm
