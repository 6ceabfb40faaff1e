/*
 * Picks a WebView2 runtime and asks it to create an environment, reporting the result to the
 * caller's completion handler. create_environment() tries its sources in a fixed order: a folder
 * bound to the loader, WebView2Loader.dll beside the executable, a browser folder named by an
 * override, then the registered runtimes channel by channel. Apart from the loader DLL, a
 * candidate folder becomes a Runtime, is checked by usable() and is then loaded by
 * start_usable_runtime(). Failures come back as Status text that says what was looked at. Once an
 * environment creation function has been called, its module is not unloaded here.
 */
#include "platform/windows/webview2/runtime_loader.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <vector>

#include "core/diagnostics.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/webview2/runtime_overrides.hpp"

namespace velmora::windows_platform::webview2 {
namespace {

// The client GUIDs EdgeUpdate registers each channel under: the WebView2
// Runtime, then the preview channels of Microsoft Edge, which carry a
// runtime of their own.
constexpr const wchar_t* kChannelGuids[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // Stable: the WebView2 Runtime
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};
// Both keys end in a backslash because the channel's GUID is appended directly.
constexpr const wchar_t* kClientsKey = L"Software\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr const wchar_t* kClientStateKey = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";

// The runtime types CreateWebViewEnvironmentWithOptionsInternal takes.
constexpr int kEvergreenRuntime = 0;
constexpr int kFixedRuntime = 1;

#if defined(_M_ARM64) || defined(__aarch64__)
constexpr const wchar_t* kArch = L"arm64";
#elif defined(_M_X64) || defined(__x86_64__)
constexpr const wchar_t* kArch = L"x64";
#else
constexpr const wchar_t* kArch = L"x86";
#endif

// A REG_SZ value; nothing when the key or value is missing or empty.
std::optional<std::wstring> read_string(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view) {
    // Holds 1023 characters and a terminator. A longer value makes RegGetValueW fail with
    // ERROR_MORE_DATA, so it counts as missing and is not used cut short.
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    // RegGetValueW terminates the string it returns, which is what lets the buffer be read as a C
    // string below.
    LSTATUS rc = RegGetValueW(root, key.c_str(), value,
                              RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : 0), nullptr, buffer,
                              &size);
    if (rc != ERROR_SUCCESS || size < sizeof(wchar_t) || buffer[0] == L'\0') return std::nullopt;
    return std::wstring(buffer);
}

// The install folder of a channel's runtime registered in `root`, when its
// version says it is installed there.
std::optional<std::filesystem::path> registered_folder(const wchar_t* guid, HKEY root, REGSAM view) {
    // Two values must agree before a folder is returned: the version under Clients and the folder
    // under ClientState. Whether the folder really holds a runtime is left to usable().
    auto version = read_string(root, std::wstring(kClientsKey) + guid, L"pv", view);
    // A stale registration leaves "0.0.0.0" behind.
    if (!version || *version == L"0.0.0.0") return std::nullopt;
    auto folder = read_string(root, std::wstring(kClientStateKey) + guid, L"EBWebView", view);
    if (!folder) return std::nullopt;
    return std::filesystem::path(*folder);
}

// The folder of the running program, or an empty path when its name cannot be read.
std::filesystem::path executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // GetModuleFileNameW returns the full buffer size when it had to truncate, so only a
        // smaller result is a whole path. Otherwise the buffer doubles, 260 to 520 to 1040
        // characters, and the call is repeated.
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

// Gives the code in hex followed by the system's text. The code takes ten characters, such as
// 0x80070002, and fits the buffer with its terminator.
std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(code) + " (" + system_message(static_cast<DWORD>(hr)) + ")";
}

std::string version_text(const std::array<unsigned, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// Puts the install advice first and what was found in brackets after it, so callers pass only the
// detail.
std::string missing_runtime(const std::string& found) { return std::string(kNoRuntimeText) + " (" + found + ")"; }

// The options the runtime reads through the getters: the browser arguments
// the overrides add. Everything else is the runtime's default.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
public:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

    // COM requires a successful query to add a reference and a failed one to leave null in the
    // output.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(ICoreWebView2EnvironmentOptions))) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object, and refs_ with it, may be gone
        // after the delete.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_out(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        // A null string clears the setting, which the getter then reports as never set.
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy_out(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_version_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = single_sign_on_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        single_sign_on_ = allow;
        return S_OK;
    }

private:
    // A fresh CoTaskMemAlloc copy, or null for a value never set.
    static HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
        if (!value) return E_POINTER;
        *value = nullptr;
        // An empty string leaves the output null and still succeeds.
        if (text.empty()) return S_OK;
        // The extra character is the terminator, which the copy below includes. The caller owns
        // the memory and frees it with CoTaskMemFree.
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        if (!copy) return E_OUTOFMEMORY;
        std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
        *value = copy;
        return S_OK;
    }

    // Starts at one, the creator's own reference, so whoever calls new must call Release once.
    std::atomic<ULONG> refs_{1};
    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_version_;
    BOOL single_sign_on_ = FALSE;
};

