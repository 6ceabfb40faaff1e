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
//
// show_clickable() is the same with a click: the notification carries the
// "default" action (the click on the notification itself), labelled for the
// servers that show it as a button, which runs `on_click` on the main loop
// (the thread that runs the GLib default main context). Its Notify is the one
// call the worker waits for, since the click is matched by the id the server
// answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/job_queue.hpp"
#include "platform/notifier.hpp"

namespace velmora::linux_platform {

// The notifier with clicks, for what the Linux host itself tells the user
// (downloads); the features know only Notifier.
class ClickableNotifier : public Notifier {
public:
    // A click on the notification (or on its button `action_label`) runs
    // `on_click` once, on the main loop. A notification closed unclicked
    // drops it; so does a server that does not answer.
    virtual Status show_clickable(std::string_view title, std::optional<std::string_view> body,
                                  std::string_view action_label, std::function<void()> on_click) = 0;
};

class FreedesktopNotifier final : public ClickableNotifier {
public:
    // `app_name` is the product name, `desktop_entry` the application
    // identifier. Fails only when the worker thread cannot be started.
    static Result<std::unique_ptr<FreedesktopNotifier>> create(std::string app_name, std::string desktop_entry,
                                                               WorkerStart start = start_worker);

    // Sends what is still queued, then stops the worker; a worker held up
    // by the bus is left behind (JobQueue) with what it works on.
    ~FreedesktopNotifier() override;
    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    // Never fails: everything a Notify call needs can always be prepared.
    Status show(std::string_view title, std::optional<std::string_view> body) override;

    Status show_clickable(std::string_view title, std::optional<std::string_view> body,
                          std::string_view action_label, std::function<void()> on_click) override;

    // Blocks until every notification shown so far has been written to the
    // bus (not displayed: that stays unknown), or the queue's exit wait has
    // run out (false). For an orderly exit right after a notification, and
    // for tests that need to know a call has left.
    bool flush();

private:
    // What the worker's jobs work on, shared with them so that a worker left
    // behind at exit never reaches into a destroyed notifier.
    struct Sender;

    explicit FreedesktopNotifier(std::shared_ptr<Sender> sender);

    std::shared_ptr<Sender> sender_;
    std::unique_ptr<JobQueue> jobs_;
};

} // namespace velmora::linux_platform
