// The command bridge: the one way a page asks the shell for something native.
// The transport hands each page message over as a BridgeCall; handle()
// decides, in this order, whether it carries the launch's key, what kind of
// page sent it, whether a grant lets that page call that command in that
// window, which command takes it, and whether its arguments fit — and only
// then runs the command. Main thread: handle() runs commands synchronously,
// one call at a time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/arguments.hpp"
#include "bridge/command_set.hpp"
#include "bridge/page_kind.hpp"
#include "core/error.hpp"

namespace velmora::bridge {

// What a call carried besides its name.
struct NoArguments {};                 // invoke(command) without an object
struct JsonArguments { std::string text; };  // the argument value as JSON text
struct BytesArguments { std::string bytes; };  // a raw binary body
using CallPayload = std::variant<NoArguments, JsonArguments, BytesArguments>;

struct BridgeCall {
    std::string key;           // as presented; empty when the message had none
    std::string page_url;      // of the document that sent it, as the web view knows it
    bool is_top_frame = true;  // false for a sub-frame, as the web view knows it
    std::string window_label;
    std::string command;
    CallPayload payload;
};

// A value fulfils the page's promise; an error's message rejects it.
using BridgeAnswer = Result<nlohmann::json>;

// A command receives its checked arguments and answers with its JSON result
// or its own error text.
using CommandHandler = std::function<Result<nlohmann::json>(const CommandArguments&)>;

struct BridgeSettings {
    std::string key;                // this launch's bridge key; never empty
    std::string builtin_origin;     // e.g. "velmora://app"
    std::string production_origin;  // e.g. "https://app.velmora.example"
};

class CommandBridge {
public:
    // Fails when the key is empty or an origin is not one (see PageClassifier).
    static Result<CommandBridge> create(BridgeSettings settings);

    // Attaches a command to a shape (normally one of kShellCommands). Fails
    // with "command {name} is registered already" for a second handler.
    // Registering does not grant anything: only the permission table does.
    Status add_command(const CommandShape& shape, CommandHandler handler);

    // Nothing when the call is dropped (missing or wrong key): it must then
    // never be answered. Otherwise the one answer to send back. Never throws.
    std::optional<BridgeAnswer> handle(const BridgeCall& call) const;

private:
    struct Command {
        std::vector<ArgSpec> specs;
        std::vector<std::string> keys;  // own copies; specs' keys point here
        CommandHandler handler;
    };

    CommandBridge(std::string key, PageClassifier pages)
        : key_(std::move(key)), pages_(std::move(pages)) {}

    std::optional<BridgeAnswer> handle_checked(const BridgeCall& call) const;

    std::string key_;
    PageClassifier pages_;
    std::map<std::string, Command, std::less<>> commands_;
};

} // namespace velmora::bridge
