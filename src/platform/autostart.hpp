// Starting the shell at log-on. Main thread.
#pragma once

#include "core/error.hpp"

namespace velmora {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

} // namespace velmora
