// Starting the shell again in place of this process (after an update was
// installed): the same path, the same arguments, the same process id, so
// the desktop and the user see one shell throughout. Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmora::linux_platform {

// execv of `program` with `arguments` (argv[0] included). Every descriptor
// the shell opened is close-on-exec, so the single-instance lock and socket
// are freed for the new program, which takes them over as the first launch.
// Returns only when the program could not be started.
Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments);

} // namespace velmora::linux_platform
