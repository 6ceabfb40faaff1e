// What an entry point hands the assembly: its system's implementation of
// every port, made when the assembly asks for it. Some can only exist once an
// earlier step has run (the windowing system after the single-instance step,
// the web view host with the options the assembly builds), so the assembly
// asks in its own order and an entry point only answers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/update_thread.hpp"
#include "config/app_config.hpp"
#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "platform/diagnostic_log.hpp"
#include "platform/event_loop.hpp"
#include "platform/folders.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/policy.hpp"
#include "platform/random.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/url_parser.hpp"
#include "platform/web_view_host.hpp"
#include "shell/exit_cleanup.hpp"
#include "updater/settings.hpp"

namespace velmora::app {

// The autostart entry the shell registers: product name, the running
// executable and its launch arguments.
struct AutostartEntry {
    std::string product_name;
    std::string identifier;
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

class ShellPlatform {
public:
    virtual ~ShellPlatform() = default;

    // Made before anything else, so the single-instance callback can post
    // to the loop; it runs only after the setup hook. It lives as long as
    // the platform.
    virtual Result<EventLoop*> start_event_loop() = 0;
    // The assembly releases it as soon as the event loop has returned,
    // before the exit clean-up.
    virtual SingleInstance& single_instance() = 0;

    // The windowing system, once this launch is known to be the first.
    virtual Status start_windowing() = 0;

    virtual Folders& folders() = 0;
    virtual Random& random() = 0;

    // The file the diagnostic log for administrators is kept in; nothing
    // when this user has no place for it.
    virtual std::unique_ptr<DiagnosticLogFile> diagnostic_log() = 0;

    // Where this system keeps the administrator's policy; read once.
    virtual std::unique_ptr<Policy> policy() = 0;

    // The one notification facility; it lives as long as the platform.
    virtual Result<Notifier*> start_notifications() = 0;

    virtual Opener& opener() = 0;
    virtual UrlParser& url_parser() = 0;

    virtual std::unique_ptr<Autostart> autostart(const AutostartEntry& entry) = 0;

    virtual CredentialStore& credential_store() = 0;

    // The origin the built-in content is served at, known before the host
    // exists (the command bridge is made first).
    virtual std::string builtin_origin() const = 0;
    virtual Result<std::unique_ptr<WebViewHost>> web_view_host(WebViewOptions options,
                                                                const std::filesystem::path& executable) = 0;
    virtual TrayFactory& trays() = 0;
    // The text of the tray menu's autostart item on this system.
    virtual std::string autostart_item_text() const = 0;

    // What the update thread works with. The platform's way of ending the
    // shell after an installation goes into the ports, with the shell's exit
    // clean-up, which that end runs (and marks) through `exit_cleanup`.
    virtual Result<UpdateThread> update_thread(const updater::Settings& settings,
                                               const std::vector<std::string>& arguments,
                                               std::shared_ptr<shell::ExitCleanup> exit_cleanup) = 0;

    // The steps of the exit clean-up: whatever notification is still queued
    // goes out. The assembly runs them, through shell::ExitCleanup, once for
    // each end of the shell.
    virtual void exit_cleanup() = 0;

    // A fatal start-up error, after it was written to standard error, for
    // the user to see where standard error is seen by nobody. The process
    // then ends with exit code 1.
    virtual void show_fatal(const std::string& message) = 0;
};

} // namespace velmora::app
