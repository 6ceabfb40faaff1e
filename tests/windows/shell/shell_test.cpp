// The Windows shell itself (velmora.exe, copied beside this test), started
// as a user starts it: without a WebView2 runtime it ends with exit code 1
// and says why in a message box; with the test runtime registered the way
// an installed runtime is, it runs: window, tray, second launch, "Quit".
#include <cstdlib>
#include <filesystem>
#include <map>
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
#include "updater/update_texts.hpp"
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

// --- the administrator's policies ---------------------------------------------

constexpr const wchar_t* kVelmoraPolicies = L"SOFTWARE\\Policies\\Corvantis\\Velmora";
constexpr const wchar_t* kWebView2Policies = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path updating_shell_exe() { return here() / L"velmora-updating.exe"; }

void set_dword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
    ASSERT_EQ(RegSetKeyValueW(root, key, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

void set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// The shell's Run value, in either hive.
bool autostart_entry_exists() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        if (RegGetValueW(root, kRunKey, L"Velmora", RRF_RT_REG_SZ, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            return true;
    return false;
}

void remove_autostart_entry() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteKeyValueW(root, kRunKey, L"Velmora");
}

// Every request the update server's log holds whose path begins with `start`.
std::size_t logged_requests(const std::string& start) {
    const char* log = std::getenv("VELMORA_HTTP_LOG");
    if (!log) return 0;
    std::size_t n = 0;
    std::istringstream lines(testing_support::read_file(log));
    for (std::string line; std::getline(lines, line);) n += line.find("\"path\": \"" + start) != std::string::npos;
    return n;
}

// The tray menu as the shell's own process reads it: the test runtime the
// shell loads writes each popup menu of its process that opens to the file
// VELMORA_TEST_RUNTIME_MENU_PROBE names (Wine lets no other process read a
// menu). Item text -> GetMenuState's flags. The menu is closed again.
std::map<std::wstring, UINT> tray_menu_states(const Shell& shell, HWND tray, const fs::path& probe) {
    fs::remove(probe);
    constexpr UINT kTrayCallbackMessage = WM_APP + 17;
    PostMessageW(tray, kTrayCallbackMessage, 1, WM_RBUTTONUP);
    std::map<std::wstring, UINT> states;
    auto text = wait_for_file(probe);
    if (!text) return states;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        auto label = windows_platform::to_wide(line.substr(0, tab));
        if (label) states[*label] = static_cast<UINT>(std::stoul(line.substr(tab + 1), nullptr, 16));
    }
    if (HWND menu = wait_for_window_of(shell.id(), L"#32768", L"")) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    wait_until([&] { return find_window_of(shell.id(), L"#32768", L"") == nullptr; });
    return states;
}

// What a menu read held, for a failure's message: each item's text and state.
std::string listed(const std::map<std::wstring, UINT>& states) {
    std::string out;
    for (const auto& [text, state] : states) {
        out += (out.empty() ? "" : ", ") + windows_platform::to_utf8(text) + "=" + std::to_string(state);
    }
    return out.empty() ? "nothing" : out;
}

class WindowsPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!under_wine()) GTEST_SKIP() << "changes this computer's policies and WebView2 registration: Wine only";
        clean();
        // Inherited by the shells the tests start.
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_TEST_RUNTIME_MENU_PROBE", probe().c_str()));
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_TEST_RUNTIME_RECORD", record().c_str()));
        // 30 s become 8 ms, 6 h become 6 s.
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_TEST_TIME_DIVISOR", L"3600"));
    }
    void TearDown() override {
        clean();
        for (const wchar_t* v : {L"VELMORA_TEST_RUNTIME_MENU_PROBE", L"VELMORA_TEST_RUNTIME_RECORD",
                                 L"VELMORA_TEST_TIME_DIVISOR"})
            SetEnvironmentVariableW(v, nullptr);
    }
    static void clean() {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            RegDeleteTreeW(root, kVelmoraPolicies);
            RegDeleteTreeW(root, kWebView2Policies);
        }
        remove_autostart_entry();
    }

    fs::path probe() const { return scratch_.path() / L"menu.txt"; }
    fs::path record() const { return scratch_.path() / L"runtime.txt"; }
    fs::path errors() const { return scratch_.path() / L"stderr.txt"; }

    ScratchDir scratch_{L"policy"};
};

