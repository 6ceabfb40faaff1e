#include "platform/linux/web_view_host.hpp"

#include <cerrno>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/diagnostics.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/webext/bridge_protocol.hpp"

namespace velmora::linux_platform {
namespace {

class GtkWebWindow;

} // namespace

struct WebKitHost::Impl {
    WebViewOptions options;
    GObjectPtr<WebKitWebContext> context;
    std::map<std::string, std::unique_ptr<GtkWebWindow>> windows;
};

namespace {

// Answers a request for the built-in content from the shell's content handler.
void on_builtin_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<WebKitHost::Impl*>(data);
    ContentRequest req;
    if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
    if (const char* u = webkit_uri_scheme_request_get_uri(request)) req.uri = u;

    ContentResponse res;
    res.status = 500;
    // Nothing may unwind into WebKit: a handler that throws (out of memory)
    // gets a plain 500 answer instead.
    try {
        if (impl->options.content_handler) res = impl->options.content_handler(req);
    } catch (...) {
        res = ContentResponse{500, {{"Content-Type", "text/plain"}}, "internal error"};
    }

    // The body must outlive this call: hand WebKit its own copy.
    GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(res.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(res.status), nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : res.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // Takes ownership of the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A call from the page-side bridge. Answered at once (the commands are
// synchronous), or never when the handler drops it.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);

GdkRGBA parse_colour(const std::string& hex) {
    GdkRGBA c{1, 1, 1, 1};
    if (!gdk_rgba_parse(&c, hex.c_str())) c = GdkRGBA{1, 1, 1, 1};
    c.alpha = 1;  // the window background is opaque
    return c;
}

GObjectPtr<GdkPixbuf> pixbuf_from_png(const std::vector<unsigned char>& png) {
    if (png.empty()) return nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* err = nullptr;
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &err) ||
        !gdk_pixbuf_loader_close(loader.get(), &err)) {
        GErrorPtr owned(err);
        return nullptr;
    }
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pb) return nullptr;
    return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pb)));
}

class GtkWebWindow final : public Window {
public:
    GtkWebWindow(WebKitHost::Impl& host, const WindowDefinition& def) : host_(host), label_(def.label) {
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // Keep our own reference: the toplevel must not vanish under us
        // while the shell holds this object.
        g_object_ref_sink(window_);
        gtk_window_set_title(window_, def.title.c_str());
        gtk_window_set_default_size(window_, def.width, def.height);
        if (def.min_width > 0 || def.min_height > 0) {
            GdkGeometry geometry{};
            geometry.min_width = def.min_width;
            geometry.min_height = def.min_height;
            gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        if (def.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(window_, def.resizable);
        gtk_window_set_decorated(window_, def.decorations);
        gtk_window_set_deletable(window_, def.closable);
        gtk_window_set_accept_focus(window_, TRUE);
        gtk_window_set_focus_on_map(window_, def.focus);
        gtk_window_set_keep_above(window_, def.always_on_top);
        gtk_window_set_skip_taskbar_hint(window_, def.skip_taskbar);
        if (!def.maximizable || !def.minimizable) {
            // GTK has no separate switches; a dialog-type hint drops both
            // buttons on most window managers.
            gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);
        }
        if (def.maximized) gtk_window_maximize(window_);
        if (def.fullscreen) gtk_window_fullscreen(window_);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                             host_.context.get(), nullptr));
        GdkRGBA bg = parse_colour(def.background_color);
        webkit_web_view_set_background_color(view_, &bg);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));

        g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
        g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWebWindow::on_permission), nullptr);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebWindow::on_web_process_gone),
                         nullptr);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWebWindow::on_state), this);

        std::string address = std::string(kBuiltinOrigin) + "/" + def.url;
        webkit_web_view_load_uri(view_, address.c_str());
    }

    ~GtkWebWindow() override {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }

    const std::string& label() const override { return label_; }
    WebKitHost::Impl& host() { return host_; }

    Status show() override {
        gtk_widget_show(GTK_WIDGET(window_));
        return {};
    }
    Status hide() override {
        gtk_widget_hide(GTK_WIDGET(window_));
        return {};
    }
    Status unminimize() override {
        gtk_window_deiconify(window_);
        return {};
    }
    Result<bool> is_minimized() const override { return minimized_; }
    Status focus() override {
        // present() raises the window and asks the window manager for focus,
        // using the time of the event being handled where there is one.
        gtk_window_present_with_time(window_, gtk_get_current_event_time());
        return {};
    }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        WindowEvent event;
        event.kind = WindowEvent::Kind::CloseRequested;
        if (self->host_.options.on_window_event) self->host_.options.on_window_event(*self, event);
        // TRUE stops GTK from destroying the window. Without a handler that
        // keeps it, the window stays too: the shell never destroys windows
        // behind the back of the object that owns them.
        return TRUE;
    }

    // Pages reach native notifications only through the shell's own command,
    // never through the web platform's notification interface.
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // The shell runs all day: when the page's process crashes or is killed
    // for its memory use, load the page again rather than leave a blank
    // window behind. Terminations the shell asked for are left alone.
    static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        write_diagnostic_line("[webview] the page's process ended; loading the page again");
        webkit_web_view_reload(view);
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    WebKitHost::Impl& host_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool minimized_ = false;
};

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

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* window = static_cast<GtkWebWindow*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), webext::kCallMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(webext::kCallType))) return TRUE;

    const char* key = nullptr;
    const char* url = nullptr;
    gboolean top = FALSE;
    GVariant* command = nullptr;
    gint32 kind = 0;
    const char* payload = nullptr;
    g_variant_get(params, "(&s&sb@ayi&s)", &key, &url, &top, &command, &kind, &payload);
    GVariantPtr command_bytes(command);
    gsize command_size = 0;
    const auto* command_data =
        static_cast<const char*>(g_variant_get_fixed_array(command_bytes.get(), &command_size, 1));
    PageCall call;
    call.key = key;
    call.page_url = url;
    call.is_top_frame = top;
    call.window_label = window->label();
    call.command = valid_utf8_keeping_nul(std::string_view(command_data, command_size));
    call.payload = kind == webext::kPayloadJson    ? PageCall::Payload::Json
                   : kind == webext::kPayloadBytes ? PageCall::Payload::Bytes
                                                   : PageCall::Payload::None;
    call.payload_text = payload;

    std::optional<PageCallReply> reply;
    auto& handler = window->host().options.on_page_call;
    try {
        if (handler) reply = handler(call);
    } catch (...) {
        reply = PageCallReply{false, "the shell could not complete the command"};
    }
    if (reply) {
        // The page receives the text as a JavaScript string, which is read
        // as UTF-8; a reply echoes page text, which the web process already
        // made valid, but do not rely on it here.
        std::string text = valid_utf8_keeping_nul(reply->text);
        GVariant* text_bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
        WebKitUserMessage* answer = webkit_user_message_new(
            webext::kReplyMessage, g_variant_new(webext::kReplyFormat, reply->ok, text_bytes));
        webkit_user_message_send_reply(message, answer);
    }
    return TRUE;
}

} // namespace

