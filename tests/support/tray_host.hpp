// A stand-in of the desktop's tray for tests: it owns
// org.kde.StatusNotifierWatcher on the session bus over a connection of its
// own (as the desktop shell would, from its own process), records the
// StatusNotifierItems that register, and talks to them the way a tray does:
// reads their properties, activates them, reads their dbusmenu and clicks its
// items. The item's address comes from its registration, so the item may live
// in this process or in another one (the shell binary under test).
//
// Main thread of the test. Every call pumps the GLib default main context
// until its answer arrives or its time-out passes, so an item in this very
// process gets to answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmora::testing_support {

struct TrayPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // as sent: A, R, G, B per pixel
};

struct TrayItemProperties {
    std::string category;
    std::string id;
    std::string title;
    std::string status;
    std::vector<TrayPixmap> icon_pixmaps;
    std::string tooltip_icon_name;
    std::vector<TrayPixmap> tooltip_pixmaps;
    std::string tooltip_title;
    std::string tooltip_description;
    bool item_is_menu = false;
    std::string menu_path;
};

// One node of a dbusmenu layout, with the protocol's defaults filled in for
// properties the item did not send.
struct TrayMenuNode {
    std::int32_t id = 0;
    std::string type = "standard";  // or "separator"
    std::string label;              // as sent, mnemonic underscores included
    bool enabled = true;
    bool visible = true;
    std::string toggle_type;        // "" or "checkmark" / "radio"
    std::int32_t toggle_state = -1;
    std::vector<TrayMenuNode> children;
};

struct RegisteredTrayItem {
    std::string service;      // exactly what the item passed to RegisterStatusNotifierItem
    std::string sender;       // unique bus name of the registering connection
    std::string bus_name;     // where the item answers
    std::string object_path;  // "/StatusNotifierItem" unless registered by path
};

class TrayHost {
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};

    // Fails when the session bus cannot be reached or the watcher name cannot
    // be owned within `timeout`.
    static Result<std::unique_ptr<TrayHost>> start(std::chrono::milliseconds timeout = kTimeout);
    // Gives the watcher name up and leaves the bus.
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Items registered and still on the bus, in registration order.
    std::vector<RegisteredTrayItem> items() const;
    // The first registered item, once there is one.
    std::optional<RegisteredTrayItem> wait_for_item(std::chrono::milliseconds timeout = kTimeout);
    // True once every registered item has left the bus.
    bool wait_until_no_items(std::chrono::milliseconds timeout = kTimeout);

    Result<TrayItemProperties> properties(const RegisteredTrayItem& item,
                                          std::chrono::milliseconds timeout = kTimeout);
    // Activate is the tray's left click, SecondaryActivate its middle click.
    Status activate(const RegisteredTrayItem& item, int x = 0, int y = 0,
                    std::chrono::milliseconds timeout = kTimeout);
    Status secondary_activate(const RegisteredTrayItem& item, int x = 0, int y = 0,
                              std::chrono::milliseconds timeout = kTimeout);

    // The whole menu named by the item's Menu property; the root has id 0.
    Result<TrayMenuNode> menu_layout(const RegisteredTrayItem& item, std::chrono::milliseconds timeout = kTimeout);
    // Sends Event "clicked" to the first menu item with this label.
    Status click_menu_item(const RegisteredTrayItem& item, std::string_view label,
                           std::chrono::milliseconds timeout = kTimeout);
    // dbusmenu LayoutUpdated and ItemsPropertiesUpdated signals seen so far.
    std::uint64_t menu_update_signals() const;

    struct Impl;

private:
    explicit TrayHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::testing_support
