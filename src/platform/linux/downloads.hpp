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
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    struct Services;

private:
    WebKitWebContext* context_;
    std::shared_ptr<Services> services_;
};

} // namespace velmora::linux_platform
