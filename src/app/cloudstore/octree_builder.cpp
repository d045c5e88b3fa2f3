// The octree build from end to end: bounds pass, the root streamed from the source (or, when
// the whole cloud fits the memory budget, built in memory from the source), nodes too large
// for memory streamed level by level, the rest built in memory, the nodes assembled in
// breadth-first order, and the files moved into place with "metadata.json" last.
// The streamed root's children are read again from the source (in rounds that fit the memory
// budget) rather than written to temporary files and read back: beyond the page cache the
// bytes written set the pace, and those files were a third of them. The folder's way to the
// disk runs behind the build (folder_commit.h): the disk took as long as all the rest.
#include "cloudstore/octree_builder.h"

#include "cloudstore/file_helpers.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>

#include "cloudstore/build_crew.h"
#include "cloudstore/build_root_tally.h"
#include "cloudstore/file_helpers.h"
#include "cloudstore/folder_commit.h"
#include "cloudstore/octree_build_detail.h"
#include "cloudstore/octree_format.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "platform/thread_budget.h"

namespace fs = std::filesystem;

namespace tolm::obuild {

namespace {

struct SourceStream : StreamInput {
    const Source& src;
    std::string path;
    SourceStream(const Source& s, std::string p) : src(s), path(std::move(p)) {}
    bool read(uint64_t first, uint64_t n, BuildPoint* out, ConvertScratch& scratch,
              std::string* error) override {
        if (src.convert(first, n, out, scratch)) return true;
        *error = "cannot read " + path;
        return false;
    }
    bool readsPositions() const override { return true; }
    bool readPositions(uint64_t first, uint64_t n, PackedPos* out, ConvertScratch& scratch,
                       std::string* error) override {
        if (src.readPositions(first, n, out, scratch)) return true;
        *error = "cannot read " + path;
        return false;
    }
    bool readChosen(uint64_t first, const uint32_t* which, uint64_t m, BuildPoint* out, ConvertScratch& scratch,
                    std::string* error) override {
        if (src.convertChosen(first, which, m, out, scratch)) return true;
        *error = "cannot read " + path;
        return false;
    }
    void forget(uint64_t first, uint64_t end) override { src.forgetRecords(first, end); }
};

struct FileStream : StreamInput {
    fio::Fd fd;
    std::string path;
    FileRecord record;
    bool keepsPieces = false;  // its node's children read it again
    uint64_t spareDisk = UINT64_MAX;  // Settings'
    bool read(uint64_t first, uint64_t n, BuildPoint* out, ConvertScratch& scratch, std::string* error) override {
        const size_t w = record.bytes(), bytes = static_cast<size_t>(n) * w;
        const uint8_t* packed = scratch.bytes.get(bytes);
        if (fio::preadFull(fd.fd, scratch.bytes.data, bytes, first * w) == bytes) {
            if (!keepsPieces)
                fio::forgetRange(fd.fd, first * w, bytes, spareDisk);  // each piece is read once
            for (size_t i = 0; i < static_cast<size_t>(n); ++i) record.unpack(packed + w * i, out[i]);
            return true;
        }
        *error = "cannot read temp file: " + path;
        return false;
    }
    void forget(uint64_t first, uint64_t end) override {
        fio::forgetRange(fd.fd, first * record.bytes(), (end - first) * record.bytes(), spareDisk);
    }
};

bool removeIfThere(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool moveInto(const std::string& dir, const char* name) {
    const std::string to = octreeFile(dir, name);
    return ::rename((to + ".tmp").c_str(), to.c_str()) == 0;
}

// Makes dir with its missing parents; false with the system's words for why it cannot.
bool makeFolder(const std::string& dir, std::string* why) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && fs::is_directory(dir, ec)) return true;
    *why = ec ? ec.message() : std::string("a file of that name is in the way");
    return false;
}

void removeTemporaries(const std::string& dir, bool withScratch = true) {
    for (const char* n : {kOctreePointsFile, kOctreeHierarchyFile}) ::unlink((octreeFile(dir, n) + ".tmp").c_str());
    for (const SideStream& k : kSides) ::unlink((octreeFile(dir, k.file) + ".tmp").c_str());
    std::error_code ec;
    if (withScratch) fs::remove_all(octreeFile(dir, "tmp"), ec);
}

// The folder stops counting as built first; then the data files replace the old ones (a
// stale scan grid and stale side files go); "metadata.json" comes last. Put on the disk
// later, the folder keeps its marker until it is there.
bool commitFolder(const std::string& dir, const SideSet& sides, const std::string& metadata, bool later,
                  std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!removeIfThere(octreeFile(dir, kOctreeMetadataFile)))
        return fail("cannot replace metadata.json in " + dir);
    if (!removeIfThere(octreeFile(dir, kOctreeGridFile)) ||
        !removeIfThere(octreeFile(dir, kOctreeGridTextFile)))
        return fail("cannot remove the old scan grid in " + dir);
    if (!moveInto(dir, kOctreePointsFile)) return fail("cannot write points.bin");
    for (int k = 0; k < kSideCount; ++k) {
        const char* name = kSides[k].file;
        if (sides.on[k] ? !moveInto(dir, name) : !removeIfThere(octreeFile(dir, name)))
            return fail(std::string("cannot write ") + name);
    }
    if (!moveInto(dir, kOctreeHierarchyFile)) return fail("cannot write hierarchy.bin");
    std::string why;
    if (!writeFileAtomic(octreeFile(dir, kOctreeMetadataFile), metadata, &why, !later))
        return fail("cannot write metadata.json: " + why);
    return true;
}

