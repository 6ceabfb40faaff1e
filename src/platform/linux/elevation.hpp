// Elevation on Linux: not a question the shell needs answered. The Debian
// package is system-wide and is updated through the privilege prompt, which
// asks for the rights it needs itself; no Linux build is marked "msi", the
// one installer kind whose update is left to an administrator
// (updater/update_rights.hpp). A fixed answer, so that the flow is the same.
#pragma once

#include "platform/elevation.hpp"

namespace velmora::linux_platform {

class PromptedElevation final : public Elevation {
public:
    bool can_elevate() const override { return true; }
};

} // namespace velmora::linux_platform
