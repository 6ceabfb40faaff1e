// Starts an installer program with a parameter string and does not wait for
// it. Called from the update thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora {

// The operating system's raw answer, in the numbering of the Windows shell's
// ShellExecuteW: greater than 32 when the program was started; 32 or less is
// the reason it was not (2 file not found, 3 path not found, 5 access
// denied, 8 out of memory, 11 bad format, 26 sharing violation, 27 and 31 no
// association, 28 to 30 DDE failures, 32 DLL not found, 0 out of resources).
// Turning it into a message is the caller's business.
using LaunchResult = std::intptr_t;

class Launcher {
public:
    virtual ~Launcher() = default;

    // `parameters` is the whole parameter string (UTF-8), handed over as it
    // is: the caller has already quoted each argument.
    virtual LaunchResult start(const std::filesystem::path& program, std::string_view parameters) = 0;
};

} // namespace velmora