// Memory the builds of this process running now have taken; a new build's share of the free
// memory leaves it out (their pages may not be faulted in yet).
std::atomic<uint64_t> gBuildsHold{0};

// Holds a build's memory budget in gBuildsHold while it runs.
class BudgetHold {
public:
    explicit BudgetHold(uint64_t bytes) : bytes_(bytes) { gBuildsHold += bytes_; }
    ~BudgetHold() { gBuildsHold -= bytes_; }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;

private:
    uint64_t bytes_;
};

// The budget of a build the caller left to the machine: the source's point count from its
// header (0 when it cannot be read: the floor then, and the build says why).
uint64_t budgetFor(const std::string& sourcePath, const OctreeBuildTuning& t) {
    if (t.memoryBudget > 0) return t.memoryBudget;
    LasReader peek;
    const uint64_t points = peek.open(sourcePath) ? peek.availablePoints : 0;
    const uint64_t free = platform::availableMemoryBytes();
    const uint64_t held = gBuildsHold.load();
    return autoBuildBudget(points, free > held ? free - held : 0, peek.compressed);
}

// Temporary files keep their blocks while the disk has room for this many folders of the
// build free beside them, and the folder's files are reserved whole where it has room for
// one more (a disk short of room gets its blocks back as soon as they are read).
constexpr uint64_t kSpareFolders = 2;
uint64_t spareDiskFor(uint64_t points, const SideSet& sides) {
    return kSpareFolders * folderBytesFor(points, sides);
}

// The largest node whose subtree the budget holds (subtrees index their points with 32 bits).
uint64_t inMemoryMaxFor(uint64_t budget, const RestLayout& rest) {
    return std::clamp<uint64_t>(budget / subtreeBytesPerPoint(rest), 1, 0xFFFFFFFFull);
}

Settings settingsFor(const OctreeBuildOptions& o, const OctreeBuildTuning& t, const std::string& outDir,
                     uint64_t budget) {
    Settings s;
    s.res = static_cast<uint32_t>(std::clamp(o.gridResolution, 8, 512));
    s.maxLevel = std::clamp(o.maxLevel, 0, 21);
    s.leafLimit = o.leafPointLimit;
    s.chunk = static_cast<uint32_t>(std::clamp<uint64_t>(o.batchPoints, 4096, 1u << 20));
    s.threads = t.threads > 0 ? t.threads : static_cast<int>(platform::usableCores());
    s.memoryBudget = std::max<uint64_t>(budget, 1u << 20);
    s.inMemoryMax = inMemoryMaxFor(s.memoryBudget, RestLayout());
    s.sync = t.syncFiles;
    s.childrenFromSource = t.childrenFromSource;
    s.holdInMemory = t.holdInMemory;
    s.decodedPastCache = t.decodedPastCache;
    s.splitTogether = std::max<uint64_t>(t.splitTogetherPoints, 4096);
    s.tmpDir = octreeFile(outDir, "tmp");
    return s;
}

// Lanes of the streams of large nodes a build has: one a thread, and at least one for each
// child of a node.
constexpr size_t kLanesAtLeast = 8;

// A lane: its threads' buffers and the spool its nodes' kept points go to (lane l writes
// spool l).
struct StreamLane {
    StreamPool pool;
    Spool spool;
    uint64_t count = 0;  // points in the spool
};

// The streamed root's record of its children may take up to this share of the budget.
constexpr uint64_t kRecordShareOfBudget = 4;

