// The UI process's half of the page-side bridge's transport: the calls that
// arrive as WebKit user messages and those that arrive on a page's call
// channel (a socket the web-process module asked for through the page's
// view) are read into the same PageCall and answered the same way. Main
// thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "platform/linux/webext/bridge_frames.hpp"
#include "platform/linux/webext/bridge_protocol.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::linux_platform {

// The call tuple `fields` read and put to `handler`, as both transports take
// a call: one longer than any call may be (webext::kMaxCallSize) is refused
// with webext::kCallTooLarge, unread, so the shell makes no copy of it.
// Never throws.
std::optional<PageCallReply> answer_call(const PageCallHandler& handler, GVariant* fields,
                                         const std::string& window_label);

// The reply tuple (webext::kReplyType) for `reply`, as a floating reference;
// no longer than any answer may be (webext::kMaxReplySize): a longer one
// becomes the shell's failure text.
GVariant* reply_fields(const PageCallReply& reply);

// The shell's end of one page's call channel, bound to the window whose view
// the page asked through. Closing the window destroys it, which closes the
// socket; the module then sends that page's later calls, if any, as user
// messages. Whatever the page sends, the channel holds at most kMostHeld
// bytes for it, and gives back what a large call or answer took once it has
// been used.
class BridgeChannel {
public:
    static constexpr std::size_t kMostHeld =
        webext::FramedSocket::most_held(webext::kMaxCallFrameSize, webext::kMaxReplyFrameSize);

    // A new channel for a page of the window `window_label`, and the other
    // end of its socket, for the module (the caller hands it over and closes
    // it). `handler` must outlive the channel.
    static Result<std::pair<std::unique_ptr<BridgeChannel>, int>> create(std::string window_label,
                                                                          const PageCallHandler& handler);
    ~BridgeChannel();

    // False once the page has closed its end, its process has ended, or it
    // sent a frame longer than any call may be; the socket is closed then.
    bool is_open() const;

    // The memory the channel's buffers take now.
    std::size_t held() const;

    struct Impl;

private:
    explicit BridgeChannel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::linux_platform
