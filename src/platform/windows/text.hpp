// Text at the Win32 boundary: the shell's strings are UTF-8, the wide entry
// points take UTF-16. And the system's own words for an error code.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "core/error.hpp"

namespace velmora::windows_platform {

// UTF-8 to UTF-16. Invalid UTF-8 is an error: a name or a parameter string
// that silently changed on the way would reach the wrong object.
Result<std::wstring> to_wide(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// The system's message for a Win32 error code, without the line break
// FormatMessageW ends it with; "error <code>" when the system has none.
std::string system_message(DWORD code);

} // namespace velmora::windows_platform
