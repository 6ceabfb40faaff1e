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
// (the thread that runs the GLib default main context). Its Notify is the one call the worker waits
// for, since the click is matched by the id the server answers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gio/gio.h>

#include "core/error.hpp"
#include "core/job_queue.hpp"
#include "platform/linux/gobject_ptr.hpp"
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

    // Sends what is still queued, then stops the worker.
    ~FreedesktopNotifier() override;
    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    // Never fails: everything a Notify call needs can always be prepared.
    Status show(std::string_view title, std::optional<std::string_view> body) override;

    Status show_clickable(std::string_view title, std::optional<std::string_view> body,
                          std::string_view action_label, std::function<void()> on_click) override;

    // Blocks until every notification shown so far has been written to the
    // bus (not displayed: that stays unknown). For an orderly exit right
    // after a notification, and for tests that need to know a call has left.
    void flush();

private:
    FreedesktopNotifier(std::string app_name, std::string desktop_entry);
    // On the worker: the bus, connected when first needed.
    bool connect();
    void send(const std::string& summary, const std::string& body);
    void send_clickable(const std::string& summary, const std::string& body, const std::string& action_label,
                        std::function<void()> on_click);
    void flush_bus();
    // On the main loop: the server's signals about clickable notifications.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* params, gpointer self);

    const std::string app_name_;
    const std::string desktop_entry_;
    GObjectPtr<GDBusConnection> bus_;  // the worker's only
    // The connection the signals are subscribed on (the worker's bus_ when it
    // subscribed), and the subscriptions; written by the worker, undone by
    // the destructor once the worker has stopped.
    GObjectPtr<GDBusConnection> subscribed_bus_;
    guint action_subscription_ = 0;
    guint closed_subscription_ = 0;
    // What a click on each shown clickable notification runs, by its id;
    // written by the worker, read and emptied on the main loop.
    std::mutex clicks_mutex_;
    std::map<guint32, std::function<void()>> clicks_;
    std::unique_ptr<JobQueue> jobs_;  // last: its worker reads the members above
};

} // namespace velmora::linux_platform