// One candidate folder together with the type number passed to the runtime's creation function:
// evergreen for bound and installed folders, fixed for a folder an override names.
struct Runtime {
    std::filesystem::path folder;
    int type = kEvergreenRuntime;
    // Names the folder in a message: where it came from.
    std::string described;
};

// A runtime that is there and new enough; otherwise what was found, for the
// missing-runtime message.
Status usable(const Runtime& runtime) {
    // Checks the DLL without loading it, from cheapest to most specific: it exists and is a file,
    // it has a version, and the version is high enough. Each error begins with the candidate's
    // description so that several can be joined into one message.
    const std::filesystem::path dll = runtime_dll_in(runtime.folder);
    const DWORD attributes = GetFileAttributesW(dll.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(runtime.described + " holds no runtime: there is no " + to_utf8(dll.wstring()));
    auto version = product_version_of(dll);
    if (!version) return fail(runtime.described + " holds " + to_utf8(dll.wstring()) + ", which has no version");
    if (*version < kMinimumRuntimeVersion)
        return fail(runtime.described + " holds a runtime of version " + version_text(*version) +
                    ", older than " + version_text(kMinimumRuntimeVersion) + ", the first this shell can use");
    return {};
}

// The loaded runtime stays loaded for the life of the process: the objects
// it makes live in it. `runtime` has been found usable.
Status start_usable_runtime(const Runtime& runtime, const wchar_t* data_folder, IUnknown* options,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const std::filesystem::path dll = runtime_dll_in(runtime.folder);
    // The altered search path makes Windows look for the DLL's own dependencies in the DLL's
    // folder instead of the program's folder.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        // Read at once, before another call can replace the thread's last error.
        DWORD error = GetLastError();
        // These codes are reported like an absent runtime, with the install advice. Other load
        // errors give the system's own message.
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return fail(missing_runtime("no " + to_utf8(dll.wstring())));
        return fail("the WebView2 runtime " + to_utf8(dll.wstring()) + " could not be loaded: " +
                    system_message(error));
    }
    auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) {
        // Nothing from the module has been called yet, so it can be unloaded here. After the call
        // below it has to stay, even if that call fails.
        FreeLibrary(module);
        return fail("the WebView2 runtime " + to_utf8(dll.wstring()) +
                    " has no CreateWebViewEnvironmentWithOptionsInternal; it is not a runtime this shell can use");
    }
    HRESULT hr = create(true, runtime.type, data_folder, options, handler);
    if (FAILED(hr)) return fail("the WebView2 runtime refused to create an environment: " + hresult_text(hr));
    return {};
}

// For a folder that was named explicitly: if it is not usable the attempt ends with the reason,
// and no other runtime is tried. The registry search calls usable() itself because it can move on
// to the next candidate.
Status start_from_runtime(const Runtime& runtime, const wchar_t* data_folder, IUnknown* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (auto ok = usable(runtime); !ok) return fail(missing_runtime(ok.error().message));
    return start_usable_runtime(runtime, data_folder, options, handler);
}

// Stable Edge's own folder: WebView2 never runs from it.
bool edge_browser_folder(const std::filesystem::path& folder) {
    // Windows paths ignore case and accept both slashes, so the text is normalised before
    // matching. "C:/Program Files/Microsoft/Edge/Application/120.0.2210.91" matches through the
    // first test, and the same path ending at "Application" through the second. A folder such as
    // "Edge Beta\Application" matches neither.
    std::wstring text = folder.wstring();
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text.find(L"\\edge\\application\\") != std::wstring::npos || text.ends_with(L"\\edge\\application");
}

} // namespace

std::filesystem::path runtime_dll_in(const std::filesystem::path& runtime_folder) {
    return runtime_folder / L"EBWebView" / kArch / L"EmbeddedBrowserWebView.dll";
}

// Reads the version resource's fixed block, which packs four 16-bit parts into two 32-bit numbers.
// For 120.0.2210.91 the high number is 0x00780000 and the low one 0x08A2005B.
std::optional<std::array<unsigned, 4>> product_version_of(const std::filesystem::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The root block "\" is returned as a pointer into `data`, not as a copy, so the parts must be
    // copied out while `data` lives. The length and signature are checked before the fields are
    // trusted to be a VS_FIXEDFILEINFO.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return std::array<unsigned, 4>{HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                                   HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS)};
}

