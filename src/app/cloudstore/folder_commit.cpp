// The folders this process is putting on the disk, each on a thread of its own. The process
// waits for them when it ends (at exit); killed before, it leaves their markers, and the
// folders are built again. The registry itself is never destroyed: a job thread still
// running while the process ends may yet hand it a folder.
#include "cloudstore/folder_commit.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "cloudstore/octree_format.h"

namespace tolm {

namespace {

std::string keyOf(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(dir, ec);
    std::string k = (ec ? std::filesystem::path(dir) : p).lexically_normal().string();
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    return k;
}

bool syncPath(const std::string& path, int flags) {
    fio::Fd f(::open(path.c_str(), flags | O_CLOEXEC));
    return f.ok() && ::fsync(f.fd) == 0;
}

class Registry {
public:
    void start(const std::string& dir, std::vector<fio::Fd> files, const std::string& scratch) {
        std::lock_guard<std::mutex> lock(mutex_);
        reapDone();
        Job& job = jobs_.emplace_back();
        job.key = keyOf(dir);
        job.thread = std::thread([this, &job, dir, scratch, files = std::move(files)]() mutable {
            if (!scratch.empty()) {
                std::error_code ec;
                std::filesystem::remove_all(scratch, ec);
            }
            {
                std::unique_lock<std::mutex> held(mutex_);
                changed_.wait(held, [&] { return !held_; });
            }
            putOnDisk(dir, files);
            files.clear();
            std::lock_guard<std::mutex> done(mutex_);
            job.done = true;
            changed_.notify_all();
        });
    }
    void await(const std::string* dir) {
        const std::string key = dir ? keyOf(*dir) : std::string();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return std::none_of(jobs_.begin(), jobs_.end(),
                                [&](const Job& j) { return !j.done && (!dir || j.key == key); });
        });
        reapDone();
    }
    void awaitAll() { await(nullptr); }
    void hold(bool h) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = h;
        changed_.notify_all();
    }
    bool running(const std::string& dir) {
        const std::string key = keyOf(dir);
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& j) { return !j.done && j.key == key; });
    }

private:
    struct Job {
        std::string key;
        std::thread thread;
        bool done = false;
    };
    // The files first (all their writes started at once, then waited for), then the entries
    // naming them; the marker goes last, and only when every one of them is on the disk.
    static void putOnDisk(const std::string& dir, std::vector<fio::Fd>& files) {
        for (const fio::Fd& f : files) ::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // all at once
        bool ok = true;
        for (const fio::Fd& f : files) ok = (::fdatasync(f.fd) == 0 || errno == EINVAL) && ok;
        ok = ok && syncPath(octreeFile(dir, kOctreeMetadataFile), O_RDONLY) && syncPath(dir, O_RDONLY | O_DIRECTORY);
        if (!ok) return;
        if (::unlink(octreeFile(dir, kOctreeNotOnDiskFile).c_str()) == 0) syncPath(dir, O_RDONLY | O_DIRECTORY);
    }
    void reapDone() {  // with mutex_ held
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            if (it->thread.joinable()) it->thread.join();
            it = jobs_.erase(it);
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Job> jobs_;  // stable: a running thread marks its own entry
    bool held_ = false;
};

Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        std::atexit([] { registry().awaitAll(); });
        return made;
    }();
    return *r;
}

}  // namespace

bool markFolderNotOnDisk(const std::string& dir, std::string* error) {
    const std::string path = octreeFile(dir, kOctreeNotOnDiskFile);
    fio::Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f.ok() || ::fsync(f.fd) != 0 || !syncPath(dir, O_RDONLY | O_DIRECTORY)) {
        if (error) *error = "cannot write in " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void finishFolderOnDisk(const std::string& dir, std::vector<fio::Fd> files, const std::string& scratch) {
    registry().start(dir, std::move(files), scratch);
}

void awaitFolderOnDisk(const std::string& dir) {
    registry().await(&dir);
}

void awaitFoldersOnDisk() {
    registry().awaitAll();
}

bool folderGoingToDisk(const std::string& dir) {
    return registry().running(dir);
}

bool folderCutOffBeforeDisk(const std::string& dir) {
    // Asked in this order: a write that ends between the two questions removed its marker first.
    if (registry().running(dir)) return false;
    return ::access(octreeFile(dir, kOctreeNotOnDiskFile).c_str(), F_OK) == 0;
}

void holdFoldersOffDisk(bool hold) { registry().hold(hold); }

}  // namespace tolm
