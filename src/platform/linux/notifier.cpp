#include "platform/linux/notifier.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <system_error>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How long the worker waits for the server to say whether it reads markup,
// and for the id of a clickable notification.
constexpr int kCapabilitiesTimeoutMs = 2000;
constexpr int kNotifyTimeoutMs = 5000;
// The action a server invokes for a click on the notification itself.
constexpr const char* kDefaultAction = "default";

// D-Bus strings must be valid UTF-8 without NUL, or GVariant refuses them and
// the notification is lost. Ill-formed bytes and NUL become U+FFFD, and so do
// the other C0 controls (not tab, line feed, carriage return): servers render
// the body through a markup parser that may reject them.
std::string plain_text(std::string_view text) {
    if (text.empty()) return {};
    GCharPtr<gchar> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string out;
    for (const gchar* p = valid.get(); *p != '\0'; ++p) {
        const char c = *p;
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += kReplacement;
        else out += c;
    }
    return out;
}

// Text for a body that the server reads as markup: "<b>" in a page's text
// must arrive as text.
std::string markup_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Whether the server reads bodies as markup. Asked before every notification,
// since the server may be replaced while the shell runs; a server that does
// not answer is assumed to read markup, so that nothing in a body is ever
// taken for a tag.
bool reads_body_markup(GDBusConnection* bus) {
    GVariantPtr reply(g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kCapabilitiesTimeoutMs, nullptr, nullptr));
    if (!reply) return true;
    GVariantPtr capabilities(g_variant_get_child_value(reply.get(), 0));
    GCharPtr<const gchar*> names(g_variant_get_strv(capabilities.get(), nullptr));
    for (const gchar* const* name = names.get(); *name; ++name)
        if (g_strcmp0(*name, "body-markup") == 0) return true;
    return false;
}

// The arguments of one Notify; `actions` alternate keys and labels.
GVariant* notify_params(const std::string& app_name, const std::string& desktop_entry, const std::string& summary,
                        const std::string& body, const std::vector<const gchar*>& actions) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    return g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), guint32{0}, "", summary.c_str(), body.c_str(),
                         g_variant_new_strv(actions.data(), static_cast<gssize>(actions.size())),
                         g_variant_builder_end(&hints), gint32{-1});
}

// Fire and forget: without a callback GDBus marks the call as expecting no
// reply and only queues it for its own I/O thread.
void send_notify(GDBusConnection* bus, GVariant* params) {
    g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
}

} // namespace

struct FreedesktopNotifier::Sender : std::enable_shared_from_this<Sender> {
    Sender(std::string app, std::string entry) : app_name(plain_text(app)), desktop_entry(plain_text(entry)) {}

    // Connecting here rather than at creation lets the shell start before
    // the session bus is reachable; a failed attempt only loses this
    // notification, and the next one tries again.
    bool connect() {
        if (!bus || g_dbus_connection_is_closed(bus.get()))
            bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        return bus != nullptr;
    }

    void send(const std::string& summary, const std::string& body) {
        if (!connect()) return;
        const bool markup = !body.empty() && reads_body_markup(bus.get());
        send_notify(bus.get(), notify_params(app_name, desktop_entry, summary, markup ? markup_escaped(body) : body, {}));
    }

    void send_clickable(const std::string& summary, const std::string& body, const std::string& action_label,
                        std::function<void()> on_click) {
        if (!connect()) return;
        subscribe();
        const bool markup = !body.empty() && reads_body_markup(bus.get());
        GVariantPtr reply(g_dbus_connection_call_sync(
            bus.get(), kService, kPath, kInterface, "Notify",
            notify_params(app_name, desktop_entry, summary, markup ? markup_escaped(body) : body,
                          {kDefaultAction, action_label.c_str()}),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, nullptr));
        if (!reply) return;
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        std::lock_guard lock(mutex);
        clicks[id] = std::move(on_click);
    }

