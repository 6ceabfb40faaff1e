// The command bridge's half inside WebKit's web process.
//
// WebKit loads this module into every web process of the shell's context. At
// document start of each top-frame document it installs the page-side bridge
// object (bridge.js) and gives it `post`, a native function that sends the
// call to the shell's UI process together with the per-launch bridge key and
// the URL of the frame that made the call, read here, from the web engine,
// at the moment of the call. Pages never see the key, and cannot put a URL of
// their choosing on a call. Sub-frames get no bridge object.
//
// The shell's document-start scripts (the link-click script) are evaluated
// the same way, after the bridge object, in the top frame of the pages the
// shell names: those of its own windows, never its pop-ups.
//
// Each page's calls travel on a call channel of its own, a socket the module
// asks the shell for through the page's view (so the shell binds it to that
// view's window) at the page's first call; the calls made until the answer
// comes wait for it and then go in order. When the shell gives no channel, or
// the channel closes, the page's calls go as WebKit user messages instead.
// Either way each call carries the key and the URL and top-frame flag of its
// frame, read here at the moment of the call.
//
// Everything here runs on the web process's main thread.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/linux/webext/bridge_frames.hpp"
#include "platform/linux/webext/bridge_protocol.hpp"

namespace velmora::webext {

extern const unsigned char kBridgeScript[];
extern const unsigned long kBridgeScriptSize;

namespace {

std::string g_bridge_key;
std::vector<std::string> g_document_start_scripts;
std::vector<guint64> g_script_pages;

// What one installed bridge object needs to send a call: its page and frame.
// The frame is watched weakly: a call from a frame that has gone is dropped.
struct Sender {
    WebKitWebPage* page;
    GWeakRef frame;
};

void free_sender(gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    g_weak_ref_clear(&sender->frame);
    g_object_unref(sender->page);
    delete sender;
}

std::string valid_utf8(const char* text) {
    if (!text) return {};
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out(valid);
    g_free(valid);
    return out;
}

// The settle function of the page-side bridge for one call, as the script
// gave it: settle(resolved, text).
void settle(JSCValue* settle_fn, gboolean ok, GVariant* text_bytes) {
    gsize length = 0;
    gconstpointer text_data = g_variant_get_fixed_array(text_bytes, &length, 1);
    GBytes* bytes = g_bytes_new(text_data, length);
    JSCValue* text = jsc_value_new_string_from_bytes(jsc_value_get_context(settle_fn), bytes);
    g_bytes_unref(bytes);
    JSCValue* ignored = jsc_value_function_call(settle_fn, G_TYPE_BOOLEAN, ok, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    if (ignored) g_object_unref(ignored);
    g_object_unref(text);
}

// Rejects a call longer than the shell takes (kMaxCallSize).
void refuse_too_large(JSCValue* settle_fn) {
    GVariant* text = g_variant_ref_sink(
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kCallTooLarge, sizeof kCallTooLarge - 1, 1));
    settle(settle_fn, FALSE, text);
    g_variant_unref(text);
}

// Settles `settle_fn` from a reply tuple (kReplyType).
void settle_from(JSCValue* settle_fn, GVariant* reply_fields) {
    GVariant* ok = g_variant_get_child_value(reply_fields, 0);
    GVariant* text_bytes = g_variant_get_child_value(reply_fields, 1);
    settle(settle_fn, g_variant_get_boolean(ok), text_bytes);
    g_variant_unref(ok);
    g_variant_unref(text_bytes);
}

// --- Calls as WebKit user messages -------------------------------------

struct PendingMessage {
    WebKitWebPage* page;
    JSCValue* settle;
};

void on_message_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingMessage*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply) {
        GVariant* params = webkit_user_message_get_parameters(reply);
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kReplyType))) settle_from(pending->settle, params);
        g_object_unref(reply);
    }
    // No reply (the shell dropped the call, or the page went away): the
    // promise stays unsettled, which is what a dropped call means.
    if (error) g_error_free(error);
    g_object_unref(pending->settle);
    g_object_unref(pending->page);
    delete pending;
}

// `fields` is a call tuple (kCallType); a floating reference is taken over.
void send_as_message(WebKitWebPage* page, GVariant* fields, JSCValue* settle_fn) {
    WebKitUserMessage* message = webkit_user_message_new(kCallMessage, fields);
    auto* pending = new PendingMessage{WEBKIT_WEB_PAGE(g_object_ref(page)), JSC_VALUE(g_object_ref(settle_fn))};
    webkit_web_page_send_message_to_view(page, message, nullptr, on_message_reply, pending);
}

// --- Calls on the page's call channel ----------------------------------

// A call waiting for the page's channel, with the settle function of its
// promise.
struct QueuedCall {
    GVariant* fields;  // the call tuple, a full reference
    JSCValue* settle;
};

