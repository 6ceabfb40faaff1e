// Connects the web view's page calls to the command bridge: turns a PageCall
// into a BridgeCall and the bridge's answer into the reply the page-side
// bridge settles its promise with. Main thread.
#pragma once

#include "bridge/command_bridge.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::bridge {

// `bridge` must outlive the returned handler.
PageCallHandler make_page_call_handler(const CommandBridge& bridge);

// The reply for one answer: a result as JSON text, or the rejection text.
PageCallReply to_reply(const BridgeAnswer& answer);

} // namespace velmora::bridge
