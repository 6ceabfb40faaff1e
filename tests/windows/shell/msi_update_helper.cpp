// Stands in, in the per-machine tests (msi_test.cpp), for the update end of a
// shell of 0.1.2 installed from the Windows Installer package: built from the
// shell's own update code with the shell's mark ("msi", the build's
// VELMORA_INSTALLER_KIND), it makes the update identity as the shell does
// (app::update_identity, from the compiled-in configuration and its own
// arguments), takes the shell's update ports (app::windows_update_thread:
// WinHTTP, the elevation check, the installation through msiexec) and runs
// one update cycle of the shell's flow with the prompt answered "Restart
// now". What a shell adds around it (the 30 s wait, the window) is left out.
//
// Built with the test switch VELMORA_TEST_ELEVATION_ENV, which the shipped
// shell does not have: VELMORA_TEST_ELEVATION=cannot answers "this user
// cannot elevate" in the token's place (under Wine every user can).
//
// Settings from the environment: VELMORA_TEST_ENDPOINT (the update
// endpoint), VELMORA_TEST_PUBKEY (the update-signing key, as `pubkey`). Its
// own arguments are the shell's, handed to the shell the package starts.
//
// Standard error: "prompt: <message>" when the prompt is asked, and the
// flow's own lines. Exit codes: 0 the installer was started and this process
// ended for it (the shell's own end); 4 the cycle ended without installing;
// 3 the cycle failed (its failure line written); 2 the stand-in could not be
// set up.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <windows.h>

#include "app/update_thread.hpp"
#include "app/windows_updates.hpp"
#include "config/app_config.hpp"
#include "core/diagnostics.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/single_instance.hpp"
#include "shell/exit_cleanup.hpp"
#include "updater/settings.hpp"
#include "updater/update_texts.hpp"

using namespace velmora;
using namespace velmora::windows_platform;

namespace {

// "Restart now", and a line that says it was asked.
class ConfirmingDialogs final : public Dialogs {
public:
    bool confirm(const ConfirmDialog& dialog) override {
        std::fprintf(stderr, "prompt: %s\n", dialog.message.c_str());
        std::fflush(stderr);
        return true;
    }
    // The update flow asks only with confirm().
    std::unique_ptr<OpenQuestion> ask(const ConfirmDialog&, AnswerHandler) override { return nullptr; }
};

[[noreturn]] void end(UINT code) {
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) Sleep(INFINITE);
}

} // namespace

int main() {
    auto endpoint = environment_variable(L"VELMORA_TEST_ENDPOINT");
    auto pubkey = environment_variable(L"VELMORA_TEST_PUBKEY");
    if (!endpoint || !pubkey) return 2;
    updater::Settings settings;
    settings.endpoints = {*endpoint};
    settings.pubkey = *pubkey;
    updater::UpdateIdentity identity = app::update_identity(app_config(), settings, this_launch().arguments);

    auto made_loop = Win32EventLoop::create();
    if (!made_loop) return 2;
    std::shared_ptr<Win32EventLoop> loop(std::move(*made_loop));
    // The shell's exit clean-up, run once before msiexec starts.
    auto exit_cleanup = std::make_shared<shell::ExitCleanup>([] {
        std::fprintf(stderr, "clean-up\n");
        std::fflush(stderr);
    });
    app::UpdateThread update = app::windows_update_thread(loop, exit_cleanup);

    std::thread([identity = std::move(identity), update = std::move(update)]() mutable {
        ConfirmingDialogs dialogs;
        // The shell's ports, the prompt answered here.
        updater::UpdateFlowPorts ports{update.ports.http,      update.ports.memory,    update.ports.parser,
                                       dialogs,                update.ports.installer, update.ports.elevation,
                                       update.ports.restart};
        auto cycle = updater::run_update_cycle(identity, ports, [](std::string_view line) { write_diagnostic_line(line); });
        if (!cycle) {
            write_diagnostic_line(std::string(updater::kCheckFailedLine) + cycle.error().message);
            end(3);
        }
        end(4);
    }).detach();

    const int code = loop->run();
    // The shell's end once its loop has returned.
    exit_cleanup->run_at_exit();
    return code;
}
