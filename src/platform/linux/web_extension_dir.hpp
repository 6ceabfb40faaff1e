// Where the shell finds the command bridge's web-process module: the folder
// "webext" beside its own executable, nowhere else. WebKit loads every module
// in that folder into every web process and hands each the bridge key, so
// the folder and the module must be ones only their owner (root or the user
// running the shell) can change. Any thread.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace velmora::linux_platform {

// The folder to hand WebKit, or why the shell cannot start with it: the
// folder or the module is missing, is not what it should be, or can be
// written by another user.
Result<std::filesystem::path> web_extension_dir(const std::filesystem::path& executable);

} // namespace velmora::linux_platform
