// Microsoft's overrides of a WebView2 host's choices, read as the official
// loader reads them (the shell finds the runtime itself, so it applies them
// itself): the environment variables first, then the policy values under
// HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER
// "Software\Policies\Microsoft\Edge\WebView2\<policy>", whose value name is
// matched as the process's AppUserModelID, then the program's file name
// ("velmora.exe"), then "*" (never for the user data folder). Each setting
// is looked up on its own: a variable for one leaves the others to the
// registry. Main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::windows_platform::webview2 {

// The release channels as the overrides number them.
enum class Channel { Stable = 0, Beta = 1, Dev = 2, Canary = 3 };

struct OverriddenFolder {
    std::filesystem::path folder;
    // Where it was set: the variable's name, or the policy value's full path.
    std::string source;
};

struct RuntimeOverrides {
    // In place of the installed runtime: a Fixed Version runtime's folder.
    // It wins over the channels.
    std::optional<OverriddenFolder> browser_folder;
    // In place of the host's user data folder.
    std::optional<OverriddenFolder> user_data_folder;
    // Appended to the host's browser arguments.
    std::wstring additional_arguments;
    // The installed channels to look for, in the order to look.
    std::vector<Channel> channels{Channel::Stable, Channel::Beta, Channel::Dev, Channel::Canary};
    // "[webview] ..." for each policy value that was ignored.
    std::vector<std::string> lines;
};

// Reads the overrides for this process from the environment and the
// registry. `app_user_model_id` is the identity the process carries (the
// shell sets its own); nothing: whatever the process reports.
RuntimeOverrides read_runtime_overrides(const std::optional<std::wstring>& app_user_model_id = std::nullopt);

// "0,2" -> Stable, Dev; an entry that is not 0 to 3 counts as Stable.
// Returned most stable first, reversed when `least_stable_first`.
std::vector<Channel> channel_order(const std::wstring& release_channels, bool least_stable_first);

} // namespace velmora::windows_platform::webview2
