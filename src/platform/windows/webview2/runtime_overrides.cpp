/*
 * Collects the settings that environment variables and registry policies impose on the choice of
 * WebView2 runtime. read_runtime_overrides() asks one Reader for each setting in turn; the Reader
 * tries the variable first, then the policy values under the names this process answers to. Policy
 * values that cannot be used become diagnostic lines in the Reader, which are handed over with the
 * result at the end. channel_order() turns the channel list into the order in which installed
 * runtimes are searched.
 */
#include "platform/windows/webview2/runtime_overrides.hpp"

#include <algorithm>
#include <cwctype>
#include <expected>

#include <windows.h>
#include <shobjidl.h>

#include "platform/windows/handles.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform::webview2 {
namespace {

constexpr const wchar_t* kPolicyRoot = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// A variable's value; nothing when it is unset or empty.
std::optional<std::wstring> variable(const wchar_t* name) {
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size needed with it. A 300-character value first gives 301, the buffer grows
    // to that, and the second call gives 300. The loop also covers a value that grows between
    // calls.
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return std::nullopt;
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

// The names a policy value may carry for this process, in the order they
// are tried: its AppUserModelID when it has one, then its file name.
std::vector<std::wstring> app_ids(const std::optional<std::wstring>& app_user_model_id) {
    std::vector<std::wstring> ids;
    PWSTR raw = nullptr;
    // An identity passed in settles the matter: even an empty one keeps the process from being
    // asked, and then only the file name is used.
    if (app_user_model_id) {
        if (!app_user_model_id->empty()) ids.push_back(*app_user_model_id);
    } else if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&raw))) {
        // The string comes from COM's task allocator, so it needs an owner that releases it.
        const CoTaskMemPtr<wchar_t> aumid(raw);
        if (aumid && aumid.get()[0]) ids.emplace_back(aumid.get());
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // Without a file name the list may hold just the identity, or be empty; "*" can still
        // match where setting() allows it.
        if (n == 0) break;
        if (n < path.size()) {
            path.resize(n);
            ids.push_back(std::filesystem::path(path).filename().wstring());
            break;
        }
        // A result that fills the buffer means the path was cut, so it is read again with twice
        // the room.
        path.resize(path.size() * 2);
    }
    return ids;
}

// The text of a policy value: nothing when it is missing or empty, an
// error when it is of another type than a string.
std::expected<std::optional<std::wstring>, std::string> policy_text(HKEY root, const std::wstring& key,
                                                                    const std::wstring& name) {
    HKEY opened = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened);
    // A machine without this policy is the normal case, so it is not reported as an error.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) return std::unexpected(system_message(static_cast<DWORD>(rc)));
    // Closes the key on each of the many returns below.
    struct Closer {
        HKEY key;
        ~Closer() { RegCloseKey(key); }
    } closer{opened};
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Asks only for type and size, so a value of the wrong type is refused before its data is
    // read.
    rc = RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) return std::unexpected(system_message(static_cast<DWORD>(rc)));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::unexpected(std::string("a REG_SZ is expected"));
    // Room for a terminator the value may lack.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    // Offers the whole buffer, spare character included. A stored size of 10 bytes gives 6
    // characters, so 12 bytes are offered and the last character stays zero if the data has no
    // terminator.
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
    if (rc != ERROR_SUCCESS) return std::unexpected(system_message(static_cast<DWORD>(rc)));
    // Cuts at the first null, which removes the stored terminator and the spare character.
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (type == REG_EXPAND_SZ) {
        // The first call returns the length needed, terminator included, and the second fills the
        // buffer.
        const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::wstring expanded(n, L'\0');
        if (n == 0 || ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n) == 0)
            return std::unexpected(system_message(GetLastError()));
        expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
        text = std::move(expanded);
    }
    // Tested after expansion, so the emptiness that counts is that of the final text.
    if (text.empty()) return std::nullopt;
    return text;
}

// A setting's text and where it came from, which later appears in messages about a folder.
struct Found {
    std::wstring value;
    std::string source;
};

// Works out the process's names once and reuses them for each setting, while `lines` gathers
// complaints across all calls.
class Reader {
public:
    explicit Reader(const std::optional<std::wstring>& app_user_model_id) : ids_(app_ids(app_user_model_id)) {}

