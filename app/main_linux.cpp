// Entry point of the Linux shell: picks the Linux implementation of every
// port, assembles the shell in its fixed order and runs the event loop on the
// main thread until "Quit".
//
// Assembly order (registration order, and the order in which the extensions
// start):
//   1. single instance         (hands a second launch over, exits 0)
//   2. dialogs                 (native message boxes)
//   3. updater
//   4. notifications
//   5. link opening            (new-window policy, open_url, link-click script)
//   6. autostart               (registration: product name, executable, "--autostart")
//   7. command bridge          (the shell's five commands)
//   8. window-event handler
//   9. setup hook
// Step 2 arrives with its subsystem; its place is marked below.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "bridge/command_bridge.hpp"
#include "bridge/page_call_adapter.hpp"
#include "config/app_config.hpp"
#include "content/asset_table.hpp"
#include "content/content_handler.hpp"
#include "core/diagnostics.hpp"
#include "downtime/commands.hpp"
#include "navigation/link_click_script.hpp"
#include "navigation/new_window_policy.hpp"
#include "navigation/open_url.hpp"
#include "notify/desktop_notify.hpp"
#include "notify/tray_hint.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/credential_store.hpp"
#include "platform/linux/event_loop.hpp"
#include "platform/linux/folders.hpp"
#include "platform/linux/notifier.hpp"
#include "platform/linux/opener.hpp"
#include "platform/linux/random.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/url_parser.hpp"
#include "platform/linux/web_extension_dir.hpp"
#include "platform/linux/web_view_host.hpp"
#include "shell/app_shell.hpp"
#include "app/linux_updates.hpp"
#include "core/sleeper.hpp"
#include "platform/linux/restart.hpp"
#include "shell/shell_texts.hpp"
#include "updater/settings.hpp"
#include "updater/update_texts.hpp"

namespace {

using namespace velmora;

[[noreturn]] void fatal(const std::string& description) {
    write_diagnostic_line(std::string(shell::kFatalPrefix) + description);
    std::exit(EXIT_FAILURE);
}

// A fresh key per launch: 32 random bytes, hex-encoded.
std::string make_bridge_key(Random& random) {
    std::array<std::uint8_t, 32> bytes{};
    if (auto ok = random.fill(bytes); !ok) fatal(ok.error().message);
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

// The update flow's waits. The end-to-end tests' shell (built with
// VELMORA_TEST_TIME_DIVISOR_ENV) reads a divisor from the environment, so the
// real flow runs its 30 s and 6 h in test time; the shipped shell cannot.
std::unique_ptr<Sleeper> update_sleeper() {
#ifdef VELMORA_TEST_TIME_DIVISOR_ENV
    if (const char* divisor = std::getenv(VELMORA_TEST_TIME_DIVISOR_ENV))
        return std::make_unique<ScaledSleeper>(std::strtol(divisor, nullptr, 10));
#endif
    return std::make_unique<SystemSleeper>();
}

} // namespace

int main(int argc, char** argv) {
    const AppConfig& config = app_config();
    std::vector<std::string> arguments(argv, argv + argc);

    // 1. Single instance, before anything else exists: a second launch hands
    // its working directory and arguments to the running shell, which shows
    // its window, and ends here with 0.
    shell::AppShell* shell_ptr = nullptr;
    linux_platform::GlibEventLoop loop;
    linux_platform::UnixSingleInstance single_instance(
        config.identifier, linux_platform::UnixSingleInstance::default_runtime_dir(),
        linux_platform::UnixSingleInstance::current_session());
    std::error_code cwd_error;
    auto role = single_instance.start({std::filesystem::current_path(cwd_error).string(), arguments},
                                      [&loop, &shell_ptr](const single_instance::HandOver&) {
                                          // Queued behind the setup hook, which creates the window.
                                          loop.post([&shell_ptr] {
                                              if (shell_ptr) shell_ptr->show_main_window();
                                          });
                                      });
    if (!role) {
        // Without it the shell still runs; a second launch would start a second shell.
        write_diagnostic_line("[single_instance] " + role.error().message);
    } else if (*role == InstanceRole::Second) {
        return 0;
    }

    // GTK reads its own options from the command line; hand it a copy so the
    // shell still sees every argument as given.
    int gtk_argc = 1;
    char* gtk_argv_storage[] = {argv[0], nullptr};
    char** gtk_argv = gtk_argv_storage;
    // The window's class (X11 WM_CLASS, Wayland app id) is the identifier,
    // the name of the desktop entry, so docks and taskbars put the window
    // with its menu entry.
    g_set_prgname(config.identifier.c_str());
    gdk_set_program_class(config.identifier.c_str());
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) fatal("cannot open the display");

    // 2. Dialogs: not yet part of the shell.

    // 3. Updater: its settings are read once, at start; a section it cannot
    // use stops the start (the build refuses such a section already).
    auto updater_settings = updater::read_settings_text(config.updater_settings);
    if (!updater_settings) fatal(updater_settings.error().message);

