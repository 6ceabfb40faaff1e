#include "core/job_queue.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace velmora {

struct JobQueue::State {
    std::mutex mutex;
    std::condition_variable wake;      // the worker: a job, or the stop
    std::condition_variable progress;  // the waiters: a job done, or the worker ended
    std::deque<Job> jobs;
    std::uint64_t flushes_posted = 0;
    std::uint64_t flushes_done = 0;
    bool stopping = false;
    bool abandoned = false;  // the owner is gone: run nothing more
    bool stalled = false;    // a wait ran out and the worker has not come back since
    bool ended = false;
};

std::thread start_worker(std::function<void()> run) { return std::thread(std::move(run)); }

JobQueue::JobQueue(std::shared_ptr<State> state, std::chrono::milliseconds exit_wait)
    : state_(std::move(state)), exit_wait_(exit_wait) {}

Result<std::unique_ptr<JobQueue>> JobQueue::create(WorkerStart start, std::chrono::milliseconds exit_wait) {
    std::unique_ptr<JobQueue> queue(new JobQueue(std::make_shared<State>(), exit_wait));
    try {
        // The worker holds the state itself: it may outlive the queue.
        queue->worker_ = start([state = queue->state_] { run(*state); });
    } catch (const std::system_error& e) {
        // Destroyed without a thread: the destructor waits only for a
        // worker that exists.
        return fail(e.what());
    }
    return queue;
}

JobQueue::~JobQueue() {
    State& s = *state_;
    std::deque<Job> dropped;
    bool ended = false;
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.wake.notify_one();
        if (!worker_.joinable()) return;
        // A worker already known to be stuck is not waited for again.
        ended = s.stalled ? s.ended : s.progress.wait_for(lock, exit_wait_, [&s] { return s.ended; });
        if (!ended) {
            s.abandoned = true;
            // Destroyed here, outside the lock, rather than by the worker
            // whenever it comes back.
            dropped.swap(s.jobs);
        }
    }
    if (ended)
        worker_.join();
    else
        worker_.detach();
}

void JobQueue::post(Job job) {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    state_->wake.notify_one();
}

bool JobQueue::flush() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.stalled) return false;
    const std::uint64_t ticket = ++s.flushes_posted;
    // The worker keeps the state alive while it runs this.
    s.jobs.push_back([&s, ticket] {
        std::lock_guard done(s.mutex);
        if (s.flushes_done < ticket) s.flushes_done = ticket;
        s.progress.notify_all();
    });
    s.wake.notify_one();
    if (s.progress.wait_for(lock, exit_wait_, [&s, ticket] { return s.flushes_done >= ticket; })) return true;
    s.stalled = true;
    return false;
}

void JobQueue::run(State& s) noexcept {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&s] { return s.stopping || !s.jobs.empty(); });
            if (s.abandoned || s.jobs.empty()) {
                // Stopping, and everything run; or nobody is left to run it for.
                s.ended = true;
                s.progress.notify_all();
                return;
            }
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
        }
        // A job that throws loses itself, not the worker and the jobs after it.
        try {
            job();
        } catch (...) {
        }
        // What the job holds goes now, not when the next one arrives.
        job = nullptr;
        std::lock_guard lock(s.mutex);
        s.stalled = false;
    }
}

} // namespace velmora
