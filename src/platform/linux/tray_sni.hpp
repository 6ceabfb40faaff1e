// The tray icon as a StatusNotifierItem on the session bus.
//
// The item is exported at /StatusNotifierItem under the bus name
// "org.kde.StatusNotifierItem-<pid>-<n>" and registered with the desktop's
// org.kde.StatusNotifierWatcher by that bus name alone. (Registering a name
// with the object path appended is a known reason for icons that never show
// on GNOME.) Whenever a watcher takes the name, e.g. after the desktop shell
// restarts, the item registers again. The menu is a dbusmenu at /MenuBar.
//
// One icon per process: the object paths are fixed on the shared session
// connection. Main thread only.
#pragma once

#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "platform/linux/tray_common.hpp"
#include "platform/linux/tray_dbusmenu.hpp"
#include "platform/tray.hpp"

namespace velmora::linux_platform {

inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";

class SniTray final : public TrayIcon {
public:
    static constexpr const char* kObjectPath = "/StatusNotifierItem";

    // `item_id` is the item's Id property; `icon` may be null.
    static Result<std::unique_ptr<SniTray>> create(GDBusConnection* bus, TrayIconSpec spec, std::string item_id,
                                                   GdkPixbuf* icon);
    ~SniTray() override;
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    Result<bool> is_checked(const std::string& item_id) const override;
    Status set_checked(const std::string& item_id, bool checked) override;

    const std::string& bus_name() const { return bus_name_; }

    struct Dispatch;  // the D-Bus entry points

private:
    SniTray() = default;
    void register_with_watcher();

    GObjectPtr<GDBusConnection> bus_;
    std::string item_id_;
    std::string title_;
    bool item_is_menu_ = false;
    GVariantPtr pixmaps_;
    std::function<void(const TrayClick&)> on_click_;
    std::unique_ptr<DbusMenu> menu_;
    tray_detail::NodeInfoPtr node_;
    tray_detail::ExportedObject exported_;
    std::string bus_name_;
    bool owns_name_ = false;
    guint watch_id_ = 0;
    GObjectPtr<GCancellable> cancellable_;
};

// The icon as StatusNotifierItem pixmaps, a(iiay): ARGB32 in network byte
// order, at the usual tray sizes up to the image's own; empty without image.
GVariantPtr sni_icon_pixmaps(GdkPixbuf* icon);

} // namespace velmora::linux_platform
