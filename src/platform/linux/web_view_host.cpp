#include "platform/linux/web_view_host.hpp"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/diagnostics.hpp"
#include "platform/linux/bridge_channel.hpp"
#include "platform/linux/compositing.hpp"
#include "platform/linux/downloads.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/media_permission.hpp"
#include "platform/linux/page_recovery.hpp"
#include "platform/linux/spelling.hpp"
#include "platform/linux/webext/bridge_protocol.hpp"
#include "platform/linux/window_keys.hpp"

namespace velmora::linux_platform {
namespace {

class GtkWebWindow;
class PopupWindow;

} // namespace

struct WebKitHost::Impl {
    WebViewOptions options;
    HostServices services;
    GObjectPtr<WebKitWebContext> context;
    // Before the windows, so that they outlive every view.
    std::unique_ptr<Downloads> downloads;
    std::unique_ptr<PagePermissions> permissions;
    std::map<std::string, std::unique_ptr<GtkWebWindow>> windows;
    // Declared after `windows`, so destroyed before them: a pop-up's view is
    // related to the view that opened it.
    std::map<std::string, std::unique_ptr<PopupWindow>> popups;
    unsigned popups_opened = 0;
    // The WebKitWebPage ids of the windows' views (not the pop-ups'): the
    // pages the web process module gives the document-start scripts.
    std::vector<guint64> script_pages;
    // Spell checking, switched on once a text field of a page first has the
    // focus.
    std::unique_ptr<SpellingOnFirstTextField> spelling;
};

namespace {

// What the handlers of a web view's signals need to know: the host, the
// label of the window that shows the view, and the call channels its pages
// asked for through it (one per page; a page swapped to a new web process
// asks again). The channels close with the window.
struct ViewSite {
    WebKitHost::Impl& host;
    std::string label;
    std::vector<std::unique_ptr<BridgeChannel>> channels;
};

// More channels than any page of one view needs at a time (the page in its
// process, one kept for going back, one being loaded); past it the pages stay
// on user messages. Whatever its pages send, a view's channels take at most
// this many times BridgeChannel::kMostHeld.
constexpr std::size_t kChannelsPerView = 4;
static_assert(kChannelsPerView * BridgeChannel::kMostHeld <= (32u << 20));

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

// A call from the page-side bridge, answered at once (the commands are
// synchronous) or never when the handler drops it; or a page's request for
// its call channel, on which its later calls arrive instead.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);

// A page's request for a new window, answered by the shell's handler: a
// pop-up window of the shell's own, or nothing.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

// Link clicks that browsers open in a new window, put to the same handler.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);

// The shell's windows answer every window.open, also one made without a
// click, the way the Windows web view hands every request to its host: the
// new-window policy decides, not the engine's pop-up blocker, which would
// otherwise drop such requests before the policy sees them.
GObjectPtr<WebKitSettings> make_settings(const HostServices& services) {
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // getUserMedia, which WebKitGTK leaves off; each request still goes to
    // the permission prompt.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings.get(), services.mock_capture_devices);
    return settings;
}

// The signals every web view of the shell answers, main window and pop-ups
// alike. `site` must outlive the view's connection.
void connect_view_signals(WebKitWebView* view, ViewSite* site) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), site);
    g_signal_connect(view, "create", G_CALLBACK(on_create), site);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), site);
    site->host.permissions->attach(view, site->label);
    // Before the window keys: every press of the user's counts, one the
    // window keys take too.
    site->host.downloads->attach(view);
    attach_window_keys(view);
    site->host.spelling->watch(view);
}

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
    GtkWebWindow(WebKitHost::Impl& host, const WindowDefinition& def) : site_{host, def.label, {}} {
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

        GObjectPtr<WebKitSettings> settings = make_settings(host.services);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context.get(), "settings",
                                             settings.get(), nullptr));
        // Named before the first load, which starts the web process that
        // needs to know it.
        host.script_pages.push_back(webkit_web_view_get_page_id(view_));
        GdkRGBA bg = parse_colour(def.background_color);
        webkit_web_view_set_background_color(view_, &bg);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));

        connect_view_signals(view_, &site_);
        draw_builtin_pages_without_compositor(view_, kBuiltinOrigin);
        recovery_ = std::make_unique<PageRecovery>(
            view_, RecoverySettings{kBuiltinOrigin, def.url, host.options.production_origin, def.title,
                                    host.services.dialogs});
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWebWindow::on_state), this);

        std::string address = std::string(kBuiltinOrigin) + "/" + def.url;
        webkit_web_view_load_uri(view_, address.c_str());
    }

    ~GtkWebWindow() override {
        recovery_.reset();
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, &site_);
        site_.channels.clear();
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }

    const std::string& label() const override { return site_.label; }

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
        if (self->site_.host.options.on_window_event) self->site_.host.options.on_window_event(*self, event);
        // TRUE stops GTK from destroying the window. Without a handler that
        // keeps it, the window stays too: the shell never destroys windows
        // behind the back of the object that owns them.
        return TRUE;
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    ViewSite site_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // A page that cannot go on: loaded again, or the built-in pages.
    std::unique_ptr<PageRecovery> recovery_;
    bool minimized_ = false;
};

