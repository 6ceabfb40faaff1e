/*
 * Answers the permission requests of attached web views. Each request becomes a list of kinds,
 * which the handler judges first, against the address the view last committed, and the consent
 * memory second; a dialog opens only when both leave the question to the user. Requests with the
 * same origin and the same open question share one prompt. A prompt lives in its owner's list
 * until its dialog is destroyed, and by then each request waiting on it has been allowed or
 * denied.
 */
#include "platform/linux/media_permission.hpp"

#include <algorithm>

#include <gtk/gtk.h>

#include "platform/linux/consent_dialog.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/page_site.hpp"

namespace velmora::linux_platform {
namespace {

constexpr const char* kCommittedUriKey = "velmora-committed-uri";
constexpr const char* kLabelKey = "velmora-window-label";

// What a request asks for, in the shell's words; nothing for kinds the
// handler does not decide.
std::vector<PagePermission> kinds_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Screen capture is tested first and returned alone, so such a request is never judged as
        // camera or microphone.
        if (webkit_user_media_permission_is_for_display_device(media)) return {PagePermission::ScreenCapture};
        std::vector<PagePermission> kinds;
        if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PagePermission::Camera);
        if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PagePermission::Microphone);
        return kinds;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {PagePermission::DeviceInfo};
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PagePermission::Geolocation};
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PagePermission::Notifications};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PagePermission::ClipboardRead};
    // An empty list makes on_request return FALSE, which leaves the request to WebKit's default
    // handling.
    return {};
}

std::string string_data(WebKitWebView* view, const char* key) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(view), key));
    return text ? text : "";
}

// Recorded at commit because the view's own URI can already name a page still loading while the
// old document is the one asking.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    g_object_set_data_full(G_OBJECT(view), kCommittedUriKey, g_strdup(uri ? uri : ""), g_free);
}

} // namespace

// One open prompt: the site it asks for, what it asks, and the requests that
// wait for its answer (a page may ask again while it is open).
struct PagePermissions::Prompt {
    // Holds a reference on the request, so that it can still be answered after the signal handler
    // has returned.
    struct Waiting {
        GObjectPtr<WebKitPermissionRequest> request;
        std::vector<PagePermission> kinds;
        WebKitWebView* view = nullptr;  // weak: cleared when the view goes

        Waiting(WebKitPermissionRequest* r, std::vector<PagePermission> k, WebKitWebView* v)
            : request(WEBKIT_PERMISSION_REQUEST(g_object_ref(r))), kinds(std::move(k)), view(v) {
            // GLib keeps the address of this member and writes null there when the view goes, so a
            // Waiting must never move; that is why each is allocated on its own.
            g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
        }
        ~Waiting() {
            // Left registered, the pointer would have GLib write into freed memory when the view
            // goes later.
            if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
        }
    };

    PagePermissions* owner = nullptr;
    GtkWidget* dialog = nullptr;
    std::string origin;
    std::vector<PagePermission> asked;
    std::vector<std::unique_ptr<Waiting>> waiting;
    bool answered = false;

    static void on_response(GtkDialog*, gint response, gpointer data) {
        auto* prompt = static_cast<Prompt*>(data);
        // Only the two buttons count as a choice to remember; a dismissed dialog sends another
        // response, such as GTK_RESPONSE_DELETE_EVENT.
        const bool chosen = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
        // Closing the prompt refuses this request and decides nothing more.
        prompt->owner->answer(*prompt, response == GTK_RESPONSE_ACCEPT, chosen);
        // This runs on_destroy, which frees the prompt, so nothing may touch it after this call.
        gtk_widget_destroy(prompt->dialog);
    }

    // Also when the window under it goes first (a pop-up closed).
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* prompt = static_cast<Prompt*>(data);
        PagePermissions* owner = prompt->owner;
        // Does nothing when on_response has already answered; otherwise the waiting requests are
        // refused and nothing is remembered.
        owner->answer(*prompt, false, false);
        owner->prompts_.remove_if([prompt](const std::unique_ptr<Prompt>& p) { return p.get() == prompt; });
    }
};

PagePermissions::PagePermissions(PermissionHandler handler) : handler_(std::move(handler)) {}

PagePermissions::~PagePermissions() {
    for (auto& prompt : prompts_) {
        // Disconnected first, since on_destroy would otherwise erase the entry from the list this
        // loop is walking.
        g_signal_handlers_disconnect_by_data(prompt->dialog, prompt.get());
        answer(*prompt, false, false);
        gtk_widget_destroy(prompt->dialog);
    }
}

