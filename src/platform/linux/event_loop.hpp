// Linux event loop: a GMainLoop on the default main context, the context GTK
// and GDBus dispatch on.
#pragma once

#include <deque>
#include <mutex>

#include <glib.h>

#include "platform/event_loop.hpp"

namespace velmora::linux_platform {

class GlibEventLoop final : public EventLoop {
public:
    GlibEventLoop();
    ~GlibEventLoop() override;
    GlibEventLoop(const GlibEventLoop&) = delete;
    GlibEventLoop& operator=(const GlibEventLoop&) = delete;

    bool post(std::function<void()> task) override;
    int run() override;
    bool request_exit(int code) override;

private:
    static gboolean drain(gpointer self);

    GMainLoop* loop_;
    std::mutex mutex_;
    // Tasks wait here so that they run strictly in posting order; one idle
    // source drains the queue.
    std::deque<std::function<void()>> tasks_;
    bool wake_pending_ = false;
    bool closed_ = false;
    int exit_code_ = 0;
};

} // namespace velmora::linux_platform
