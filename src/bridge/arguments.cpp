/*
 * Checks a command's incoming arguments against its declared specs and hands them over as typed
 * values. Reading stops at the first argument that does not fit and returns an error naming it and
 * the command, so a command sees either a full set or none. The accessors then treat a key or type
 * that was not declared as a programming mistake and throw, while bad input from outside comes
 * back as an error.
 */
#include "bridge/arguments.hpp"

#include <stdexcept>

#include "bridge/bridge_texts.hpp"
#include "bridge/json_input.hpp"

namespace velmora::bridge {

const CommandArguments::Value& CommandArguments::find(std::string_view key) const {
    for (const auto& [k, v] : values_)
        if (k == key) return v;
    throw std::logic_error("the command read an argument it did not declare");
}

const std::string& CommandArguments::string(std::string_view key) const {
    const auto* s = std::get_if<std::string>(&find(key));
    if (!s) throw std::logic_error("the command read an argument as a string that is none");
    return *s;
}

bool CommandArguments::boolean(std::string_view key) const {
    const auto* b = std::get_if<bool>(&find(key));
    if (!b) throw std::logic_error("the command read an argument as a boolean that is none");
    return *b;
}

std::optional<std::string_view> CommandArguments::optional_string(std::string_view key) const {
    const Value& v = find(key);
    // Absent optional arguments are stored as monostate, which keeps them apart from an undeclared
    // key, where find throws.
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    const auto* s = std::get_if<std::string>(&v);
    if (!s) throw std::logic_error("the command read an argument as a string that is none");
    // The view points into the string held by this object and must not outlive it.
    return std::string_view(*s);
}

namespace {

std::unexpected<Error> invalid(std::string_view command, std::string_view key, std::string_view reason) {
    return fail(fill_text(kInvalidArgs, {{"key", key}, {"command", command}, {"reason", reason}}));
}

std::unexpected<Error> wrong_type(std::string_view command, const ArgSpec& spec,
                                  const nlohmann::json& found) {
    std::string described = describe_json_value(found);
    std::string_view expected = spec.type == ArgType::String ? kExpectedString : kExpectedBoolean;
    return invalid(command, spec.key,
                   fill_text(kInvalidType, {{"found", described}, {"expected", expected}}));
}

} // namespace

Result<CommandArguments> read_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                        const ArgumentSource& source) {
    // A payload that is not a JSON object leaves this null, and each argument then counts as
    // missing: optional ones pass, the first required one fails.
    const nlohmann::json* object =
        source.kind == ArgumentSource::Kind::Json && source.json && source.json->is_object()
            ? source.json
            : nullptr;

    CommandArguments args;
    for (const ArgSpec& spec : specs) {
        // Tested inside the loop, so a command that declares no arguments accepts a byte payload.
        if (source.kind == ArgumentSource::Kind::Bytes)
            return invalid(command, spec.key,
                           fill_text(kBytesPayload, {{"command", command}, {"key", spec.key}}));

        const nlohmann::json* value = nullptr;
        if (object) {
            auto it = object->find(spec.key);
            if (it != object->end()) value = &*it;
        }

        // Null stands for absent only when the argument is optional. A required one that is null
        // goes on to the type check and is reported as a wrong type, not as a missing key.
        if (!value || (value->is_null() && !spec.required)) {
            if (spec.required)
                return invalid(command, spec.key,
                               fill_text(kMissingRequiredKey, {{"command", command}, {"key", spec.key}}));
            args.add(std::string(spec.key), std::monostate{});
            continue;
        }

        switch (spec.type) {
            case ArgType::String:
                if (!value->is_string()) return wrong_type(command, spec, *value);
                args.add(std::string(spec.key), value->get<std::string>());
                break;
            case ArgType::Boolean:
                if (!value->is_boolean()) return wrong_type(command, spec, *value);
                args.add(std::string(spec.key), value->get<bool>());
                break;
        }
    }
    return args;
}

} // namespace velmora::bridge