// Needed before the view loads its page: until a commit has been seen the recorded address is
// empty, and on_request denies what it would otherwise judge.
void PagePermissions::attach(WebKitWebView* view, const std::string& label) {
    g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(&PagePermissions::on_request), this);
}

// TRUE tells WebKit that the request is taken care of, also when its answer comes later from a
// prompt.
gboolean PagePermissions::on_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<PagePermissions*>(data);
    std::vector<PagePermission> kinds = kinds_of(request);
    if (kinds.empty()) return FALSE;

    const std::string url = string_data(view, kCommittedUriKey);
    const std::string label = string_data(view, kLabelKey);
    bool ask_user = !url.empty() && self->handler_;
    // The handler must leave every kind to the user: with camera and microphone asked together,
    // refusing the microphone denies the whole request.
    for (PagePermission kind : kinds) {
        if (!ask_user) break;
        // Nothing may unwind into WebKit; a handler that throws refuses.
        try {
            ask_user = self->handler_(PermissionRequest{kind, url, label}) == PermissionAnswer::AskUser;
        } catch (...) {
            ask_user = false;
        }
    }
    const std::string origin = ask_user ? page_origin(url) : std::string();
    if (origin.empty()) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    const browsing::ConsentDecision decision = self->memory_.decide(origin, kinds);
    switch (decision.verdict) {
    case browsing::ConsentDecision::Verdict::Allow: webkit_permission_request_allow(request); break;
    case browsing::ConsentDecision::Verdict::Deny: webkit_permission_request_deny(request); break;
    case browsing::ConsentDecision::Verdict::Ask:
        // The prompt names only the kinds in to_ask, while the full list travels along for the
        // check made in answer().
        self->ask(view, request, origin, page_site(url), std::move(kinds), decision.to_ask);
        break;
    }
    return TRUE;
}

void PagePermissions::ask(WebKitWebView* view, WebKitPermissionRequest* request, const std::string& origin,
                          const std::string& site, std::vector<PagePermission> kinds,
                          std::vector<PagePermission> to_ask) {
    // A page asking again while its prompt is open waits for the same answer.
    for (auto& open : prompts_) {
        // The lists must match exactly: a prompt open for the camera alone does not take in a
        // request that has to ask for camera and microphone, which opens its own.
        if (open->origin == origin && open->asked == to_ask && !open->answered) {
            open->waiting.push_back(std::make_unique<Prompt::Waiting>(request, std::move(kinds), view));
            return;
        }
    }
    auto prompt = std::make_unique<Prompt>();
    prompt->owner = this;
    prompt->origin = origin;
    prompt->asked = std::move(to_ask);
    prompt->waiting.push_back(std::make_unique<Prompt::Waiting>(request, std::move(kinds), view));

    // Return alone never gives a page the camera: Deny is the default.
    prompt->dialog = show_consent_dialog(GTK_WIDGET(view), browsing::consent_question(site, prompt->asked));
    // The handlers keep a bare pointer to the prompt; moving the unique_ptr into the list below
    // leaves that address unchanged.
    g_signal_connect(prompt->dialog, "response", G_CALLBACK(&Prompt::on_response), prompt.get());
    g_signal_connect(prompt->dialog, "destroy", G_CALLBACK(&Prompt::on_destroy), prompt.get());
    prompts_.push_back(std::move(prompt));
}

void PagePermissions::answer(Prompt& prompt, bool allowed, bool remember) {
    if (prompt.answered) return;
    // Set before anything else, so that the destroy signal following a response cannot answer a
    // second time.
    prompt.answered = true;
    // Comes before the loop, because each waiting request is granted only if the memory, with this
    // answer in it, allows it.
    if (remember) memory_.remember(prompt.origin, prompt.asked, allowed);
    for (auto& waiting : prompt.waiting) {
        // The answer was for the page that asked: a view that has since gone
        // or moved to another origin gets nothing.
        const bool same_page =
            waiting->view && page_origin(string_data(waiting->view, kCommittedUriKey)) == prompt.origin;
        // Checks the request's whole list of kinds, not just those the prompt named, so a yes to
        // one kind cannot carry another that the memory does not allow.
        const bool granted =
            allowed && same_page &&
            memory_.decide(prompt.origin, waiting->kinds).verdict == browsing::ConsentDecision::Verdict::Allow;
        if (granted) webkit_permission_request_allow(waiting->request.get());
        else webkit_permission_request_deny(waiting->request.get());
    }
    // Releases the requests and the weak pointers now, as the prompt itself stays until its dialog
    // is destroyed.
    prompt.waiting.clear();
}

} // namespace velmora::linux_platform
