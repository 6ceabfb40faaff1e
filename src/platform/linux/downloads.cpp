#include "platform/linux/downloads.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "browsing/browsing_texts.hpp"
#include "browsing/download_name.hpp"
#include "core/diagnostics.hpp"
#include "navigation/link_texts.hpp"
#include "platform/linux/file_reveal.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {

// Shared with each download still running, so that one finishing after the
// host is gone finds no notifier rather than a dangling one.
struct Downloads::Services {
    ClickableNotifier* notifier;
    Opener* opener;
};

namespace {

// Past this many numbered names the folder is taken to be full of them.
constexpr unsigned kMaxNumberedNames = 10000;
// The temporary file WebKit writes a download to before moving it into place.
constexpr std::string_view kWebKitPartialSuffix = ".wkdownload";
constexpr const char* kStateKey = "velmora-download";

// One download as this host sees it.
struct DownloadState {
    std::shared_ptr<Downloads::Services> services;
    std::string name;                                // as saved; empty until decided
    std::optional<std::filesystem::path> reserved;  // the file taken for it
    std::optional<std::string> error;               // set once it failed
};

DownloadState& state_of(WebKitDownload* download) {
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    DownloadState& state = state_of(download);
    const std::string name = browsing::safe_download_name(suggested ? suggested : "");
    auto path = reserve_download_file(download_folder(), name);
    if (!path) {
        state.name = name;
        state.error = path.error().message;
        webkit_download_cancel(download);
        return TRUE;
    }
    GCharPtr<gchar> uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    state.name = path->filename().string();
    state.reserved = *path;
    // The reserved file is ours and empty: WebKit writes over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    DownloadState& state = state_of(download);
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
    if (state.error) remove_leftovers(state);
    Downloads::Services& services = *state.services;
    if (!services.notifier) return;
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
    g_object_set_data_full(G_OBJECT(download), kStateKey, new DownloadState{*services, {}, {}, {}},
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
    : context_(context), services_(std::make_shared<Services>(Services{notifier, opener})) {
    g_signal_connect_data(context_, "download-started", G_CALLBACK(on_download_started),
                          new std::shared_ptr<Services>(services_),
                          [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Services>*>(p); },
                          GConnectFlags(0));
}

Downloads::~Downloads() {
    services_->notifier = nullptr;
    services_->opener = nullptr;
    g_signal_handlers_disconnect_matched(context_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_download_started), nullptr);
}

} // namespace velmora::linux_platform