struct InFlight {
    guint64 id;
    JSCValue* settle;
};

// One page's transport, kept as data of its WebKitWebPage and freed with it,
// which closes the channel.
class PageTransport {
public:
    explicit PageTransport(WebKitWebPage* page) : page_(page) {}

    ~PageTransport() {
        for (QueuedCall& call : waiting_) {
            g_variant_unref(call.fields);
            g_object_unref(call.settle);
        }
        release_in_flight();
        alive_->page = nullptr;
    }

    // Sends one call (a call tuple no longer than kMaxCallSize; a floating
    // reference is taken over): on the channel, held back until the shell
    // has answered the request for it, or as a user message.
    void send(GVariant* fields, JSCValue* settle_fn) {
        switch (state_) {
        case State::Unasked:
            ask_for_channel();
            [[fallthrough]];
        case State::Asked:
            waiting_.push_back({g_variant_ref_sink(fields), JSC_VALUE(g_object_ref(settle_fn))});
            return;
        case State::Open:
            send_on_channel(fields, settle_fn);
            return;
        case State::Messages:
            send_as_message(page_, fields, settle_fn);
            return;
        }
    }

private:
    enum class State { Unasked, Asked, Open, Messages };

    // What the answer to the request needs to find this transport, if its
    // page is still there.
    struct Alive {
        PageTransport* page;
    };

    void ask_for_channel() {
        state_ = State::Asked;
        auto* alive = new std::shared_ptr<Alive>(alive_);
        webkit_web_page_send_message_to_view(page_, webkit_user_message_new(kChannelMessage, nullptr), nullptr,
                                             &PageTransport::on_channel_reply, alive);
    }

    static void on_channel_reply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Alive>> alive(static_cast<std::shared_ptr<Alive>*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
        int fd = -1;
        if (reply) {
            GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
            if (fds && g_unix_fd_list_get_length(fds) == 1) fd = g_unix_fd_list_get(fds, 0, nullptr);
            g_object_unref(reply);
        }
        if (error) g_error_free(error);
        PageTransport* self = (*alive)->page;
        if (!self) {
            if (fd >= 0) ::close(fd);
            return;
        }
        self->channel_answered(fd);
    }

    void channel_answered(int fd) {
        if (fd >= 0) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            socket_ = std::make_unique<FramedSocket>(fd, kMaxReplyFrameSize, false, [this] { on_input(); },
                                                     [this] { on_closed(); });
            state_ = State::Open;
        } else {
            state_ = State::Messages;
        }
        // In the order they were made; a channel that closes on the way
        // sends the rest as user messages.
        std::vector<QueuedCall> waiting = std::move(waiting_);
        waiting_.clear();
        for (QueuedCall& call : waiting) {
            send(call.fields, call.settle);
            g_variant_unref(call.fields);
            g_object_unref(call.settle);
        }
    }

    void send_on_channel(GVariant* fields, JSCValue* settle_fn) {
        const guint64 id = next_id_++;
        g_variant_ref_sink(fields);
        const bool queued = socket_->send(numbered(id, fields), kMaxCallFrameSize);
        if (queued) {
            in_flight_.push_back({id, JSC_VALUE(g_object_ref(settle_fn))});
        } else if (socket_->is_open()) {
            refuse_too_large(settle_fn);
        } else {
            send_as_message(page_, fields, settle_fn);
        }
        g_variant_unref(fields);
    }

    // The answers, in the order of the calls; a call the shell dropped has
    // none, so the calls before an answer's number that are still waiting
    // were dropped.
    void on_input() {
        const GVariantType* type = G_VARIANT_TYPE(kChannelReplyType);
        for (;;) {
            GVariant* frame = nullptr;
            switch (socket_->input().next(type, &frame)) {
            case FrameReader::Next::Incomplete: return;
            case FrameReader::Next::Broken: socket_->close(); return;
            case FrameReader::Next::Frame: break;
            }
            if (!frame) continue;
            GVariant* number = g_variant_get_child_value(frame, 0);
            GVariant* fields = g_variant_get_child_value(frame, 1);
            const guint64 id = g_variant_get_uint64(number);
            g_variant_unref(number);
            g_variant_unref(frame);
            while (!in_flight_.empty() && in_flight_.front().id < id) {
                g_object_unref(in_flight_.front().settle);
                in_flight_.pop_front();
            }
            if (!in_flight_.empty() && in_flight_.front().id == id) {
                // Off the list before the script runs: its reaction may
                // make the next call at once.
                JSCValue* settle_fn = in_flight_.front().settle;
                in_flight_.pop_front();
                settle_from(settle_fn, fields);
                g_object_unref(settle_fn);
            }
            g_variant_unref(fields);
        }
    }

    // The shell closed the channel (its window is gone) or it broke: the
    // calls on it stay unsettled, as a call whose page went away does, and
    // later calls go as user messages.
    void on_closed() {
        release_in_flight();
        state_ = State::Messages;
    }

    void release_in_flight() {
        for (InFlight& call : in_flight_) g_object_unref(call.settle);
        in_flight_.clear();
    }

    WebKitWebPage* page_;
    State state_ = State::Unasked;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>(Alive{this});
    std::vector<QueuedCall> waiting_;
    std::unique_ptr<FramedSocket> socket_;
    std::deque<InFlight> in_flight_;
    guint64 next_id_ = 1;
};

