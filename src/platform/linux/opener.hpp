// Linux hand-over to the default handler: GIO's default application for the
// address's URI scheme (x-scheme-handler/<scheme> in the user's mimeapps.list
// and the desktop entries of the XDG data folders), which plays the part of
// the Windows shell's execute operation. Main thread (the link policy's and
// the open-URL command's caller).
#pragma once

#include "platform/opener.hpp"

namespace velmora::linux_platform {

class GioOpener final : public Opener {
public:
    Status open(std::string_view address) override;
};

} // namespace velmora::linux_platform