// A pop-up the new-window policy allowed: the requested page in a view related
// to the one that asked (window.opener works, and the page shares its
// session), in a window of its own that the user can use and close. Closing
// it, or window.close() from its page, destroys it. It carries its own label
// ("popup-1", ...), never "main", so the permission table, which grants
// commands in "main" only, refuses every call from it; and it gets none of the
// main window's document-start scripts.
class PopupWindow {
public:
    PopupWindow(WebKitHost::Impl& host, std::string label, WebKitWebView* opener)
        : site_{host, std::move(label), {}} {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                             webkit_web_view_get_settings(opener), nullptr));
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        g_object_ref_sink(window_);
        // Until the page's features say otherwise: the size of the window
        // that opened it.
        int width = 800, height = 600;
        if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener)); GTK_IS_WINDOW(top))
            gtk_window_get_size(GTK_WINDOW(top), &width, &height);
        gtk_window_set_default_size(window_, width, height);
        // The container takes the view's floating reference: the window owns it.
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));

        connect_view_signals(view_, &site_);
        g_signal_connect(view_, "ready-to-show", G_CALLBACK(&PopupWindow::on_ready_to_show), this);
        g_signal_connect(view_, "close", G_CALLBACK(&PopupWindow::on_close), this);
        g_signal_connect(view_, "notify::title", G_CALLBACK(&PopupWindow::on_title), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(&PopupWindow::on_destroy), this);
    }

    ~PopupWindow() {
        if (!destroyed_) {
            disconnect();
            gtk_widget_destroy(GTK_WIDGET(window_));
        }
        g_object_unref(window_);
    }

    WebKitWebView* view() const { return view_; }

    // For a pop-up the shell opens itself (a middle click), where no
    // ready-to-show follows: load the page and show the window now.
    void open(const std::string& address) {
        webkit_web_view_load_uri(view_, address.c_str());
        gtk_window_present(window_);
    }

private:
    static void on_ready_to_show(WebKitWebView* view, gpointer data) {
        auto* self = static_cast<PopupWindow*>(data);
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
        if (geometry.width > 0 && geometry.height > 0)
            gtk_window_resize(self->window_, geometry.width, geometry.height);
        gtk_window_present(self->window_);
    }

    static void on_close(WebKitWebView*, gpointer data) {
        gtk_widget_destroy(GTK_WIDGET(static_cast<PopupWindow*>(data)->window_));
    }

    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
        const char* title = webkit_web_view_get_title(view);
        gtk_window_set_title(static_cast<PopupWindow*>(data)->window_, title ? title : "");
    }

    // The window is gone (closed by the user, or by its page): forget it once
    // GTK has finished destroying it.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<PopupWindow*>(data);
        self->destroyed_ = true;
        self->disconnect();
        struct Forget {
            WebKitHost::Impl* host;
            std::string label;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer p) -> gboolean {
                auto* forget = static_cast<Forget*>(p);
                forget->host->popups.erase(forget->label);
                return G_SOURCE_REMOVE;
            },
            new Forget{&self->site_.host, self->site_.label},
            [](gpointer p) { delete static_cast<Forget*>(p); });
    }

    void disconnect() {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(view_, &site_);
        // The window is gone: so are its pages' channels.
        site_.channels.clear();
    }

    ViewSite site_;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    bool destroyed_ = false;
};

