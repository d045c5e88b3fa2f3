// nirpo-synth: writes any synthetic generator's output into a folder, for tests, benchmarks
// and demo data. Run with --help for the generators and options.
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "synth/dam.h"
#include "synth/ground_sheet.h"
#include "synth/lessons.h"
#include "synth/scan_job.h"
#include "synth/scan_job_keys.h"
#include "synth/simple_samples.h"

namespace {

using namespace tolm;

// Goes to standard output for --help, while errors only point to it. The default point counts of
// helix and heightfield stand here and again as numbers in run, so they have to be changed
// together.
const char* const kUsage =
    "usage: nirpo-synth GENERATOR FOLDER [options]\n"
    "\n"
    "Writes a synthetic point cloud with a known answer into FOLDER (created when missing).\n"
    "\n"
    "generators (default file name):\n"
    "  lessons      the 24 tutorial lessons: <lesson>.las, <lesson>_clean.las, manifest.csv\n"
    "  dam          concrete dam with defects (synth_dam.las; --truth adds synth_dam_truth.csv)\n"
    "  ground       ground sheet with planted air and low noise (terrain_noise.las)\n"
    "  helix        coloured helix (helix.las)\n"
    "  heightfield  2.5D height field (height_field.las)\n"
    "  scanjob      simulated terrestrial scan job of a house on a site: scan_NNN_<station>.las,\n"
    "               each with its station file scan_NNN_<station>.las.station.txt (one line x y z:\n"
    "               the scanner position in the scan's own frame), job.json, scans.csv,\n"
    "               world_reference.las, world.obj\n"
    "\n"
    "common options:\n"
    "  --seed N         random seed (lessons 42, dam 1, ground 943, scanjob 7)\n"
    "  --file NAME      output file name inside FOLDER (dam, ground, helix, heightfield)\n"
    "  --points N       helix / heightfield point count (100000 / 200000);\n"
    "                   scanjob points per station (200000)\n"
    "  --quiet          print nothing on success\n"
    "lessons:\n"
    "  --lesson I       write only lesson I (0..23); default all\n"
    "dam:\n"
    "  --spacing M (0.05)  --noise M (0.02)  --no-defects  --truth\n"
    "ground:\n"
    "  --size M (60)  --spacing M (0.5)  --slope F (0.1)  --sigma M (0.02)  --air N (120)  --low N (60)\n"
    "scanjob:\n"
    "  --workers N      scan worker threads (default: hardware threads, at most 16); the same seed\n"
    "                   gives the same files with any worker count\n"
    "  --frame F        0 perturbed world (default), 1 scanner-local, 2 true world\n"
    "                   stations in walking order, each scan with a scan time (its .las.time.txt);\n"
    "                   --set walkOrder=0 keeps rooms, doorways, outside, without times\n"
    "                   --set stationFiles=0 writes no station files (the scans then carry no\n"
    "                   scanner position)\n"
    "                   --set compressed=1 writes the scans as LAZ (.laz)\n"
    "                   --set movers=N: N people walk about the site, each somewhere else in\n"
    "                   every scan (each station's \"movers\" in job.json); 0 to 50, default 0\n"
    "  --no-reference   skip world_reference.las      --no-obj   skip world.obj\n"
    "  --set KEY=VALUE  any scan job setting by its job.json-style name, for example\n"
    "                   --set houseW=20 --set roomsX=4 --set poseErrPos=0 --set stationsOutside=0\n"
    "                   (--set help lists them)\n"
    "\n"
    "exit status: 0 written, 1 failed (the reason on standard error), 2 bad command line\n";

// Returns the bad command line status, so a caller can report and leave in one statement.
int badLine(const std::string& what) {
    std::fprintf(stderr, "nirpo-synth: %s\n(see nirpo-synth --help)\n", what.c_str());
    return 2;
}

// What the command line asked for. In the numeric fields that start at -1, a negative value means
// "not given": run copies only values of 0 or more and otherwise leaves the generator's own
// default. The scan job settings are written straight into scan while parsing, but seed and points
// are copied into it only in run, so --seed and --points win over what --set put there, whatever
// their order.
struct Options {
    std::string generator, folder, file;
    long long seed = -1, points = -1, lesson = -1, workers = 0;
    double spacing = -1, noise = -1, size = -1, slope = -1, sigma = -1;
    long long air = -1, low = -1;
    bool noDefects = false, truth = false, quiet = false;
    ScanJobParams scan;
};

// Parses argv into o; returns -1 to go on, else the exit status.
int parseArgs(int argc, char** argv, Options& o) {
    // Arguments that are not options are collected here, so generator and folder may stand before,
    // between or after the options.
    std::vector<std::string> positional;
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        // Takes the next argument and moves k past it, so the loop does not read it again as an
        // option. It takes whatever comes next: in "--file --quiet" the file name becomes
        // "--quiet". Returns false when the line ends first.
        auto value = [&](std::string& out) {
            if (k + 1 >= argc) return false;
            out = argv[++k];
            return true;
        };
        auto number = [&](double& out) {
            std::string v;
            return value(v) && parseFiniteNumber(v, out);
        };
        auto integer = [&](long long& out) {
            std::string v;
            return value(v) && parseWholeNumber(v, out);
        };
        // Branches that read a value record the outcome here, and the single check after the chain
        // reports a failure with the option's name.
        bool ok = true;
        // Ends the parse at once with status 0, so later arguments are not looked at.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--seed") {
            // The upper limit is the largest 32-bit unsigned value, so the cast to uint32_t in run
            // can't change the number. A typed -1 is refused here and can't be confused with "not
            // given".
            ok = integer(o.seed) && o.seed >= 0 && o.seed <= 0xFFFFFFFFll;
        } else if (a == "--points") {
            ok = integer(o.points) && o.points >= 0 && o.points <= 0xFFFFFFFFll;
        } else if (a == "--lesson") {
            // No range check here; run limits the number before it is narrowed.
            ok = integer(o.lesson);
        } else if (a == "--workers") {
            ok = integer(o.workers) && o.workers >= 0 && o.workers <= 256;
        } else if (a == "--file") {
            // A '/' is refused because outPath joins the name straight to the folder, and
            // makeFolder creates that folder only.
            ok = value(o.file) && !o.file.empty() && o.file.find('/') == std::string::npos;
        } else if (a == "--spacing") {
            ok = number(o.spacing);
        } else if (a == "--noise") {
            ok = number(o.noise);
        } else if (a == "--size") {
            ok = number(o.size);
        } else if (a == "--slope") {
            ok = number(o.slope);
        } else if (a == "--sigma") {
            ok = number(o.sigma);
        } else if (a == "--air") {
            // run casts this to int32_t, hence the limit; --low has the same one.
            ok = integer(o.air) && o.air >= 0 && o.air <= INT32_MAX;
        } else if (a == "--low") {
            ok = integer(o.low) && o.low >= 0 && o.low <= INT32_MAX;
        } else if (a == "--no-defects") {
            o.noDefects = true;
        } else if (a == "--truth") {
            o.truth = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--frame") {
            long long f;
            ok = integer(f) && f >= 0 && f <= 2;
            // f is stored only after a successful read and range check, since it has no value
            // before that.
            if (ok) o.scan.outputFrame = static_cast<int32_t>(f);
        } else if (a == "--no-reference") {
            o.scan.writeReference = false;
        } else if (a == "--no-obj") {
            o.scan.writeObj = false;
        } else if (a == "--set") {
            std::string kv, why;
            // The --set errors return their own text instead of going through ok, so the message
            // can say what was wrong with the key or value.
            if (!value(kv)) return badLine("--set wants KEY=VALUE");
            if (kv == "help") {
                for (const std::string& name : scanJobKeyNames()) std::printf("%s\n", name.c_str());
                return 0;
            }
            if (!setScanJobKey(o.scan, kv, why)) return badLine(why);
        } else if (a.size() > 1 && a[0] == '-') {
            // Reached only after every known option has been compared. A lone "-" is too short for
            // this branch and counts as a positional argument.
            return badLine("unknown option " + a);
        } else {
            positional.push_back(a);
        }
        if (!ok) return badLine("missing or bad value for " + a);
    }
    if (positional.size() != 2) return badLine("name a generator and an output folder");
    o.generator = positional[0];
    // The loop below keeps at least one character, so "/" stays the root, while "out/ /" shrinks
    // to "out".
    o.folder = positional[1];
    // Trailing blanks and separators are cut, as the App does with its folder field.
    while (o.folder.size() > 1 &&
           (o.folder.back() == ' ' || o.folder.back() == '/' || o.folder.back() == '\\'))
        o.folder.pop_back();
    // The exit statuses are 0 to 2, so a negative number is free to mean "go on".
    return -1;
}

