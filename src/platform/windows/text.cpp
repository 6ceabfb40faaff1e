/*
 * Converts text between UTF-8 and UTF-16 by calling the system twice, first to measure and then to
 * fill a string of that size; error messages pass through the same conversion to UTF-8.
 */
#include "platform/windows/text.hpp"

#include <climits>

#include "platform/windows/handles.hpp"

namespace velmora::windows_platform {

Result<std::wstring> to_wide(std::string_view utf8) {
    // MultiByteToWideChar fails on a length of 0, so without this empty text would be reported as
    // invalid UTF-8.
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return fail("text too long for the system");
    const int in = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
    if (n <= 0) return fail("text is not valid UTF-8");
    // An explicit input length means n counts no terminator: the two bytes of "é" give n = 1.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide.data(), n);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    // Oversized input also yields an empty string, so callers cannot tell it from empty text.
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    const int in = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string system_message(DWORD code) {
    wchar_t* raw = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer in raw,
    // hence the cast.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    LocalPtr<wchar_t> owned(raw);
    if (n == 0 || !owned) return "error " + std::to_string(code);
    std::wstring_view text(owned.get(), n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.remove_suffix(1);
    return to_utf8(text);
}

} // namespace velmora::windows_platform
