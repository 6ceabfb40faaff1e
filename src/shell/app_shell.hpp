// The application shell's own handlers: the setup hook that creates the main
// window and the tray, the show-window routine, the window-event handler and
// the tray handlers. All of it runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "platform/event_loop.hpp"
#include "platform/policy.hpp"
#include "platform/tray.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::shell {

struct ShellPorts {
    EventLoop& loop;
    WebViewHost& host;
    TrayFactory& trays;
    Autostart& autostart;
};

struct ShellSettings {
    // The process's command line, program path included.
    std::vector<std::string> arguments;
    // Text of the "autostart" check item on this platform.
    std::string autostart_item_text;
    std::vector<std::uint8_t> tray_icon_png;
    // Releases the shell's resources and ends the process with the code;
    // used when an exit request cannot reach the event loop. Never returns.
    std::function<void(int)> exit_now;
    // Starts the update thread; empty when the configuration has no usable
    // update-signing key, and then no update check ever runs.
    std::function<Status()> start_update_thread = {};
    // The administrator's policy: updates turned off, a start-at-login state
    // the user cannot change.
    AdminPolicy policy = {};
};

class AppShell {
public:
    AppShell(const AppConfig& config, ShellPorts ports, ShellSettings settings);

    // Creates the main window (hidden) and the tray; shows the window unless
    // started with the autostart argument. An error makes start-up fatal.
    Status setup();

    // Restore, show and focus the main window; failures are ignored.
    void show_main_window();

    void on_window_event(Window& window, WindowEvent& event);
    void on_tray_menu(const std::string& item_id);
    void on_tray_click(const TrayClick& click);

    // Extra work on a close of the main window, after it was hidden (the
    // one-time tray hint).
    void set_close_hook(std::function<void()> hook) { close_hook_ = std::move(hook); }

private:
    void toggle_autostart();
    // The start-at-login state the tray shows at first.
    bool initial_autostart_state();

    const AppConfig& config_;
    ShellPorts ports_;
    ShellSettings settings_;
    std::unique_ptr<TrayIcon> tray_;
    std::function<void()> close_hook_;
};

} // namespace velmora::shell