// A node streamed from its file whose children are read again from that file: the file and
// the node's record of its stream, until the last round of subtrees that reads it.
struct FileReadAgain {
    FileStream file;
    ChildrenInInput children;
    uint64_t recordBytes() const { return ChildrenInInput::recordBytes(children.count); }
    void drop() {
        file.fd.reset();
        ::unlink(file.path.c_str());
        std::vector<uint8_t>().swap(children.ways);
    }
};

// A node in a file too large for memory whose children each fit it (its parent's pass counted
// them) writes none of them: a stream of it would only split it once more, through files as
// large as itself (at 200 M points with GPS times, three nodes of 42 M points a little beyond a
// budget of 40 M passed 3.9 GB through files), so its children are read again from its file
// in rounds that fit the budget, as the root's are from the source. Up to kReadAgainRounds
// times what the budget holds: read in about as many rounds, its file costs no more than the
// children's files written and read. The records of such nodes take together up to the share
// of the budget the root's may take; `records`: theirs so far.
constexpr uint64_t kReadAgainRounds = 2;
bool readsChildrenAgain(const Task& t, const Settings& s, uint64_t records) {
    if (t.parent || t.source || !t.counted || isLeaf(t.box, t.count, s) || t.count > kReadAgainRounds * s.inMemoryMax ||
        records + ChildrenInInput::recordBytes(t.count) > s.memoryBudget / kRecordShareOfBudget)
        return false;
    for (int o = 0; o < 8; ++o) {
        uint64_t n = 0;
        for (int g = 0; g < 8; ++g) n += t.byOctants[8 * o + g];
        if (n > s.inMemoryMax) return false;
    }
    return true;
}

// The edge of the root's cube: the cloud's longest extent, a hair more so its greatest
// coordinates fall inside.
double cubeSizeOf(const double min[3], const double max[3]) {
    double cube = 0;
    for (int a = 0; a < 3; ++a) cube = std::max(cube, max[a] - min[a]);
    if (!(cube > 0)) cube = 1;
    return cube * 1.0000001;
}

// The root's tally for a build of this source, where the root is streamed with its children
// read again from the source and the header's bounds can be taken (build_root_tally.h).
std::unique_ptr<RootTally> rootTallyFor(const std::string& path, const Settings& s) {
    Source peek;
    LasReader& r = peek.reader;
    if (!s.childrenFromSource || !r.open(path) || r.compressed || r.pointCount == 0 ||
        r.availablePoints != r.pointCount || r.pointCount > RootTally::kMostPoints ||
        ChildrenInInput::recordBytes(r.pointCount) > s.memoryBudget / kRecordShareOfBudget)
        return nullptr;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(r.min[a]) || !std::isfinite(r.max[a]) || !(r.min[a] <= r.max[a])) return nullptr;
    peek.count = r.pointCount;
    peek.openNormals(path);
    if (r.pointCount <= inMemoryMaxFor(s.memoryBudget, RestLayout(peek.sides()))) return nullptr;
    NodeBox root;
    root.edge = static_cast<float>(cubeSizeOf(r.min, r.max));
    if (isLeaf(root, r.pointCount, s)) return nullptr;
    return std::make_unique<RootTally>(root, s, r.pointCount, r.min);
}

// Streams one node too large for memory with s.threads threads; its children join `below`.
// Given again, its children are read again from its file (readsChildrenAgain).
bool streamTask(const Task& t, const Settings& s, StreamLane& lane, std::vector<NodeRecord>& records,
                std::vector<Task>& below, Failure& fail, Progress& progress, FileReadAgain* again) {
    // A child of the streamed root is read again from the source; its own children go to
    // files (read again through a chain of inputs, every level would read the pieces of the
    // one above again where they do not line up).
    std::unique_ptr<StreamInput> in;
    if (again) {
        again->file.path = t.file;
        again->file.record = FileRecord(lane.spool.sides);
        again->file.keepsPieces = true;
        again->file.spareDisk = s.spareDisk;
        again->file.fd = fio::Fd(::open(t.file.c_str(), O_RDWR | O_CLOEXEC));  // the last round gives it back
        if (!again->file.fd.ok()) {
            fail.set("cannot read temp file: " + t.file);
            return false;
        }
    } else if (t.parent) {
        in = std::make_unique<ChildInput>(*t.parent, t.octant);
    } else {
        auto file = std::make_unique<FileStream>();
        file->path = t.file;
        file->record = FileRecord(lane.spool.sides);
        file->spareDisk = s.spareDisk;
        file->fd = fio::Fd(::open(t.file.c_str(), O_RDWR | O_CLOEXEC));  // writable: read pieces are dropped
        if (!file->fd.ok()) {
            fail.set("cannot read temp file: " + t.file);
            return false;
        }
        in = std::move(file);
    }
    const float at =
        0.35f + 0.6f * static_cast<float>(progress.written.load()) / static_cast<float>(progress.total);
    if (!streamNode(t.box, t.count, t.counted ? t.byOctants : nullptr, t.counted3 ? t.byOctants3 : nullptr,
                    again ? again->file : *in, s, lane.pool, lane.spool, lane.count, records, below, fail, progress,
                    at, at, again ? &again->children : nullptr))
        return false;
    in.reset();
    if (!t.parent && !again) ::unlink(t.file.c_str());
    progress.tree();
    return true;
}

