#include "core/job_queue.hpp"

#include <future>
#include <system_error>
#include <utility>

namespace velmora {

std::thread start_worker(std::function<void()> run) { return std::thread(std::move(run)); }

Result<std::unique_ptr<JobQueue>> JobQueue::create(WorkerStart start) {
    std::unique_ptr<JobQueue> queue(new JobQueue());
    try {
        queue->worker_ = start([self = queue.get()] { self->run(); });
    } catch (const std::system_error& e) {
        // Destroyed without a thread: the destructor joins only a worker
        // that exists (joining one that never started would throw and end
        // the process).
        return fail(e.what());
    }
    return queue;
}

JobQueue::~JobQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

void JobQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void JobQueue::flush() {
    std::promise<void> done;
    auto finished = done.get_future();
    post([&done] { done.set_value(); });
    finished.wait();
}

void JobQueue::run() noexcept {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and everything run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job that throws loses itself, not the worker and the jobs after it.
        try {
            job();
        } catch (...) {
        }
    }
}

} // namespace velmora
