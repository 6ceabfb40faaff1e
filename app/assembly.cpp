#include "app/assembly.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "browsing/permission_policy.hpp"
#include "bridge/command_bridge.hpp"
#include "bridge/page_call_adapter.hpp"
#include "content/asset_table.hpp"
#include "content/content_handler.hpp"
#include "core/diagnostic_log.hpp"
#include "core/diagnostics.hpp"
#include "downtime/commands.hpp"
#include "navigation/link_click_script.hpp"
#include "navigation/new_window_policy.hpp"
#include "navigation/open_url.hpp"
#include "notify/desktop_notify.hpp"
#include "notify/tray_hint.hpp"
#include "shell/app_shell.hpp"
#include "shell/exit_cleanup.hpp"
#include "shell/shell_texts.hpp"
#include "updater/settings.hpp"

namespace velmora::app {
namespace {

// Where a start-up failure ends: on standard error, in front of the user
// where the platform has a way, then the process ends with 1.
class FatalExit {
public:
    explicit FatalExit(ShellPlatform& platform) : platform_(platform) {}

    [[noreturn]] void operator()(const std::string& description) const {
        const std::string message = std::string(shell::kFatalPrefix) + description;
        write_diagnostic_line(message);
        platform_.show_fatal(message);
        std::exit(EXIT_FAILURE);
    }

private:
    ShellPlatform& platform_;
};

// A fresh key per launch: 32 random bytes, hex-encoded.
Result<std::string> make_bridge_key(Random& random) {
    std::array<std::uint8_t, 32> bytes{};
    if (auto ok = random.fill(bytes); !ok) return std::unexpected(ok.error());
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (auto b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

std::vector<std::uint8_t> application_icon() {
    auto png = lookup_asset(builtin_assets(), "/icon.png");
    if (!png) return {};
    return std::vector<std::uint8_t>(png->begin(), png->end());
}

} // namespace

int run_shell(ShellPlatform& platform, const AppConfig& config, const single_instance::HandOver& launch) {
    const std::vector<std::string>& arguments = launch.arguments;
    // Every diagnostic line also goes to the log for administrators, from
    // the first: a start that fails is what they look for. Held by the sink,
    // so a line of the update thread after the end still finds it.
    set_line_sink([log = std::make_shared<DiagnosticLog>(platform.diagnostic_log())](std::string_view line) {
        log->write(line);
    });
    const FatalExit fatal(platform);
    auto started_loop = platform.start_event_loop();
    if (!started_loop) fatal(started_loop.error().message);
    EventLoop& loop = **started_loop;

    // 1. Single instance, before anything else exists: a second launch hands
    // its working directory and arguments to the running shell, which shows
    // its window, and ends here with 0.
    // A hand-over can arrive before the setup hook has made the window: the
    // web view host pumps messages while it waits for its runtime. Such a
    // request is kept and carried out once the setup hook is done. Both run
    // on the main thread.
    shell::AppShell* shell_ptr = nullptr;
    bool set_up = false;
    bool show_requested = false;
    auto role = platform.single_instance().start(
        launch, [&loop, &shell_ptr, &set_up, &show_requested](const single_instance::HandOver&) {
            loop.post([&shell_ptr, &set_up, &show_requested] {
                if (set_up && shell_ptr) shell_ptr->show_main_window();
                else show_requested = true;
            });
        });
    if (!role) {
        // Without it the shell still runs; a second launch would start a second shell.
        write_diagnostic_line("[single_instance] " + role.error().message);
    } else if (*role == InstanceRole::Second) {
        return 0;
    }
    if (auto ok = platform.start_windowing(); !ok) fatal(ok.error().message);

    // The administrator's policy, read once: it can only turn updates off
    // and fix the start-at-login state; what it cannot use it names.
    const PolicyReading policy = platform.policy()->read();
    for (const std::string& line : policy.lines) write_diagnostic_line(line);

    // 2. Dialogs: the update prompt's, made with the update thread's ports.

    // 3. Updater: its settings are read once, at start; a section it cannot
    // use stops the start (the build refuses such a section already).
    auto updater_settings = updater::read_settings_text(config.updater_settings);
    if (!updater_settings) fatal(updater_settings.error().message);

    Folders& folders = platform.folders();
    Random& random = platform.random();

    // 4. Notifications: the one facility behind desktop_notify and the tray hint.
    auto notifier = platform.start_notifications();
    if (!notifier) fatal(notifier.error().message);

    // 5. Link opening: addresses go to the system's default handler for their
    // scheme. The new-window policy answers the windows' new-window requests;
    // the open-URL command (step 7) serves the link-click script, which the
    // main window's documents get at document start.
    // One pace for both ways a page hands addresses over.
    navigation::HandOverPace hand_over_pace;
    navigation::NewWindowPolicy new_window_policy(navigation::popup_hosts(config), platform.opener(), hand_over_pace);

    // 6. Autostart: the registration is prepared; nothing is written at start.
    auto executable = folders.executable_path();
    if (!executable) fatal("cannot determine the path of the executable: " + executable.error().message);
    std::unique_ptr<Autostart> autostart = platform.autostart(AutostartEntry{
        config.product_name, config.identifier, *executable, {std::string(shell::kAutostartArgument)}});

    // 7. Command bridge and the shell's commands.
    auto bridge_key = make_bridge_key(random);
    if (!bridge_key) fatal(bridge_key.error().message);
    auto bridge = bridge::CommandBridge::create({*bridge_key, platform.builtin_origin(), config.production.origin});
    if (!bridge) fatal(bridge.error().message);
    if (auto ok = bridge->add_command(bridge::kDesktopNotifyShape, notify::desktop_notify_command(**notifier)); !ok)
        fatal(ok.error().message);
    if (auto ok = downtime::register_downtime_commands(
            *bridge, downtime::DowntimeDeps{folders, config.identifier, platform.credential_store(), random});
        !ok)
        fatal(ok.error().message);
    if (auto ok = bridge->add_command(bridge::kOpenUrlShape,
                                      navigation::open_url_command(platform.url_parser(), platform.opener(),
                                                                   hand_over_pace));
        !ok)
        fatal(ok.error().message);

    std::vector<std::uint8_t> icon = application_icon();
    WebViewOptions options;
    if (auto local = folders.local_app_data()) {
        options.data_dir = *local / config.identifier;
    } else {
        write_diagnostic_line("[webview] the local application-data folder is unknown; "
                              "the web view keeps its data in its own default folder");
    }
    // The built-in pages lead to the production origin: the engine may open
    // its connection while the start page loads.
    options.content_handler = make_content_handler(builtin_assets(), platform.builtin_origin(),
                                                   config.content_security_policy, random, config.production.origin);
    // 8. Window-event handler.
    options.on_window_event = [&shell_ptr](Window& window, WindowEvent& event) {
        if (shell_ptr) shell_ptr->on_window_event(window, event);
    };
    options.default_icon_png.assign(icon.begin(), icon.end());
    options.bridge_key = *bridge_key;
    options.on_page_call = bridge::make_page_call_handler(*bridge);
    options.on_new_window = navigation::make_new_window_handler(new_window_policy, platform.url_parser());
    // The camera and the microphone are the user's to allow, for pages of
    // the production origin only; the web view asks them.
    options.on_permission = browsing::make_permission_handler(config.production.origin);
    options.document_start_scripts.emplace_back(navigation::link_click_script());
    // A failed load of the application brings the start page back.
    options.production_origin = config.production.origin;
    auto host = platform.web_view_host(std::move(options), *executable);
    if (!host) fatal(host.error().message);

    // The exit clean-up, once for each end: an update's end runs it before
    // its installer starts, and the end of the loop then finds it run. The
    // update thread holds it; past the shell's own end it calls nothing, so
    // the platform may go under it.
    const auto exit_cleanup = std::make_shared<shell::ExitCleanup>([&platform] { platform.exit_cleanup(); });

    // The update thread, started by the setup hook when the configuration
    // carries a key that is not blank.
    std::function<Status()> start_updates;
    if (updater_settings->enabled()) {
        start_updates = [&]() -> Status {
            auto thread = platform.update_thread(*updater_settings, arguments, exit_cleanup);
            if (!thread) return std::unexpected(thread.error());
            return start_update_thread(update_identity(config, *updater_settings, arguments), std::move(*thread),
                                       update_sleeper());
        };
    }
    shell::AppShell app_shell(config, shell::ShellPorts{loop, **host, platform.trays(), *autostart},
                              shell::ShellSettings{
                                  arguments,
                                  platform.autostart_item_text(),
                                  icon,
                                  // Exit clean-up when the event loop cannot take the exit request.
                                  [&exit_cleanup](int code) {
                                      exit_cleanup->run_at_exit();
                                      std::exit(code);
                                  },
                                  start_updates,
                                  policy.values,
                              });
    shell_ptr = &app_shell;
    notify::TrayHint tray_hint(folders, config.identifier, **notifier);
    app_shell.set_close_hook([&tray_hint] { tray_hint.after_main_window_hidden(); });

    // 9. Setup hook, once the event loop runs.
    if (!loop.post([&app_shell, &fatal, &set_up, &show_requested] {
            if (auto ok = app_shell.setup(); !ok) fatal(ok.error().message);
            set_up = true;
            if (show_requested) app_shell.show_main_window();
        }))
        fatal("the event loop does not take the setup step");

    int code = loop.run();
    // No hand-over is answered from here on, and the rest of the exit takes a
    // while (notifications still queued, the web view's teardown): a launch
    // meanwhile must find no instance and start as the first, not hand over
    // to this one and end with it.
    platform.single_instance().release();
    shell_ptr = nullptr;
    exit_cleanup->run_at_exit();
    return code;
}

} // namespace velmora::app
