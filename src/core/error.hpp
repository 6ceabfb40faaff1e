// Errors as values. Every fallible call in the shell returns Result<T>; the
// error carries the exact message text that the behaviour prescribes.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

struct Error {
    std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

} // namespace velmora
