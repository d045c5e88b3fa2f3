// The rules behind the App's project commands, free of any window (see the header).
#include "project/project_actions.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "cloudstore/file_helpers.h"
#include "cloudstore/open_routing.h"
#include "formats/converter.h"

namespace tolm {

namespace fs = std::filesystem;

// Hours appear only from one full hour on, and fractions of a second are cut off, not rounded:
// 3725.9 gives "1h 02m 05s", 59.9 gives "0m 59s".
std::string formatWorktime(double seconds) {
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
    // negative values.
    if (!(seconds > 0.0)) seconds = 0.0;
    // The cap must come before the cast, because converting a double beyond the int32_t range is
    // undefined; infinity ends up at the cap too.
    const double capped = seconds > 2147483647.0 ? 2147483647.0 : seconds;
    const long t = static_cast<int32_t>(capped);
    const long h = t / 3600, m = (t - 3600 * h) / 60, s = t - 3600 * h - 60 * m;
    char buf[48];
    if (h == 0)
        std::snprintf(buf, sizeof buf, "%ldm %02lds", m, s);
    else
        std::snprintf(buf, sizeof buf, "%ldh %02ldm %02lds", h, m, s);
    return buf;
}

std::string pathStem(const std::string& path) {
    return fs::path(path).stem().string();
}

std::string pathFileName(const std::string& path) {
    return fs::path(path).filename().string();
}

std::string projectFileSizeText(long long bytes) {
    char buf[48];
    // Has to run before the unsigned cast below, which would turn a negative size into a huge
    // count.
    if (bytes < 0) return "unknown";
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

std::string saveSummaryText(const SaveSummaryInputs& in) {
    char buf[768];
    const std::string cloud = in.cloudPath.empty() ? std::string("(none)") : pathFileName(in.cloudPath);
    // With more than one cloud the line gives the count and the total points; with one or none it
    // gives the file name, or "(none)", and cloudPoints.
    const std::string clouds = in.clouds > 1 ? "Point clouds: " + std::to_string(in.clouds) + " (" +
                                                   std::to_string(in.allPoints) + " points in all)"
                                             : "Point cloud: " + cloud + " (" + std::to_string(in.cloudPoints) + " points)";
    // snprintf cuts the text at the buffer's end instead of overrunning it. The temporary strings
    // behind the c_str() calls live until the whole call is done.
    std::snprintf(buf, sizeof buf,
                  "Saved to: %s\nFile size: %s\n\nGeometry: %zu lines, %zu faces, %zu surfaces, %zu dimensions\n"
                  "%s\n\nProject worktime: %s\nVR session time: %s",
                  pathFileName(in.savedPath).c_str(), projectFileSizeText(in.fileBytes).c_str(), in.lines,
                  in.faces, in.surfaces, in.dimensions, clouds.c_str(), formatWorktime(in.worktime).c_str(),
                  formatWorktime(in.vrTime).c_str());
    return buf;
}

std::string projectSavedStatus(const std::string& projectPath, size_t clouds) {
    const std::string n = clouds == 0   ? std::string("no point cloud")
                          : clouds == 1 ? std::string("1 point cloud")
                                        : std::to_string(clouds) + " point clouds";
    return "Project saved: " + pathFileName(projectPath) + " (" + n + ")";
}

// The shift goes from there to here, each axis rounded to the nearest multiple of 10: a difference
// of (1234, -56, 3) proposes (1230, -60, 0). At or below kJoinAskDistance only the distance is
// filled in.
JoinShiftProposal proposeJoinShift(const double here[3], const double there[3]) {
    JoinShiftProposal p;
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = here[i] - there[i];
    p.distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (p.distance > kJoinAskDistance) {
        p.ask = true;
        for (int i = 0; i < 3; ++i) p.shift[i] = std::round(d[i] / 10.0) * 10.0;
    }
    return p;
}

bool drawingCentre(const std::vector<LineSeg>& lines, const std::vector<Face>& faces,
                   const std::vector<Surface3D>& surfaces, double centre[3]) {
    // The box starts inside out, so the first real point sets both ends, and a box still inverted
    // after the loops means that nothing was added.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    // The running bound is the first argument of min and max on purpose: a comparison with NaN is
    // false, so a NaN coordinate leaves the bound as it was.
    auto add = [&](const double* p) {
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    };
    for (const LineSeg& l : lines) {
        add(l.a);
        add(l.b);
    }
    // Coordinates lie flat as x, y, z; the bound k + 3 leaves out an incomplete last point, so 8
    // values give 2 points.
    for (const Face& f : faces)
        for (size_t k = 0; k + 3 <= f.v.size(); k += 3) add(&f.v[k]);
    for (const Surface3D& s : surfaces)
        for (size_t k = 0; k + 3 <= s.vertices.size(); k += 3) add(&s.vertices[k]);
    if (lo[0] > hi[0]) return false;
    // This is the middle of the bounding box, not the mean of the points, so dense areas do not
    // pull it. centre stays untouched when there is no geometry.
    for (int i = 0; i < 3; ++i) centre[i] = (lo[i] + hi[i]) * 0.5;
    return true;
}

// Accepts the octree's metadata.json, the octree folder itself or a cloud source file. A source
// that needs conversion is first mapped to its converted file, since the octree folder is derived
// from that name.
std::string findOctreeFolder(const std::string& path) {
    const fs::path p(path);
    if (p.filename() == "metadata.json") return p.parent_path().string();
    std::string ext = p.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == ".octree") return path;
    const CloudSourceKind kind = cloudSourceKind(path);
    std::string las = path;
    if (kind == CloudSourceKind::recap)
        las = convertedTargetFor(p, kRecapConverter).string();
    else if (isConvertedKind(kind))
        las = convertedTargetOf(kind, path);
    return octreeDirFor(las);
}

namespace {
// The caller passes the key with its quotes, so a longer name that merely contains it does not
// match. The numbers are read from the first '[' after the key; out may be partly written when
// this returns false.
bool readTriple(const std::string& text, const char* key, double out[3]) {
    size_t k = text.find(key);
    if (k == std::string::npos) return false;
    size_t b = text.find('[', k);
    if (b == std::string::npos) return false;
    // The "C" locale's own number reader, whatever the user's locale.
    std::istringstream in(text.substr(b + 1, 200));
    in.imbue(std::locale::classic());
    char comma = 0;
    // Reading into a char skips white space, so "1.5 , 2,3" is read as well as "1.5,2,3", while
    // any separator other than a comma fails.
    if (!(in >> out[0]) || !(in >> comma) || comma != ',' || !(in >> out[1]) || !(in >> comma) || comma != ',' ||
        !(in >> out[2]))
        return false;
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}
}  // namespace

bool readCloudBounds(const std::string& path, double centre[3]) {
    const fs::path meta = fs::path(findOctreeFolder(path)) / "metadata.json";
    // The error_code overload reports a missing file through ec instead of throwing.
    std::error_code ec;
    const auto size = fs::file_size(meta, ec);
    // A metadata file is small; anything huge is not one.
    if (ec || size < 10 || size > (16u << 20)) return false;
    std::ifstream f(meta, std::ios::binary);
    if (!f) return false;
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Checks what was really read, which can be shorter than the size asked for earlier.
    if (text.size() < 10) return false;
    double lo[3], hi[3];
    if (!readTriple(text, "\"cloudMin\"", lo) || !readTriple(text, "\"cloudMax\"", hi)) return false;
    for (int i = 0; i < 3; ++i) centre[i] = (lo[i] + hi[i]) / 2.0;
    return true;
}

std::string joinMessage(const std::string& projectPath, size_t drawnItems, int cloudsOpening, bool shifted,
                        bool someAlreadyOpen) {
    char buf[320];
    std::snprintf(buf, sizeof buf, "Joined %s: %zu drawn item%s, %d cloud%s opening%s%s.",
                  pathFileName(projectPath).c_str(), drawnItems, drawnItems == 1 ? "" : "s", cloudsOpening,
                  cloudsOpening == 1 ? "" : "s", shifted ? ", all of it shifted" : "",
                  someAlreadyOpen ? " (the ones already open were left as they are)" : "");
    return buf;
}

// An edited cloud forces the question even when both hashes agree.
bool exitMustAsk(uint64_t stateHash, uint64_t savedHash, bool anyCloudEdited) {
    return stateHash != savedHash || anyCloudEdited;
}

CloseStep closeStep(bool mustAsk, bool modalJobRuns) {
    return mustAsk || modalJobRuns ? CloseStep::ask : CloseStep::quit;
}

// Replaces the queue with the ticked ids in list order. With nothing ticked, running keeps its
// previous value.
void startCloudBatch(CloudBatch& b, const std::vector<DirtyCloud>& list) {
    b.queue.clear();
    for (const DirtyCloud& d : list)
        if (d.ticked) b.queue.push_back(d.id);
    if (!b.queue.empty()) b.running = true;
}

std::string batchDoneText(int successes) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%d point cloud%s saved and %s octree%s rebuilt.", successes,
                  successes == 1 ? "" : "s", successes == 1 ? "its" : "their", successes == 1 ? "" : "s");
    return buf;
}

