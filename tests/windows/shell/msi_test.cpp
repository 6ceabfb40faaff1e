// The per-machine Windows Installer package under Wine's real msiexec: this
// build's (0.1.2, beside the test) and the test run's release (1.4.0, made by
// `make release`: VELMORA_TEST_RELEASE). Installed silently for all users,
// updated by the shell's own update code (msi_update_helper.cpp) through the
// update's msiexec command line, a downgrade refused, removed with the
// users' data left alone; the administrative templates beside the program;
// the WebView2 runtime's check and its skip property; the per-user installer
// beside it; and the rule for users who cannot elevate. The update server
// (http-run.sh) serves the release on loopback.
//
// What Wine does differently: no User Account Control (every user is an
// administrator and nothing asks for elevation), the all-users shortcut goes
// to the user's own Start menu, the shortcut's AppUserModelID
// (MsiShortcutProperty) is not applied, and a refusal's message shows only
// with a user interface (/passive), not in the /qn log. windows.msi_tables
// reads what only the package's tables show.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/windows/credential_store.hpp"
#include "platform/windows/text.hpp"
#include "shell_support.hpp"
#include "support.hpp"
#include "support/files.hpp"

namespace velmora::windows_test {
namespace {

using testing_support::read_file;
using windows_platform::to_utf8;

constexpr DWORD kErrorInstallFailure = 1603;
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kMachineKey[] = L"Software\\Corvantis Health Software\\Velmora";
constexpr char kIdentifier[] = "com.corvantis.velmora";

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    fs::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &text))) path = text;
    CoTaskMemFree(text);
    return path;
}

fs::path program_files() { return known_folder(FOLDERID_ProgramFilesX64); }
fs::path installed_shell() { return program_files() / L"Velmora" / L"velmora.exe"; }
fs::path installed_policy() { return program_files() / L"Velmora" / L"policy"; }
// The administrative templates, under the policy folder of the install and
// of the shipped copy beside the test.
const fs::path kTemplates[] = {L"velmora.admx", fs::path(L"en-US") / L"velmora.adml"};

std::wstring msiexec() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return L"\"" + (fs::path(system) / L"msiexec.exe").native() + L"\"";
}

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

// One product in Apps & features: the machine's uninstall entries that name
// Velmora.
struct Product {
    std::wstring code;  // the entry's key: the package's ProductCode
    std::wstring version;
    std::wstring publisher;
};

std::vector<Product> machine_products() {
    std::vector<Product> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return found;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + name;
        if (registry_text(HKEY_LOCAL_MACHINE, entry, L"DisplayName") != L"Velmora") continue;
        found.push_back({name, registry_text(HKEY_LOCAL_MACHINE, entry, L"DisplayVersion").value_or(L""),
                         registry_text(HKEY_LOCAL_MACHINE, entry, L"Publisher").value_or(L"")});
    }
    RegCloseKey(key);
    return found;
}

// The all-users Start-menu shortcut, or (Wine) the user's own, where one is.
std::optional<fs::path> machine_shortcut() {
    for (const auto* folder : {&FOLDERID_CommonPrograms, &FOLDERID_Programs}) {
        const fs::path link = known_folder(*folder) / L"Velmora.lnk";
        if (fs::exists(link)) return link;
    }
    return std::nullopt;
}

// A program run to its end; with `answer_box`, the message box it shows is
// read and answered with OK (the text lands in `box_text`).
struct Ran {
    std::optional<DWORD> code;
    std::string box_text;
};

