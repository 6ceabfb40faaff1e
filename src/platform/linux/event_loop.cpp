/*
 * Runs tasks posted from other threads on GLib's default main context, in posting order, until an
 * exit request ends the loop. One mutex guards the queue and the flags.
 */
#include "platform/linux/event_loop.hpp"

namespace velmora::linux_platform {

GlibEventLoop::GlibEventLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GlibEventLoop::~GlibEventLoop() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        tasks_.clear();
    }
    // A wake-up still queued would call drain() on a dead object.
    g_idle_remove_by_data(this);
    g_main_loop_unref(loop_);
}

bool GlibEventLoop::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (!wake_pending_) {
        wake_pending_ = true;
        // Plain idle priority would let a steady stream of ordinary events hold tasks back.
        g_idle_add_full(G_PRIORITY_DEFAULT, &GlibEventLoop::drain, this, nullptr);
    }
    return true;
}

gboolean GlibEventLoop::drain(gpointer data) {
    auto* self = static_cast<GlibEventLoop*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->tasks_);
        // Reset under the same lock as the swap: three posts before it share one wake-up, a later
        // one queues its own.
        self->wake_pending_ = false;
    }
    // Run unlocked, so a task may itself post; that task waits for the next batch.
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
}

int GlibEventLoop::run() {
    g_main_loop_run(loop_);
    std::lock_guard lock(mutex_);
    // Tasks still queued now are destroyed unrun by the destructor.
    closed_ = true;
    return exit_code_;
}

bool GlibEventLoop::request_exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        exit_code_ = code;
    }
    g_main_loop_quit(loop_);
    return true;
}

} // namespace velmora::linux_platform