// A wave's figures, as it ends: workers that found nothing to help waited from then on;
// without helpers, a lane's threads from its end.
void noteWave(OctreeBuildPhases& phases, const std::vector<OctreeBuildPhases::Lane>& ran, const StreamCrew& crew,
              bool helped) {
    OctreeBuildPhases::Wave w;
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - crew.start).count();
    if (helped) {
        w.idleThreadSeconds = crew.stopped * w.seconds - crew.stoppedAtSum;
    } else {
        for (const OctreeBuildPhases::Lane& l : ran) w.idleThreadSeconds += l.threads * (w.seconds - l.seconds);
    }
    w.helpedPieces = crew.helpedPieces;
    phases.lanes.insert(phases.lanes.end(), ran.begin(), ran.end());
    phases.waves.push_back(w);
}

// Nodes too large for memory, a wave at a time: the nodes waiting are streamed side by side,
// each with a share of the threads on a lane of its own; their children join the next wave or,
// once small enough, the list built in memory. Side by side, the root's children read the
// source together, so that it can give its disk back behind them; and the threads no longer
// all write the same few files of the dense core (the kernel gives a file its fresh pages one
// writer at a time: a tenth of a 200 M-point build's processor time in that phase went to
// threads spinning on the file's lock).
bool streamLargeNodes(std::vector<Task> queue, std::vector<Task>& small, const Settings& s,
                      std::deque<StreamLane>& lanes, std::deque<FileReadAgain>& readAgain,
                      std::vector<NodeRecord>& records, Failure& fail, Progress& progress,
                      OctreeBuildPhases* phases) {
    const size_t T = static_cast<size_t>(std::max(1, s.threads));
    using Clock = std::chrono::steady_clock;
    for (int waveNo = 0; !queue.empty(); ++waveNo) {
        std::vector<Task> wave;
        for (Task& t : queue) (t.count <= s.inMemoryMax ? small : wave).push_back(std::move(t));
        queue.clear();
        if (wave.empty()) break;
        // Every node of the wave at once, on fewer threads than nodes too: run one after
        // another on a lane, the last one streamed on its lane's threads while the others
        // waited (with 2 threads, the third of a scan's three core children on 1).
        const size_t laneCount = std::min(wave.size(), lanes.size());
        for (size_t l = 1; l < laneCount; ++l) {
            StreamLane& lane = lanes[l];
            if (lane.spool.pts.ok()) continue;
            lane.pool.region = lanes.front().pool.region;
            lane.spool.id = static_cast<uint32_t>(l);
            if (!lane.spool.open(s.tmpDir + "/stream" + std::to_string(l), lanes.front().spool.sides)) {
                fail.set("cannot write temp file: " + s.tmpDir);
                return false;
            }
        }
        for (const Task& t : wave)
            if (t.parent) t.parent->enlist(t.octant);
        // A node a lane where the lanes suffice, its threads by its points, and a stream's
        // threads help the others once its pieces are all taken: shares alone are whole threads
        // (8 on three nodes of 42 M points: 3, 3 and 2, the lane of 2 ending a third later while
        // the others' threads idled). Beyond the lanes, the next node goes to the lane free first.
        const bool laneEach = wave.size() <= lanes.size();
        std::vector<uint64_t> points;
        for (const Task& t : wave) points.push_back(t.count);
        const std::vector<int> planned = laneThreads(points, static_cast<int>(T));
        StreamCrew crew;
        crew.threads = static_cast<int>(T);
        crew.failed = &fail.failed;
        std::vector<std::vector<NodeRecord>> built(wave.size());
        std::vector<std::vector<Task>> below(wave.size());
        std::vector<FileReadAgain*> againOf(wave.size(), nullptr);
        uint64_t recorded = 0;
        for (const FileReadAgain& a : readAgain) recorded += a.recordBytes();
        for (size_t i = 0; i < wave.size(); ++i) {
            if (!readsChildrenAgain(wave[i], s, recorded)) continue;
            againOf[i] = &readAgain.emplace_back();
            recorded += ChildrenInInput::recordBytes(wave[i].count);
        }
        std::atomic<size_t> next{0};
        std::vector<OctreeBuildPhases::Lane> ran(laneCount);
        auto run = [&](size_t l) {
            Settings mine = s;
            mine.threads = laneEach ? planned[l]
                                    : static_cast<int>(std::max<size_t>(1, T / laneCount + (l < T % laneCount ? 1 : 0)));
            mine.crew = laneEach ? &crew : nullptr;
            ran[l].wave = waveNo;
            ran[l].threads = mine.threads;
            try {
                for (size_t i; !fail.any() && (i = laneEach ? l : next++) < wave.size();) {
                    if (!streamTask(wave[i], mine, lanes[l], built[i], below[i], fail, progress, againOf[i])) break;
                    ++ran[l].nodes;
                    ran[l].readAgain += againOf[i] ? 1 : 0;
                    ran[l].points += wave[i].count;
                    if (laneEach) break;
                }
            } catch (const std::bad_alloc&) {
                fail.set("out of memory");
            } catch (const std::exception& e) {
                fail.set(e.what());
            }
            ran[l].seconds = std::chrono::duration<double>(Clock::now() - crew.start).count();
        };
        std::vector<std::thread> others;
        for (size_t l = 1; l < laneCount; ++l) others.emplace_back(run, l);
        run(0);
        for (std::thread& t : others) t.join();
        if (fail.any()) return false;
        if (phases) noteWave(*phases, ran, crew, laneEach);
        for (size_t i = 0; i < wave.size(); ++i) {
            records.insert(records.end(), built[i].begin(), built[i].end());
            for (Task& t : below[i]) queue.push_back(std::move(t));
        }
    }
    return true;
}

