// The bound on the downloads a page starts, as the Windows web view keeps
// it: a page's first download goes through; each one after it asks the user
// ("app.velmora.example wants to download multiple files"), unless the user
// has answered for the page's site in this run, or has pressed a key or a
// mouse button on the page since the page's last download (a download the
// user may have asked for: the Windows web view counts the user's input on
// the page the same way). Allow lets the site's downloads through for the
// rest of the run; Deny refuses them, and on a page whose download was
// refused the user's input lets no further one through. A page is one
// document of one web view: a new document starts over with one download
// when the user pressed a key or a mouse button on the page since its last
// download (a click or key of theirs may have led there); one that the
// page's own script loaded (a reload, a new address, a refresh) goes on
// counting, or a page could load itself again after each download.
// Pure; main thread.
#pragma once

#include <string>

#include "browsing/consent_memory.hpp"

namespace velmora::browsing {

enum class DownloadVerdict { Go, Refuse, Ask };

class PageDownloads {
public:
    // The user pressed a key or a mouse button on the page.
    void user_interacted();

    // The verdict on the page's next download. `origin` is the page's
    // ("https://app.velmora.example"), by which `memory` keeps the answers;
    // a page without one (about:blank, data:) has nothing to name in a
    // prompt, and its further downloads are refused.
    DownloadVerdict next(const ConsentMemory& memory, const std::string& origin);

    // The user's answer to the prompt this page's download waited for.
    void answered(bool allowed);

    // The count of the document the page's view shows next: a new one when
    // the user has pressed on this page since its last download, else this
    // page's, which goes on.
    PageDownloads next_document() const;

private:
    bool one_free_ = true;
    bool refused_ = false;
    bool pressed_since_download_ = false;
};

// "app.velmora.example wants to download multiple files"; `site` as in
// consent_question.
std::string multiple_downloads_question(std::string_view site);

} // namespace velmora::browsing
