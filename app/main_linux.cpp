// Entry point of the Linux shell: the Linux implementation of every port,
// handed to the assembly (app/assembly.hpp), which builds the shell in its
// fixed order and runs the GLib main loop until "Quit".

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtk/gtk.h>

#include "app/assembly.hpp"
#include "app/linux_updates.hpp"
#include "app/shell_platform.hpp"
#include "config/app_config.hpp"
#include "core/diagnostics.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/credential_store.hpp"
#include "platform/linux/diagnostic_log.hpp"
#include "platform/linux/dialogs.hpp"
#include "platform/linux/event_loop.hpp"
#include "platform/linux/folders.hpp"
#include "platform/linux/notifier.hpp"
#include "platform/linux/opener.hpp"
#include "platform/linux/policy_file.hpp"
#include "platform/linux/random.hpp"
#include "platform/linux/restart.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/url_parser.hpp"
#include "platform/linux/web_extension_dir.hpp"
#include "platform/linux/web_view_host.hpp"
#include "policy/policy_names.hpp"
#include "shell/shell_texts.hpp"
#include "updater/update_texts.hpp"

namespace {

using namespace velmora;

// The test shells (VELMORA_TEST_MOCK_CAPTURE_ENV) take WebKit's stand-in
// camera and microphone when their environment asks for them; the product's
// shell has no such switch and always uses the machine's devices.
bool mock_capture_devices() {
#ifdef VELMORA_TEST_MOCK_CAPTURE_ENV
    const char* value = std::getenv(VELMORA_TEST_MOCK_CAPTURE_ENV);
    return value && std::string_view(value) == "1";
#else
    return false;
#endif
}

// The test shells (VELMORA_TEST_BRIDGE_CHANNEL_ENV) keep the pages' calls on
// WebKit user messages when their environment says "off", so that the tests
// can check that path too; the product's shell always offers the channel.
bool bridge_channel() {
#ifdef VELMORA_TEST_BRIDGE_CHANNEL_ENV
    const char* value = std::getenv(VELMORA_TEST_BRIDGE_CHANNEL_ENV);
    return !(value && std::string_view(value) == "off");
#else
    return true;
#endif
}

// The administrator's policy file. The test shells
// (VELMORA_TEST_POLICY_FILE_ENV) read the one their environment names, so
// that the tests need not write /etc; the product's shell reads only its
// own place.
std::filesystem::path policy_file() {
#ifdef VELMORA_TEST_POLICY_FILE_ENV
    if (const char* path = std::getenv(VELMORA_TEST_POLICY_FILE_ENV); path && *path) return path;
#endif
    return std::filesystem::path(policy::kPolicyFile);
}

class LinuxPlatform final : public app::ShellPlatform {
public:
    LinuxPlatform(const AppConfig& config, char* program)
        : config_(config),
          program_(program),
          single_instance_(config.identifier, linux_platform::UnixSingleInstance::default_runtime_dir(),
                           linux_platform::UnixSingleInstance::current_session()) {}

    Result<EventLoop*> start_event_loop() override { return loop_.get(); }
    SingleInstance& single_instance() override { return single_instance_; }

    Status start_windowing() override {
        // GTK reads its own options from the command line; it gets only the
        // program's name, so the shell sees every argument as given.
        int gtk_argc = 1;
        char* gtk_argv_storage[] = {program_, nullptr};
        char** gtk_argv = gtk_argv_storage;
        // The window's class (X11 WM_CLASS, Wayland app id) is the identifier,
        // the name of the desktop entry, so docks and taskbars put the window
        // with its menu entry.
        g_set_prgname(config_.identifier.c_str());
        gdk_set_program_class(config_.identifier.c_str());
        if (!gtk_init_check(&gtk_argc, &gtk_argv)) return fail("cannot open the display");
        trays_ = linux_platform::make_linux_tray_factory(config_.identifier);
        return {};
    }

    Folders& folders() override { return folders_; }
    Random& random() override { return random_; }

    // $XDG_STATE_HOME/com.corvantis.velmora/velmora.log
    std::unique_ptr<DiagnosticLogFile> diagnostic_log() override {
        return linux_platform::PrivateLogFile::for_identifier(config_.identifier);
    }

