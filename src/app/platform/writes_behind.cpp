// One writer thread, started on the first write and kept (never destroyed: a thread may hand
// over a file while the process ends); at exit the process waits for what is queued.
#include "platform/writes_behind.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"

namespace tolm {

namespace {

// The mutex guards all fields, but is released during the disk write, so callers of put() do not
// wait for the disk. One condition variable serves both the thread looking for work and those
// awaiting the end of it.
class Writer {
public:
    void put(const std::string& path, std::string text, std::shared_ptr<WriteOutcome> outcome) {
        std::lock_guard<std::mutex> lock(mutex_);
        Queued& q = queued_[path];
        q.text = std::move(text);  // an older text not yet written goes unwritten
        // Outcomes gather on the path's entry, so those of a replaced text are settled by the
        // write of the newer one.
        if (outcome) q.outcomes.push_back(std::move(outcome));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        changed_.notify_all();
    }
    void await() {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue is not enough: run() takes an entry out before writing it, and writing_
        // covers that time.
        changed_.wait(lock, [&] { return queued_.empty() && !writing_; });
    }
    size_t pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queued_.size() + (writing_ ? 1 : 0);
    }
    void hold(bool h) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = h;
        changed_.notify_all();
    }

private:
    struct Queued {
        std::string text;
        std::vector<std::shared_ptr<WriteOutcome>> outcomes;
    };
    [[noreturn]] void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queued_.empty() && !held_; });
            auto next = queued_.begin();
            const std::string path = next->first;
            Queued q = std::move(next->second);
            // With the entry gone before the lock is released, a put() for the same path during
            // the write makes a new entry, written afterwards, and does not touch the text in use.
            queued_.erase(next);
            writing_ = true;
            lock.unlock();
            std::string why;
            const bool ok = writeFileAtomic(path, q.text, &why);  // a failed write leaves the old file
            for (const std::shared_ptr<WriteOutcome>& o : q.outcomes) {
                if (!ok) o->error = why;
                // Stored after error, so whoever reads a state other than 0 finds the reason
                // complete.
                o->state.store(ok ? 1 : -1);
            }
            lock.lock();
            writing_ = false;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    // Ordered by path, so waiting files are written in that order and not as they were handed
    // over.
    std::map<std::string, Queued> queued_;
    bool writing_ = false;
    bool held_ = false;
    std::thread thread_;
};

Writer& writer() {
    static Writer* w = [] {
        auto* made = new Writer;
        // Registered once, with the first use of the writer; a hold still on at exit would keep
        // this wait from ending.
        std::atexit([] { writer().await(); });
        return made;
    }();
    return *w;
}

}  // namespace

void writeFileBehind(const std::string& path, std::string text) { writer().put(path, std::move(text), nullptr); }

std::shared_ptr<const WriteOutcome> writeFileBehindWatched(const std::string& path, std::string text) {
    auto outcome = std::make_shared<WriteOutcome>();
    writer().put(path, std::move(text), outcome);
    return outcome;
}

void awaitWritesBehind() { writer().await(); }

size_t writesBehindPending() { return writer().pending(); }

void holdWritesBehind(bool hold) { writer().hold(hold); }

}  // namespace tolm
