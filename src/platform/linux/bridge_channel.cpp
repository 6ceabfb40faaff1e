#include "platform/linux/bridge_channel.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include <glib.h>

#include "bridge/bridge_texts.hpp"
#include "platform/linux/gobject_ptr.hpp"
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

// The bridge's own text for a command that could not be completed.
const std::string kCommandFailed(bridge::kCommandFailedUnexpectedly);

// The call in `fields`, a tuple of the module's call type
// (webext::kCallType), from a page of the window `window_label`: the label is
// the one of the view the call came through, never something the call says.
// The fields are read with GVariant's accessors: g_variant_get() with a format
// string took more instructions per call than the whole command bridge.
PageCall page_call_from(GVariant* fields, const std::string& window_label) {
    auto field = [fields](gsize index) { return GVariantPtr(g_variant_get_child_value(fields, index)); };
    GVariantPtr key = field(0), url = field(1), top = field(2), command = field(3), kind = field(4),
                payload = field(5);
    gsize command_size = 0;
    const auto* command_data =
        static_cast<const char*>(g_variant_get_fixed_array(command.get(), &command_size, 1));
    PageCall call;
    call.key = g_variant_get_string(key.get(), nullptr);
    call.page_url = g_variant_get_string(url.get(), nullptr);
    call.is_top_frame = g_variant_get_boolean(top.get());
    call.window_label = window_label;
    call.command = valid_utf8_keeping_nul(std::string_view(command_data, command_size));
    const gint32 payload_kind = g_variant_get_int32(kind.get());
    call.payload = payload_kind == webext::kPayloadJson    ? PageCall::Payload::Json
                   : payload_kind == webext::kPayloadBytes ? PageCall::Payload::Bytes
                                                           : PageCall::Payload::None;
    call.payload_text = g_variant_get_string(payload.get(), nullptr);
    return call;
}

// Puts `call` to `handler`: nothing when the call is dropped. A handler that
// throws rejects the call. Never throws.
std::optional<PageCallReply> answer_page_call(const PageCallHandler& handler, const PageCall& call) {
    try {
        if (handler) return handler(call);
        return std::nullopt;
    } catch (...) {
        return PageCallReply{false, kCommandFailed};
    }
}

} // namespace

std::optional<PageCallReply> answer_call(const PageCallHandler& handler, GVariant* fields,
                                         const std::string& window_label) {
    if (g_variant_get_size(fields) > webext::kMaxCallSize) return PageCallReply{false, webext::kCallTooLarge};
    try {
        return answer_page_call(handler, page_call_from(fields, window_label));
    } catch (...) {
        // Out of memory while reading the call.
        return PageCallReply{false, kCommandFailed};
    }
}

GVariant* reply_fields(const PageCallReply& reply) {
    // The page receives the text as a JavaScript string, which is read as
    // UTF-8; a reply echoes page text, which the web process already made
    // valid, but do not rely on it here.
    std::string text = valid_utf8_keeping_nul(reply.text);
    GVariant* items[] = {g_variant_new_boolean(reply.ok),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1)};
    GVariant* fields = g_variant_new_tuple(items, 2);
    if (g_variant_get_size(fields) <= webext::kMaxReplySize) return fields;
    g_variant_unref(g_variant_ref_sink(fields));
    return reply_fields(PageCallReply{false, kCommandFailed});
}

struct BridgeChannel::Impl {
    Impl(int fd, std::string label, const PageCallHandler& call_handler)
        : window_label(std::move(label)),
          handler(call_handler),
          socket(fd, webext::kMaxCallFrameSize, true, [this] { on_input(); }, nullptr) {}

    // The calls that have arrived whole, in order, each answered before the
    // next is read: the commands run one at a time, as on user messages.
    // Those the page has not made room for wait until it has taken the
    // answers before them.
    void on_input() {
        const GVariantType* type = G_VARIANT_TYPE(webext::kChannelCallType);
        while (socket.room_for_answers()) {
            GVariant* frame = nullptr;
            switch (socket.input().next(type, &frame)) {
            case webext::FrameReader::Next::Incomplete: return;
            case webext::FrameReader::Next::Broken: socket.close(); return;
            case webext::FrameReader::Next::Frame: break;
            }
            // A frame that is not a call is refused as a user message of
            // the wrong type is: dropped, unanswered.
            if (!frame) continue;
            GVariantPtr owned(frame);
            GVariantPtr number(g_variant_get_child_value(frame, 0));
            GVariantPtr fields(g_variant_get_child_value(frame, 1));
            const guint64 id = g_variant_get_uint64(number.get());
            std::optional<PageCallReply> reply = answer_call(handler, fields.get(), window_label);
            if (reply) socket.send(webext::numbered(id, reply_fields(*reply)), webext::kMaxReplyFrameSize);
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

std::size_t BridgeChannel::held() const { return impl_->socket.held(); }

} // namespace velmora::linux_platform
