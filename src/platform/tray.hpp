// The tray icon next to the clock and its menu. Created and used on the main
// thread; its handlers are called there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmora {

struct TrayMenuItem {
    enum class Kind { Plain, Check, Separator };
    Kind kind = Kind::Plain;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
};

enum class TrayMouseEvent { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayClick {
    TrayMouseEvent event = TrayMouseEvent::Click;
    TrayMouseButton button = TrayMouseButton::Left;
    TrayButtonState state = TrayButtonState::Up;
};

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    // PNG bytes of the icon; empty means an icon without an image.
    std::vector<std::uint8_t> icon_png;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
    // Called with the item id. A check item has already toggled its mark.
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayClick&)> on_click;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual Result<bool> is_checked(const std::string& item_id) const = 0;
    virtual Status set_checked(const std::string& item_id, bool checked) = 0;
};

class TrayFactory {
public:
    virtual ~TrayFactory() = default;
    virtual Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) = 0;
};

} // namespace velmora
