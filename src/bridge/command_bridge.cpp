#include "bridge/command_bridge.hpp"

#include "bridge/bridge_key.hpp"
#include "bridge/bridge_texts.hpp"
#include "bridge/json_input.hpp"
#include "bridge/permission_table.hpp"
#include "core/diagnostics.hpp"

namespace velmora::bridge {

Result<CommandBridge> CommandBridge::create(BridgeSettings settings) {
    if (settings.key.empty()) return fail(std::string(kEmptyBridgeKey));
    auto pages = PageClassifier::create(settings.builtin_origin, settings.production_origin);
    if (!pages) return std::unexpected(std::move(pages.error()));
    return CommandBridge(std::move(settings.key), std::move(*pages));
}

Status CommandBridge::add_command(const CommandShape& shape, CommandHandler handler) {
    if (commands_.contains(shape.name))
        return fail(fill_text(kCommandRegisteredTwice, {{"command", shape.name}}));
    Command command;
    command.keys.reserve(shape.arguments.size());
    for (const ArgSpec& spec : shape.arguments) command.keys.emplace_back(spec.key);
    // The specs' keys point into `keys`: its buffer was reserved up front, and
    // moving the vector into the map hands over that same buffer.
    for (std::size_t i = 0; i < shape.arguments.size(); ++i)
        command.specs.push_back({command.keys[i], shape.arguments[i].type, shape.arguments[i].required});
    command.handler = std::move(handler);
    commands_.emplace(std::string(shape.name), std::move(command));
    return {};
}

std::optional<BridgeAnswer> CommandBridge::handle(const BridgeCall& call) const {
    try {
        return handle_checked(call);
    } catch (...) {
        // A command that threw, or memory running out while building an
        // answer. The page still gets its one answer.
        try {
            return BridgeAnswer(fail(std::string(kCommandFailedUnexpectedly)));
        } catch (...) {
            // Not even a short string could be made; there is nothing left
            // to answer with.
            return std::nullopt;
        }
    }
}

std::optional<BridgeAnswer> CommandBridge::handle_checked(const BridgeCall& call) const {
    if (!bridge_key_matches(key_, call.key)) {
        write_diagnostic_line(kDroppedCallLine);
        return std::nullopt;
    }

    PageKind kind = pages_.classify(call.page_url, call.is_top_frame);
    // Names the shell does not have fall through here too: a page learns
    // nothing about which names exist from a refusal.
    if (!is_granted(call.command, kind, call.window_label))
        return BridgeAnswer(fail(fill_text(kNotAllowedByAcl, {{"command", call.command}})));

    auto found = commands_.find(call.command);
    if (found == commands_.end())
        return BridgeAnswer(fail(fill_text(kCommandNotFound, {{"command", call.command}})));
    const Command& command = found->second;

    // Parsed only now: text from a refused call is never looked at.
    ArgumentSource source;
    nlohmann::json parsed;
    if (const auto* json = std::get_if<JsonArguments>(&call.payload)) {
        auto value = parse_json_input(json->text);
        if (!value) {
            std::string_view text =
                value.error() == JsonInputError::TooDeep ? kArgumentsTooDeep : kArgumentsNotJson;
            return BridgeAnswer(fail(fill_text(text, {{"command", call.command}})));
        }
        parsed = std::move(*value);
        source = {ArgumentSource::Kind::Json, &parsed};
    } else if (std::holds_alternative<BytesArguments>(call.payload)) {
        source.kind = ArgumentSource::Kind::Bytes;
    }

    auto args = read_arguments(call.command, command.specs, source);
    if (!args) return BridgeAnswer(std::unexpected(std::move(args.error())));
    return command.handler(*args);
}

} // namespace velmora::bridge