Status RuntimeLoader::create_environment(const std::optional<std::filesystem::path>& user_data_folder,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Keeps the characters alive for data_folder, which only points at them. A null data_folder,
    // unlike an empty string, stands for no choice by the caller.
    std::wstring data = user_data_folder ? user_data_folder->wstring() : std::wstring();
    const wchar_t* data_folder = user_data_folder ? data.c_str() : nullptr;

    // Returns before the loader DLL, the overrides or the registry are touched, so a bound loader
    // behaves the same on differently configured machines.
    if (runtime_folder_)
        return start_from_runtime({*runtime_folder_, kEvergreenRuntime, to_utf8(runtime_folder_->wstring())},
                                  data_folder, nullptr, handler);

    // Microsoft's loader beside the executable, when the package ships one.
    // Only that folder is searched: a DLL of this name elsewhere on the
    // search path is not the shell's.
    auto loader_path = executable_folder() / L"WebView2Loader.dll";
    if (HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create) {
            // Once this function has been called its answer is final: a failure is returned and
            // the shell's own search does not run. That search is reached only when the DLL cannot
            // be loaded or lacks the export.
            HRESULT hr = create(nullptr, data_folder, nullptr, handler);
            if (FAILED(hr))
                return fail(std::string(kNoRuntimeText) + " (WebView2Loader.dll: " + hresult_text(hr) + ")");
            return {};
        }
        FreeLibrary(loader);
    }

    RuntimeOverrides overrides = read_runtime_overrides(app_user_model_id_);
    // Written before any runtime is tried, so ignored policy values are reported even when the
    // search then fails.
    for (const std::string& line : overrides.lines) write_diagnostic_line(line);
    std::wstring overridden_data;
    if (overrides.user_data_folder) {
        // The string is declared outside this block because data_folder points into it until the
        // creation call.
        overridden_data = overrides.user_data_folder->folder.wstring();
        data_folder = overridden_data.c_str();
    }
    // Held for the call; the runtime takes its own reference if it keeps it.
    EnvironmentOptions* options = nullptr;
    // Without extra arguments the pointer stays null and no options object is passed at all.
    if (!overrides.additional_arguments.empty()) options = new EnvironmentOptions(overrides.additional_arguments);
    // Drops the creator's reference on every return below, including the early failures.
    struct Releaser {
        EnvironmentOptions* options;
        ~Releaser() {
            if (options) options->Release();
        }
    } releaser{options};

    // A browser folder an override names is the one runtime: the installed
    // ones are not looked at, whatever the channels say.
    if (overrides.browser_folder) {
        const Runtime fixed{overrides.browser_folder->folder, kFixedRuntime,
                            "the folder " + to_utf8(overrides.browser_folder->folder.wstring()) + " that " +
                                overrides.browser_folder->source + " names"};
        // Checked before usable(), so the message names the real reason whatever the folder
        // contains.
        if (edge_browser_folder(fixed.folder))
            return fail(missing_runtime(fixed.described + " is Microsoft Edge's own, which WebView2 never uses"));
        return start_from_runtime(fixed, data_folder, options, handler);
    }

    // Why each registered but unusable runtime was skipped, in search order, for the final
    // message.
    std::vector<std::string> passed_over;
    for (Channel channel : overrides.channels) {
        // The channel's number is the index, so kChannelGuids must keep the order of the Channel
        // enumerators.
        const wchar_t* guid = kChannelGuids[static_cast<int>(channel)];
        // Machine-wide first (the 32-bit view on 64-bit Windows), then per user.
        for (auto [root, view] : {std::pair{HKEY_LOCAL_MACHINE, REGSAM{KEY_WOW64_32KEY}}, std::pair{HKEY_CURRENT_USER, REGSAM{0}}}) {
            auto folder = registered_folder(guid, root, view);
            if (!folder) continue;
            const Runtime installed{*folder, kEvergreenRuntime, "the installed runtime's folder " +
                                                                    to_utf8(folder->wstring())};
            // An old or damaged runtime does not end the search: a usable one registered per user,
            // or in a later channel, can still be chosen.
            if (auto ok = usable(installed); !ok) {
                passed_over.push_back(ok.error().message);
                continue;
            }
            // The first usable runtime decides the outcome. If it fails to load or refuses, that
            // error is returned and later candidates are not tried.
            return start_usable_runtime(installed, data_folder, options, handler);
        }
    }
    // Nothing registered gives the plain install text. Otherwise the reasons are added, separated
    // by semicolons, so a user with an outdated runtime sees its version and folder.
    if (passed_over.empty()) return fail(kNoRuntimeText);
    std::string found = passed_over.front();
    for (std::size_t i = 1; i < passed_over.size(); ++i) found += "; " + passed_over[i];
    return fail(missing_runtime(found));
}

} // namespace velmora::windows_platform::webview2
