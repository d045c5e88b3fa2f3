// The ReCap export jobs and the stash that keeps an old project safe until the new one is
// written. Nothing here deletes the only copy of an old project.
#include "formats/recap_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <thread>

#include "formats/recap_writer.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace recap {

namespace fs = std::filesystem;

namespace {

std::string reQuoted(const fs::path& p) { return "\"" + p.filename().string() + "\""; }

// symlink_status does not follow links, so a dangling link counts as existing too and is not
// overlooked at a path about to be used.
bool reExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Moves with replace; across file systems by copying.
bool reMove(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
    if (!ec) return true;
    // Only a move across devices goes on to copying; other errors, such as a refused permission,
    // go back to the caller in ec.
    if (ec != std::errc::cross_device_link) return false;
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    // The source goes only after the whole copy succeeded, so a copy that breaks off leaves it
    // complete.
    fs::remove_all(from, ec);
    return !ec;
}

}  // namespace

ExportJobState& recapExportJobState() {
    static ExportJobState state;
    return state;
}

// "/p/Site.rcp" gives "/p/Site Support"; only the last extension is dropped, so "Site.v2.rcp"
// gives "Site.v2 Support". recapProjectXml builds the same name on its own for the scan's path, so
// the two must change together.
std::string supportFolderFor(const std::string& projectPath) {
    const fs::path p(projectPath);
    return (p.parent_path() / (p.stem().string() + " Support")).string();
}

bool projectExists(const std::string& projectPath) {
    std::error_code ec;
    return reExists(projectPath) || fs::is_directory(supportFolderFor(projectPath), ec);
}

void measureProject(const std::string& projectPath, int* files, uint64_t* bytes) {
    int n = 0;
    uint64_t total = 0;
    std::error_code ec;
    auto add = [&](const fs::path& f) {
        ++n;
        // A separate error code, because ec ends the walk below: a file whose size cannot be read
        // still counts as a file and adds no bytes.
        std::error_code e2;
        const uint64_t s = fs::file_size(f, e2);
        if (!e2) total += s;
    };
    if (fs::is_regular_file(fs::symlink_status(projectPath, ec))) add(projectPath);
    const fs::path support = supportFolderFor(projectPath);
    if (fs::is_directory(fs::symlink_status(support, ec))) {
        for (fs::recursive_directory_iterator it(support, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) add(it->path());
    }
    if (files) *files = n;
    if (bytes) *bytes = total;
}

// Moves the support folder first, then the project file, and records each move in the stash once
// it succeeded, so that restoreStash and dropStash touch nothing else. For "/p/Site.rcp" the
// set-aside names are "/p/Site Support.replaced" and "/p/Site.rcp.replaced".
bool stashProject(const std::string& projectPath, ReplaceStash* stash, std::string* error) {
    *stash = ReplaceStash();
    const fs::path P(projectPath), S(supportFolderFor(projectPath));
    const fs::path A = S.parent_path() / (S.filename().string() + ".replaced");
    const fs::path B = P.parent_path() / (P.filename().string() + ".replaced");
    std::error_code ec;
    const bool haveSupport = fs::is_directory(S, ec);
    const bool haveProject = reExists(P);
    // An old set-aside copy is the only one left after an interrupted export: never touched.
    for (const fs::path& aside : {haveSupport ? A : fs::path(), haveProject ? B : fs::path()})
        if (!aside.empty() && reExists(aside)) {
            if (error)
                *error = "an earlier export left " + reQuoted(aside) +
                         " (the old project it replaced) -- move or delete it first. Nothing was changed.";
            return false;
        }
    if (haveSupport) {
        if (!reMove(S, A, ec)) {
            if (error)
                *error = "could not set aside the " + reQuoted(S) + " folder (" + ec.message() +
                         ") -- close the project in ReCap / detach it in AutoCAD first. Nothing was changed.";
            return false;
        }
        stash->supportPath = S.string();
        stash->supportAside = A.string();
    }
    if (haveProject) {
        if (!reMove(P, B, ec)) {
            // Taken before the move back, which reuses ec and would overwrite the reason.
            const std::string why = ec.message();
            if (haveSupport) reMove(A, S, ec);
            *stash = ReplaceStash();
            if (error)
                *error = "could not set aside " + P.filename().string() + " (" + why +
                         ") -- is it open in ReCap? Nothing was changed.";
            return false;
        }
        stash->rcpPath = P.string();
        stash->rcpAside = B.string();
    }
    return true;
}

// Both items are tried even when the first one fails, and the text gets one clause for each that
// stayed aside.
bool restoreStash(const ReplaceStash& stash, std::string* error) {
    bool ok = true;
    std::string where;
    auto back = [&](const std::string& path, const std::string& aside) {
        // Without this check the remove_all below would delete an item that was never set aside.
        if (aside.empty()) return;
        std::error_code ec;
        // Clears what the failed export left at the path, since a rename cannot replace a folder
        // that has files in it.
        fs::remove_all(path, ec);
        if (ec || !reMove(aside, path, ec)) {
            ok = false;
            where += (where.empty() ? "" : "; ") + reQuoted(path) + " is still at " + reQuoted(aside);
        }
    };
    back(stash.supportPath, stash.supportAside);
    back(stash.rcpPath, stash.rcpAside);
    if (!ok && error) *error = where;
    return ok;
}

// Errors are ignored because the new project is already in place; a copy that stays behind makes a
// later stashProject of the same item refuse.
void dropStash(const ReplaceStash& stash) {
    std::error_code ec;
    if (!stash.supportAside.empty()) fs::remove_all(stash.supportAside, ec);
    if (!stash.rcpAside.empty()) fs::remove(stash.rcpAside, ec);
}

std::string restoreSentence(const ReplaceStash& stash) {
    if (!stash.any()) return {};
    std::string where;
    if (restoreStash(stash, &where)) return " The previous project was restored.";
    return " The previous project could not be put back: " + where + ".";
}

bool acceptableIndexer(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(path.c_str(), X_OK) != 0) return false;
    return fs::path(path).filename().string().find("decap") != std::string::npos;
}

