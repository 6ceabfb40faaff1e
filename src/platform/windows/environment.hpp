// The process's environment variables, read as UTF-8 (the update
// installation's SYSTEMROOT, for one). Any thread.
#pragma once

#include <optional>
#include <string>

namespace velmora::windows_platform {

// GetEnvironmentVariableW's value as UTF-8; nothing when the variable is
// unset or empty, or when its value is not valid UTF-16 (an unpaired
// surrogate), since a path built from a changed value would name another
// file.
std::optional<std::string> environment_variable(const wchar_t* name);

} // namespace velmora::windows_platform
