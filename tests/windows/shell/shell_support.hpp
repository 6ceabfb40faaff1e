// Helpers of the tests that start the Windows shell itself (shell_test.cpp,
// msi_test.cpp): starting programs as a user would, finding their windows,
// the test WebView2 runtime registered as an installed runtime is, the
// per-user installation's traces, and the loopback update server's log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

namespace velmora::windows_test {

namespace fs = std::filesystem;

// The folder of the test executable, and the shell copied beside it.
fs::path here();
fs::path shell_exe();

// A started program (by default the shell beside the test), its standard
// error in a file when one is named; ended at the end of the test if it is
// still running.
class Shell {
public:
    explicit Shell(const std::wstring& arguments, const fs::path& stderr_file = {},
                   const fs::path& program = shell_exe()) {
        std::wstring line = L"\"" + program.native() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!stderr_file.empty()) {
            error_ = CreateFileW(stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdError = error_;
        }
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, !stderr_file.empty(), 0, nullptr,
                           nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            id_ = info.dwProcessId;
        }
    }
    // A shell something else started.
    explicit Shell(DWORD id) : process_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION |
                                                       PROCESS_TERMINATE, FALSE, id)),
                               id_(id) {}
    ~Shell() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 10'000);
            CloseHandle(process_);
        }
        if (error_ != INVALID_HANDLE_VALUE && error_) CloseHandle(error_);
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD id() const { return id_; }

    // The exit code, waiting up to a bound that only keeps a broken test
    // from hanging; nothing while it still runs.
    std::optional<DWORD> exit_code(DWORD wait_ms = 60'000) const {
        if (!process_ || WaitForSingleObject(process_, wait_ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
    HANDLE error_ = INVALID_HANDLE_VALUE;
    DWORD id_ = 0;
};

// A top-level window of the process whose class begins with `class_prefix`
// and whose title is `title` (empty: any), visible or not as asked.
HWND find_window_of(DWORD process, const std::wstring& class_prefix, const std::wstring& title,
                    std::optional<bool> visible = true);
// The same, waiting up to a bound that only keeps a broken test from hanging.
HWND wait_for_window_of(DWORD process, const std::wstring& class_prefix, const std::wstring& title,
                        std::optional<bool> visible = true);

// The test runtime registered for this user the way the Evergreen runtime
// registers itself: a version under Clients, its folder under ClientState.
class RegisteredTestRuntime {
public:
    RegisteredTestRuntime() {
        const std::wstring folder = (here().parent_path() / L"webview2" / L"webview2-test-runtime").native();
        set(kClients, L"pv", L"1.0.0.0");
        set(kClientState, L"EBWebView", folder);
    }
    ~RegisteredTestRuntime() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kClients);
        RegDeleteTreeW(HKEY_CURRENT_USER, kClientState);
    }
    RegisteredTestRuntime(const RegisteredTestRuntime&) = delete;
    RegisteredTestRuntime& operator=(const RegisteredTestRuntime&) = delete;

private:
    static constexpr const wchar_t* kClients =
        L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    static constexpr const wchar_t* kClientState =
        L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

    static void set(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
        const LSTATUS rc =
            RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        EXPECT_EQ(rc, ERROR_SUCCESS) << "cannot register the test runtime";
    }
};

// Waits, up to a bound that only keeps a broken test from hanging, until
// `done` answers true.
bool wait_until(const std::function<bool()>& done);

// Opens the tray icon's menu as a right click does and chooses "Quit".
bool choose_quit(const Shell& shell, HWND tray);

// The program file a process runs; empty when that cannot be read.
fs::path program_of(DWORD id);

// The process of a running shell started from `program`, by whoever: the
// one whose tray window exists (waited for when `wait`).
std::optional<DWORD> shell_running_from(const fs::path& program, bool wait = true);

// This user's Start-menu shortcut of the per-user installer, and its
// uninstall entry: whether it exists, and its value `name` (empty when
// there is none).
fs::path start_menu_shortcut();
bool uninstall_entry_exists();
std::wstring uninstall_value(const wchar_t* name);

// The request line that the log of the update server (tests/windows/
// http-run.sh, VELMORA_HTTP_LOG) holds for a path beginning with `start`;
// waits up to `seconds` for it.
std::optional<std::string> logged_request(const std::string& start, int seconds);

} // namespace velmora::windows_test