bool collectExportPoints(tolm::LoadedOctree& cloud, const std::vector<tolm::HiddenPoints>& viewLists,
                         const std::vector<uint8_t>* classColours, std::vector<WPt>& out, uint64_t* skipped,
                         std::string* error) {
    out.clear();
    uint64_t outside = 0;
    {
        tolm::ShownForExport shown(cloud, viewLists);
        const size_t n = cloud.points.size();
        const uint8_t* colours = nullptr;
        // A colour array is used only when it holds exactly three bytes a point, so the index 3 *
        // i + 2 stays inside it.
        if (classColours && classColours->size() == 3 * n) colours = classColours->data();
        else if (cloud.colourBackup.size() == 3 * n) colours = cloud.colourBackup.data();
        const bool classesOk = cloud.classes.size() == n;
        out.reserve(n);
        // Millimetres far beyond any survey (about 9e12 km) cannot be rounded into int64.
        constexpr double kMaxMm = 9.0e18;
        for (size_t i = 0; i < n; ++i) {
            const tolm::OctreePoint& p = cloud.points[i];
            // A NaN in x drops the point without counting it; a NaN in y or z fails the negated
            // comparison below and is counted in outside.
            if (std::isnan(p.x)) continue;
            // Widened to double before the origin is added, as a float would lose millimetres at
            // large coordinates: 1.25 with an origin of 500000 gives 500001250.
            const double mm[3] = {(double(p.x) + cloud.origin.x) * 1000.0, (double(p.y) + cloud.origin.y) * 1000.0,
                                  (double(p.z) + cloud.origin.z) * 1000.0};
            if (!(std::fabs(mm[0]) < kMaxMm && std::fabs(mm[1]) < kMaxMm && std::fabs(mm[2]) < kMaxMm)) {
                ++outside;
                continue;
            }
            WPt w;
            w.x = std::llround(mm[0]);
            w.y = std::llround(mm[1]);
            w.z = std::llround(mm[2]);
            w.red = colours ? colours[3 * i] : p.r;
            w.green = colours ? colours[3 * i + 1] : p.g;
            w.blue = colours ? colours[3 * i + 2] : p.b;
            w.intensity = p.intensity;
            w.cls = classesOk ? cloud.classes[i] : 1;
            out.push_back(w);
        }
    }
    if (skipped) *skipped = outside;
    if (out.empty()) {
        if (error) *error = "no visible points to export";
        return false;
    }
    return true;
}

