// Reading a call's arguments against a command's argument specs: in the
// specs' order, the first failing one ending the call with its exact text.
// Any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_set.hpp"
#include "core/error.hpp"

namespace velmora::bridge {

// The values a command receives, already checked against its specs. Asking
// for a key the command did not declare, or for the wrong type, is a fault
// in the command and throws std::logic_error; the bridge turns that into a
// rejection rather than letting it escape.
class CommandArguments {
public:
    using Value = std::variant<std::monostate, std::string, bool>;  // monostate: no value

    const std::string& string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    // An optional string argument: nothing when it was absent or null.
    std::optional<std::string_view> optional_string(std::string_view key) const;

    void add(std::string key, Value value) { values_.emplace_back(std::move(key), std::move(value)); }

private:
    const Value& find(std::string_view key) const;

    std::vector<std::pair<std::string, Value>> values_;
};

// What the call carried in place of arguments.
struct ArgumentSource {
    enum class Kind { None, Json, Bytes };
    Kind kind = Kind::None;
    const nlohmann::json* json = nullptr;  // set for Kind::Json
};

// Fails with "invalid args `{key}` for command `{command}`: {reason}" for the
// first argument that is missing, of the wrong type, or cannot be read from
// a bytes payload. A value that is not a JSON object counts as one where
// every key is absent.
Result<CommandArguments> read_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                        const ArgumentSource& source);

} // namespace velmora::bridge