Ran run_program(const std::wstring& command_line, bool answer_box = false) {
    Ran ran;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = command_line;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return ran;
    CloseHandle(info.hThread);
    if (answer_box) {
        HWND box = nullptr;
        std::wstring text;
        if (wait_until([&] { return (box = find_message_box_of(info.dwProcessId, &text)) != nullptr; })) {
            ran.box_text = to_utf8(text);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }
    if (WaitForSingleObject(info.hProcess, 300'000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        ran.code = code;
    }
    CloseHandle(info.hProcess);
    return ran;
}

std::optional<DWORD> run_msiexec(const std::wstring& parameters) { return run_program(msiexec() + L" " + parameters).code; }

std::wstring quoted(const fs::path& path) { return L"\"" + path.native() + L"\""; }

// A file in a user's data, to be found again after an uninstall.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class WindowsMsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!under_wine()) GTEST_SKIP() << "installs for every user of this machine: Wine only";
        package_ = here() / L"velmora-0.1.2-x64.msi";
        ASSERT_TRUE(fs::exists(package_));
        log_ = scratch_.path() / L"msiexec.log";
        remove_everything();
    }
    void TearDown() override {
        if (under_wine()) remove_everything();
    }

    // No Velmora of the machine's, none of this user's, no runtime.
    void remove_everything() {
        for (const auto& product : machine_products())
            EXPECT_EQ(run_msiexec(L"/x " + product.code + L" /qn"), DWORD{0}) << to_utf8(product.code);
        if (auto left = shell_running_from(installed_shell(), false)) Shell ended(*left);
        std::error_code ec;
        fs::remove_all(installed_shell().parent_path(), ec);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineKey);
    }

    // The test run's release (VELMORA_TEST_RELEASE): its folder in Wine's view.
    static std::optional<fs::path> release() {
        const char* folder = std::getenv("VELMORA_TEST_RELEASE");
        if (!folder) return std::nullopt;
        return fs::path(L"Z:") / fs::path(folder);
    }

    ScratchDir scratch_{L"msi"};
    fs::path package_;
    fs::path log_;
};

TEST_F(WindowsMsiTest, InstallsForAllUsersSilentlyAndTheInstalledShellRuns) {
    RegisteredTestRuntime runtime;
    ASSERT_EQ(run_msiexec(L"/i " + quoted(package_) + L" /qn /l*v " + quoted(log_)), DWORD{0})
        << read_file(log_);

    // The program under Program Files, the one the package was built with.
    ASSERT_TRUE(fs::exists(installed_shell()));
    EXPECT_EQ(read_file(installed_shell()), read_file(here() / L"velmora-msi-shipped.exe"));
    // The administrative templates beside it, as the release ships them, for
    // IT to copy into its Central Store; none in Windows' own folder.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    for (const auto& name : kTemplates) {
        ASSERT_TRUE(fs::exists(installed_policy() / name)) << name.string();
        EXPECT_EQ(read_file(installed_policy() / name), read_file(here() / L"shipped-policy" / name)) << name.string();
        EXPECT_FALSE(fs::exists(fs::path(windows) / L"PolicyDefinitions" / name)) << name.string();
    }
    // One entry in Apps & features, with name, publisher and version.
    const auto products = machine_products();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].version, L"0.1.2");
    EXPECT_EQ(products[0].publisher, L"Corvantis Health Software");
    EXPECT_TRUE(products[0].code.starts_with(L"{")) << to_utf8(products[0].code);
    // The machine-wide copy noted for the per-user installer.
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kMachineKey, L"InstallLocation"),
              (installed_shell().parent_path() / L"").native());
    // The Start-menu shortcut, pointing at the program (in the user's own
    // Start menu under Wine, in the common one on Windows).
    auto shortcut = machine_shortcut();
    ASSERT_TRUE(shortcut) << "no Velmora.lnk in the Start menu";
    EXPECT_EQ(shortcut_target(*shortcut), installed_shell());

    // Nothing asked for a start: the shell is not running.
    EXPECT_EQ(shell_running_from(installed_shell(), false), std::nullopt);
    // Started as a user starts it, it shows its window.
    Shell shell(L"", {}, installed_shell());
    ASSERT_TRUE(shell.started());
    EXPECT_NE(wait_for_window_of(shell.id(), L"VelmoraWebView2Window", L"Velmora"), nullptr)
        << "the installed shell showed no window";
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});

    // An uninstall never starts it, whatever it is given.
    ASSERT_EQ(run_msiexec(L"/x " + quoted(package_) + L" /qn AUTOLAUNCHAPP=True"), DWORD{0});
    EXPECT_TRUE(machine_products().empty());
    EXPECT_FALSE(fs::exists(installed_shell()));
    for (const auto& name : kTemplates) EXPECT_FALSE(fs::exists(installed_policy() / name)) << name.string();
    EXPECT_FALSE(fs::exists(installed_policy()));
    EXPECT_EQ(machine_shortcut(), std::nullopt);
    EXPECT_EQ(shell_running_from(installed_shell(), false), std::nullopt);

    // Asked for it, the install starts the shell with the given arguments,
    // as the update's command line asks.
    ASSERT_EQ(run_msiexec(L"/i " + quoted(package_) + L" /qn AUTOLAUNCHAPP=True LAUNCHAPPARGS=--autostart"), DWORD{0});
    auto started = shell_running_from(installed_shell());
    ASSERT_TRUE(started) << "AUTOLAUNCHAPP=True did not start the shell";
    Shell relaunched(*started);
    HWND relaunched_tray = wait_for_window_of(relaunched.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(relaunched_tray, nullptr);
    HWND main = find_window_of(relaunched.id(), L"VelmoraWebView2Window", L"Velmora", std::nullopt);
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(IsWindowVisible(main)) << "the shell was not started with --autostart";
    ASSERT_TRUE(choose_quit(relaunched, relaunched_tray));
    EXPECT_EQ(relaunched.exit_code(), DWORD{0});
}

