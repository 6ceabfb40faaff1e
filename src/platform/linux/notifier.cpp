#include "platform/linux/notifier.hpp"

#include <exception>
#include <system_error>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// D-Bus strings must be valid UTF-8 without NUL, or GVariant refuses them and
// the notification is lost. Ill-formed bytes and NUL become U+FFFD, and so do
// the other C0 controls (not tab, line feed, carriage return): servers render
// the body through a markup parser that may reject them.
std::string plain_text(std::string_view text, bool escape_markup) {
    if (text.empty()) return {};
    GCharPtr<gchar> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string out;
    for (const gchar* p = valid.get(); *p != '\0'; ++p) {
        const char c = *p;
        if (escape_markup && c == '&') out += "&amp;";
        else if (escape_markup && c == '<') out += "&lt;";
        else if (escape_markup && c == '>') out += "&gt;";
        else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += kReplacement;
        else out += c;
    }
    return out;
}

// Fire and forget: without a callback GDBus marks the call as expecting no
// reply and only queues it for its own I/O thread.
void send_notify(GDBusConnection* bus, const std::string& app_name, const std::string& desktop_entry,
                 const std::string& summary, const std::string& body) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    GVariant* params = g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), guint32{0}, "", summary.c_str(),
                                     body.c_str(), g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints),
                                     gint32{-1});
    g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(plain_text(app_name, false)), desktop_entry_(plain_text(desktop_entry, false)) {}

Result<std::unique_ptr<FreedesktopNotifier>> FreedesktopNotifier::create(std::string app_name,
                                                                        std::string desktop_entry) {
    std::unique_ptr<FreedesktopNotifier> notifier(
        new FreedesktopNotifier(std::move(app_name), std::move(desktop_entry)));
    try {
        notifier->worker_ = std::thread([raw = notifier.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return fail(std::string("the notification worker could not be started: ") + e.what());
    }
    return notifier;
}

FreedesktopNotifier::~FreedesktopNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

Status FreedesktopNotifier::show(std::string_view title, std::optional<std::string_view> body) {
    // The summary is plain text in the protocol; the body may be read as
    // markup, so "<b>" in a page's text must arrive as text.
    enqueue(Job{plain_text(title, false), plain_text(body.value_or(std::string_view()), true)});
    return {};
}

void FreedesktopNotifier::flush() {
    std::promise<void> flushed;
    auto done = flushed.get_future();
    enqueue(Job{{}, {}, &flushed});
    done.wait();
}

void FreedesktopNotifier::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void FreedesktopNotifier::run() noexcept {
    GObjectPtr<GDBusConnection> bus;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;  // stopping, and everything was sent
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        if (job.flushed) {
            if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
            job.flushed->set_value();
            continue;
        }
        // Connecting here rather than at creation lets the shell start
        // before the session bus is reachable; a failed attempt only loses
        // this notification, and the next one tries again.
        if (!bus || g_dbus_connection_is_closed(bus.get()))
            bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) send_notify(bus.get(), app_name_, desktop_entry_, job.summary, job.body);
    }
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

} // namespace velmora::linux_platform
