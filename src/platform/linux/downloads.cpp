#include "platform/linux/downloads.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

#include "browsing/browsing_texts.hpp"
#include "browsing/download_limit.hpp"
#include "browsing/download_name.hpp"
#include "core/diagnostics.hpp"
#include "navigation/link_texts.hpp"
#include "platform/linux/consent_dialog.hpp"
#include "platform/linux/file_reveal.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/page_site.hpp"

namespace velmora::linux_platform {
namespace {

// One page (one document of a view), as the bound on its downloads sees it.
struct PageRecord {
    browsing::PageDownloads downloads;
    std::string origin;  // by which the user's answers are kept
    std::string site;    // as the prompt names it
};
using PagePtr = std::shared_ptr<PageRecord>;

struct DownloadPrompt;

} // namespace

// Shared with each download still running, so that one finishing after the
// host is gone finds no notifier rather than a dangling one.
struct Downloads::Services {
    ClickableNotifier* notifier = nullptr;
    Opener* opener = nullptr;
    // The user's answers to "wants to download multiple files", per origin,
    // until the shell ends.
    browsing::ConsentMemory answers;
    std::list<std::unique_ptr<DownloadPrompt>> prompts;
    // The host is gone: nothing more is asked.
    bool closed = false;
};

namespace {

// Past this many numbered names the folder is taken to be full of them.
constexpr unsigned kMaxNumberedNames = 10000;
// The temporary file WebKit writes a download to before moving it into place.
constexpr std::string_view kWebKitPartialSuffix = ".wkdownload";
constexpr const char* kStateKey = "velmora-download";
// A view's page: the PagePtr of the document it shows.
constexpr const char* kPageKey = "velmora-download-page";

// One download as this host sees it.
struct DownloadState {
    std::shared_ptr<Downloads::Services> services;
    // The page that started it; none for a download no view started (the
    // shell's own: it starts none today).
    PagePtr page;
    WebKitWebView* view = nullptr;  // weak: cleared when the view goes
    std::string name;                                // as saved; empty until decided
    std::optional<std::filesystem::path> reserved;  // the file taken for it
    std::optional<std::string> error;               // set once it failed
    std::string suggested;  // the server's name made safe, while it waits for the user
    bool refused = false;   // the user, or a kept answer, refused it
    bool ended = false;     // failed or finished

    DownloadState(std::shared_ptr<Downloads::Services> s, PagePtr p, WebKitWebView* v)
        : services(std::move(s)), page(std::move(p)), view(v) {
        if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    }
    ~DownloadState() {
        if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    }
    DownloadState(const DownloadState&) = delete;
    DownloadState& operator=(const DownloadState&) = delete;
};

DownloadState& state_of(WebKitDownload* download) {
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

PagePtr page_of(WebKitWebView* view) {
    auto* page = view ? static_cast<PagePtr*>(g_object_get_data(G_OBJECT(view), kPageKey)) : nullptr;
    return page ? *page : nullptr;
}

// A new page for the document `view` shows (or is about to load), counting
// on from the one before unless the user led there.
void start_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string address = uri ? uri : "";
    auto page = std::make_shared<PageRecord>();
    if (PagePtr before = page_of(view)) page->downloads = before->downloads.next_document();
    page->origin = page_origin(address);
    page->site = page_site(address);
    g_object_set_data_full(G_OBJECT(view), kPageKey, new PagePtr(std::move(page)),
                           [](gpointer p) { delete static_cast<PagePtr*>(p); });
}

void on_page_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) start_page(view);
}

// A key or mouse-button press of the user's on the view, before the page
// has it: no script can make one.
gboolean on_user_input(GtkWidget* view, GdkEvent*, gpointer) {
    if (PagePtr page = page_of(WEBKIT_WEB_VIEW(view))) page->downloads.user_interacted();
    return FALSE;
}

// The open prompt of one origin, and the downloads that wait for its answer
// (a page may start more while it is open, other pages of the site too).
struct DownloadPrompt {
    Downloads::Services* services = nullptr;  // which holds the prompt
    GtkWidget* dialog = nullptr;
    std::string origin;
    std::vector<GObjectPtr<WebKitDownload>> waiting;
    bool answered = false;
};

