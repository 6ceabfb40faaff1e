/*
 * Works through two chained asynchronous GIO calls, first for the session bus and then for the
 * file manager, and opens the parent folder when either step fails. One heap-allocated Reveal
 * travels along as the callbacks' user data. Each callback takes it into a unique_ptr at once, and
 * on_bus releases it only to start the second call, so it is freed once on either path.
 */
#include "platform/linux/file_reveal.hpp"

#include <string>

#include <gio/gio.h>

#include "core/diagnostics.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager started on demand by the bus may take a moment to answer.
constexpr int kShowItemsTimeoutMs = 10000;

struct Reveal {
    std::filesystem::path file;
    Opener* opener;
};

std::string file_uri(const std::filesystem::path& path) {
    GCharPtr<gchar> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    // g_filename_to_uri gives null for a relative path, for example; callers see that as an empty
    // string.
    return uri ? uri.get() : "";
}

void open_folder(const Reveal& reveal) {
    const std::string folder = file_uri(reveal.file.parent_path());
    Status opened = folder.empty() ? fail("the folder has no address") : reveal.opener->open(folder + "/");
    if (!opened)
        write_diagnostic_line("[downloads] could not show " + reveal.file.parent_path().string() + ": " +
                              opened.error().message);
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    GErrorPtr owned(error);
    // Only success or failure matters here: an error reply, a missing service and a timeout all
    // leave reply null and lead to the folder.
    if (!reply) open_folder(*reveal);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
    const std::string uri = file_uri(reveal->file);
    if (!bus || uri.empty()) {
        open_folder(*reveal);
        return;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // Ownership of the Reveal passes to on_shown, which runs whether the call succeeds or fails.
    g_dbus_connection_call(bus.get(), kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
                           nullptr, &on_shown, reveal.release());
}

} // namespace

void reveal_in_folder(const std::filesystem::path& file, Opener& opener) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, new Reveal{file, &opener});
}

} // namespace velmora::linux_platform