// The subtrees to build in memory, in rounds: children read again from their parent's input
// in groups that fit the memory budget together (so each round reads the input once, and
// all of them at first), and the ones in temporary files. Only the last round may keep its
// points in memory until the assembly, the others pass theirs through spool files: without
// files the round with the most points comes last (at 200 M points, 122 M of them had gone
// through spools, 78 M now); with files, the rounds that read the source come first (a LAZ
// file's decoded records then go before the files are read) and the files' tasks that fit
// the budget together last (beyond it a billion-point scan held none).
std::vector<std::vector<Task>> subtreeRounds(std::vector<Task> small, const Settings& s, const RestLayout& rest) {
    const uint64_t perPoint = subtreeBytesPerPoint(rest);
    auto bytes = [&](const Task& t) { return (t.count * perPoint + 63) & ~uint64_t(63); };
    std::sort(small.begin(), small.end(), [](const Task& a, const Task& b) { return a.count > b.count; });
    std::vector<std::vector<Task>> rounds;
    std::vector<uint64_t> held;
    std::vector<Task> files;
    for (Task& t : small) {
        if (!t.parent) {
            files.push_back(std::move(t));
            continue;
        }
        size_t r = 0;  // a round reads one parent's input
        while (r < rounds.size() && (rounds[r].front().parent != t.parent || held[r] + bytes(t) > s.memoryBudget)) ++r;
        if (r == rounds.size()) rounds.emplace_back(), held.push_back(0);
        held[r] += bytes(t);
        rounds[r].push_back(std::move(t));
    }
    auto points = [](const std::vector<Task>& round) {
        uint64_t n = 0;
        for (const Task& t : round) n += t.count;
        return n;
    };
    std::stable_sort(rounds.begin(), rounds.end(),
                     [&](const std::vector<Task>& a, const std::vector<Task>& b) { return points(a) < points(b); });
    if (files.empty()) return rounds;
    std::vector<Task> heldFiles, others;  // largest first
    uint64_t heldBytes = 0;
    for (Task& t : files) {
        const bool fits = heldBytes + bytes(t) <= s.memoryBudget;
        heldBytes += fits ? bytes(t) : 0;
        (fits ? heldFiles : others).push_back(std::move(t));
    }
    for (std::vector<Task>* round : {&others, &heldFiles})
        if (!round->empty()) rounds.push_back(std::move(*round));
    return rounds;
}

