// BackgroundTask: one piece of work at a time on a thread of its own, beside what its owner
// does next (the cache's big write of a query's answers beside the report that uses them),
// waited for by whatever needs its effect first.
// Threads: start() and wait() from any thread (one lock guards the task); the task itself
// must not call back into its BackgroundTask. Throws: start() and wait() rethrow, once, what
// the previous task threw; start() throws what the task throws when no thread can be had
// (it then runs on the caller's thread), and std::bad_alloc. The destructor waits and
// drops a failure.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvenlix {

class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask() {
        try {
            wait();
        } catch (...) {  // (nobody is left to be told)
        }
    }

    // Waits for the task before (rethrowing its failure), then starts `task`.
    void start(std::function<void()> task) {
        std::lock_guard lock(m_);
        wait_locked();
        try {
            thread_ = std::thread([this, task] {  // (a copy: `task` is still there to run here)
                try {
                    task();
                } catch (...) {
                    error_ = std::current_exception();  // read only after the join
                }
            });
        } catch (const std::system_error&) {
            task();  // no thread to be had: done here
        }
    }

    // Waits until the task started last has ended; rethrows its failure (once).
    void wait() {
        std::lock_guard lock(m_);
        wait_locked();
    }

private:
    void wait_locked() {
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

    std::mutex m_;
    std::thread thread_;
    std::exception_ptr error_;
};

}  // namespace orvenlix