// Creates missing parent folders too. Success is judged by the error code, because
// create_directories also returns false when the folder is already there.
bool makeFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    if (ec) error = "cannot create " + folder + ": " + ec.message();
    return !ec;
}

// Hands the options to the chosen generator and turns its outcome into the exit status. The
// generators that write one named file get their folder from makeFolder first; lessons and scanjob
// are given the folder itself.
int run(Options& o) {
    std::string summary, error;
    bool ok = false;
    // Full path of a single output file: the --file name if one was given, else the generator's
    // usual name, as in "out/helix.las".
    auto outPath = [&](const char* fallback) {
        return o.folder + "/" + (o.file.empty() ? fallback : o.file);
    };
    SynthHooks hooks;
    if (o.generator == "lessons") {
        LessonOptions lo;
        if (o.seed >= 0) lo.seed = static_cast<uint32_t>(o.seed);
        // Limits the number before the cast, which could otherwise turn a huge value into a valid
        // lesson: 4294967301 would become 5. Here it becomes 24, one past the last lesson, and any
        // negative number becomes -1.
        lo.lesson = static_cast<int32_t>(o.lesson < 0 ? -1 : o.lesson > 24 ? 24 : o.lesson);
        ok = writeTutorialLessons(o.folder, lo, &hooks, &summary, &error);
    } else if (o.generator == "dam") {
        DamParams dp;
        if (o.seed >= 0) dp.seed = static_cast<uint32_t>(o.seed);
        if (o.spacing >= 0) dp.spacing = o.spacing;
        if (o.noise >= 0) dp.noiseSigma = o.noise;
        dp.defects = !o.noDefects;
        dp.truthCsv = o.truth;
        // The && skips the generator when the folder can't be made, and error then still holds
        // makeFolder's reason for the report below.
        ok = makeFolder(o.folder, error) && synthDam(outPath("synth_dam.las"), dp, &hooks, &summary, &error);
    } else if (o.generator == "ground") {
        GroundSheetParams gp;
        if (o.seed >= 0) gp.seed = static_cast<uint32_t>(o.seed);
        if (o.size >= 0) gp.size = o.size;
        if (o.spacing >= 0) gp.spacing = o.spacing;
        if (o.slope >= 0) gp.slope = o.slope;
        if (o.sigma >= 0) gp.sigma = o.sigma;
        if (o.air >= 0) gp.air = static_cast<int32_t>(o.air);
        if (o.low >= 0) gp.low = static_cast<int32_t>(o.low);
        ok = makeFolder(o.folder, error) &&
             synthGroundSheet(outPath("terrain_noise.las"), gp, &hooks, &summary, &error);
    } else if (o.generator == "helix") {
        // The count fits because parseArgs refused anything above the 32-bit unsigned range.
        uint32_t n = o.points >= 0 ? static_cast<uint32_t>(o.points) : 100000;
        ok = makeFolder(o.folder, error) && synthHelix(outPath("helix.las"), n, &summary, &error);
    } else if (o.generator == "heightfield") {
        uint32_t n = o.points >= 0 ? static_cast<uint32_t>(o.points) : 200000;
        ok =
            makeFolder(o.folder, error) && synthHeightField(outPath("height_field.las"), n, &summary, &error);
    } else if (o.generator == "scanjob") {
        if (o.seed >= 0) o.scan.seed = static_cast<uint32_t>(o.seed);
        // --points accepts up to 4294967295, but this field is signed, so larger requests are cut
        // to 2147483647 instead of wrapping to a negative count.
        if (o.points >= 0)
            o.scan.pointsPerScan = static_cast<int32_t>(std::min<long long>(o.points, INT32_MAX));
        // The null pointer stands where the list of written files could be returned; it is not
        // needed here. A worker count of 0 is passed on when --workers is absent.
        ok = runSynthScanJob(o.folder, o.scan, hooks, &summary, &error, nullptr, static_cast<int>(o.workers));
    } else {
        // The generator's name is first checked here, after all options have been parsed, and a
        // wrong one gives status 2, not 1.
        return badLine("unknown generator " + o.generator);
    }
    if (!ok) {
        std::fprintf(stderr, "nirpo-synth: %s\n", error.c_str());
        return 1;
    }
    // --quiet holds back only this summary; failures are still reported above.
    if (!o.quiet) std::printf("%s\n", summary.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int status = parseArgs(argc, argv, o);
    // Status 0 also leaves here, as after --help, so nothing is generated then.
    if (status >= 0) return status;
    return run(o);
}
