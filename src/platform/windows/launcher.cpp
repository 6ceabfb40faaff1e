#include "platform/windows/launcher.hpp"

#include <windows.h>
#include <shellapi.h>
#include <objbase.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {

LaunchResult ShellLauncher::start(const std::filesystem::path& program, std::string_view parameters) {
    auto wide_parameters = to_wide(parameters);
    if (!wide_parameters) return ERROR_INVALID_DATA;
    // The shell may hand the start to an extension, which needs COM on the
    // calling thread (the update thread has none of its own otherwise). A
    // thread already in another apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The result is an HINSTANCE only for compatibility with 16-bit Windows;
    // it is a number.
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", program.c_str(), wide_parameters->c_str(), nullptr, SW_SHOW);
    if (SUCCEEDED(com)) CoUninitialize();
    return reinterpret_cast<LaunchResult>(result);
}

} // namespace velmora::windows_platform
