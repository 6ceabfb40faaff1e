// The tray menu exported as com.canonical.dbusmenu (version 3), the menu
// protocol a StatusNotifierItem names in its Menu property. The desktop's tray
// draws the menu from GetLayout and reports the user's choice with Event
// "clicked". Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "core/error.hpp"
#include "platform/linux/tray_common.hpp"
#include "platform/tray.hpp"

namespace velmora::linux_platform {

class DbusMenu {
public:
    static constexpr const char* kObjectPath = "/MenuBar";

    // Exports the menu at kObjectPath on `bus`. Items get the ids 1, 2, ...
    // in their order; 0 is the root.
    static Result<std::unique_ptr<DbusMenu>> create(GDBusConnection* bus, std::vector<TrayMenuItem> items,
                                                    std::function<void(const std::string&)> on_menu);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    Result<bool> is_checked(const std::string& item_id) const;
    Status set_checked(const std::string& item_id, bool checked);

    struct Dispatch;  // the D-Bus entry points

private:
    DbusMenu(GDBusConnection* bus, std::vector<TrayMenuItem> items,
             std::function<void(const std::string&)> on_menu);

    TrayMenuItem* check_item(const std::string& item_id);
    // The item behind a dbusmenu id, or null for the root and unknown ids.
    TrayMenuItem* item_by_menu_id(std::int32_t menu_id);
    void change_mark(std::int32_t menu_id, bool checked);
    // Toggles the chosen check items, then calls the handler once per item.
    void choose(const std::vector<std::int32_t>& menu_ids);

    GObjectPtr<GDBusConnection> bus_;
    std::vector<TrayMenuItem> items_;
    std::function<void(const std::string&)> on_menu_;
    std::uint32_t revision_ = 1;
    tray_detail::NodeInfoPtr node_;
    tray_detail::ExportedObject exported_;
};

} // namespace velmora::linux_platform
