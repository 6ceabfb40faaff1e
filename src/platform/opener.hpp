// Hands an address to the operating system's default handler for its scheme:
// the browser for https, the mail program for mailto, the dialler for tel.
// Main thread (the link policy's caller).
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace velmora {

class Opener {
public:
    virtual ~Opener() = default;

    // `address` is the full text of the address, passed on unchanged. The
    // error carries the system's own text.
    virtual Status open(std::string_view address) = 0;
};

} // namespace velmora