    // Subscribed from the worker, which has no main context of its own: the
    // signals are delivered on the global default context, the main loop's.
    // Each subscription holds the sender until GLib lets go of it.
    void subscribe() {
        std::lock_guard lock(mutex);
        if (action_subscription != 0 || unsubscribed) return;
        subscribed_bus.reset(G_DBUS_CONNECTION(g_object_ref(bus.get())));
        for (auto [signal, id] : {std::pair{"ActionInvoked", &action_subscription},
                                  std::pair{"NotificationClosed", &closed_subscription}})
            *id = g_dbus_connection_signal_subscribe(bus.get(), kService, kInterface, signal, kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &Sender::on_signal,
                                                     new std::shared_ptr<Sender>(shared_from_this()), &Sender::release);
    }

    // On the main loop, when the notifier goes: no click runs after it.
    void unsubscribe() {
        std::lock_guard lock(mutex);
        unsubscribed = true;
        clicks.clear();
        for (guint* id : {&action_subscription, &closed_subscription})
            if (*id != 0) g_dbus_connection_signal_unsubscribe(subscribed_bus.get(), std::exchange(*id, 0u));
    }

    static void release(gpointer data) { delete static_cast<std::shared_ptr<Sender>*>(data); }

    // On the main loop: the server's signals about clickable notifications.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* params, gpointer data) {
        Sender& self = **static_cast<std::shared_ptr<Sender>*>(data);
        guint32 id = 0;
        const bool clicked = g_strcmp0(signal, "ActionInvoked") == 0;
        if (clicked && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
            g_variant_get(params, "(u&s)", &id, nullptr);
        } else if (!clicked && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(params, "(uu)", &id, nullptr);
        } else {
            return;
        }
        std::function<void()> on_click;
        {
            std::lock_guard lock(self.mutex);
            auto it = self.clicks.find(id);
            if (it == self.clicks.end()) return;
            on_click = std::move(it->second);
            self.clicks.erase(it);
        }
        // Nothing may unwind into GLib.
        if (clicked && on_click) {
            try {
                on_click();
            } catch (...) {
            }
        }
    }

    void flush_bus() {
        if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    }

    const std::string app_name;
    const std::string desktop_entry;
    GObjectPtr<GDBusConnection> bus;  // the worker's only
    // The subscriptions and what a click on each shown clickable
    // notification runs, by its id: written by the worker, read on the main
    // loop.
    std::mutex mutex;
    GObjectPtr<GDBusConnection> subscribed_bus;
    guint action_subscription = 0;
    guint closed_subscription = 0;
    bool unsubscribed = false;
    std::map<guint32, std::function<void()>> clicks;
};

FreedesktopNotifier::FreedesktopNotifier(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}

Result<std::unique_ptr<FreedesktopNotifier>> FreedesktopNotifier::create(std::string app_name,
                                                                        std::string desktop_entry,
                                                                        WorkerStart start) {
    std::unique_ptr<FreedesktopNotifier> notifier(
        new FreedesktopNotifier(std::make_shared<Sender>(std::move(app_name), std::move(desktop_entry))));
    auto jobs = JobQueue::create(std::move(start));
    if (!jobs) return fail("the notification worker could not be started: " + jobs.error().message);
    notifier->jobs_ = std::move(*jobs);
    return notifier;
}

FreedesktopNotifier::~FreedesktopNotifier() {
    // What is queued is sent and written out before the worker stops. A
    // notifier whose worker never started has no queue.
    if (!jobs_) return;
    jobs_->post([sender = sender_] { sender->flush_bus(); });
    jobs_.reset();
    sender_->unsubscribe();
}

Status FreedesktopNotifier::show(std::string_view title, std::optional<std::string_view> body) {
    // The summary is plain text in the protocol; the body is escaped on the
    // worker if the server reads it as markup.
    jobs_->post([sender = sender_, summary = plain_text(title), text = plain_text(body.value_or(std::string_view()))] {
        sender->send(summary, text);
    });
    return {};
}

Status FreedesktopNotifier::show_clickable(std::string_view title, std::optional<std::string_view> body,
                                           std::string_view action_label, std::function<void()> on_click) {
    jobs_->post([sender = sender_, summary = plain_text(title), text = plain_text(body.value_or(std::string_view())),
                 label = plain_text(action_label), on_click = std::move(on_click)]() mutable {
        sender->send_clickable(summary, text, label, std::move(on_click));
    });
    return {};
}

bool FreedesktopNotifier::flush() {
    jobs_->post([sender = sender_] { sender->flush_bus(); });
    return jobs_->flush();
}

} // namespace velmora::linux_platform
