// A worker thread of its own that runs posted jobs one at a time, in the
// order they were posted, for callers that must not wait on slow work (the
// notifiers: a hung notification area must never hold up the shell).
//
// post() and flush() may be called from any thread but the worker's own.
// post() only queues; flush() waits until every job posted before it has
// run; the destructor lets the worker run everything still queued, then
// stops it. A queue whose worker never started is never made.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.hpp"

namespace velmora {

// How a worker thread is started. std::thread's constructor throws
// std::system_error when the system refuses a thread; a test passes a start
// that throws to see that refusal handled.
using WorkerStart = std::function<std::thread(std::function<void()>)>;

std::thread start_worker(std::function<void()> run);

class JobQueue {
public:
    using Job = std::function<void()>;

    // Fails with the system's words when the worker thread cannot start.
    static Result<std::unique_ptr<JobQueue>> create(WorkerStart start = start_worker);

    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void post(Job job);
    void flush();

private:
    JobQueue() = default;
    void run() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;  // last: starts once everything it reads exists
};

} // namespace velmora
