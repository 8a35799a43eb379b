#include "opkit/ordered.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace opkit {
namespace {

// setCoreLimit's number, read by threads that open videos.
std::atomic<int32_t> coreLimitSet{0};

// What the three stages share, under one lock. Items pass from stage to
// stage through the counters; an item's own data lives with the caller.
class Stages {
public:
    explicit Stages(const OrderedRun &run)
            : run_(run), window_(std::max<int64_t>(run.window, 1)), end_(run.count),
              worked_(static_cast<size_t>(window_), 0) {}

    void reader() {
        for (int64_t item = 0;; ++item) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return item >= end_ || item < written_ + window_; });
                if (item >= end_) return;
            }
            bool more = true;
            try {
                if (run_.readOrEnd) more = run_.readOrEnd(item);
                else run_.read(item);
            } catch (...) {
                fail(item, std::current_exception());
                return;
            }
            if (!more) {
                // The run ends here, successfully: items before it finish.
                {
                    std::lock_guard lock(mutex_);
                    end_ = std::min(end_, item);
                }
                changed_.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex_);
                read_ = item + 1;
            }
            changed_.notify_all();
        }
    }

    void worker(int number) {
        for (;;) {
            int64_t item = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return taken_ >= end_ || taken_ < read_; });
                if (taken_ >= end_) return;
                item = taken_++;
            }
            try {
                run_.work(number, item);
            } catch (...) {
                // Items before this one may still need a worker.
                fail(item, std::current_exception());
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                worked_[slot(item)] = 1;
            }
            changed_.notify_all();
        }
    }

    void writer() {
        for (int64_t item = 0;; ++item) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return item >= end_ || worked_[slot(item)]; });
                if (item >= end_) return;
                worked_[slot(item)] = 0;
            }
            try {
                run_.write(item);
            } catch (...) {
                fail(item, std::current_exception());
                return;
            }
            {
                std::lock_guard lock(mutex_);
                written_ = item + 1;
            }
            changed_.notify_all();
        }
    }

    // The earliest failed item ends the run there.
    void fail(int64_t item, std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex_);
            if (item >= end_) return;
            end_ = item;
            failure_ = std::move(failure);
        }
        changed_.notify_all();
    }

    // Stops every stage at its next item.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            end_ = 0;
        }
        changed_.notify_all();
    }

    void rethrowFailure() {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    size_t slot(int64_t item) const { return static_cast<size_t>(item % window_); }

    const OrderedRun &run_;
    const int64_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t end_;              // no item from here on starts a stage: the count, or the earliest failed item
    int64_t read_ = 0;         // items before this one are read
    int64_t taken_ = 0;        // items before this one have gone to a worker
    int64_t written_ = 0;      // items before this one are written
    std::vector<char> worked_; // by slot: the item's work is done, its write not begun
    std::exception_ptr failure_;
};

// Joins the threads however runOrdered returns.
struct Threads {
    std::vector<std::thread> threads;
    Threads() = default;
    Threads(const Threads &) = delete;
    Threads &operator=(const Threads &) = delete;
    ~Threads() { join(); }
    void join() {
        for (std::thread &thread : threads)
            if (thread.joinable()) thread.join();
    }
};

} // namespace

namespace {

// A run of one item, or one whose window holds one, has nothing to overlap:
// each stage waits for the one before it. Such a run takes its stages in
// turn on the calling thread and starts no thread (for a one-frame render,
// starting and scheduling the threads took longer than the render). A
// failure ends it at once, the earliest there can be.
void runInline(const OrderedRun &run) {
    for (int64_t item = 0; item < run.count; ++item) {
        if (run.readOrEnd) {
            if (!run.readOrEnd(item)) return;
        } else {
            run.read(item);
        }
        run.work(0, item);
        run.write(item);
    }
}

} // namespace

void runOrdered(const OrderedRun &run) {
    if (run.count <= 1 || run.window <= 1) return runInline(run);
    Stages stages(run);
    Threads threads;
    try {
        threads.threads.reserve(static_cast<size_t>(std::max(run.workers, 1)) + 1);
        threads.threads.emplace_back([&] { stages.reader(); });
        for (int number = 0; number < std::max(run.workers, 1); ++number)
            threads.threads.emplace_back([&stages, number] { stages.worker(number); });
    } catch (...) {
        // No thread to be had: stop the ones that started.
        stages.stop();
        threads.join();
        throw;
    }
    stages.writer();
    threads.join();
    stages.rethrowFailure();
}

void setCoreLimit(int32_t cores) { coreLimitSet = cores; }
int32_t coreLimit() { return coreLimitSet; }

} // namespace opkit
