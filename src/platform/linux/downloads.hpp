// Downloads of the shell's web views, as the Windows web view makes them:
// saved into the user's download folder (the desktop's, else ~/Downloads)
// under the server's suggested name made safe, numbered " (1)", " (2)", ...
// when the name is taken, never over an existing file; a download that fails
// leaves nothing behind; each one, finished or failed, is told in a
// notification, and a click on a finished one shows the file in its folder.
//
// WebKit's own choice would be the suggested name, not allowed to overwrite:
// when that name exists the download fails, and WebKit's clean-up after the
// failure deletes the existing file. Here each name is taken by creating the
// file exclusively before WebKit is given it, so no two downloads, and no
// file of the user's, can share it; WebKit then writes over that empty file.
//
// A page's downloads are bounded as the Windows web view bounds them
// (browsing/download_limit.hpp): its first goes through, each one after it
// waits in decide-destination (which WebKit lets a handler answer later)
// for the user's answer to "<site> wants to download multiple files", kept
// for the site until the shell ends, unless the user pressed a key or a
// mouse button on the page since its last download; a document the page's
// own script loads goes on with the count of the one before. WebKit does
// not say whether a download came from the user's gesture: a WebKitDownload
// carries no such flag, and the gesture flag of the navigation that may have
// led to it is tied to the download by nothing. What no page can make is the
// user's own input on the view, which is what the Windows web view counts
// as well. A download the user (or a kept answer) refused leaves nothing
// and is told to no one.
// Main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/error.hpp"
#include "platform/linux/notifier.hpp"
#include "platform/opener.hpp"

namespace velmora::linux_platform {

// The user's download folder: the desktop's (XDG_DOWNLOAD_DIR), else
// ~/Downloads.
std::filesystem::path download_folder();

// Creates `folder` when needed, then the first free file of `name`,
// numbered as needed, empty and exclusively (never following a link), and
// returns its path. A name whose web view temporary file ("<name>.wkdownload")
// exists is passed over as well. The error carries the system's text.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, std::string_view name);

class Downloads {
public:
    // Handles every download of `context`'s web views. Without `notifier`
    // nothing is told, without `opener` a folder no file manager shows stays
    // unshown; both must outlive this object, which cuts the downloads still
    // running off from them when it goes.
    Downloads(WebKitWebContext* context, ClickableNotifier* notifier, Opener* opener);
    // Closes the prompts still open, refusing the downloads that wait.
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // Follows `view`'s pages (each document it commits is a page of its own)
    // and the user's key and mouse-button presses on it, by which its
    // downloads are bounded.
    void attach(WebKitWebView* view);

    struct Services;

private:
    WebKitWebContext* context_;
    std::shared_ptr<Services> services_;
};

} // namespace velmora::linux_platform
