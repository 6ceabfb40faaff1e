// The Windows shell itself (velmora.exe, copied beside this test), started
// as a user starts it: without a WebView2 runtime it ends with exit code 1
// and says why in a message box; with the test runtime registered the way
// an installed runtime is, it runs: window, tray, second launch, "Quit".
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/windows/text.hpp"
#include "platform/windows/webview2/runtime_loader.hpp"
#include "shell/shell_texts.hpp"
#include "shell_support.hpp"
#include "support.hpp"
#include "support/files.hpp"

namespace velmora::windows_test {
namespace {

namespace fs = std::filesystem;

TEST(WindowsShellTest, WithoutARuntimeItSaysSoInAMessageBoxAndEndsWithOne) {
    ScratchDir scratch(L"shell no runtime");
    const fs::path errors = scratch.path() / L"stderr.txt";
    Shell shell(L"", errors);
    ASSERT_TRUE(shell.started()) << "velmora.exe beside the test could not be started";

    const std::string expected =
        std::string(shell::kFatalPrefix) + windows_platform::webview2::kNoRuntimeText;
    HWND box = wait_for_window_of(shell.id(), L"#32770", L"Velmora");
    ASSERT_NE(box, nullptr) << "no message box appeared";
    // The message box's text is its static control 0xFFFF.
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    EXPECT_EQ(windows_platform::to_utf8(text), expected);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);

    // While the box is up the first shell holds the instance: a second
    // launch hands over and ends with 0, before it would need a runtime.
    Shell second(L"--autostart");
    EXPECT_EQ(second.exit_code(), DWORD{0});

    // Nothing else of the shell was made: no main window, no tray icon.
    EXPECT_EQ(find_window_of(shell.id(), L"velmora-tray", L"", std::nullopt), nullptr);
    EXPECT_EQ(find_window_of(shell.id(), L"VelmoraWebView2Window", L"", std::nullopt), nullptr);

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(shell.exit_code(), DWORD{1});
    // One line of its own (standard error is in text mode: CR LF).
    const std::string written = testing_support::read_file(errors);
    EXPECT_NE(written.find(expected + "\r\n"), std::string::npos) << written;
}


// The shell as a user meets it: the window shown, closing it only hides it,
// a second launch brings it back and ends with 0, "Quit" ends the shell
// with 0.
TEST(WindowsShellTest, WithARuntimeItRunsUntilQuit) {
    if (!under_wine()) GTEST_SKIP() << "changes this user's WebView2 registration and installation: Wine only";
    RegisteredTestRuntime runtime;
    Shell shell(L"");
    ASSERT_TRUE(shell.started());
    HWND main = wait_for_window_of(shell.id(), L"VelmoraWebView2Window", L"Velmora");
    ASSERT_NE(main, nullptr) << "the main window never showed";
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr) << "no tray icon window";

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(main); })) << "closing did not hide the window";
    EXPECT_EQ(shell.exit_code(500), std::nullopt) << "closing the window ended the shell";

    Shell second(L"--autostart \"an argument\"");
    EXPECT_EQ(second.exit_code(), DWORD{0});
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; })) << "the hand-over did not show the window";

    ASSERT_TRUE(choose_quit(shell, tray)) << "the tray menu never opened";
    EXPECT_EQ(shell.exit_code(), DWORD{0});
}

// Fault pinned: the instance mutex and the hand-over window lived until the
// shell's very end, so a launch while it quit handed over to a window whose
// loop had ended, and both ended: no shell at all. A runtime that takes 3 s
// to close its web view (as a real one takes its time) holds the quitting
// shell in its exit clean-up; the relaunch comes once its tray icon is gone.
TEST(WindowsShellTest, ALaunchWhileTheShellQuitsBecomesTheNextShell) {
    if (!under_wine()) GTEST_SKIP() << "changes this user's WebView2 registration and installation: Wine only";
    RegisteredTestRuntime runtime;
    // Inherited by the shells this test starts.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_TEST_RUNTIME_CLOSE_MS", L"3000"));
    Shell shell(L"");
    ASSERT_TRUE(shell.started());
    ASSERT_NE(wait_for_window_of(shell.id(), L"VelmoraWebView2Window", L"Velmora"), nullptr);
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr) << "no tray icon window";

    ASSERT_TRUE(choose_quit(shell, tray)) << "the tray menu never opened";
    EXPECT_TRUE(wait_until([&] { return !IsWindow(tray); })) << "the tray icon never went";
    Shell relaunch(L"");
    EXPECT_EQ(shell.exit_code(), DWORD{0});
    EXPECT_NE(wait_for_window_of(relaunch.id(), L"VelmoraWebView2Window", L"Velmora"), nullptr)
        << "the relaunch showed no window";
    EXPECT_EQ(relaunch.exit_code(0), std::nullopt) << "the relaunch ended";
    SetEnvironmentVariableW(L"VELMORA_TEST_RUNTIME_CLOSE_MS", nullptr);
}

// Started by the autostart entry: the window is made but stays hidden.
TEST(WindowsShellTest, TheAutostartArgumentKeepsTheWindowHidden) {
    if (!under_wine()) GTEST_SKIP() << "changes this user's WebView2 registration and installation: Wine only";
    RegisteredTestRuntime runtime;
    Shell shell(L"--autostart");
    ASSERT_TRUE(shell.started());
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr) << "no tray icon window";
    // The tray is made after the window, in the same setup step.
    HWND main = find_window_of(shell.id(), L"VelmoraWebView2Window", L"Velmora", std::nullopt);
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(IsWindowVisible(main));

    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});
}