TEST_F(WindowsMsiTest, WithoutAWebView2RuntimeItRefusesToInstallUnlessTheSkipPropertyIsGiven) {
    // Refused with the message (shown where there is a user interface).
    const Ran refused = run_program(msiexec() + L" /i " + quoted(package_) + L" /passive", true);
    EXPECT_EQ(refused.code, kErrorInstallFailure);
    EXPECT_NE(refused.box_text.find("Velmora needs the Microsoft Edge WebView2 Runtime, which is not installed on "
                                    "this computer. An administrator gets it from Microsoft at "
                                    "https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::string::npos)
        << refused.box_text;
    EXPECT_NE(refused.box_text.find("SKIPWEBVIEW2CHECK=1"), std::string::npos) << refused.box_text;
    EXPECT_TRUE(machine_products().empty());
    EXPECT_FALSE(fs::exists(installed_shell()));
    // Silently: the same refusal, nothing installed.
    EXPECT_EQ(run_msiexec(L"/i " + quoted(package_) + L" /qn"), kErrorInstallFailure);
    EXPECT_TRUE(machine_products().empty());

    // A registration left at 0.0.0.0 is none.
    {
        RegisteredTestRuntime runtime;
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER,
                                  L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                                  L"pv", REG_SZ, L"0.0.0.0", sizeof L"0.0.0.0"),
                  ERROR_SUCCESS);
        EXPECT_EQ(run_msiexec(L"/i " + quoted(package_) + L" /qn"), kErrorInstallFailure);
        EXPECT_TRUE(machine_products().empty());
    }

    // The runtime comes in the same deployment: the check is skipped.
    ASSERT_EQ(run_msiexec(L"/i " + quoted(package_) + L" /qn SKIPWEBVIEW2CHECK=1"), DWORD{0});
    EXPECT_EQ(machine_products().size(), 1u);
    EXPECT_TRUE(fs::exists(installed_shell()));
    // Removing it needs no runtime.
    EXPECT_EQ(run_msiexec(L"/x " + quoted(package_) + L" /qn"), DWORD{0});
    EXPECT_TRUE(machine_products().empty());
}

