// Entry point of the Windows shell (a GUI-subsystem program: no console):
// the Win32 implementation of every port, handed to the assembly
// (app/assembly.hpp), which builds the shell in its fixed order and runs the
// message loop until "Quit".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <shobjidl.h>

#include "app/assembly.hpp"
#include "app/shell_platform.hpp"
#include "app/windows_notifications.hpp"
#include "app/windows_updates.hpp"
#include "autostart/registry_autostart.hpp"
#include "config/app_config.hpp"
#include "core/diagnostics.hpp"
#include "platform/windows/credential_store.hpp"
#include "platform/windows/diagnostic_log.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/notifier.hpp"
#include "platform/windows/opener.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/registry.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/toast_notifier.hpp"
#include "platform/windows/tray.hpp"
#include "platform/windows/url_parser.hpp"
#include "platform/windows/dialogs.hpp"
#include "platform/windows/web_view_host.hpp"
#include "policy/registry_policy.hpp"
#include "shell/shell_texts.hpp"

namespace {

using namespace velmora;
using namespace velmora::windows_platform;

// The tray icon is also where balloons appear: each icon made is handed to
// the balloon notifier as it is created.
class BalloonTrays final : public TrayFactory {
public:
    explicit BalloonTrays(BalloonNotifier& balloons) : balloons_(balloons) {}

    Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) override {
        auto icon = trays_.create_icon(std::move(spec));
        if (!icon) return std::unexpected(icon.error());
        balloons_.attach((*icon)->window(), kTrayIconId);
        return std::unique_ptr<TrayIcon>(std::move(*icon));
    }

private:
    Win32TrayFactory trays_;
    BalloonNotifier& balloons_;
};

class WindowsPlatform final : public app::ShellPlatform {
public:
    explicit WindowsPlatform(const AppConfig& config) : config_(config), single_instance_(config.identifier) {}

    Result<EventLoop*> start_event_loop() override {
        auto loop = Win32EventLoop::create();
        if (!loop) return std::unexpected(loop.error());
        loop_ = std::shared_ptr<Win32EventLoop>(std::move(*loop));
        return loop_.get();
    }

    // A named mutex and a hand-over window in this logon session.
    SingleInstance& single_instance() override { return single_instance_; }

    // The process's identity before any window exists, so the taskbar puts
    // its windows with the Start-menu shortcut that carries the same one
    // (the web view host brings COM up on this thread itself).
    Status start_windowing() override {
        if (auto identity = executable_identity(folders_, config_.identifier)(); identity && *identity)
            if (auto id = to_wide(**identity)) {
                SetCurrentProcessExplicitAppUserModelID(id->c_str());
                app_user_model_id_ = *id;
            }
        return {};
    }

    Folders& folders() override { return folders_; }
    Random& random() override { return random_; }

    // %LOCALAPPDATA%\com.corvantis.velmora\logs\velmora.log
    std::unique_ptr<DiagnosticLogFile> diagnostic_log() override {
        return PrivateLogFile::for_identifier(folders_, config_.identifier);
    }

    // SOFTWARE\Policies\Corvantis\Velmora of HKLM, then of HKCU.
    std::unique_ptr<Policy> policy() override { return std::make_unique<policy::RegistryPolicy>(registry_); }

    // Toasts under the application user model ID the installer's shortcut
    // carries; a balloon on the tray icon where the toast route fails.
    Result<Notifier*> start_notifications() override {
        auto balloons = BalloonNotifier::create(executable_identity(folders_, config_.identifier));
        if (!balloons) return std::unexpected(balloons.error());
        notifications_->balloons = std::move(*balloons);
        auto toasts = ToastNotifier::create(folders_, config_.identifier, *notifications_->balloons);
        if (!toasts) return std::unexpected(toasts.error());
        notifications_->toasts = std::move(*toasts);
        trays_ = std::make_unique<BalloonTrays>(*notifications_->balloons);
        return notifications_->toasts.get();
    }

    // ShellExecuteExW for the system's default handler; IUri for parsing.
    Opener& opener() override { return opener_; }
    UrlParser& url_parser() override { return url_parser_; }

    // The Run values of HKLM and HKCU, with their StartupApproved switches.
    std::unique_ptr<Autostart> autostart(const app::AutostartEntry& entry) override {
        return std::make_unique<autostart::RegistryAutostart>(
            registry_, autostart::RunRegistration{entry.product_name, to_utf8(entry.program.native()), entry.arguments});
    }

    // Generic credentials of the Credential Manager.
    CredentialStore& credential_store() override { return credential_store_; }

    std::string builtin_origin() const override { return builtin_origin_of(std::string(shell::kMainWindowLabel)); }

    // WebView2 from the installed Evergreen runtime; none installed is a
    // start-up failure with a text meant for the user. The question about a
    // page that does not answer is a task dialog.
    Result<std::unique_ptr<WebViewHost>> web_view_host(WebViewOptions options,
                                                       const std::filesystem::path&) override {
        // Policy values for the runtime are matched against the identity
        // set above (or against none: then the program's name comes first).
        auto host = WebView2Host::create(std::move(options), webview2::RuntimeLoader::for_app(app_user_model_id_),
                                         &dialogs_);
        if (!host) return std::unexpected(host.error());
        return std::unique_ptr<WebViewHost>(std::move(*host));
    }

    TrayFactory& trays() override { return *trays_; }
    std::string autostart_item_text() const override { return std::string(shell::kMenuAutostartTextWindows); }

    // The installer started, the shell ends through its message loop (the
    // tray icon goes, the instance mutex is released) with exit code 0. The
    // thread shares the loop: main may return under it.
    Result<app::UpdateThread> update_thread(const updater::Settings&, const std::vector<std::string>&,
                                            std::shared_ptr<shell::ExitCleanup> exit_cleanup) override {
        return app::windows_update_thread(loop_, std::move(exit_cleanup));
    }

    void exit_cleanup() override { notifications_->flush(); }

    // Nobody sees standard error of a GUI program: the message goes into a
    // message box too, with no owner window.
    void show_fatal(const std::string& message) override {
        auto text = to_wide(message);
        auto title = to_wide(config_.product_name);
        MessageBoxW(nullptr, text ? text->c_str() : L"error while running the desktop app",
                    title ? title->c_str() : nullptr, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }

private:
    const AppConfig& config_;
    std::shared_ptr<Win32EventLoop> loop_;
    std::wstring app_user_model_id_;
    Win32SingleInstance single_instance_;
    // Static: the notifiers hold on to it.
    static inline KnownFolders folders_;
    SystemRandom random_;
    const std::shared_ptr<app::WindowsNotifications> notifications_ = std::make_shared<app::WindowsNotifications>();
    std::unique_ptr<BalloonTrays> trays_;
    ShellOpener opener_;
    IUriParser url_parser_;
    Win32Registry registry_;
    CredentialManagerStore credential_store_;
    TaskDialogs dialogs_;
};

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const AppConfig& config = app_config();
    WindowsPlatform platform(config);
    return app::run_shell(platform, config, this_launch());
}