    linux_platform::XdgFolders folders;
    linux_platform::KernelRandom random;

    // 4. Notifications: the one facility behind desktop_notify and the tray
    // hint (org.freedesktop.Notifications on the session bus).
    auto notifier = linux_platform::FreedesktopNotifier::create(config.product_name, config.identifier);
    if (!notifier) fatal(notifier.error().message);

    // 5. Link opening: addresses go to GIO's default handler for their scheme.
    // The new-window policy answers the windows' new-window requests; the
    // open-URL command (step 7) serves the link-click script, which the main
    // window's documents get at document start.
    linux_platform::GioOpener opener;
    linux_platform::GUriParser url_parser;
    navigation::NewWindowPolicy new_window_policy(navigation::popup_hosts(config), opener);

    // 6. Autostart: the registration is prepared; nothing is written at start.
    auto executable = folders.executable_path();
    if (!executable) fatal("cannot determine the path of the executable: " + executable.error().message);
    linux_platform::XdgAutostart autostart(linux_platform::AutostartRegistration{
        config.product_name,
        config.identifier + ".desktop",
        *executable,
        {std::string(shell::kAutostartArgument)},
    });

    // 7. Command bridge and the shell's commands.
    const std::string bridge_key = make_bridge_key(random);
    auto bridge = bridge::CommandBridge::create(
        {bridge_key, linux_platform::kBuiltinOrigin, config.production.origin});
    if (!bridge) fatal(bridge.error().message);
    if (auto ok = bridge->add_command(bridge::kDesktopNotifyShape, notify::desktop_notify_command(**notifier)); !ok)
        fatal(ok.error().message);
    // Downtime secrets live in the Secret Service; there is no fallback.
    linux_platform::SecretServiceStore credential_store;
    if (auto ok = downtime::register_downtime_commands(
            *bridge, downtime::DowntimeDeps{folders, config.identifier, credential_store, random});
        !ok)
        fatal(ok.error().message);
    // Link opening's command, on the bridge that now exists.
    if (auto ok = bridge->add_command(bridge::kOpenUrlShape, navigation::open_url_command(url_parser, opener));
        !ok)
        fatal(ok.error().message);

    auto trays = linux_platform::make_linux_tray_factory(config.identifier);
    std::vector<std::uint8_t> icon = application_icon();

    WebViewOptions options;
    if (auto local = folders.local_app_data()) options.data_dir = *local / config.identifier;
    options.content_handler = make_content_handler(
        builtin_assets(), linux_platform::kBuiltinOrigin, config.content_security_policy,
        random);
    // 8. Window-event handler.
    options.on_window_event = [&shell_ptr](Window& window, WindowEvent& event) {
        if (shell_ptr) shell_ptr->on_window_event(window, event);
    };
    options.default_icon_png.assign(icon.begin(), icon.end());
    options.bridge_key = bridge_key;
    options.on_page_call = bridge::make_page_call_handler(*bridge);
    options.on_new_window = navigation::make_new_window_handler(new_window_policy, url_parser);
    options.document_start_scripts.emplace_back(navigation::link_click_script());
    // Without its module the shell would run with no bridge and say nothing.
    auto extension_dir = linux_platform::web_extension_dir(*executable);
    if (!extension_dir) fatal(extension_dir.error().message);
    auto host = linux_platform::WebKitHost::create(std::move(options), *extension_dir);
    if (!host) fatal(host.error().message);

    // The update thread, started by the setup hook when the configuration
    // carries a key that is not blank.
    std::function<Status()> start_updates;
    if (updater_settings->enabled()) {
        start_updates = [&] {
            return app::start_update_thread(app::LinuxUpdateSetup{
                config, *updater_settings, arguments, loop, update_sleeper(),
                // After an installation: the exit clean-up, then the installed
                // program in place of this process, with the same arguments.
                [&notifier, program = *executable, arguments] {
                    (*notifier)->flush();
                    auto replaced = linux_platform::replace_process(program, arguments);
                    write_diagnostic_line(std::string(updater::kCheckFailedLine) + replaced.error().message);
                }});
        };
    }
    shell::AppShell app_shell(
        config, shell::ShellPorts{loop, **host, *trays, autostart},
        shell::ShellSettings{
            arguments,
            std::string(shell::kMenuAutostartTextLinux),
            icon,
            // Exit clean-up when the event loop cannot take the exit request.
            [&notifier](int code) {
                (*notifier)->flush();
                std::exit(code);
            },
            start_updates,
        });
    shell_ptr = &app_shell;
    notify::TrayHint tray_hint(folders, config.identifier, **notifier);
    app_shell.set_close_hook([&tray_hint] { tray_hint.after_main_window_hidden(); });

    // 9. Setup hook, once the event loop runs.
    loop.post([&app_shell] {
        if (auto ok = app_shell.setup(); !ok) fatal(ok.error().message);
    });

    int code = loop.run();
    // Exit clean-up: whatever notification is still queued goes out first.
    (*notifier)->flush();
    return code;
}