TEST_F(WindowsMsiTest, BesideAUsersOwnCopyThePackageLeavesItAndThePerUserInstallerStops) {
    RegisteredTestRuntime runtime;
    const fs::path setup = here() / L"velmora-setup.exe";
    const fs::path own = scratch_.path() / L"own" / L"Velmora";
    struct RemoveOwnCopy {
        fs::path folder;
        ~RemoveOwnCopy() {
            JobRun(L"\"" + (folder / L"uninstall.exe").native() + L"\" /S _?=" + folder.native()).finish();
        }
    } remove_own{own};
    ASSERT_EQ(run_program(quoted(setup) + L" /S /D=" + own.native()).code, DWORD{0});
    ASSERT_EQ(uninstall_value(L"InstallLocation"), own.native());

    ASSERT_EQ(run_msiexec(L"/i " + quoted(package_) + L" /qn"), DWORD{0});
    // The user's copy is the user's: the package leaves it as it was.
    EXPECT_TRUE(fs::exists(own / L"velmora.exe"));
    EXPECT_TRUE(fs::exists(own / L"uninstall.exe"));
    EXPECT_EQ(uninstall_value(L"InstallLocation"), own.native());

    // The per-user installer, now, says so and changes nothing.
    const fs::path second = scratch_.path() / L"second" / L"Velmora";
    const Ran told = run_program(quoted(setup) + L" /P /D=" + second.native(), true);
    EXPECT_EQ(told.code, DWORD{2});
    EXPECT_NE(told.box_text.find("Velmora is installed for all users of this computer by your administrator. This "
                                 "installer, for your account only, stops here"),
              std::string::npos)
        << told.box_text;
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(run_program(quoted(setup) + L" /S /D=" + second.native()).code, DWORD{2});
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(uninstall_value(L"InstallLocation"), own.native());
    // An update of the user's copy stops as well, and starts that copy again
    // for the user whose shell asked for it.
    EXPECT_EQ(run_program(quoted(setup) + L" /S /UPDATE /R /ARGS --autostart").code, DWORD{2});
    auto restarted = shell_running_from(own / L"velmora.exe");
    ASSERT_TRUE(restarted) << "the user's own copy was not started again";
    Shell shell(*restarted);
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});
}

// The update server of http-run.sh serves the release at
// https://127.0.0.1:<VELMORA_HTTP_PORT_TRUSTED>/files/: the package, the
// per-user installer and latest.json with its addresses moved there.
class WindowsMsiUpdateTest : public WindowsMsiTest {
protected:
    void SetUp() override {
        WindowsMsiTest::SetUp();
        if (IsSkipped()) return;
        auto folder = release();
        ASSERT_TRUE(folder) << "VELMORA_TEST_RELEASE names no release folder";
        release_package_ = *folder / L"Velmora-1.4.0-x64.msi";
        ASSERT_TRUE(fs::exists(release_package_)) << release_package_.string();
        const char* files = std::getenv("VELMORA_HTTP_FILES");
        const char* port = std::getenv("VELMORA_HTTP_PORT_TRUSTED");
        ASSERT_TRUE(files && port) << "the test runs through http-run.sh";
        const fs::path served(windows_platform::to_wide(files).value());
        for (const wchar_t* name : {L"Velmora-1.4.0-x64.msi", L"Velmora-1.4.0-setup.exe"}) {
            fs::remove(served / name);
            fs::copy_file(*folder / name, served / name);
        }
        const std::string base = "https://127.0.0.1:" + std::string(port) + "/files/";
        std::string manifest = read_file(*folder / L"latest.json");
        const std::string published = "https://localhost:47551/files/";
        for (std::size_t at; (at = manifest.find(published)) != std::string::npos;)
            manifest.replace(at, published.size(), base);
        write_file(served / L"latest.json", manifest);
        endpoint_ = base + "latest.json?version={{current_version}}&target={{target}}&arch={{arch}}&kind={{bundle_type}}";
        // The key the release is signed with: the one its configuration trusts.
        const std::string config = read_file(folder->parent_path() / L"tree" / L"build-release" / L"app.config.json");
        const auto key = config.find("\"pubkey\": \"");
        ASSERT_NE(key, std::string::npos) << config;
        pubkey_ = config.substr(key + 11, config.find('"', key + 11) - key - 11);
        log_start_ = read_server_log().size();
    }

