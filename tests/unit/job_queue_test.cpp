// The notifiers' job queue: what its callers rely on, shown where the
// notifier tests cannot (a worker held up in a job, a queue destroyed with
// jobs still waiting).
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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
    EXPECT_TRUE((*queue)->flush());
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

// Fault pinned: flush() and the destructor waited without a limit, so one
// job held up by a hung notification service held up "Quit" and an update's
// installer for good.
TEST(JobQueue, AJobThatNeverReturnsHoldsUpNeitherFlushNorTheEndOfTheQueue) {
    auto queue = JobQueue::create(start_worker, std::chrono::milliseconds(100));
    ASSERT_TRUE(queue) << queue.error().message;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // What a notifier's job shares with its notifier; the job touches it
    // after the queue is gone.
    auto shared = std::make_shared<int>(0);
    auto later_ran = std::make_shared<std::atomic<bool>>(false);
    (*queue)->post([gate, shared] {
        gate.wait();
        ++*shared;
    });
    (*queue)->post([later_ran] { *later_ran = true; });

    EXPECT_FALSE((*queue)->flush());
    // The worker is known to be stuck: no second wait, the same answer.
    EXPECT_FALSE((*queue)->flush());
    queue->reset();

    // Left behind, the worker finishes the job it was in on the state that
    // job shares, runs nothing of what was queued after it, and lets go.
    release.set_value();
    for (int i = 0; i < 1000 && shared.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(shared.use_count(), 1) << "the left-behind worker never let go of its job";
    EXPECT_EQ(*shared, 1);
    EXPECT_FALSE(*later_ran);
}

} // namespace
} // namespace velmora
