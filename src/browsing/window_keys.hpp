// What the keys of a shell window do when the page leaves them alone: zoom
// (Ctrl+plus, Ctrl+equals, Ctrl+minus, Ctrl+0), reload (F5, Ctrl+R) and
// reload bypassing the cache (Ctrl+Shift+R, Ctrl+F5, Shift+F5), as in the
// Windows web view and browsers. (Alt+Left and Alt+Right, the history keys,
// are arrows, which the Linux web view never passes on: a page script of the
// host answers them.) Pure; any thread.
#pragma once

namespace velmora::browsing {

// The keys that mean something here, whatever the keyboard layout makes of
// them (the plus of the numeric keypad is Plus too).
enum class Key { Plus, Equals, Minus, Zero, R, F5, Other };

struct KeyPress {
    Key key = Key::Other;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

enum class WindowAction { None, ZoomIn, ZoomOut, ZoomReset, Reload, ReloadBypassingCache };

WindowAction window_key_action(const KeyPress& press);

} // namespace velmora::browsing
