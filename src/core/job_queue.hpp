// A worker thread of its own that runs posted jobs one at a time, in the
// order they were posted, for callers that must not wait on slow work (the
// notifiers: a hung notification area must never hold up the shell).
//
// post() and flush() may be called from any thread but the worker's own.
// post() only queues. flush() and the destructor wait for the worker, but
// never longer than the queue's exit wait: a job held up by a hung service
// (a D-Bus connect that never completes, an Explorer that does not answer)
// must not hold up "Quit" or the start of an update's installer. Once a wait
// has run out, the worker is left behind: the destructor drops what is still
// queued and returns, and the worker ends after the job it is stuck in, if
// that ever returns. The queue's own state lives as long as the worker does;
// a job must own (or share) everything it touches for the same reason.
// A queue whose worker never started is never made.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/error.hpp"

namespace velmora {

// How long flush() and the destructor wait for the worker: long enough for
// a service that answers at all, short enough that the user's "Quit" or an
// update is not held up noticeably by one that does not.
inline constexpr std::chrono::milliseconds kJobQueueExitWait{2000};

// How a worker thread is started. std::thread's constructor throws
// std::system_error when the system refuses a thread; a test passes a start
// that throws to see that refusal handled.
using WorkerStart = std::function<std::thread(std::function<void()>)>;

std::thread start_worker(std::function<void()> run);

class JobQueue {
public:
    using Job = std::function<void()>;

    // Fails with the system's words when the worker thread cannot start.
    // `exit_wait` bounds flush() and the destructor (tests shorten it).
    static Result<std::unique_ptr<JobQueue>> create(WorkerStart start = start_worker,
                                                    std::chrono::milliseconds exit_wait = kJobQueueExitWait);

    // Lets the worker run what is queued, for at most the exit wait; then
    // drops the rest and leaves the worker behind.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void post(Job job);

    // Waits until every job posted before it has run: true. False when the
    // exit wait ran out first, and at once, without waiting again, while the
    // worker is still in the job an earlier wait gave up on.
    bool flush();

private:
    struct State;

    JobQueue(std::shared_ptr<State> state, std::chrono::milliseconds exit_wait);
    static void run(State& state) noexcept;

    std::shared_ptr<State> state_;  // shared with the worker
    std::chrono::milliseconds exit_wait_;
    std::thread worker_;
};

} // namespace velmora
