#include "shell/app_shell.hpp"

#include <algorithm>

#include "core/diagnostics.hpp"
#include "shell/shell_texts.hpp"
#include "updater/update_texts.hpp"

namespace velmora::shell {

AppShell::AppShell(const AppConfig& config, ShellPorts ports, ShellSettings settings)
    : config_(config), ports_(ports), settings_(std::move(settings)) {}

Status AppShell::setup() {
    // 1. The window definition labelled "main" (first match).
    auto def = std::find_if(config_.windows.begin(), config_.windows.end(),
                            [](const WindowDefinition& w) { return w.label == kMainWindowLabel; });
    if (def == config_.windows.end()) return fail(std::string(kNoMainWindow));

    // 2. The main window and its web view, hidden whatever the definition
    // says: visibility is decided below.
    WindowDefinition hidden = *def;
    hidden.visible = false;
    if (auto created = ports_.host.create_window(hidden); !created)
        return std::unexpected(created.error());

    // 3. The autostart state; an error reads as "not enabled", unreported.
    // A state the administrator fixed is made so first.
    const bool autostart_on = initial_autostart_state();
    const bool autostart_free = !settings_.policy.autostart.has_value();

    // 4. + 5. The tray menu and icon.
    TrayIconSpec spec;
    spec.id = kTrayIconId;
    spec.tooltip = config_.product_name;
    spec.icon_png = settings_.tray_icon_png;
    spec.menu = {
        {TrayMenuItem::Kind::Plain, std::string(kMenuOpenId), std::string(kMenuOpenText), true, false},
        {TrayMenuItem::Kind::Check, std::string(kMenuAutostartId), settings_.autostart_item_text, autostart_free,
         autostart_on},
        {TrayMenuItem::Kind::Separator, "", "", true, false},
        {TrayMenuItem::Kind::Plain, std::string(kMenuQuitId), std::string(kMenuQuitText), true, false},
    };
    spec.menu_on_left_click = false;
    spec.on_menu = [this](const std::string& id) { on_tray_menu(id); };
    spec.on_click = [this](const TrayClick& click) { on_tray_click(click); };
    auto tray = ports_.trays.create(std::move(spec));
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);

    // 6. Visibility: the autostart argument keeps the window in the tray.
    bool started_by_autostart = std::any_of(settings_.arguments.begin(), settings_.arguments.end(),
                                            [](const std::string& a) { return a == kAutostartArgument; });
    if (!started_by_autostart) show_main_window();

    // 7. The update thread, when the updater settings enable it and the
    // administrator has not turned updates off; a thread that cannot be
    // started makes start-up fail.
    if (settings_.start_update_thread) {
        if (settings_.policy.updates_enabled == false) {
            write_diagnostic_line(updater::kUpdatesTurnedOffLine);
        } else if (auto started = settings_.start_update_thread(); !started) {
            return started;
        }
    }

    return {};
}

bool AppShell::initial_autostart_state() {
    auto enabled = ports_.autostart.is_enabled();
    if (!settings_.policy.autostart) return enabled.value_or(false);
    const bool wanted = *settings_.policy.autostart;
    if (enabled && *enabled == wanted) return wanted;
    Status changed = wanted ? ports_.autostart.enable() : ports_.autostart.disable();
    if (changed) return wanted;
    // The item shows what is, greyed all the same.
    write_diagnostic_line(std::string(kAutostartChangeFailed) + changed.error().message);
    return ports_.autostart.is_enabled().value_or(false);
}

void AppShell::show_main_window() {
    Window* window = ports_.host.find_window(std::string(kMainWindowLabel));
    if (!window) return;
    // Each step is tried even when the one before failed.
    if (window->is_minimized().value_or(false)) (void)window->unminimize();
    (void)window->show();
    (void)window->focus();
}

void AppShell::on_window_event(Window& window, WindowEvent& event) {
    if (window.label() != kMainWindowLabel || event.kind != WindowEvent::Kind::CloseRequested) return;
    event.prevent_close = true;
    (void)window.hide();
    if (close_hook_) close_hook_();
}

void AppShell::on_tray_menu(const std::string& item_id) {
    if (item_id == kMenuOpenId) {
        show_main_window();
    } else if (item_id == kMenuQuitId) {
        if (!ports_.loop.request_exit(0) && settings_.exit_now) settings_.exit_now(0);
    } else if (item_id == kMenuAutostartId) {
        toggle_autostart();
    }
}

void AppShell::toggle_autostart() {
    if (!tray_) return;
    const std::string id(kMenuAutostartId);
    // The mark has already flipped: it shows the state the user asked for.
    bool wanted = tray_->is_checked(id).value_or(false);
    // A greyed item is not chosen; a tray that reports it anyway changes
    // nothing the administrator fixed.
    if (settings_.policy.autostart) {
        (void)tray_->set_checked(id, !wanted);
        return;
    }
    Status changed = wanted ? ports_.autostart.enable() : ports_.autostart.disable();
    if (!changed) {
        write_diagnostic_line(std::string(kAutostartChangeFailed) + changed.error().message);
        (void)tray_->set_checked(id, !wanted);
    }
}

void AppShell::on_tray_click(const TrayClick& click) {
    if (click.event == TrayMouseEvent::Click && click.button == TrayMouseButton::Left &&
        click.state == TrayButtonState::Up)
        show_main_window();
}

} // namespace velmora::shell
