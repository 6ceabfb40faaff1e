#include "platform/linux/bridge_channel.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include <glib.h>

#include "platform/linux/webext/bridge_frames.hpp"
#include "platform/linux/webext/bridge_protocol.hpp"

namespace velmora::linux_platform {
namespace {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD;
// U+0000 stays (GLib's own repair would replace it as well).
std::string valid_utf8_keeping_nul(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        auto nul = text.find('\0');
        auto part = text.substr(0, nul);
        if (!part.empty()) {
            gchar* valid = g_utf8_make_valid(part.data(), static_cast<gssize>(part.size()));
            out += valid;
            g_free(valid);
        }
        if (nul == std::string_view::npos) return out;
        out += '\0';
        text.remove_prefix(nul + 1);
    }
}

constexpr const char* kCommandFailed = "the shell could not complete the command";

} // namespace

PageCall page_call_from(GVariant* fields, const std::string& window_label) {
    const char* key = nullptr;
    const char* url = nullptr;
    gboolean top = FALSE;
    GVariant* command = nullptr;
    gint32 kind = 0;
    const char* payload = nullptr;
    g_variant_get(fields, "(&s&sb@ayi&s)", &key, &url, &top, &command, &kind, &payload);
    gsize command_size = 0;
    const auto* command_data = static_cast<const char*>(g_variant_get_fixed_array(command, &command_size, 1));
    PageCall call;
    call.key = key;
    call.page_url = url;
    call.is_top_frame = top;
    call.window_label = window_label;
    call.command = valid_utf8_keeping_nul(std::string_view(command_data, command_size));
    g_variant_unref(command);
    call.payload = kind == webext::kPayloadJson    ? PageCall::Payload::Json
                   : kind == webext::kPayloadBytes ? PageCall::Payload::Bytes
                                                   : PageCall::Payload::None;
    call.payload_text = payload;
    return call;
}

std::optional<PageCallReply> answer_page_call(const PageCallHandler& handler, const PageCall& call) {
    try {
        if (handler) return handler(call);
        return std::nullopt;
    } catch (...) {
        return PageCallReply{false, kCommandFailed};
    }
}

GVariant* reply_fields(const PageCallReply& reply) {
    // The page receives the text as a JavaScript string, which is read as
    // UTF-8; a reply echoes page text, which the web process already made
    // valid, but do not rely on it here.
    std::string text = valid_utf8_keeping_nul(reply.text);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
    return g_variant_new(webext::kReplyFormat, reply.ok, bytes);
}

struct BridgeChannel::Impl {
    Impl(int fd, std::string label, const PageCallHandler& call_handler)
        : window_label(std::move(label)),
          handler(call_handler),
          socket(fd, webext::kMaxCallFrameSize, true, [this] { on_input(); }, nullptr) {}

    // Every whole call that has arrived, in order, each answered before the
    // next is read: the commands run one at a time, as on user messages.
    void on_input() {
        const GVariantType* type = G_VARIANT_TYPE(webext::kChannelCallType);
        for (;;) {
            GVariant* frame = nullptr;
            switch (socket.input().next(type, &frame)) {
            case webext::FrameReader::Next::Incomplete: return;
            case webext::FrameReader::Next::Broken: socket.close(); return;
            case webext::FrameReader::Next::Frame: break;
            }
            // A frame that is not a call is refused as a user message of
            // the wrong type is: dropped, unanswered.
            if (!frame) continue;
            guint64 id = 0;
            GVariant* fields = nullptr;
            g_variant_get(frame, "(t@(ssbayis))", &id, &fields);
            g_variant_unref(frame);
            PageCall call = page_call_from(fields, window_label);
            g_variant_unref(fields);
            std::optional<PageCallReply> reply = answer_page_call(handler, call);
            if (!reply) continue;
            if (!socket.send(g_variant_new("(t@(bay))", id, reply_fields(*reply)), webext::kMaxReplyFrameSize))
                socket.send(g_variant_new("(t@(bay))", id, reply_fields(PageCallReply{false, kCommandFailed})),
                            webext::kMaxReplyFrameSize);
            if (!socket.is_open()) return;
        }
    }

    std::string window_label;
    const PageCallHandler& handler;
    webext::FramedSocket socket;
};

Result<std::pair<std::unique_ptr<BridgeChannel>, int>> BridgeChannel::create(std::string window_label,
                                                                               const PageCallHandler& handler) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return fail(std::string("the bridge channel could not be made: ") + g_strerror(errno));
    auto impl = std::make_unique<Impl>(fds[0], std::move(window_label), handler);
    return std::pair{std::unique_ptr<BridgeChannel>(new BridgeChannel(std::move(impl))), fds[1]};
}

BridgeChannel::BridgeChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeChannel::~BridgeChannel() = default;

bool BridgeChannel::is_open() const { return impl_->socket.is_open(); }

} // namespace velmora::linux_platform
