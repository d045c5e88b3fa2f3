// Subtrees small enough for memory are built whole, several at once: each thread loads one
// node's points and splits it depth first between two buffers of the node's size (a child's
// points always land in its parent's range of the other buffer), writing kept points to its
// own spool.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <sys/mman.h>
#include <unistd.h>

#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

namespace {

// Bytes a subtree of n points needs in memory: two point buffers and an octant byte each.
uint64_t subtreeBytes(uint64_t n) { return n * (2 * sizeof(BuildPoint) + 1); }

// Anonymous memory handed back to the system as soon as the subtree is done.
class SubtreeMemory {
public:
    explicit SubtreeMemory(uint64_t bytes) : bytes_(bytes ? bytes : 1) {
        void* p = ::mmap(nullptr, static_cast<size_t>(bytes_), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
    }
    ~SubtreeMemory() { ::munmap(data_, static_cast<size_t>(bytes_)); }
    SubtreeMemory(const SubtreeMemory&) = delete;
    SubtreeMemory& operator=(const SubtreeMemory&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint64_t bytes_;
    uint8_t* data_ = nullptr;
};

struct SubtreeContext {
    const Settings& s;
    AppendSpool& spool;
    uint32_t spoolId;
    CellSet& cells;
    uint8_t* octs;
    std::vector<NodeRecord>& records;
    Progress& progress;
};

void buildInMemory(SubtreeContext& c, const NodeBox& box, BuildPoint* src, BuildPoint* dst, uint64_t n) {
    NodeRecord rec;
    rec.box = box;
    rec.first = c.spool.count;
    rec.spool = c.spoolId;
    if (isLeaf(box, n, c.s)) {
        for (uint64_t i = 0; i < n; ++i) c.spool.append(src[i]);
        rec.count = n;
        c.records.push_back(rec);
        c.progress.written += n;
        return;
    }
    const Split split(box, c.s.res);
    uint64_t count[8] = {}, kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (c.cells.take(split.cell(src[i]))) {
            c.octs[i] = 8;
            c.spool.append(src[i]);
            ++kept;
        } else {
            const uint8_t o = split.octant(src[i]);
            c.octs[i] = o;
            ++count[o];
        }
    }
    c.cells.clear();
    uint64_t pos[8], p = 0;
    for (int o = 0; o < 8; ++o) {
        pos[o] = p;
        p += count[o];
    }
    for (uint64_t i = 0; i < n; ++i)
        if (c.octs[i] < 8) dst[pos[c.octs[i]]++] = src[i];
    rec.count = kept;
    for (int o = 0; o < 8; ++o)
        if (count[o]) rec.childMask |= static_cast<uint8_t>(1u << o);
    c.records.push_back(rec);
    c.progress.written += kept;
    p = 0;
    for (int o = 0; o < 8; ++o) {
        if (count[o] == 0) continue;
        buildInMemory(c, childBox(box, o), dst + p, src + p, count[o]);
        p += count[o];
    }
}

}  // namespace

bool buildSubtrees(std::vector<Task>& tasks, const Settings& s, bool withNormals, uint32_t firstSpool,
                   std::vector<AppendSpool>& spools, std::vector<NodeRecord>& records, Failure& fail,
                   Progress& progress) {
    const int T = std::max(1, std::min<int>(s.threads, static_cast<int>(tasks.size())));
    spools.resize(static_cast<size_t>(T));
    for (int w = 0; w < T; ++w) {
        const std::string base = s.tmpDir + "/spool" + std::to_string(w);
        if (!spools[static_cast<size_t>(w)].open(base, withNormals)) {
            fail.set("cannot write temp file: " + base + ".pts");
            return false;
        }
    }
    std::sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.count > b.count; });

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<bool> taken(tasks.size(), false);
    size_t left = tasks.size();
    uint64_t reserved = 0;
    int running = T;

    // The largest waiting task that fits what is left of the budget (any task when nothing is
    // held, so the largest always gets its turn); -1 to wait, -2 when all are taken.
    auto pick = [&]() -> long {
        if (left == 0) return -2;
        for (size_t i = 0; i < tasks.size(); ++i) {
            if (taken[i]) continue;
            if (reserved == 0 || reserved + subtreeBytes(tasks[i].count) <= s.memoryBudget) return static_cast<long>(i);
        }
        return -1;
    };

    auto worker = [&](int w) {
        AppendSpool& spool = spools[static_cast<size_t>(w)];
        CellSet cells(s.res);
        std::vector<NodeRecord> mine;
        while (!fail.any()) {
            long i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return fail.any() || pick() != -1; });
                i = fail.any() ? -2 : pick();
                if (i < 0) break;
                taken[static_cast<size_t>(i)] = true;
                --left;
                reserved += subtreeBytes(tasks[static_cast<size_t>(i)].count);
            }
            const Task& t = tasks[static_cast<size_t>(i)];
            {
                SubtreeMemory mem(subtreeBytes(t.count));
                BuildPoint* a = reinterpret_cast<BuildPoint*>(mem.data());
                BuildPoint* b = a + t.count;
                uint8_t* octs = reinterpret_cast<uint8_t*>(b + t.count);
                fio::Fd f = fio::openRead(t.file);
                const size_t bytes = static_cast<size_t>(t.count * sizeof(BuildPoint));
                if (!f.ok() || fio::preadFull(f.fd, a, bytes, 0) != bytes) {
                    fail.set("cannot read temp file: " + t.file);
                } else {
                    f.reset();
                    ::unlink(t.file.c_str());
                    SubtreeContext ctx{s, spool, firstSpool + static_cast<uint32_t>(w), cells, octs, mine, progress};
                    buildInMemory(ctx, t.box, a, b, t.count);
                    if (spool.failed) fail.set("cannot write temp file in " + s.tmpDir + " (disk full?)");
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            reserved -= subtreeBytes(t.count);
            cv.notify_all();
        }
        if (!spool.flush()) fail.set("cannot write temp file in " + s.tmpDir + " (disk full?)");
        std::lock_guard<std::mutex> lock(mutex);
        records.insert(records.end(), mine.begin(), mine.end());
        --running;
        cv.notify_all();
    };

    std::vector<std::thread> pool;
    for (int w = 0; w < T; ++w) {
        pool.emplace_back([&, w] {
            try {
                worker(w);
            } catch (const std::bad_alloc&) {
                fail.set("out of memory");
            } catch (const std::exception& e) {
                fail.set(e.what());
            }
            std::lock_guard<std::mutex> lock(mutex);
            cv.notify_all();
        });
    }
    {
        // The calling thread reports progress while the workers run.
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0 && !fail.any()) {
            cv.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            progress.tree();
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    return !fail.any();
}

}  // namespace tolm::obuild
