#include "platform/windows/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {

Status ShellOpener::open(std::string_view address) {
    auto file = to_wide(address);
    if (!file) return std::unexpected(file.error());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the hand-over is finished when the call returns, so nothing
    // of it is lost if the process exits soon after. FLAG_NO_UI: a failure
    // comes back to the caller, who reports it, instead of as a system error
    // box that would hold the web view's new-window request until dismissed.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = file->c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return fail(system_message(GetLastError()));
    return {};
}

} // namespace velmora::windows_platform