bool exists_as_anything(const std::filesystem::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The name a download would be told by before a name was decided: the
// server's suggestion, else the last segment of its address.
std::string name_for_notice(WebKitDownload* download) {
    if (WebKitURIResponse* response = webkit_download_get_response(download))
        if (const char* suggested = webkit_uri_response_get_suggested_filename(response); suggested && *suggested)
            return browsing::safe_download_name(suggested);
    std::string last;
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
        if (GUri* uri = g_uri_parse(webkit_uri_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr)) {
            std::string path = g_uri_get_path(uri);
            g_uri_unref(uri);
            GCharPtr<char> decoded(g_uri_unescape_string(path.substr(path.rfind('/') + 1).c_str(), nullptr));
            if (decoded) last = decoded.get();
        }
    }
    return browsing::safe_download_name(last);
}

// Takes the download's name in the download folder and lets WebKit write.
void start_transfer(WebKitDownload* download, const std::string& name) {
    DownloadState& state = state_of(download);
    auto path = reserve_download_file(download_folder(), name);
    if (!path) {
        state.name = name;
        state.error = path.error().message;
        webkit_download_cancel(download);
        return;
    }
    GCharPtr<gchar> uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    state.name = path->filename().string();
    state.reserved = *path;
    // The reserved file is ours and empty: WebKit writes over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
}

// Refused before anything was written: no file, and no notification (the
// user said no, or had said so for the site).
void refuse(WebKitDownload* download) {
    state_of(download).refused = true;
    webkit_download_cancel(download);
}

void answer(DownloadPrompt& prompt, bool allowed, bool remember) {
    if (prompt.answered) return;
    prompt.answered = true;
    if (remember) prompt.services->answers.remember(prompt.origin, {PagePermission::MultipleDownloads}, allowed);
    for (auto& waiting : prompt.waiting) {
        WebKitDownload* download = waiting.get();
        DownloadState& state = state_of(download);
        if (state.ended) continue;
        // Closed unanswered: this one is refused, and nothing is decided.
        if (remember && state.page) state.page->downloads.answered(allowed);
        if (allowed) start_transfer(download, state.suggested);
        else refuse(download);
    }
    prompt.waiting.clear();
}

void on_prompt_response(GtkDialog*, gint response, gpointer data) {
    auto* prompt = static_cast<DownloadPrompt*>(data);
    const bool chosen = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
    answer(*prompt, response == GTK_RESPONSE_ACCEPT, chosen);
    gtk_widget_destroy(prompt->dialog);
}

// Also when the window under it goes first (a pop-up closed).
void on_prompt_destroy(GtkWidget*, gpointer data) {
    auto* prompt = static_cast<DownloadPrompt*>(data);
    answer(*prompt, false, false);
    prompt->services->prompts.remove_if(
        [prompt](const std::unique_ptr<DownloadPrompt>& p) { return p.get() == prompt; });
}

// Puts the download to the user, with the site's other downloads that wait.
void ask(WebKitDownload* download) {
    DownloadState& state = state_of(download);
    Downloads::Services& services = *state.services;
    for (auto& open : services.prompts) {
        if (open->origin == state.page->origin && !open->answered) {
            open->waiting.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
            return;
        }
    }
    // No window to ask over (the page's view is gone): refused.
    if (!state.view) {
        refuse(download);
        return;
    }
    auto prompt = std::make_unique<DownloadPrompt>();
    prompt->services = &services;
    prompt->origin = state.page->origin;
    prompt->waiting.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    prompt->dialog =
        show_consent_dialog(GTK_WIDGET(state.view), browsing::multiple_downloads_question(state.page->site));
    g_signal_connect(prompt->dialog, "response", G_CALLBACK(on_prompt_response), prompt.get());
    g_signal_connect(prompt->dialog, "destroy", G_CALLBACK(on_prompt_destroy), prompt.get());
    services.prompts.push_back(std::move(prompt));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    DownloadState& state = state_of(download);
    const std::string name = browsing::safe_download_name(suggested ? suggested : "");
    if (!state.page) {
        start_transfer(download, name);
        return TRUE;
    }
    switch (state.page->downloads.next(state.services->answers, state.page->origin)) {
    case browsing::DownloadVerdict::Go: start_transfer(download, name); break;
    case browsing::DownloadVerdict::Refuse: refuse(download); break;
    case browsing::DownloadVerdict::Ask:
        if (state.services->closed) {
            refuse(download);
            break;
        }
        // WebKit holds the download until a destination is set or it is
        // cancelled.
        state.suggested = name;
        ask(download);
        break;
    }
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    DownloadState& state = state_of(download);
    state.ended = true;
    // A failure of our own (no name could be taken) keeps its own text.
    if (!state.error) state.error = error && error->message ? error->message : "the download failed";
}