// The address a navigation action asks for; empty for none.
std::string requested_address(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// The shell's answer to the new-window request `action` asks for `address`
// for, from the window of `site`.
NewWindowAnswer ask_new_window(ViewSite& site, std::string address, WebKitNavigationAction* action) {
    NewWindowRequest request{std::move(address), site.label,
                             webkit_navigation_action_is_user_gesture(action) != FALSE};
    // Nothing may unwind into WebKit; a handler that throws opens nothing.
    try {
        if (site.host.options.on_new_window) return site.host.options.on_new_window(request);
    } catch (...) {
    }
    return NewWindowAnswer::Deny;
}

PopupWindow& add_popup(WebKitHost::Impl& host, WebKitWebView* opener) {
    std::string label = "popup-" + std::to_string(++host.popups_opened);
    auto popup = std::make_unique<PopupWindow>(host, label, opener);
    PopupWindow& added = *popup;
    host.popups.emplace(std::move(label), std::move(popup));
    return added;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* site = static_cast<ViewSite*>(data);
    if (ask_new_window(*site, requested_address(action), action) != NewWindowAnswer::Allow) return nullptr;
    // WebKit loads the request into it and emits ready-to-show when it should
    // appear.
    return GTK_WIDGET(add_popup(site->host, view).view());
}

// WebKitGTK follows a link clicked with the middle button, or with Ctrl or
// Shift held, in the same view; the Windows web view, like browsers, makes
// such a click a request for a new window. The shell keeps the latter: the
// click is not followed here but put to the new-window policy, and an allowed
// address opens in a pop-up. (In the main window the link-click script has
// already taken Ctrl and Shift clicks to web, e-mail and telephone
// addresses; what reaches this point are middle clicks, other schemes, and
// the clicks in pop-ups, which have no script.)
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
    const bool middle = webkit_navigation_action_get_mouse_button(action) == 2;
    const bool new_window_modifier =
        (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (!middle && !new_window_modifier) return FALSE;

    webkit_policy_decision_ignore(decision);
    auto* site = static_cast<ViewSite*>(data);
    std::string address = requested_address(action);
    if (ask_new_window(*site, address, action) == NewWindowAnswer::Allow) add_popup(site->host, view).open(address);
    return TRUE;
}

// A page's request for its call channel: a socket bound to this view's
// window, whose other end goes back in the reply. Without one (the shell's
// switch, too many channels, no descriptors left) the reply carries none and
// the page's calls stay on user messages.
void open_channel(ViewSite& site, WebKitUserMessage* message) {
    std::erase_if(site.channels, [](const std::unique_ptr<BridgeChannel>& c) { return !c->is_open(); });
    GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
    if (site.host.services.bridge_channel && site.channels.size() < kChannelsPerView) {
        if (auto made = BridgeChannel::create(site.label, site.host.options.on_page_call)) {
            auto [channel, peer] = std::move(*made);
            GError* error = nullptr;
            // The list keeps a duplicate.
            if (g_unix_fd_list_append(fds.get(), peer, &error) >= 0) site.channels.push_back(std::move(channel));
            if (error) g_error_free(error);
            ::close(peer);
        } else {
            write_diagnostic_line("[bridge] " + made.error().message + "; the page's calls stay on user messages");
        }
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new_with_fd_list(webext::kChannelMessage, nullptr, fds.get()));
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* site = static_cast<ViewSite*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, webext::kChannelMessage) == 0) {
        open_channel(*site, message);
        return TRUE;
    }
    if (g_strcmp0(name, webext::kCallMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(webext::kCallType))) return TRUE;

    // WebKit has taken the message whole before it reaches this handler; an
    // oversized call is refused here without another copy.
    if (std::optional<PageCallReply> reply = answer_call(site->host.options.on_page_call, params, site->label))
        webkit_user_message_send_reply(message, webkit_user_message_new(webext::kReplyMessage, reply_fields(*reply)));
    return TRUE;
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
    auto* impl = static_cast<WebKitHost::Impl*>(data);
    GVariantBuilder scripts;
    g_variant_builder_init(&scripts, G_VARIANT_TYPE("as"));
    for (const std::string& script : impl->options.document_start_scripts)
        g_variant_builder_add(&scripts, "s", script.c_str());
    GVariantBuilder pages;
    g_variant_builder_init(&pages, G_VARIANT_TYPE("at"));
    for (guint64 page : impl->script_pages) g_variant_builder_add(&pages, "t", page);
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new(webext::kInitType, impl->options.bridge_key.c_str(), &scripts, &pages));
}

} // namespace

Result<std::unique_ptr<WebKitHost>> WebKitHost::create(WebViewOptions options,
                                                        const std::filesystem::path& extension_dir,
                                                        HostServices services) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->services = services;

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
        int error = g_mkdir_with_parents(folder.c_str(), 0700) == 0 ? 0 : errno;
        if (error == 0) {
            webkit_cookie_manager_set_persistent_storage(
                webkit_web_context_get_cookie_manager(impl->context.get()),
                (folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        } else {
            // The shell still works; sign-ins last until it ends.
            write_diagnostic_line("[webview] cannot create " + folder.string() + ": " + g_strerror(error) +
                                  "; cookies are kept until the shell ends");
        }
    }

    // The bridge's web-process module; its data (the key, the document-start
    // scripts and the pages that get them) is handed to each web process as it
    // starts, so that one started later for a window made by then knows it.
    webkit_web_context_set_web_extensions_directory(impl->context.get(), extension_dir.c_str());
    g_signal_connect(impl->context.get(), "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                     impl.get());

    webkit_web_context_register_uri_scheme(impl->context.get(), kBuiltinScheme, &on_builtin_request,
                                           impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kBuiltinScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBuiltinScheme);

    if (auto icon = pixbuf_from_png(impl->options.default_icon_png))
        gtk_window_set_default_icon(icon.get());

    // What the Windows web view gives pages on its own.
    impl->downloads = std::make_unique<Downloads>(impl->context.get(), services.notifier, services.opener);
    impl->permissions = std::make_unique<PagePermissions>(impl->options.on_permission);
    impl->spelling = std::make_unique<SpellingOnFirstTextField>(impl->context.get());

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