int exportSpacingMm(int density) {
    return density <= 0 ? 1 : density == 1 ? 2 : 4;
}

// The scan is written first because the project document needs the id, centre and extents that
// come back from it. Returned and thrown errors both end up in err. The stash is dropped or
// restored before finish clears busy, so a reader that sees busy false finds the old project
// already dealt with.
void runBuiltinExport(const BuiltinExport& job, ExportJobState& state) {
    std::string err, message;
    bool ok = false;
    try {
        const fs::path P(job.projectPath);
        const std::string stem = P.stem().string();
        const fs::path support = supportFolderFor(job.projectPath);
        std::error_code ec;
        fs::create_directories(support, ec);
        std::string id;
        double mn[3], mx[3], centre[3];
        ok = job.points && writeRcsScan(support / (stem + ".rcs"), *job.points, job.spacing, &err, id, mn, mx,
                                        centre, {});
        if (!job.points) err = "no points to export";
        // The && keeps this from running after a failed scan, when the id and extents may be unset
        // and job.points may be null.
        ok = ok && writeRecapProject(P, stem, job.points->size(), id, centre, mn, mx, &err);
    } catch (const std::exception& e) {
        ok = false;
        err = e.what();
    } catch (...) {
        ok = false;
        err = "unexpected failure";
    }
    if (ok) {
        dropStash(job.stash);
        message = "ReCap project written (built-in writer, no ReCap needed): " + job.projectPath +
                  " -- attach it in AutoCAD/Revit (POINTCLOUDATTACH).";
    } else {
        message = "ReCap export failed: " + err + restoreSentence(job.stash);
    }
    state.finish(message, ok);
}

void runIndexerExport(const IndexerExport& job, ExportJobState& state) {
    std::string message;
    bool ok = false;
    try {
        const tolm::platform::SpawnResult r =
            tolm::platform::spawnProcess({job.indexer, job.folder, job.stem, job.lasPath}, job.timeoutMs, 1u << 16, true);
        const bool produced = reExists(job.projectPath);
        // An exit code of 0 is not enough: without a project file at the path the export still
        // counts as failed, and the message says that no .rcp was produced.
        if (r.started && !r.timedOut && r.exitCode == 0 && produced) {
            ok = true;
            std::error_code ec;
            fs::remove(job.lasPath, ec);
            dropStash(job.stash);
            message = "ReCap project written: " + job.projectPath + " -- attach it in AutoCAD/Revit (POINTCLOUDATTACH).";
        } else if (!r.started) {
            message = "ReCap export failed: decap.exe would not start.";
        } else {
            // Keeps the end of the output, not its start; line breaks become spaces so the status
            // stays on one line.
            std::string out = r.output.size() > 500 ? r.output.substr(r.output.size() - 500) : r.output;
            for (char& c : out)
                if (c == '\r' || c == '\n') c = ' ';
            message = "ReCap export failed (decap " +
                      (r.timedOut ? std::string("stopped at its time limit") : "exit " + std::to_string(r.exitCode)) +
                      (produced ? "" : ", no .rcp produced") + "). " + out;
        }
    } catch (const std::exception& e) {
        message = std::string("ReCap export failed: ") + e.what();
    }
    if (!ok) message += restoreSentence(job.stash);
    state.finish(message, ok);
}

void startBuiltinExport(std::shared_ptr<BuiltinExport> job, ExportJobState& state) {
    try {
        // The lambda holds its own shared_ptr, so the job outlives this call. The state is held by
        // reference and must outlive the detached thread, as the static one from
        // recapExportJobState does.
        std::thread([job, &state] { runBuiltinExport(*job, state); }).detach();
    } catch (const std::exception&) {
        // No worker exists to report at this point, so the calling thread restores the stash and
        // finishes the job; otherwise busy would stay set.
        state.finish("ReCap export failed: the export could not start." + restoreSentence(job->stash), false);
    }
}

void startIndexerExport(std::shared_ptr<IndexerExport> job, ExportJobState& state) {
    try {
        std::thread([job, &state] { runIndexerExport(*job, state); }).detach();
    } catch (const std::exception&) {
        state.finish("ReCap export failed: the export could not start." + restoreSentence(job->stash), false);
    }
}

}  // namespace recap