// Whatever of the download is left on disk: WebKit removes its files after
// a failure, but a name taken before the transfer began is this host's.
void remove_leftovers(const DownloadState& state) {
    if (!state.reserved) return;
    for (const std::filesystem::path& path :
         {*state.reserved, std::filesystem::path(state.reserved->string() + std::string(kWebKitPartialSuffix))}) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            write_diagnostic_line("[downloads] could not remove " + path.string() + ": " + g_strerror(errno));
    }
}

void on_finished(WebKitDownload* download, gpointer) {
    DownloadState& state = state_of(download);
    state.ended = true;
    if (state.error) remove_leftovers(state);
    Downloads::Services& services = *state.services;
    if (!services.notifier || state.refused) return;
    const std::string name = state.name.empty() ? name_for_notice(download) : state.name;
    if (state.error) {
        (void)services.notifier->show(navigation::fill_positional(browsing::kDownloadFailedTitle, {name}),
                                      *state.error);
        return;
    }
    (void)services.notifier->show_clickable(
        navigation::fill_positional(browsing::kDownloadedTitle, {name}), std::nullopt, browsing::kShowInFolderAction,
        [file = *state.reserved, services = state.services] {
            if (services->opener) reveal_in_folder(file, *services->opener);
        });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* services = static_cast<std::shared_ptr<Downloads::Services>*>(data);
    // The page is the one shown when the download starts: a navigation
    // under way has not made a page of its own yet.
    WebKitWebView* view = webkit_download_get_web_view(download);
    g_object_set_data_full(G_OBJECT(download), kStateKey, new DownloadState(*services, page_of(view), view),
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

} // namespace

std::filesystem::path download_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view name) {
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
        return fail("cannot create " + folder.string() + ": " + g_strerror(errno));
    for (unsigned n = 0; n < kMaxNumberedNames; ++n) {
        const std::filesystem::path path = folder / browsing::numbered_name(name, n);
        if (exists_as_anything(path.string() + std::string(kWebKitPartialSuffix))) continue;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return fail("cannot create " + path.string() + ": " + g_strerror(errno));
    }
    return fail("no free name for " + std::string(name) + " in " + folder.string());
}

Downloads::Downloads(WebKitWebContext* context, ClickableNotifier* notifier, Opener* opener)
    : context_(context), services_(std::make_shared<Services>()) {
    services_->notifier = notifier;
    services_->opener = opener;
    g_signal_connect_data(context_, "download-started", G_CALLBACK(on_download_started),
                          new std::shared_ptr<Services>(services_),
                          [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Services>*>(p); },
                          GConnectFlags(0));
}

Downloads::~Downloads() {
    services_->closed = true;
    std::list<std::unique_ptr<DownloadPrompt>> prompts = std::move(services_->prompts);
    for (auto& prompt : prompts) {
        g_signal_handlers_disconnect_by_data(prompt->dialog, prompt.get());
        answer(*prompt, false, false);
        gtk_widget_destroy(prompt->dialog);
    }
    services_->notifier = nullptr;
    services_->opener = nullptr;
    g_signal_handlers_disconnect_matched(context_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_download_started), nullptr);
}

void Downloads::attach(WebKitWebView* view) {
    // Its first document, until it commits one.
    start_page(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_page_load_changed), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_user_input), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_user_input), nullptr);
}

} // namespace velmora::linux_platform