std::string batchFailedText(int failures) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d octree%s FAILED to rebuild.", failures, failures == 1 ? "" : "s");
    return buf;
}

// The file goes inside the octree folder and takes the folder's stem: "/a/scan.octree" gives
// "/a/scan.octree/scan.las". An empty folder gives an empty target.
std::string batchSaveTarget(const std::string& octreeDir) {
    if (octreeDir.empty()) return {};
    const fs::path dir(octreeDir);
    return (dir / (dir.stem().string() + ".las")).string();
}

std::string dxfImportMessage(bool append, size_t lines, size_t layersAdded, bool placementSync,
                             const std::string& leftOut) {
    std::string m = append ? "Appended " : "Imported ";
    m += std::to_string(lines) + " line(s)";
    if (layersAdded > 0) m += " (+" + std::to_string(layersAdded) + " layer(s))";
    if (placementSync) m += ", converted from AutoCAD placement";
    if (!leftOut.empty()) m += "; " + leftOut;
    return m;
}

DxfImportResult applyDxfImport(VrShared& shared, const std::vector<LineSeg>& lines, bool append) {
    DxfImportResult r;
    // Must be copied before the edit, which overwrites or extends the list; the result hands the
    // earlier lines back to the caller.
    r.linesBefore = shared.lines.copy();
    shared.lines.edit([&](std::vector<LineSeg>& list) {
        if (append)
            list.insert(list.end(), lines.begin(), lines.end());
        else
            list = lines;
    });
    size_t added = 0;
    {
        std::lock_guard<RankedMutex> g(shared.layers.mutex);
        std::vector<Layer>& layers = shared.layers.items;
        // New layers go into the same vector that is searched, so 500 lines on one unknown layer
        // add it once.
        for (const LineSeg& l : lines) {
            bool found = false;
            for (const Layer& y : layers)
                if (std::strncmp(y.name, l.layer, sizeof y.name) == 0) {
                    found = true;
                    break;
                }
            if (found) continue;
            Layer y;
            // Copies the full size of y.name, so l.layer must be at least that large; the next
            // line guarantees a terminator.
            std::memcpy(y.name, l.layer, sizeof y.name);
            y.name[sizeof y.name - 1] = '\0';
            // A new layer takes the colour of the first line that names it, always fully opaque.
            y.rgba[0] = l.rgba[0], y.rgba[1] = l.rgba[1], y.rgba[2] = l.rgba[2], y.rgba[3] = 255;
            y.visible = 1, y.locked = 0, y.collapsed = 0;
            layers.push_back(y);
            ++added;
        }
    }
    // Raised once per import, after the lock is released, and only when the layer list changed.
    if (added > 0) shared.layers.revision.fetch_add(1);
    // Replacing drops the lines the selection was made against, so it is cleared together with its
    // count. Appending leaves existing lines at their positions, and the selection is kept.
    if (!append) {
        shared.selection.edit([](std::vector<int32_t>& s) { s.clear(); });
        shared.selectedLineCount.store(0);
    }
    r.layersAdded = added;
    return r;
}

// Three values make a point and six make a link with two ends: 12 vertex values and 12 break line
// values count as 4 points and 2 links. An index listed twice counts twice.
SurfaceDeleteCounts countSelectedSurfaces(const VrShared& shared, const std::vector<int32_t>& selection) {
    SurfaceDeleteCounts c;
    // Held to the end, because list refers to the shared items and is not a copy.
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    const std::vector<Surface3D>& list = shared.surfaces.items;
    for (int32_t i : selection) {
        // Indices outside the current list are skipped; the sign is tested before the cast to an
        // unsigned type.
        if (i < 0 || static_cast<size_t>(i) >= list.size()) continue;
        c.points += list[static_cast<size_t>(i)].vertices.size() / 3;
        c.links += list[static_cast<size_t>(i)].breakLines.size() / 6;
    }
    return c;
}

}  // namespace tolm
