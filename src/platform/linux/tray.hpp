// Linux tray: a StatusNotifierItem with a dbusmenu menu on the session bus,
// the protocol today's desktops (KDE Plasma, GNOME with its AppIndicator
// extension, XFCE, most Wayland panels) show in their tray. Where no
// StatusNotifierWatcher is on the bus when an icon is created, the icon is an
// XEmbed status icon instead (GtkStatusIcon), the older X11 protocol.
//
// Main thread only: the icons are exported and dispatched on the GLib default
// main context, and their handlers run there. The factory needs gtk_init() to
// have run only for the XEmbed fallback.
#pragma once

#include <memory>
#include <string>

#include "platform/tray.hpp"

namespace velmora::linux_platform {

// application_id, when given (e.g. "com.corvantis.velmora"), is what a
// desktop tray sees as the item's Id, the key under which it remembers the
// user's choices for the icon; without it the icon's own id is used.
std::unique_ptr<TrayFactory> make_linux_tray_factory(std::string application_id = {});

} // namespace velmora::linux_platform
