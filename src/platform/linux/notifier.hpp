// Linux notifications: org.freedesktop.Notifications.Notify on the session
// bus, the desktop's counterpart of a Windows toast. Sent as the product
// name, with the application identifier as the desktop-entry hint (the
// identity the desktop files the notification under, as the toast's
// application id does on Windows), suppress-sound (the silent toast) and the
// server's default expiry.
//
// show() may be called from any thread and only queues: a worker thread of
// the notifier's own connects to the bus when it first needs it and sends
// each Notify without waiting for the answer, so neither a slow bus nor a
// missing notification server ever holds up the caller, and nothing about
// the display is reported back.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "platform/notifier.hpp"

namespace velmora::linux_platform {

class FreedesktopNotifier final : public Notifier {
public:
    // `app_name` is the product name, `desktop_entry` the application
    // identifier. Fails only when the worker thread cannot be started.
    static Result<std::unique_ptr<FreedesktopNotifier>> create(std::string app_name, std::string desktop_entry);

    // Sends what is still queued, then stops the worker.
    ~FreedesktopNotifier() override;
    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    // Never fails: everything a Notify call needs can always be prepared.
    Status show(std::string_view title, std::optional<std::string_view> body) override;

    // Blocks until every notification shown so far has been written to the
    // bus (not displayed: that stays unknown). For an orderly exit right
    // after a notification, and for tests that need to know a call has left.
    void flush();

private:
    struct Job {
        std::string summary;
        std::string body;
        std::promise<void>* flushed = nullptr;  // set for a flush request only
    };

    FreedesktopNotifier(std::string app_name, std::string desktop_entry);
    void run() noexcept;
    void enqueue(Job job);

    const std::string app_name_;
    const std::string desktop_entry_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace velmora::linux_platform
