// Windows hand-over to the default handler: ShellExecuteExW with no verb (the
// scheme's default action), the address as the file, no parameters, no
// working directory, shown normally.
//
// The calling thread should have COM initialised as a single-threaded
// apartment, as the shell's main thread does: some handlers are COM objects.
#pragma once

#include "platform/opener.hpp"

namespace velmora::windows_platform {

class ShellOpener final : public Opener {
public:
    Status open(std::string_view address) override;
};

} // namespace velmora::windows_platform
