// Finds an installed WebView2 runtime and starts the creation of an
// environment on it.
//
// The search, in order: WebView2Loader.dll beside the executable (its
// documented CreateCoreWebView2EnvironmentWithOptions does the search
// itself); otherwise the Evergreen runtime's registration, machine-wide (the
// 32-bit registry view) and then per user: Clients\{GUID} value "pv" says it
// is installed, ClientState\{GUID} value "EBWebView" names its folder, and
// EBWebView\x64\EmbeddedBrowserWebView.dll inside it exports the runtime's
// own creation function.
#pragma once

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

class RuntimeLoader {
public:
    // The shell's loader: searches as described above.
    RuntimeLoader() = default;
    // A loader bound to one runtime folder (the folder the registry's
    // "EBWebView" value would name), searching nowhere else. Tests use it to
    // run against a runtime of their own.
    explicit RuntimeLoader(std::filesystem::path runtime_folder) : runtime_folder_(std::move(runtime_folder)) {}

    // Starts creating an environment whose data lives in `user_data_folder`
    // (nothing: the runtime's default). `handler` is invoked when it is
    // ready, possibly before this returns. Fails with kNoRuntimeText (and
    // what was looked at) when no runtime is found, or with the runtime's
    // own error code when it refuses.
    Status create_environment(const std::optional<std::filesystem::path>& user_data_folder,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

private:
    std::optional<std::filesystem::path> runtime_folder_;
};

// The runtime DLL inside a runtime folder, for this process's architecture.
std::filesystem::path runtime_dll_in(const std::filesystem::path& runtime_folder);

} // namespace velmora::windows_platform::webview2