    // The variable, else the first policy value that applies.
    std::optional<Found> setting(const wchar_t* variable_name, const wchar_t* policy, bool any_app) {
        if (auto value = variable(variable_name)) return Found{*value, to_utf8(variable_name)};
        // A copy, so that "*" added for one setting does not leak into the next.
        std::vector<std::wstring> names = ids_;
        if (any_app) names.emplace_back(L"*");
        const std::wstring key = std::wstring(kPolicyRoot) + policy;
        // The root is the outer loop, so a machine-wide "*" value wins over a per-user value that
        // names this program exactly.
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            for (const std::wstring& name : names) {
                const std::string where = std::string(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE\\"
                                                                                  : "HKEY_CURRENT_USER\\") +
                                          to_utf8(key) + "\\" + to_utf8(name);
                auto text = policy_text(root, key, name);
                if (!text) {
                    // A bad value is noted and skipped; the next name or root can still supply the
                    // setting.
                    lines.push_back("[webview] " + where + " is ignored: " + text.error());
                    continue;
                }
                // A missing or empty value falls through to the next name.
                if (*text) return Found{**text, where};
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> lines;

private:
    std::vector<std::wstring> ids_;
};

// The reverse search's base() is one past the last non-blank character. For blank text `first` is
// the end and `last` the beginning, so the comparison fails and an empty string is returned.
std::wstring trimmed(const std::wstring& text) {
    const auto first = std::find_if_not(text.begin(), text.end(), [](wchar_t c) { return std::iswspace(c); });
    const auto last = std::find_if_not(text.rbegin(), text.rend(), [](wchar_t c) { return std::iswspace(c); }).base();
    return first < last ? std::wstring(first, last) : std::wstring();
}

} // namespace

// Marks the channels wanted and then lists them by number, so order and repeats in the text do not
// matter: "2, 0,2" gives Stable, Dev, or Dev, Stable when reversed.
std::vector<Channel> channel_order(const std::wstring& release_channels, bool least_stable_first) {
    bool wanted[4] = {false, false, false, false};
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = release_channels.find(L',', start);
        // For the last entry `comma` is npos, and substr() limits the oversized count to the rest
        // of the text.
        const std::wstring entry = trimmed(release_channels.substr(start, comma - start));
        // An empty entry also becomes 0. Even an empty list therefore yields Stable, and the
        // result is never empty.
        const int index = entry.size() == 1 && entry[0] >= L'0' && entry[0] <= L'3' ? entry[0] - L'0' : 0;
        wanted[index] = true;
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    std::vector<Channel> order;
    for (int i = 0; i < 4; ++i)
        if (wanted[i]) order.push_back(static_cast<Channel>(i));
    if (least_stable_first) std::reverse(order.begin(), order.end());
    return order;
}

RuntimeOverrides read_runtime_overrides(const std::optional<std::wstring>& app_user_model_id) {
    Reader reader(app_user_model_id);
    RuntimeOverrides overrides;
    if (auto found = reader.setting(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder", true))
        overrides.browser_folder = OverriddenFolder{found->value, found->source};
    // A user data folder is one program's: "*" does not apply to it.
    if (auto found = reader.setting(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", false))
        overrides.user_data_folder = OverriddenFolder{found->value, found->source};
    if (auto found = reader.setting(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments", true))
        overrides.additional_arguments = found->value;

    bool least_stable_first = false;
    // The older variable is read only when no search kind was found at all. A search kind of "0"
    // therefore still overrides an older variable set to "1".
    if (auto found = reader.setting(L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind", true)) {
        least_stable_first = trimmed(found->value) == L"1";
    } else if (auto legacy = variable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE")) {
        // The variable the search kind replaced.
        least_stable_first = trimmed(*legacy) == L"1";
    }
    const auto channels = reader.setting(L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels", true);
    // With no list set, all four channels are searched.
    overrides.channels = channel_order(channels ? channels->value : L"0,1,2,3", least_stable_first);
    // Moved out only after the last setting() call, since each call may add lines.
    overrides.lines = std::move(reader.lines);
    return overrides;
}

} // namespace velmora::windows_platform::webview2
