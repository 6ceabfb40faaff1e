// Stands in, in the update-end tests, for a shell whose user has just chosen
// "Restart now": run from the installed program file, with the shell's
// arguments, it holds a message loop and a toast notifier whose service
// never answers (its worker is stuck in the first toast, so every flush of
// it waits in vain), and runs the shell's own update end
// (app::windows_update_thread) on a thread of its own: the exit clean-up,
// the signed installer started with the shell's arguments, and the end of
// this process. Its main thread ends as the shell's does (the exit clean-up
// through shell::ExitCleanup once the loop has returned). With the argument
// "--held-loop" it never comes back to the loop, as when a web view does not
// close.
//
// The steps of its exit clean-up flush the notifiers and then append the
// line "clean-up" to the file named by VELMORA_UPDATE_END_RECORD, when set.
//
// The package is shell-installer.exe of VELMORA_UPDATE_PACKAGES
// (install-run.sh). Exit codes: 0 ended for the installer (through the loop
// or the shell's own bound); 3 the installation failed (written to standard
// error); 2 the stand-in could not be set up.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "app/windows_notifications.hpp"
#include "app/windows_updates.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"
#include "shell/exit_cleanup.hpp"
#include "support/files.hpp"
#include "updater/build_mark.hpp"

using namespace velmora;
using namespace velmora::windows_platform;

namespace {

// A toast service that never answers: the first call into it does not return.
ToastActivation hung_toast_service() {
    return {
        [](HSTRING, REFIID, void**) -> HRESULT {
            Sleep(INFINITE);
            return E_FAIL;
        },
        [](HSTRING, IInspectable**) -> HRESULT {
            Sleep(INFINITE);
            return E_FAIL;
        },
    };
}

void record(const std::string& line) {
    auto path = environment_variable(L"VELMORA_UPDATE_END_RECORD");
    if (!path) return;
    const auto wide = to_wide(*path);
    if (!wide) return;
    HANDLE file = CreateFileW(wide->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int main() {
    auto packages_text = environment_variable(L"VELMORA_UPDATE_PACKAGES");
    if (!packages_text) return 2;
    const std::filesystem::path packages(to_wide(*packages_text).value_or(L""));
    const std::vector<std::string> launch = this_launch().arguments;
    const std::vector<std::string> arguments(launch.begin() + (launch.empty() ? 0 : 1), launch.end());
    const bool held_loop = !arguments.empty() && arguments.front() == "--held-loop";

    auto made_loop = Win32EventLoop::create();
    if (!made_loop) return 2;
    std::shared_ptr<Win32EventLoop> loop(std::move(*made_loop));
    static KnownFolders folders;
    auto notifications = std::make_shared<app::WindowsNotifications>();
    auto balloons = BalloonNotifier::create({});
    if (!balloons) return 2;
    notifications->balloons = std::move(*balloons);
    auto toasts = ToastNotifier::create(folders, "com.corvantis.velmora", *notifications->balloons,
                                        hung_toast_service());
    if (!toasts) return 2;
    notifications->toasts = std::move(*toasts);
    if (!notifications->toasts->show("Velmora", "a notification the service never takes")) return 2;

    updater::Settings settings;
    settings.endpoints = {"https://updates.velmora.test/"};
    settings.pubkey = testing_support::read_file(packages / L"release.pub.b64");
    auto client = updater::UpdateClient::create(settings, "0.1.2", "Velmora", "velmora-desktop/0.1.2", arguments,
                                                updater::BuildMark::of("windows", "x86_64", "nsis"));
    if (!client) return 2;
    updater::UpdateOffer offer;
    offer.version = "1.4.0";
    offer.current_version = "0.1.2";
    offer.download_url = "https://updates.velmora.test/shell-installer.exe";
    offer.signature = testing_support::read_file(packages / L"shell-installer.exe.sig");
    const std::string package = testing_support::read_file(packages / L"shell-installer.exe");

    // The shell's own end of an update, its exit clean-up flushing the
    // stuck notifier; the thread owns what it uses, as the shell's does.
    auto exit_cleanup = std::make_shared<shell::ExitCleanup>([notifications] {
        notifications->flush();
        record("clean-up");
    });
    app::UpdateThread update = app::windows_update_thread(loop, exit_cleanup);
    std::thread([update = std::move(update), client = std::move(*client), offer, package] {
        auto installed = update.ports.installer.install(
            client, offer, std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()));
        // It never comes back once the installer has started.
        std::fprintf(stderr, "update_end_helper: %s\n",
                     installed ? "the installation returned" : installed.error().message.c_str());
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }).detach();

    if (held_loop) loop->post([] { Sleep(INFINITE); });
    const int code = loop->run();
    // The shell's end once its loop has returned.
    exit_cleanup->run_at_exit();
    return code;
}
