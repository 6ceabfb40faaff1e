/*
 * Spends a page's free download first and only then consults the remembered answers, so a stored
 * denial does not stop a page's first download.
 */
#include "browsing/download_limit.hpp"

#include "browsing/browsing_texts.hpp"
#include "navigation/link_texts.hpp"

namespace velmora::browsing {

void PageDownloads::user_interacted() {
    pressed_since_download_ = true;
    if (!refused_) one_free_ = true;
}

DownloadVerdict PageDownloads::next(const ConsentMemory& memory, const std::string& origin) {
    // Cleared before the verdict, so after a refused download too next_document() starts afresh
    // only following a new press.
    pressed_since_download_ = false;
    if (one_free_) {
        one_free_ = false;
        return DownloadVerdict::Go;
    }
    if (origin.empty()) {
        refused_ = true;
        return DownloadVerdict::Refuse;
    }
    switch (memory.decide(origin, {PagePermission::MultipleDownloads}).verdict) {
    case ConsentDecision::Verdict::Allow: return DownloadVerdict::Go;
    // From here on user_interacted() no longer renews the free download.
    case ConsentDecision::Verdict::Deny: refused_ = true; return DownloadVerdict::Refuse;
    case ConsentDecision::Verdict::Ask: break;
    }
    return DownloadVerdict::Ask;
}

void PageDownloads::answered(bool allowed) {
    // An allowance changes nothing here; next() learns of it through the memory.
    if (!allowed) refused_ = true;
}

PageDownloads PageDownloads::next_document() const { return pressed_since_download_ ? PageDownloads() : *this; }

std::string multiple_downloads_question(std::string_view site) {
    return navigation::fill_positional(kMultipleDownloadsQuestion, {site});
}

} // namespace velmora::browsing
