// Windows start of an installer: ShellExecuteW with no owner window, the verb
// "open", the program, the parameter string, no working directory and
// SW_SHOW. No elevation is asked for; the installer asks itself when it
// needs it. Any thread; the process's COM state is left as it is.
#pragma once

#include "platform/launcher.hpp"

namespace velmora::windows_platform {

class ShellLauncher final : public Launcher {
public:
    // ShellExecuteW's answer as it is. A parameter string that is not UTF-8
    // never reaches it and is answered with ERROR_INVALID_DATA (13), one of
    // the failure codes.
    LaunchResult start(const std::filesystem::path& program, std::string_view parameters) override;
};

} // namespace velmora::windows_platform
