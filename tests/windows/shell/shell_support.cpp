#include "shell_support.hpp"

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <system_error>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "support/files.hpp"

namespace velmora::windows_test {

fs::path here() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

fs::path shell_exe() { return here() / L"velmora.exe"; }

// A top-level window of the process whose class begins with `class_prefix`
// and whose title is `title` (empty: any), visible or not as asked.
HWND find_window_of(DWORD process, const std::wstring& class_prefix, const std::wstring& title,
                    std::optional<bool> visible) {
    struct Search {
        DWORD process;
        const std::wstring* class_prefix;
        const std::wstring* title;
        std::optional<bool> visible;
        HWND found = nullptr;
    } search{process, &class_prefix, &title, visible};
    EnumWindows(
        [](HWND w, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != s.process) return TRUE;
            if (s.visible && (IsWindowVisible(w) != FALSE) != *s.visible) return TRUE;
            wchar_t text[256] = {};
            GetClassNameW(w, text, 256);
            if (std::wstring_view(text).substr(0, s.class_prefix->size()) != *s.class_prefix) return TRUE;
            GetWindowTextW(w, text, 256);
            if (!s.title->empty() && *s.title != text) return TRUE;
            s.found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The same, waiting up to a bound that only keeps a broken test from hanging.
HWND wait_for_window_of(DWORD process, const std::wstring& class_prefix, const std::wstring& title,
                        std::optional<bool> visible) {
    for (int i = 0; i < 1500; ++i) {
        if (HWND w = find_window_of(process, class_prefix, title, visible)) return w;
        Sleep(20);
    }
    return nullptr;
}

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
        if (done()) return true;
        Sleep(20);
    }
    return false;
}

// Opens the tray icon's menu as a right click does and chooses the last
// item, "Quit" (down past "Open Velmora", the autostart item and the
// separator).
bool choose_quit(const Shell& shell, HWND tray) {
    constexpr UINT kTrayCallbackMessage = WM_APP + 17;  // the tray's callback message
    PostMessageW(tray, kTrayCallbackMessage, 1, WM_RBUTTONUP);
    HWND menu = wait_for_window_of(shell.id(), L"#32768", L"");
    if (!menu) return false;
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}) {
        PostMessageW(menu, WM_KEYDOWN, key, 0);
        PostMessageW(menu, WM_KEYUP, key, 0);
    }
    return true;
}

// The program file a process runs; empty when that cannot be read.
fs::path program_of(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return {};
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool read = QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
    CloseHandle(process);
    return read ? fs::path(path) : fs::path();
}

// The process of a running shell started from `program`, by whoever: the
// one whose tray window exists.
std::optional<DWORD> shell_running_from(const fs::path& program, bool wait) {
    struct Search {
        const fs::path* program;
        std::optional<DWORD> found;
    };
    for (int i = 0; i < (wait ? 1500 : 1); ++i) {
        Search search{&program, std::nullopt};
        EnumWindows(
            [](HWND w, LPARAM param) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(param);
                wchar_t name[256] = {};
                GetClassNameW(w, name, 256);
                if (std::wstring_view(name).rfind(L"velmora-tray", 0) != 0) return TRUE;
                DWORD id = 0;
                GetWindowThreadProcessId(w, &id);
                std::error_code error;
                if (fs::equivalent(program_of(id), *s.program, error)) s.found = id;
                return !s.found;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(20);
    }
    return std::nullopt;
}

fs::path start_menu_shortcut() {
    PWSTR programs = nullptr;
    fs::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) path = fs::path(programs) / L"Velmora.lnk";
    CoTaskMemFree(programs);
    return path;
}

bool uninstall_entry_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.corvantis.velmora", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The uninstall entry's value `name` of this user; empty when there is none.
std::wstring uninstall_value(const wchar_t* name) {
    wchar_t value[256] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.corvantis.velmora",
                     name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// The request line that the log of the update server (tests/windows/
// http-run.sh, VELMORA_HTTP_LOG) holds for a path beginning with `start`;
// waits up to `seconds` for it.
std::optional<std::string> logged_request(const std::string& start, int seconds) {
    const char* log = std::getenv("VELMORA_HTTP_LOG");
    if (!log) return std::nullopt;
    for (int i = 0; i < seconds * 10; ++i) {
        std::istringstream lines(testing_support::read_file(log));
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"path\": \"" + start) != std::string::npos) return line;
        Sleep(100);
    }
    return std::nullopt;
}

} // namespace velmora::windows_test
