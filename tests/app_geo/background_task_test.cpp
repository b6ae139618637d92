#include "background_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace orvenlix {
namespace {

// start() returns while its task still runs (held here until released); wait() returns
// once it has ended, and a second task starts only after the first.
TEST(BackgroundTask, RunsBesideTheCallerAndWaitSeesItsEnd) {
    BackgroundTask task;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    task.start([&] {
        released.wait();
        done = 1;
    });
    EXPECT_EQ(done, 0);  // the caller goes on while the task is held
    std::thread opener([&] { release.set_value(); });
    task.start([&] { done = done * 10 + 2; });  // waits for the first
    task.wait();
    opener.join();
    EXPECT_EQ(done, 12);
}

// A task's failure reaches the next waiter once; the destructor waits for a held task and
// drops its failure.
TEST(BackgroundTask, FailureIsRethrownOnceAndTheDestructorWaits) {
    {
        BackgroundTask task;
        task.start([] { throw std::runtime_error("write failed"); });
        EXPECT_THROW(task.wait(), std::runtime_error);
        EXPECT_NO_THROW(task.wait());
        task.start([] { throw std::runtime_error("again"); });
        EXPECT_THROW(task.start([] {}), std::runtime_error);  // the new one is not started
        EXPECT_NO_THROW(task.wait());
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> done{false};
    std::thread opener;
    {
        BackgroundTask task;
        task.start([&] {
            released.wait();
            done = true;
            throw std::runtime_error("dropped");
        });
        opener = std::thread([&] { release.set_value(); });
    }
    EXPECT_TRUE(done);
    opener.join();
}

}  // namespace
}  // namespace orvenlix