constexpr const char* kTransportKey = "velmora-bridge-transport";

PageTransport& transport_of(WebKitWebPage* page) {
    auto* transport = static_cast<PageTransport*>(g_object_get_data(G_OBJECT(page), kTransportKey));
    if (!transport) {
        transport = new PageTransport(page);
        g_object_set_data_full(G_OBJECT(page), kTransportKey, transport,
                               [](gpointer p) { delete static_cast<PageTransport*>(p); });
    }
    return *transport;
}

void post(JSCValue* command, int kind, const char* payload, JSCValue* settle, gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame));
    if (!frame) return;
    std::string url = valid_utf8(webkit_frame_get_uri(frame));
    gboolean top = webkit_frame_is_main_frame(frame);
    g_object_unref(frame);
    if (!settle || !jsc_value_is_function(settle) || !command || !jsc_value_is_string(command)) return;

    // As bytes, so that a U+0000 inside the name does not end it here.
    GBytes* name = jsc_value_to_string_as_bytes(command);
    gsize name_size = 0;
    gconstpointer name_data = g_bytes_get_data(name, &name_size);
    // Refused before it is copied again when its name and arguments alone
    // are too long (making the text valid only lengthens it).
    if (name_size + (payload ? std::strlen(payload) : 0) > kMaxCallSize) {
        g_bytes_unref(name);
        refuse_too_large(settle);
        return;
    }
    GVariant* name_variant = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, name_data, name_size, 1);
    g_bytes_unref(name);
    std::string text = valid_utf8(payload);
    // Built from its parts: g_variant_new() would parse a format string on
    // every call.
    GVariant* items[] = {g_variant_new_string(g_bridge_key.c_str()), g_variant_new_string(url.c_str()),
                         g_variant_new_boolean(top),                 name_variant,
                         g_variant_new_int32(kind),                  g_variant_new_string(text.c_str())};
    GVariant* fields = g_variant_ref_sink(g_variant_new_tuple(items, G_N_ELEMENTS(items)));
    // The same bound on either transport: the shell refuses a longer call
    // without reading it.
    if (g_variant_get_size(fields) > kMaxCallSize)
        refuse_too_large(settle);
    else
        transport_of(sender->page).send(fields, settle);
    g_variant_unref(fields);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* install = jsc_context_evaluate_with_source_uri(
        context, reinterpret_cast<const char*>(kBridgeScript), static_cast<gssize>(kBridgeScriptSize), "velmora-bridge.js", 1);
    if (install && jsc_value_is_function(install)) {
        auto* sender = new Sender{WEBKIT_WEB_PAGE(g_object_ref(page)), {}};
        g_weak_ref_init(&sender->frame, frame);
        JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(post), sender, free_sender,
                                                  G_TYPE_NONE, 4, JSC_TYPE_VALUE, G_TYPE_INT, G_TYPE_STRING,
                                                  JSC_TYPE_VALUE);
        JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_NONE);
        if (done) g_object_unref(done);
        g_object_unref(native);
    }
    if (install) g_object_unref(install);

    if (std::ranges::find(g_script_pages, webkit_web_page_get_id(page)) != g_script_pages.end()) {
        for (const std::string& script : g_document_start_scripts) {
            JSCValue* done = jsc_context_evaluate_with_source_uri(
                context, script.data(), static_cast<gssize>(script.size()), "velmora-document-start.js", 1);
            if (done) g_object_unref(done);
        }
    }
    g_object_unref(context);
}

} // namespace
} // namespace velmora::webext

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE(velmora::webext::kInitType))) return;
    const char* key = nullptr;
    GVariantIter* scripts = nullptr;
    GVariantIter* pages = nullptr;
    g_variant_get(variant, "(&sasat)", &key, &scripts, &pages);
    velmora::webext::g_bridge_key = key ? key : "";
    const char* script = nullptr;
    while (g_variant_iter_next(scripts, "&s", &script)) velmora::webext::g_document_start_scripts.emplace_back(script);
    guint64 page = 0;
    while (g_variant_iter_next(pages, "t", &page)) velmora::webext::g_script_pages.push_back(page);
    g_variant_iter_free(scripts);
    g_variant_iter_free(pages);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(velmora::webext::on_window_object_cleared), nullptr);
}