// HKLM's UpdatesEnabled 0 and Autostart 1: no update thread (its endpoint
// hears nothing), the Run value made at start, and the tray item checked and
// greyed, which a choice does not change; then HKCU's Autostart 0 with
// updates allowed: the Run value goes, the endpoint is asked.
TEST_F(WindowsPolicyTest, RegistryPoliciesTurnUpdatesOffAndFixTheStartWithWindowsItem) {
    RegisteredTestRuntime runtime;
    set_dword(HKEY_LOCAL_MACHINE, kVelmoraPolicies, L"UpdatesEnabled", 0);
    set_dword(HKEY_LOCAL_MACHINE, kVelmoraPolicies, L"Autostart", 1);
    // The user's own values lose to the machine's.
    set_dword(HKEY_CURRENT_USER, kVelmoraPolicies, L"Autostart", 0);
    const std::size_t asked_before = logged_requests("/api/desktop/updates?");
    {
        Shell shell(L"--autostart", errors(), updating_shell_exe());
        ASSERT_TRUE(shell.started()) << "velmora-updating.exe beside the test could not be started";
        HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
        ASSERT_NE(tray, nullptr) << "no tray icon window";
        EXPECT_TRUE(autostart_entry_exists()) << "the Run value was not made at start";

        auto states = tray_menu_states(shell, tray, probe());
        ASSERT_EQ(states.count(L"Start with Windows"), 1u) << "the menu was not read; it held " << listed(states);
        EXPECT_EQ(states[L"Start with Windows"] & (MF_CHECKED | MF_GRAYED), UINT{MF_CHECKED | MF_GRAYED});
        EXPECT_EQ(states[L"Open Velmora"] & MF_GRAYED, 0u);

        // Choosing it does nothing: the menu closes, the value and the mark stay.
        PostMessageW(tray, WM_APP + 17, 1, WM_RBUTTONUP);
        HWND menu = wait_for_window_of(shell.id(), L"#32768", L"");
        ASSERT_NE(menu, nullptr);
        for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
            PostMessageW(menu, WM_KEYDOWN, key, 0);
            PostMessageW(menu, WM_KEYUP, key, 0);
        }
        wait_until([&] { return find_window_of(shell.id(), L"#32768", L"") == nullptr; });
        Sleep(500);
        EXPECT_TRUE(autostart_entry_exists());
        states = tray_menu_states(shell, tray, probe());
        EXPECT_EQ(states[L"Start with Windows"] & (MF_CHECKED | MF_GRAYED), UINT{MF_CHECKED | MF_GRAYED});

        // Half of a test 6-hour period after the first check would have been.
        Sleep(3000);
        EXPECT_EQ(logged_requests("/api/desktop/updates?"), asked_before);
        ASSERT_TRUE(choose_quit(shell, tray));
        EXPECT_EQ(shell.exit_code(), DWORD{0});
    }
    const std::string written = testing_support::read_file(errors());
    EXPECT_NE(written.find(std::string(updater::kUpdatesTurnedOffLine) + "\r\n"), std::string::npos) << written;
    // And in the log for administrators, with its time.
    wchar_t local[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    const std::string log = testing_support::read_file(fs::path(local) / L"com.corvantis.velmora" / L"logs" /
                                                       L"velmora.log");
    EXPECT_NE(log.find("Z " + std::string(updater::kUpdatesTurnedOffLine) + "\n"), std::string::npos) << log;

    // The user's policy alone: start at log-on off, updates as configured.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVelmoraPolicies);
    set_dword(HKEY_CURRENT_USER, kVelmoraPolicies, L"UpdatesEnabled", 1);
    Shell shell(L"--autostart", {}, updating_shell_exe());
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(autostart_entry_exists()) << "the Run value stayed";
    auto states = tray_menu_states(shell, tray, probe());
    EXPECT_EQ(states[L"Start with Windows"] & (MF_CHECKED | MF_GRAYED), UINT{MF_GRAYED});
    EXPECT_TRUE(wait_until([&] { return logged_requests("/api/desktop/updates?") > asked_before; }))
        << "the shell never asked its update endpoint";
    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});
}

// A Fixed Version runtime named by policy, for this program by its name:
// loaded from its own folder with the fixed-runtime type, the arguments the
// policy adds handed to it; no runtime is installed at all.
TEST_F(WindowsPolicyTest, AFixedVersionFolderGivenByPolicyIsTheRuntimeTheShellLoads) {
    const std::wstring folder = (here().parent_path() / L"webview2" / L"webview2-test-runtime").native();
    set_text(HKEY_LOCAL_MACHINE, std::wstring(kWebView2Policies) + L"\\BrowserExecutableFolder", L"velmora.exe",
             folder);
    set_text(HKEY_CURRENT_USER, std::wstring(kWebView2Policies) + L"\\AdditionalBrowserArguments", L"*",
             L"--disable-features=msSmartScreenProtection");
    Shell shell(L"");
    ASSERT_TRUE(shell.started());
    ASSERT_NE(wait_for_window_of(shell.id(), L"VelmoraWebView2Window", L"Velmora"), nullptr)
        << "the main window never showed";
    const std::string recorded = testing_support::read_file(record());
    EXPECT_EQ(recorded.rfind("type=1\tudf=", 0), 0u) << recorded;
    EXPECT_NE(recorded.find("\\com.corvantis.velmora\\WebView2\targs=--disable-features=msSmartScreenProtection\n"),
              std::string::npos)
        << recorded;
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});
}

// One that holds no runtime: the missing-runtime message, naming the folder
// and the policy value, in the message box and on standard error.
TEST_F(WindowsPolicyTest, AFixedVersionFolderThatHoldsNothingGetsTheMissingRuntimeMessage) {
    const fs::path empty = scratch_.path() / L"Fixed Version";
    fs::create_directories(empty);
    set_text(HKEY_CURRENT_USER, std::wstring(kWebView2Policies) + L"\\BrowserExecutableFolder", L"*", empty.native());
    Shell shell(L"", errors());
    ASSERT_TRUE(shell.started());
    const std::string expected =
        std::string(shell::kFatalPrefix) + windows_platform::webview2::kNoRuntimeText + " (the folder " +
        windows_platform::to_utf8(empty.native()) +
        " that HKEY_CURRENT_USER\\Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder\\* "
        "names holds no runtime: there is no " +
        windows_platform::to_utf8(windows_platform::webview2::runtime_dll_in(empty).native()) + ")";
    HWND box = wait_for_window_of(shell.id(), L"#32770", L"Velmora");
    ASSERT_NE(box, nullptr) << "no message box appeared";
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    EXPECT_EQ(windows_platform::to_utf8(text), expected);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(shell.exit_code(), DWORD{1});
    EXPECT_NE(testing_support::read_file(errors()).find(expected + "\r\n"), std::string::npos);
}

} // namespace
} // namespace velmora::windows_test
