/*
 * Copies each page call into the bridge's own form, passes it to handle(), and turns the answer,
 * if there is one, into a reply.
 */
#include "bridge/page_call_adapter.hpp"

namespace velmora::bridge {

PageCallReply to_reply(const BridgeAnswer& answer) {
    // Error text leaves as it is, while a result is JSON: a string ok goes out with its quotes.
    if (!answer) return PageCallReply{false, answer.error().message};
    // Replace rather than throw on invalid UTF-8: a result may echo page text.
    return PageCallReply{true, answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

PageCallHandler make_page_call_handler(const CommandBridge& bridge) {
    return [&bridge](const PageCall& page_call) -> std::optional<PageCallReply> {
        BridgeCall call;
        call.key = page_call.key;
        call.page_url = page_call.page_url;
        call.is_top_frame = page_call.is_top_frame;
        call.window_label = page_call.window_label;
        call.command = page_call.command;
        switch (page_call.payload) {
        case PageCall::Payload::None: call.payload = NoArguments{}; break;
        case PageCall::Payload::Json: call.payload = JsonArguments{page_call.payload_text}; break;
        case PageCall::Payload::Bytes: call.payload = BytesArguments{page_call.payload_text}; break;
        }
        auto answer = bridge.handle(call);
        // No answer differs from a rejection: the empty optional is passed on, and no reply is
        // built.
        if (!answer) return std::nullopt;
        return to_reply(*answer);
    };
}

} // namespace velmora::bridge
