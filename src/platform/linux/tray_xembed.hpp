// The tray icon as an XEmbed status icon (GtkStatusIcon) with a GtkMenu, for
// desktops that have no StatusNotifierWatcher on the session bus.
//
// GtkStatusIcon is deprecated but still part of GTK 3, and XEmbed is the only
// tray such desktops offer. Where no tray manager exists at all (a bare X
// server, Wayland) the icon still constructs and simply stays unseen, waiting
// for a manager; the shell keeps running and is reached by a second launch.
// If a StatusNotifierWatcher appears later the icon stays an XEmbed icon:
// many of those watchers also bridge XEmbed icons, and switching protocols
// under a running icon would risk showing it twice.
//
// Needs gtk_init() to have run. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/linux/tray_common.hpp"
#include "platform/tray.hpp"

namespace velmora::linux_platform {

class XembedTray final : public TrayIcon {
public:
    // `name` identifies the icon to the tray (used for sorting); `icon` may be null.
    static Result<std::unique_ptr<XembedTray>> create(TrayIconSpec spec, const std::string& name, GdkPixbuf* icon);
    ~XembedTray() override;
    XembedTray(const XembedTray&) = delete;
    XembedTray& operator=(const XembedTray&) = delete;

    Result<bool> is_checked(const std::string& item_id) const override;
    Status set_checked(const std::string& item_id, bool checked) override;

    // The GTK objects behind the icon, for tests that drive them directly.
    GtkStatusIcon* status_icon() const { return icon_.get(); }
    GtkMenu* menu() const { return GTK_MENU(menu_.get()); }

    struct Dispatch;  // the GTK signal handlers

private:
    XembedTray() = default;

    struct Entry {
        TrayMenuItem item;
        GtkWidget* widget = nullptr;  // owned by the menu
        gulong activate_handler = 0;
    };
    const Entry* check_entry(const std::string& item_id) const;

    std::vector<Entry> entries_;
    bool menu_on_left_click_ = false;
    std::function<void(const std::string&)> on_menu_;
    std::function<void(const TrayClick&)> on_click_;
    GObjectPtr<GtkWidget> menu_;
    GObjectPtr<GtkStatusIcon> icon_;
};

} // namespace velmora::linux_platform