    // The update of an MSI-marked shell of 0.1.2 (msi_update_helper.cpp),
    // with `arguments` as the shell's; its standard error in `errors`.
    Ran run_update(const std::wstring& arguments, const fs::path& errors, bool cannot_elevate = false) {
        SetEnvironmentVariableW(L"VELMORA_TEST_ENDPOINT", windows_platform::to_wide(endpoint_).value().c_str());
        SetEnvironmentVariableW(L"VELMORA_TEST_PUBKEY", windows_platform::to_wide(pubkey_).value().c_str());
        SetEnvironmentVariableW(L"VELMORA_TEST_ELEVATION", cannot_elevate ? L"cannot" : nullptr);
        Shell helper(arguments, errors, here() / L"velmora_msi_update_helper.exe");
        Ran ran;
        ran.code = helper.exit_code(120'000);
        SetEnvironmentVariableW(L"VELMORA_TEST_ELEVATION", nullptr);
        return ran;
    }

    // The requests the update server logged since this test began.
    std::string server_log() const { return read_server_log().substr(log_start_); }
    static std::string read_server_log() {
        const char* log = std::getenv("VELMORA_HTTP_LOG");
        return log ? read_file(fs::path(windows_platform::to_wide(log).value())) : std::string();
    }

    fs::path release_package_;
    std::string endpoint_;
    std::string pubkey_;
    std::size_t log_start_ = 0;
};

TEST_F(WindowsMsiUpdateTest, TheShellsOwnUpdateInstallsTheReleasesPackageAndStartsTheShellAgain) {
    RegisteredTestRuntime runtime;
    ASSERT_EQ(run_msiexec(L"/i " + quoted(package_) + L" /qn"), DWORD{0});
    ASSERT_EQ(machine_products().size(), 1u);
    // What a user of the shell has: app data, web view data, a vault entry.
    const fs::path app_data = known_folder(FOLDERID_RoamingAppData) / kIdentifier / L"tray-hint-shown";
    const fs::path web_data = known_folder(FOLDERID_LocalAppData) / kIdentifier / L"EBWebView" / L"Cookies";
    write_file(app_data, "1");
    write_file(web_data, "a cookie");
    windows_platform::CredentialManagerStore vault;
    const CredentialEntry entry{std::string(64, 'a') + "." + kIdentifier, kIdentifier, "clinic", "test"};
    const CredentialSecret secret(32, 7);
    ASSERT_TRUE(vault.write(entry, secret));

    // The shell started at log-on: the update's msiexec line carries its
    // argument, and the package starts the shell with it.
    const fs::path errors = scratch_.path() / L"update.txt";
    const Ran update = run_update(L"--autostart", errors);
    ASSERT_EQ(update.code, DWORD{0}) << read_file(errors);
    EXPECT_NE(read_file(errors).find("prompt: Version 1.4.0 of Velmora is ready to install."), std::string::npos)
        << read_file(errors);
    // It asked as the per-machine shell, and took the package, not the
    // per-user installer.
    EXPECT_NE(server_log().find("latest.json?version=0.1.2&target=windows&arch=x86_64&kind=msi"), std::string::npos)
        << server_log();
    EXPECT_NE(server_log().find("/files/Velmora-1.4.0-x64.msi"), std::string::npos) << server_log();
    EXPECT_EQ(server_log().find("/files/Velmora-1.4.0-setup.exe"), std::string::npos) << server_log();

    // msiexec runs on after the old shell's end: one product left, 1.4.0,
    // and the new shell started hidden, as with --autostart.
    ASSERT_TRUE(wait_until([] {
        const auto products = machine_products();
        return products.size() == 1 && products[0].version == L"1.4.0";
    })) << "not one product at 1.4.0";
    auto started = shell_running_from(installed_shell());
    ASSERT_TRUE(started) << "the package did not start the shell again";
    Shell shell(*started);
    HWND tray = wait_for_window_of(shell.id(), L"velmora-tray", L"", std::nullopt);
    ASSERT_NE(tray, nullptr);
    HWND main = find_window_of(shell.id(), L"VelmoraWebView2Window", L"Velmora", std::nullopt);
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(IsWindowVisible(main)) << "the shell was not started with --autostart";
    // It is the release's own build: it asks its production endpoint as
    // 1.4.0 once its 30 s have passed.
    auto asked = logged_request("/api/desktop/updates?", 120);
    ASSERT_TRUE(asked) << "the installed shell never asked its update endpoint";
    EXPECT_NE(asked->find("\"path\": \"/api/desktop/updates?version=1.4.0&target=windows&arch=x86_64\""),
              std::string::npos)
        << *asked;
    ASSERT_TRUE(choose_quit(shell, tray));
    EXPECT_EQ(shell.exit_code(), DWORD{0});
    const std::string installed = read_file(installed_shell());

    // Back to 0.1.2: refused, with its message; nothing changes.
    const Ran downgrade = run_program(msiexec() + L" /i " + quoted(package_) + L" /passive", true);
    EXPECT_EQ(downgrade.code, kErrorInstallFailure);
    EXPECT_NE(downgrade.box_text.find("A newer version of Velmora is already installed on this computer. Nothing was "
                                      "changed."),
              std::string::npos)
        << downgrade.box_text;
    ASSERT_EQ(machine_products().size(), 1u);
    EXPECT_EQ(machine_products()[0].version, L"1.4.0");
    EXPECT_EQ(read_file(installed_shell()), installed);

    // Removed: the program, its folder and the shortcut go, every user's
    // data stays.
    ASSERT_EQ(run_msiexec(L"/x " + quoted(release_package_) + L" /qn"), DWORD{0});
    EXPECT_TRUE(machine_products().empty());
    EXPECT_FALSE(fs::exists(installed_shell().parent_path()));
    EXPECT_EQ(machine_shortcut(), std::nullopt);
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kMachineKey, L"InstallLocation"), std::nullopt);
    EXPECT_EQ(read_file(app_data), "1");
    EXPECT_EQ(read_file(web_data), "a cookie");
    auto kept = vault.read(entry);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, std::optional<CredentialSecret>(secret));
    EXPECT_TRUE(vault.remove(entry));
    fs::remove_all(app_data.parent_path());
    fs::remove_all(known_folder(FOLDERID_LocalAppData) / kIdentifier);
}

// Fault pinned: a standard user of a per-machine installation would be
// shown the system's credentials prompt for an administrator every six
// hours. The shell whose elevation check answers "cannot" checks, then
// downloads nothing, shows nothing and writes its one line.
TEST_F(WindowsMsiUpdateTest, AUserWhoCannotElevateIsShownNothingAndTheUpdateIsLeftToTheAdministrator) {
    const fs::path errors = scratch_.path() / L"update.txt";
    const Ran update = run_update(L"", errors, true);
    EXPECT_EQ(update.code, DWORD{4}) << read_file(errors);
    EXPECT_EQ(read_file(errors),
              "[updater] version 1.4.0 is available, but this installation is for all users of the computer and this "
              "account cannot install it: the update is left to the administrator\r\n");
    EXPECT_NE(server_log().find("latest.json?version=0.1.2&target=windows&arch=x86_64&kind=msi"), std::string::npos)
        << server_log();
    EXPECT_EQ(server_log().find("/files/Velmora-1.4.0-x64.msi"), std::string::npos) << server_log();
}

} // namespace
} // namespace velmora::windows_test