// Times the phases of a build when the caller asked for it.
class PhaseClock {
public:
    explicit PhaseClock(OctreeBuildPhases* out) : out_(out) { start(); }
    void done(int phase) {
        if (!out_) return;
        const auto now = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        out_->wall[phase] += std::chrono::duration<double>(now - wall_).count();
        out_->cpu[phase] += cpu - cpu_;
        start();
    }

private:
    static double processCpuSeconds() {
        struct rusage ru;
        ::getrusage(RUSAGE_SELF, &ru);
        return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    }
    void start() {
        if (!out_) return;
        wall_ = std::chrono::steady_clock::now();
        cpu_ = processCpuSeconds();
    }
    OctreeBuildPhases* out_;
    std::chrono::steady_clock::time_point wall_;
    double cpu_ = 0;
};

}  // namespace

}  // namespace tolm::obuild

namespace tolm {

uint64_t autoBuildBudget(uint64_t points, uint64_t freeBytes, bool compressed) {
    // The points with their index arrays (and a LAZ file's decoded records), and room for the
    // streaming threads' buffers.
    const uint64_t whole = points * obuild::heldBytesPerPoint(compressed) + (64ull << 20);
    const uint64_t share = freeBytes / kBuildBudgetShareOfFree;
    return std::clamp(std::min(whole, share), kBuildBudgetFloor, kBuildBudgetCeiling);
}

bool buildOctree(const std::string& sourcePath, const std::string& outDir, const OctreeBuildOptions* options,
                 OctreeBuildStats* stats, std::string* error, BuildProgress progressFn,
                 const OctreeBuildTuning& tuning) {
    using namespace obuild;
    const OctreeBuildOptions opts = options ? *options : OctreeBuildOptions();
    const uint64_t budget = budgetFor(sourcePath, tuning);
    const BudgetHold hold(budget);
    Settings s = settingsFor(opts, tuning, outDir, budget);
    Failure fail;
    Progress progress;
    progress.fn = std::move(progressFn);
    progress.owner = std::this_thread::get_id();
    std::error_code ec;
    std::string why;
    // A folder this build makes is taken away again when it fails (with what it wrote there);
    // a folder that was there keeps what it held.
    awaitFolderOnDisk(outDir);  // an earlier build of this folder first (its temporary folder too)
    const FolderBefore before = noteFolder(outDir);
    auto failed = [&](const std::string& why) {
        if (error) *error = why.empty() ? std::string("octree build failed") : why;
        removeTemporaries(outDir);
        // What the folder held before is as it was, or it no longer counts as built.
        ::unlink(octreeFile(outDir, kOctreeNotOnDiskFile).c_str());
        if (!before.existed) {
            for (const char* n : {kOctreeMetadataFile, kOctreePointsFile, kOctreeHierarchyFile})
                ::unlink(octreeFile(outDir, n).c_str());
            for (const SideStream& k : kSides) ::unlink(octreeFile(outDir, k.file).c_str());
            removeFolderIfMadeEmpty(before);
        }
        return false;
    };

    if (!makeFolder(outDir, &why)) return failed("cannot create output directory: " + outDir + ": " + why);
    // A crash from here until the folder is on the disk leaves the marker.
    if (s.sync && !markFolderNotOnDisk(outDir, &why)) return failed(why);
    fs::remove_all(s.tmpDir, ec);
    if (!makeFolder(s.tmpDir, &why)) return failed("cannot create output directory: " + s.tmpDir + ": " + why);

    progress.report(0.01f, "Scanning bounds...");
    PhaseClock clock(tuning.phases);
    Source src;
    BuildRegion region(s.memoryBudget);
    // The root's lane first; a spool number for every lane there may be.
    std::deque<StreamLane> lanes(std::max<size_t>(static_cast<size_t>(std::max(1, s.threads)), kLanesAtLeast));
    StreamPool& pool = lanes.front().pool;
    pool.region = &region;
    std::unique_ptr<RootTally> rootTally = rootTallyFor(sourcePath, s);
    src.rootTally = rootTally.get();
    const bool scanned = src.scan(sourcePath, s, pool, fail);
    src.rootTally = nullptr;
    if (!scanned) return failed(fail.text);
    // A subtree holds only the side streams the source has.
    const RestLayout rest(src.sides());
    s.inMemoryMax = inMemoryMaxFor(s.memoryBudget, rest);
    s.spareDisk = src.spareDisk = spareDiskFor(src.count, src.sides());
    // The record of the root's stream takes half a byte a point beside the budget; where that is
    // a large share of it, the root's children go through files instead of being read again.
    const bool childrenAgain =
        s.childrenFromSource && ChildrenInInput::recordBytes(src.count) <= s.memoryBudget / kRecordShareOfBudget;
    // Bit for bit the header's bounds, or the root is streamed: the cube, the positions and the
    // metadata are this pass's.
    auto sameBits = [](const double* a, const double* b) { return std::memcmp(a, b, 3 * sizeof(double)) == 0; };
    if (rootTally && !(rootTally->complete() && src.count == rootTally->count() && src.count > s.inMemoryMax &&
                       childrenAgain && sameBits(src.min, src.reader.min) && sameBits(src.max, src.reader.max)))
        rootTally.reset();
    clock.done(OctreeBuildPhases::Bounds);
    progress.total = src.count;

    const double cubeSize = cubeSizeOf(src.min, src.max);

    progress.report(0.15f, "Converting points...");
    Spool& stream = lanes.front().spool;
    if (!stream.open(s.tmpDir + "/stream", src.sides())) return failed("cannot write temp file: " + s.tmpDir);
    std::vector<NodeRecord> records;
    std::vector<Task> large, small;
    ChildrenInInput rootChildren;  // the streamed root's children are read again from the source
    NodeBox root;
    root.edge = static_cast<float>(cubeSize);
    SourceStream in(src, sourcePath);
    if (src.count <= s.inMemoryMax) {
        // The whole cloud fits: it is split in memory from the root, and no point passes
        // through a temporary file before its node's spool.
        Task whole;
        whole.box = root;
        whole.count = src.count;
        whole.source = &in;
        small.push_back(std::move(whole));
    } else {
        const bool again = childrenAgain;
        src.spillReadOnce = !again;  // the rounds read a LAZ file's records again
        if (rootTally) {
            if (!rootTally->finish(in, pool, s, stream, lanes.front().count, records, large, rootChildren, progress,
                                   fail))
                return failed(fail.text);
            rootTally.reset();
            if (tuning.phases) tuning.phases->rootInBounds = true;
        } else if (!streamNode(root, src.count, nullptr, nullptr, in, s, pool, stream, lanes.front().count, records,
                               large, fail, progress, 0.15f, 0.35f, again ? &rootChildren : nullptr)) {
            return failed(fail.text);
        }
    }
    clock.done(OctreeBuildPhases::Root);
    progress.tree();
    std::vector<std::vector<AppendSpool>> spools;  // each round's, one a thread
    uint32_t spoolCount = static_cast<uint32_t>(lanes.size());  // the lanes' spools first
    auto buildRound = [&](std::vector<Task>& round, bool mayHold) {
        spools.emplace_back();
        if (!buildSubtrees(round, &region, mayHold, s, src.sides(), spoolCount, spools.back(), records, fail,
                           progress))
            return false;
        spoolCount += static_cast<uint32_t>(spools.back().size());
        return true;
    };
    // Where root children too large for memory read the source again, the others that read it
    // are built first: the streams are then its last readers and give its room on the disk
    // back behind them.
    if (std::any_of(large.begin(), large.end(),
                    [&](const Task& t) { return t.parent && t.count > s.inMemoryMax; })) {
        std::vector<Task> first, streamed;
        for (Task& t : large)
            (t.parent && t.count <= s.inMemoryMax ? first : streamed).push_back(std::move(t));
        large = std::move(streamed);
        clearStreamPool(pool);  // the subtrees get the region
        for (std::vector<Task>& round : subtreeRounds(std::move(first), s, rest))
            if (!buildRound(round, false)) return failed(fail.text);
        clearStreamPool(pool);  // and the streams get it back
        rootChildren.forgetting.on = true;
        clock.done(OctreeBuildPhases::Subtrees);
    }
    std::deque<FileReadAgain> readAgain;  // nodes whose children the rounds read from their files
    if (!streamLargeNodes(std::move(large), small, s, lanes, readAgain, records, fail, progress, tuning.phases))
        return failed(fail.text);
    for (StreamLane& lane : lanes)
        clearStreamPool(lane.pool);  // the subtrees get the memory, the region's pages faulted in already
    clock.done(OctreeBuildPhases::LargeNodes);
    std::vector<std::vector<Task>> rounds = subtreeRounds(std::move(small), s, rest);
    // Nothing reads a LAZ file's decoded records after the last round that reads the source:
    // gone then, they leave their room on the disk to the spools (at a billion points they
    // were 21 GB) and are not written to the disk while the folder is flushed.
    size_t lastFromSource = 0;
    for (size_t r = 0; r < rounds.size(); ++r)
        for (const Task& t : rounds[r])
            if (t.parent == &rootChildren || t.source) lastFromSource = r + 1;
    // A node's file read again goes after the last round that reads it.
    std::vector<size_t> lastReading(readAgain.size(), 0);
    for (size_t k = 0; k < readAgain.size(); ++k)
        for (size_t r = 0; r < rounds.size(); ++r)
            for (const Task& t : rounds[r])
                if (t.parent == &readAgain[k].children) lastReading[k] = r + 1;
    auto dropDecoded = [&] {
        if (!src.rawSpill.ok()) return;
        src.rawSpill.reset();
        if (!src.rawSpillPath.empty()) ::unlink(src.rawSpillPath.c_str());
    };
    if (lastFromSource == 0) dropDecoded();
    for (size_t r = 0; r < rounds.size(); ++r) {
        // The last round's subtrees may stay in memory until the assembly writes their points
        // (the rounds before give their memory to the next).
        for (size_t k = 0; k < readAgain.size(); ++k) readAgain[k].children.lastRound = lastReading[k] == r + 1;
        if (!buildRound(rounds[r], s.holdInMemory && r + 1 == rounds.size())) return failed(fail.text);
        if (r + 1 == lastFromSource) dropDecoded();
        for (size_t k = 0; k < readAgain.size(); ++k)
            if (lastReading[k] == r + 1) readAgain[k].drop();
    }
    for (size_t k = 0; k < readAgain.size(); ++k)
        if (lastReading[k] == 0) readAgain[k].drop();
    // Otherwise the points held in memory go back before the assembly, so the page cache keeps
    // the spools it reads (a budget of gigabytes would otherwise push them out to the disk).
    const bool held = std::any_of(records.begin(), records.end(), [](const NodeRecord& r) { return r.held.pos; });
    if (!held) region.release();
    dropDecoded();
    src.giveBackCachedPages();
    // Every point held in memory: the temporary folder goes now, before the folder's writes
    // fill the disk's queue (behind them a file system entry waited up to a third of a second).
    if (std::all_of(records.begin(), records.end(), [](const NodeRecord& r) { return r.held.pos; })) {
        for (StreamLane& lane : lanes) lane.spool.remove();
        std::error_code gone;
        fs::remove_all(s.tmpDir, gone);
    }
    clock.done(OctreeBuildPhases::Subtrees);

    std::vector<const Spool*> spoolList;
    for (const StreamLane& lane : lanes) spoolList.push_back(&lane.spool);
    for (const auto& round : spools)
        for (const AppendSpool& a : round) spoolList.push_back(&a.files);
    Assembled done;
    if (!assemble(records, spoolList, outDir, src.sides(), s, done, fail)) return failed(fail.text);
    region.release();
    if (done.pointCount != src.count)
        return failed("internal error: points were lost during the octree build");
    clock.done(OctreeBuildPhases::Files);

    progress.report(0.97f, "Writing metadata...");
    OctreeMetadata m;
    m.sourcePointCount = src.count;
    m.pointCount = done.pointCount;
    m.nodeCount = done.nodeCount;
    m.maxLevel = done.maxLevel;
    m.gridResolution = static_cast<int>(s.res);
    m.hasColor = src.hasColor;
    for (int a = 0; a < 3; ++a) {
        m.cloudMin[a] = src.min[a];
        m.cloudMax[a] = src.max[a];
    }
    m.cubeSize = cubeSize;
    src.describe(m);
    {
        std::error_code ec;
        const std::filesystem::path abs = std::filesystem::absolute(sourcePath, ec);
        m.sourceFile = ec ? sourcePath : abs.lexically_normal().string();
        if (!fio::fileIdentity(sourcePath, &m.sourceBytes, &m.sourceTimeNs)) m.sourceFile.clear();
    }
    if (!commitFolder(outDir, src.sides(), formatOctreeMetadata(m), s.sync, &why)) return failed(why);
    // The spools go with the temporary folder, behind the build when the folder goes to the
    // disk behind it.
    for (StreamLane& lane : lanes) lane.spool.close();
    for (auto& round : spools)
        for (AppendSpool& a : round) a.files.close();
    removeTemporaries(outDir, !s.sync);
    // Last: once the disk's part has begun, the file system's entries may wait for it.
    if (s.sync) finishFolderOnDisk(outDir, std::move(done.files), s.tmpDir);
    done.files.clear();
    clock.done(OctreeBuildPhases::Flush);

    if (stats) {
        stats->sourcePointCount = src.count;
        stats->pointCount = done.pointCount;
        stats->nodeCount = done.nodeCount;
        stats->maxLevel = done.maxLevel;
    }
    progress.report(1.0f, "Conversion done");
    return true;
}

}  // namespace tolm
