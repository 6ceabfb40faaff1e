// Windows tray: a notification-area icon (Shell_NotifyIconW) owned by a
// hidden window of its own, with a popup menu that opens on the right button
// (or the left, when the icon is made with menu_on_left_click).
//
// Main thread only: the icon's window belongs to the thread that created it,
// and its handlers run there, from the thread's message loop.
#pragma once

#include <memory>

#include <windows.h>

#include "platform/tray.hpp"

namespace velmora::windows_platform {

// What the notification area sends the icon's window: the callback message
// carries the mouse message in lParam (NOTIFYICON_VERSION 0 semantics, which
// every Windows and Wine speak).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 17;
inline constexpr UINT kTrayIconId = 1;

class Win32TrayIcon : public TrayIcon {
public:
    // The window that owns the icon and receives its messages: what another
    // part of the Windows backend (the balloon notifier) names the icon by.
    virtual HWND window() const = 0;
};

class Win32TrayFactory final : public TrayFactory {
public:
    Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) override;
    // The same, typed for the Windows backend's own users.
    Result<std::unique_ptr<Win32TrayIcon>> create_icon(TrayIconSpec spec);
};

} // namespace velmora::windows_platform
