#include "platform/windows/environment.hpp"

#include <windows.h>

namespace velmora::windows_platform {

std::optional<std::string> environment_variable(const wchar_t* name) {
    std::wstring value;
    // The size asked for includes the terminator; another thread may grow
    // the value between the two calls, so the read is repeated until it fits.
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    for (;;) {
        if (size == 0) return std::nullopt;
        value.assign(size, L'\0');
        const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
        if (n == 0) return std::nullopt;
        if (n < size) {
            value.resize(n);
            break;
        }
        size = n;
    }
    const int in = static_cast<int>(value.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), in, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

} // namespace velmora::windows_platform
