/*
 * Starts the creation of a WebView2 environment on the first route that applies: the folder the
 * loader was bound to, the loader DLL beside the executable, or a folder found in the registry.
 * The first and last routes load the runtime DLL directly and call its exported creation function.
 * A loader DLL that has its export settles the outcome, so the registry is read only when that DLL
 * cannot be loaded or lacks the export. Success means creation was started; the environment itself
 * arrives through the handler.
 */
#include "platform/windows/webview2/runtime_loader.hpp"

#include <cstdio>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform::webview2 {
namespace {

constexpr const wchar_t* kClientsKey = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientStateKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

#if defined(_M_ARM64) || defined(__aarch64__)
constexpr const wchar_t* kArch = L"arm64";
#elif defined(_M_X64) || defined(__x86_64__)
constexpr const wchar_t* kArch = L"x64";
#else
constexpr const wchar_t* kArch = L"x86";
#endif

// A REG_SZ value; nothing when the key or value is missing or empty.
std::optional<std::wstring> read_string(HKEY root, const wchar_t* key, const wchar_t* value, REGSAM view) {
    // A value that does not fit here, terminator included, makes RegGetValueW fail and so reads as
    // missing.
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    // Only KEY_WOW64_32KEY is translated into a flag; a view of 0 reads the process's default
    // view. RRF_RT_REG_SZ also guarantees the terminator that the wstring construction below
    // relies on.
    LSTATUS rc = RegGetValueW(root, key, value, RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : 0),
                              nullptr, buffer, &size);
    if (rc != ERROR_SUCCESS || size < sizeof(wchar_t) || buffer[0] == L'\0') return std::nullopt;
    return std::wstring(buffer);
}

// The install folder of an Evergreen runtime registered in `root`, when its
// version says it is installed there.
std::optional<std::filesystem::path> registered_folder(HKEY root, REGSAM view) {
    auto version = read_string(root, kClientsKey, L"pv", view);
    // A stale registration leaves "0.0.0.0" behind.
    if (!version || *version == L"0.0.0.0") return std::nullopt;
    auto folder = read_string(root, kClientStateKey, L"EBWebView", view);
    if (!folder) return std::nullopt;
    return std::filesystem::path(*folder);
}

std::filesystem::path executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller count is complete. The
        // buffer doubles until the path fits: 260, 520, 1040 characters.
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(code) + " (" + system_message(static_cast<DWORD>(hr)) + ")";
}

// The loaded runtime stays loaded for the life of the process: the objects
// it makes live in it.
Status start_from_runtime_dll(const std::filesystem::path& dll, const wchar_t* data_folder,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The flag makes Windows look for the DLL's own dependencies in its folder instead of the
    // executable's.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        // Read at once, before the calls that build the message can overwrite it.
        DWORD error = GetLastError();
        // A missing file counts as no runtime and gets the install advice; other errors, such as a
        // DLL of the wrong architecture, keep the system's own text.
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return fail(std::string(kNoRuntimeText) + " (no " + to_utf8(dll.wstring()) + ")");
        return fail("the WebView2 runtime " + to_utf8(dll.wstring()) + " could not be loaded: " +
                    system_message(error));
    }
    auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) {
        FreeLibrary(module);
        return fail("the WebView2 runtime " + to_utf8(dll.wstring()) +
                    " has no CreateWebViewEnvironmentWithOptionsInternal; it is not a runtime this shell can use");
    }
    HRESULT hr = create(true, 0, data_folder, nullptr, handler);
    if (FAILED(hr)) return fail("the WebView2 runtime refused to create an environment: " + hresult_text(hr));
    return {};
}

} // namespace

// On x64, a folder R gives R\EBWebView\x64\EmbeddedBrowserWebView.dll.
std::filesystem::path runtime_dll_in(const std::filesystem::path& runtime_folder) {
    return runtime_folder / L"EBWebView" / kArch / L"EmbeddedBrowserWebView.dll";
}

Status RuntimeLoader::create_environment(const std::optional<std::filesystem::path>& user_data_folder,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Owns the characters data_folder points to, so it must outlive the creation calls below.
    std::wstring data = user_data_folder ? user_data_folder->wstring() : std::wstring();
    const wchar_t* data_folder = user_data_folder ? data.c_str() : nullptr;

    if (runtime_folder_) return start_from_runtime_dll(runtime_dll_in(*runtime_folder_), data_folder, handler);

    // Microsoft's loader beside the executable, when the package ships one.
    // Only that folder is searched: a DLL of this name elsewhere on the
    // search path is not the shell's.
    auto loader_path = executable_folder() / L"WebView2Loader.dll";
    if (HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create) {
            // The null first argument names no browser folder, which leaves the search to
            // Microsoft's loader.
            HRESULT hr = create(nullptr, data_folder, nullptr, handler);
            // Ends the search: a failure here is reported, not retried through the registry.
            if (FAILED(hr))
                return fail(std::string(kNoRuntimeText) + " (WebView2Loader.dll: " + hresult_text(hr) + ")");
            return {};
        }
        FreeLibrary(loader);
    }

    // Machine-wide first (the 32-bit view on 64-bit Windows), then per user.
    auto folder = registered_folder(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
    if (!folder) folder = registered_folder(HKEY_CURRENT_USER, 0);
    if (!folder) return fail(kNoRuntimeText);
    // A registered folder whose DLL is gone still fails with the no-runtime text, plus the path
    // tried.
    return start_from_runtime_dll(runtime_dll_in(*folder), data_folder, handler);
}

} // namespace velmora::windows_platform::webview2
