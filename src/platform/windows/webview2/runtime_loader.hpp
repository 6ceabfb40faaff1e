// Finds a WebView2 runtime and starts the creation of an environment on it.
//
// The search, in order: WebView2Loader.dll beside the executable (its
// documented CreateCoreWebView2EnvironmentWithOptions does the search, and
// applies Microsoft's overrides, itself); otherwise the shell's own, with
// Microsoft's overrides (runtime_overrides.hpp) applied as that loader
// applies them: a browser folder they name (a Fixed Version runtime) is
// loaded with the fixed-runtime type, and no installed runtime is looked
// for; otherwise the installed runtimes of the channels they allow, in
// their order, each machine-wide (the 32-bit registry view) and then per
// user: Clients\{GUID} value "pv" says it is installed, ClientState\{GUID}
// value "EBWebView" names its folder. The runtime's
// EBWebView\<arch>\EmbeddedBrowserWebView.dll inside a folder exports its own
// creation function; a runtime older than kMinimumRuntimeVersion lacks
// interfaces the host uses and is passed over.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include <windows.h>

#include "core/error.hpp"
#include "platform/windows/webview2/webview2_abi.hpp"

namespace velmora::windows_platform::webview2 {

// What the shell tells the user when no runtime is found.
inline constexpr const char* kNoRuntimeText =
    "The Microsoft Edge WebView2 Runtime is not installed on this computer. Velmora needs it to show its "
    "window: install it from https://developer.microsoft.com/microsoft-edge/webview2/ and start Velmora again.";

// The first generally available runtime, whose interfaces are the ones the
// host declares and calls.
inline constexpr std::array<unsigned, 4> kMinimumRuntimeVersion{86, 0, 616, 0};

class RuntimeLoader {
public:
    // The shell's loader: searches as described above.
    RuntimeLoader() = default;
    // A loader bound to one runtime folder (the folder the registry's
    // "EBWebView" value would name), searching nowhere else and reading no
    // override. Tests use it to run against a runtime of their own.
    explicit RuntimeLoader(std::filesystem::path runtime_folder) : runtime_folder_(std::move(runtime_folder)) {}
    // The shell's loader for a process that carries this AppUserModelID (the
    // shell sets its own before any window exists), which policy value names
    // are matched against first.
    static RuntimeLoader for_app(std::wstring app_user_model_id) {
        RuntimeLoader loader;
        loader.app_user_model_id_ = std::move(app_user_model_id);
        return loader;
    }

    // Starts creating an environment whose data lives in `user_data_folder`
    // (nothing: the runtime's default) unless an override names another.
    // `handler` is invoked when it is ready, possibly before this returns.
    // Fails with kNoRuntimeText (and what was looked at) when no runtime is
    // found, or with the runtime's own error code when it refuses.
    Status create_environment(const std::optional<std::filesystem::path>& user_data_folder,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

private:
    std::optional<std::filesystem::path> runtime_folder_;
    std::optional<std::wstring> app_user_model_id_;
};

// The runtime DLL inside a runtime folder, for this process's architecture.
std::filesystem::path runtime_dll_in(const std::filesystem::path& runtime_folder);

// "120.0.2210.91": a file's product version from its version resource;
// nothing when it has none.
std::optional<std::array<unsigned, 4>> product_version_of(const std::filesystem::path& file);

} // namespace velmora::windows_platform::webview2
