// The notifiers' job queue: what its callers rely on, shown where the
// notifier tests cannot (a worker held up in a job, a queue destroyed with
// jobs still waiting).
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/job_queue.hpp"

namespace velmora {
namespace {

TEST(JobQueue, PostNeverWaitsForARunningJobAndFlushWaitsForEveryEarlierOne) {
    auto queue = JobQueue::create();
    ASSERT_TRUE(queue) << queue.error().message;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<int> ran;  // the worker's alone until flush() returns
    std::thread::id worker;

    // A job held up as by a hung notification area: posting more returns
    // all the same (a post that waited would never come back here).
    (*queue)->post([&, gate] {
        worker = std::this_thread::get_id();
        gate.wait();
        ran.push_back(0);
    });
    for (int i = 1; i <= 3; ++i) (*queue)->post([&ran, i] { ran.push_back(i); });

    release.set_value();
    (*queue)->flush();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(JobQueue, DestructionRunsWhatIsStillQueuedThenStops) {
    // The worker starts only once the queue is being destroyed, so every job
    // is still waiting when the destructor asks it to stop.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto held_start = [gate](std::function<void()> run) {
        return std::thread([gate, run = std::move(run)] {
            gate.wait();
            run();
        });
    };
    auto queue = JobQueue::create(held_start);
    ASSERT_TRUE(queue) << queue.error().message;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) (*queue)->post([&ran] { ++ran; });

    // Released a moment after the destructor has begun; whatever the
    // moment, nothing queued may be lost.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    queue->reset();
    releaser.join();
    EXPECT_EQ(ran.load(), 5);
}

} // namespace
} // namespace velmora