    // /etc/velmora/policy.json, when root's and written by root alone.
    std::unique_ptr<Policy> policy() override { return std::make_unique<linux_platform::PolicyFile>(policy_file()); }

    // org.freedesktop.Notifications on the session bus.
    Result<Notifier*> start_notifications() override {
        auto notifier = linux_platform::FreedesktopNotifier::create(config_.product_name, config_.identifier);
        if (!notifier) return std::unexpected(notifier.error());
        notifier_ = std::move(*notifier);
        return notifier_.get();
    }

    // GIO's default handler for each scheme; GUri for parsing.
    Opener& opener() override { return opener_; }
    UrlParser& url_parser() override { return url_parser_; }

    // XDG autostart entries stand in for the Windows Run keys.
    std::unique_ptr<Autostart> autostart(const app::AutostartEntry& entry) override {
        return std::make_unique<linux_platform::XdgAutostart>(linux_platform::AutostartRegistration{
            entry.product_name, entry.identifier + ".desktop", entry.program, entry.arguments});
    }

    // Downtime secrets live in the Secret Service; there is no fallback.
    CredentialStore& credential_store() override { return credential_store_; }

    std::string builtin_origin() const override { return linux_platform::kBuiltinOrigin; }

    Result<std::unique_ptr<WebViewHost>> web_view_host(WebViewOptions options,
                                                       const std::filesystem::path& executable) override {
        // Without its module the shell would run with no bridge and say nothing.
        auto extension_dir = linux_platform::web_extension_dir(executable);
        if (!extension_dir) return std::unexpected(extension_dir.error());
        // The web view's own downloads are told of through the notifier; the
        // question about a page that does not answer is the shell's dialog.
        linux_platform::HostServices services{notifier_.get(), &opener_, mock_capture_devices(), bridge_channel(),
                                              &dialogs_};
        auto host = linux_platform::WebKitHost::create(std::move(options), *extension_dir, services);
        if (!host) return std::unexpected(host.error());
        return std::unique_ptr<WebViewHost>(std::move(*host));
    }

    TrayFactory& trays() override { return *trays_; }
    std::string autostart_item_text() const override { return std::string(shell::kMenuAutostartTextLinux); }

    // After an installation: the exit clean-up, then the installed program
    // in place of this process, with the same arguments (when that fails the
    // shell runs on, and its end runs the clean-up again). The thread shares
    // the loop: main may return under it.
    Result<app::UpdateThread> update_thread(const updater::Settings&, const std::vector<std::string>& arguments,
                                            std::shared_ptr<shell::ExitCleanup> exit_cleanup) override {
        auto program = folders_.executable_path();
        if (!program) return std::unexpected(program.error());
        return app::linux_update_thread(loop_, [exit_cleanup, program = *program, arguments] {
            exit_cleanup->run();
            auto replaced = linux_platform::replace_process(program, arguments);
            write_diagnostic_line(std::string(updater::kCheckFailedLine) + replaced.error().message);
        });
    }

    void exit_cleanup() override {
        if (notifier_) notifier_->flush();
    }

    // Standard error is where a Linux user looks; nothing more to show.
    void show_fatal(const std::string&) override {}

private:
    const AppConfig& config_;
    char* program_;
    const std::shared_ptr<linux_platform::GlibEventLoop> loop_ = std::make_shared<linux_platform::GlibEventLoop>();
    linux_platform::GtkDialogs dialogs_{*loop_};
    linux_platform::UnixSingleInstance single_instance_;
    linux_platform::XdgFolders folders_;
    linux_platform::KernelRandom random_;
    std::shared_ptr<linux_platform::FreedesktopNotifier> notifier_;
    linux_platform::GioOpener opener_;
    linux_platform::GUriParser url_parser_;
    linux_platform::SecretServiceStore credential_store_;
    std::unique_ptr<TrayFactory> trays_;
};

} // namespace

int main(int argc, char** argv) {
    const AppConfig& config = app_config();
    LinuxPlatform platform(config, argv[0]);
    std::error_code cwd_error;
    return app::run_shell(platform, config,
                          {std::filesystem::current_path(cwd_error).string(),
                           std::vector<std::string>(argv, argv + argc)});
}