// The shipped installer (built around the shipped velmora.exe): installed
// silently, then updated as the running shell's update does it, it starts
// the installed shell with the arguments after "/ARGS".
TEST(WindowsShellTest, TheInstallerInstallsTheShellAndStartsItWithTheGivenArguments) {
    if (!under_wine()) GTEST_SKIP() << "changes this user's WebView2 registration and installation: Wine only";
    RegisteredTestRuntime runtime;
    ScratchDir scratch(L"shell install");
    const fs::path folder = scratch.path() / L"Velmora";
    const fs::path installed = folder / L"velmora.exe";
    const fs::path setup = here() / L"velmora-setup.exe";

    // Removes the copy again, the uninstaller run in place ("_?=") so that
    // its own exit code is the one seen; the user's one uninstall entry and
    // shortcut go whatever the checks below found, and so does a shell still
    // running from the copy.
    auto uninstall = [&] {
        if (auto left = shell_running_from(installed, false)) Shell ended(*left);
        return JobRun(L"\"" + (folder / L"uninstall.exe").native() + L"\" /S _?=" + folder.native()).finish();
    };
    struct Uninstaller {
        std::function<std::optional<DWORD>()> run;
        bool done = false;
        ~Uninstaller() {
            if (!done) run();
        }
    } uninstaller{uninstall};

    Shell install(L"/S /D=" + folder.native(), {}, setup);
    ASSERT_TRUE(install.started());
    ASSERT_EQ(install.exit_code(), DWORD{0});
    EXPECT_TRUE(fs::exists(installed));
    EXPECT_EQ(fs::file_size(installed), fs::file_size(here() / L"velmora-shipped.exe"));
    EXPECT_TRUE(fs::exists(start_menu_shortcut()));
    EXPECT_TRUE(uninstall_entry_exists());

    Shell update(L"/S /UPDATE /R /ARGS --autostart", {}, setup);
    ASSERT_EQ(update.exit_code(), DWORD{0});
    auto started = shell_running_from(installed);
    ASSERT_TRUE(started) << "the installer did not start the installed shell";
    Shell shell(*started);
    // Started with "--autostart": the window stays hidden.
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr);
    HWND main = find_window_of(shell.id(), L"VelmoraWebView2Window", L"Velmora", std::nullopt);
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(IsWindowVisible(main));
    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});

    uninstaller.done = true;
    EXPECT_EQ(uninstall(), DWORD{0});
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(start_menu_shortcut()));
    EXPECT_FALSE(uninstall_entry_exists());
}


// The release that `make release` made for this run (its folder in
// VELMORA_TEST_RELEASE, tests/release/make-test-release.sh): its installer,
// started with the update's command line over an installed 0.1.2, installs
// the release's own shell and starts it, and that shell asks its production
// update endpoint (answered on loopback by http-run.sh) as version 1.4.0.
TEST(WindowsReleaseTest, TheReleasesInstallerUpdatesTheInstalledShellToTheReleasedVersion) {
    if (!under_wine()) GTEST_SKIP() << "changes this user's WebView2 registration and installation: Wine only";
    const char* release = std::getenv("VELMORA_TEST_RELEASE");
    ASSERT_NE(release, nullptr) << "VELMORA_TEST_RELEASE names no release folder";
    const fs::path release_setup = fs::path(L"Z:") / fs::path(release) / L"Velmora-1.4.0-setup.exe";
    ASSERT_TRUE(fs::exists(release_setup)) << release_setup.string();

    RegisteredTestRuntime runtime;
    ScratchDir scratch(L"release install");
    const fs::path folder = scratch.path() / L"Velmora";
    const fs::path installed = folder / L"velmora.exe";
    auto uninstall = [&] {
        if (auto left = shell_running_from(installed, false)) Shell ended(*left);
        return JobRun(L"\"" + (folder / L"uninstall.exe").native() + L"\" /S _?=" + folder.native()).finish();
    };
    struct Uninstaller {
        std::function<std::optional<DWORD>()> run;
        ~Uninstaller() { run(); }
    } uninstaller{uninstall};

    // 0.1.2, this build's own installer.
    Shell install(L"/S /D=" + folder.native(), {}, here() / L"velmora-setup.exe");
    ASSERT_EQ(install.exit_code(), DWORD{0});
    ASSERT_EQ(uninstall_value(L"DisplayVersion"), L"0.1.2");

    // The update as the shell started at log-on starts it.
    Shell update(L"/P /UPDATE /R /ARGS --autostart", {}, release_setup);
    ASSERT_EQ(update.exit_code(), DWORD{0});
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"1.4.0");
    auto started = shell_running_from(installed);
    ASSERT_TRUE(started) << "the release's installer did not start the installed shell";
    Shell shell(*started);

    // The shell checks for updates 30 s after it starts.
    auto asked = logged_request("/api/desktop/updates?", 120);
    ASSERT_TRUE(asked) << "the installed shell never asked its update endpoint";
    EXPECT_NE(asked->find("\"path\": \"/api/desktop/updates?version=1.4.0&target=windows&arch=x86_64\""),
              std::string::npos)
        << *asked;
    EXPECT_NE(asked->find("\"User-Agent\": \"velmora-desktop/1.4.0\""), std::string::npos) << *asked;

    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});
}

} // namespace
} // namespace velmora::windows_test