Result<std::unique_ptr<WebKitHost>> WebKitHost::create(WebViewOptions options,
                                                        const std::filesystem::path& extension_dir) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);

    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    if (impl->options.data_dir) {
        auto data = (*impl->options.data_dir / "WebKitGTK" / "data").string();
        auto cache = (*impl->options.data_dir / "WebKitGTK" / "cache").string();
        data_manager.reset(webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    } else {
        log_record(LogLevel::Debug,
                   "the local application-data folder is unknown; the web view keeps its data in "
                   "its default folder");
        data_manager.reset(webkit_website_data_manager_new(nullptr));
    }
    impl->context.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));
    if (!impl->context) return fail("the web view runtime could not be created");

    // WebKit keeps cookies in memory unless told where to store them; the
    // pages' sign-ins must outlive a restart like their storage does. The
    // folder is the user's alone: the file holds session cookies.
    if (impl->options.data_dir) {
        auto folder = *impl->options.data_dir / "WebKitGTK";
        if (g_mkdir_with_parents(folder.c_str(), 0700) == 0) {
            webkit_cookie_manager_set_persistent_storage(
                webkit_web_context_get_cookie_manager(impl->context.get()),
                (folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        } else {
            // The shell still works; sign-ins last until it ends.
            write_diagnostic_line("[webview] cannot create " + folder.string() + ": " + g_strerror(errno) +
                                  "; cookies are kept until the shell ends");
        }
    }

    // The bridge's web-process module and its key; set before the first web
    // process starts.
    webkit_web_context_set_web_extensions_directory(impl->context.get(), extension_dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        impl->context.get(), g_variant_new(webext::kInitType, impl->options.bridge_key.c_str()));

    webkit_web_context_register_uri_scheme(impl->context.get(), kBuiltinScheme, &on_builtin_request,
                                           impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kBuiltinScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBuiltinScheme);

    if (auto icon = pixbuf_from_png(impl->options.default_icon_png))
        gtk_window_set_default_icon(icon.get());

    return std::unique_ptr<WebKitHost>(new WebKitHost(std::move(impl)));
}

WebKitHost::WebKitHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebKitHost::~WebKitHost() = default;

Result<Window*> WebKitHost::create_window(const WindowDefinition& def) {
    if (impl_->windows.count(def.label))
        return fail("a window labelled \"" + def.label + "\" already exists");
    auto window = std::make_unique<GtkWebWindow>(*impl_, def);
    Window* raw = window.get();
    impl_->windows.emplace(def.label, std::move(window));
    if (def.visible) (void)raw->show();
    return raw;
}

Window* WebKitHost::find_window(const std::string& label) {
    auto it = impl_->windows.find(label);
    return it == impl_->windows.end() ? nullptr : it->second.get();
}

} // namespace velmora::linux_platform
