#include "browsing/window_keys.hpp"

namespace velmora::browsing {

WindowAction window_key_action(const KeyPress& press) {
    // Shift is part of typing "+" on most layouts, so it does not change the
    // zoom keys.
    if (press.ctrl && !press.alt) {
        switch (press.key) {
        case Key::Plus:
        case Key::Equals: return WindowAction::ZoomIn;
        case Key::Minus: return WindowAction::ZoomOut;
        case Key::Zero: return WindowAction::ZoomReset;
        case Key::R: return press.shift ? WindowAction::ReloadBypassingCache : WindowAction::Reload;
        case Key::F5: return WindowAction::ReloadBypassingCache;
        default: return WindowAction::None;
        }
    }
    if (!press.ctrl && !press.alt && press.key == Key::F5)
        return press.shift ? WindowAction::ReloadBypassingCache : WindowAction::Reload;
    return WindowAction::None;
}

} // namespace velmora::browsing
