// The bound on a page's downloads: the first goes, the next ones ask unless
// the user answered for the site or pressed on the page since, and the
// question's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsing/download_limit.hpp"

namespace velmora::browsing {
namespace {

using D = DownloadVerdict;
const std::string kSite = "https://app.velmora.example";
const std::vector<PagePermission> kDownloads = {PagePermission::MultipleDownloads};

// The verdicts on `n` downloads of `page` in a row.
std::vector<D> downloads(PageDownloads& page, const ConsentMemory& memory, int n,
                         const std::string& origin = kSite) {
    std::vector<D> out;
    for (int i = 0; i < n; ++i) out.push_back(page.next(memory, origin));
    return out;
}

TEST(PageDownloads, TheFirstGoesAndTheNextOnesAskUntilTheSiteIsAnswered) {
    ConsentMemory memory;
    PageDownloads page;
    EXPECT_EQ(downloads(page, memory, 3), (std::vector<D>{D::Go, D::Ask, D::Ask}));

    // Allowed: every further one goes, on this page and on the site's next.
    page.answered(true);
    memory.remember(kSite, kDownloads, true);
    EXPECT_EQ(downloads(page, memory, 2), (std::vector<D>{D::Go, D::Go}));
    PageDownloads next_page;
    EXPECT_EQ(downloads(next_page, memory, 3), (std::vector<D>{D::Go, D::Go, D::Go}));

    // Another site was never asked; a page without an origin cannot be.
    PageDownloads other;
    EXPECT_EQ(downloads(other, memory, 2, "https://video.velmora.example"), (std::vector<D>{D::Go, D::Ask}));
    PageDownloads blank;
    EXPECT_EQ(downloads(blank, memory, 2, ""), (std::vector<D>{D::Go, D::Refuse}));
}

TEST(PageDownloads, DenyRefusesTheRestAndTheSitesNextPageGetsItsFirstOnly) {
    ConsentMemory memory;
    PageDownloads page;
    EXPECT_EQ(downloads(page, memory, 2), (std::vector<D>{D::Go, D::Ask}));
    page.answered(false);
    memory.remember(kSite, kDownloads, false);
    // The user's input on a refused page lets nothing more through.
    page.user_interacted();
    EXPECT_EQ(downloads(page, memory, 2), (std::vector<D>{D::Refuse, D::Refuse}));
    PageDownloads next_page;
    EXPECT_EQ(downloads(next_page, memory, 3), (std::vector<D>{D::Go, D::Refuse, D::Refuse}));
    next_page.user_interacted();
    EXPECT_EQ(next_page.next(memory, kSite), D::Refuse);
}

TEST(PageDownloads, EachPressOfTheUserLetsOneMoreThroughWithoutAsking) {
    ConsentMemory memory;
    PageDownloads page;
    page.user_interacted();  // before any download: still one
    EXPECT_EQ(downloads(page, memory, 2), (std::vector<D>{D::Go, D::Ask}));
    page.user_interacted();
    page.user_interacted();  // two presses are still one download
    EXPECT_EQ(downloads(page, memory, 2), (std::vector<D>{D::Go, D::Ask}));
    // A prompt closed unanswered refused that one download and decided
    // nothing: the next press lets one through again.
    page.user_interacted();
    EXPECT_EQ(page.next(memory, kSite), D::Go);
}

// Fault pinned: every document started over with a download of its own,
// so a page reloaded itself after each download and was never asked.
TEST(PageDownloads, ADocumentThePagesScriptLoadedGoesOnCountingOneTheUserLedToStartsOver) {
    ConsentMemory memory;
    PageDownloads page;
    EXPECT_EQ(page.next(memory, kSite), D::Go);
    // Loaded by the page itself: its download is the page's second.
    PageDownloads reloaded = page.next_document();
    EXPECT_EQ(reloaded.next(memory, kSite), D::Ask);
    PageDownloads again = reloaded.next_document();
    EXPECT_EQ(again.next(memory, kSite), D::Ask);

    // A press of the user's since the last download: the next document is
    // one of its own, also after a refusal.
    again.answered(false);
    again.user_interacted();
    PageDownloads led_to = again.next_document();
    EXPECT_EQ(downloads(led_to, memory, 2), (std::vector<D>{D::Go, D::Ask}));
    // A press before the last download does not count for the next document.
    PageDownloads pressed_before;
    pressed_before.user_interacted();
    EXPECT_EQ(pressed_before.next(memory, kSite), D::Go);
    EXPECT_EQ(pressed_before.next_document().next(memory, kSite), D::Ask);
    // A page that has not downloaded yet hands its first on.
    EXPECT_EQ(PageDownloads().next_document().next(memory, kSite), D::Go);
}

TEST(PageDownloads, TheQuestionNamesTheSite) {
    EXPECT_EQ(multiple_downloads_question("app.velmora.example"),
              "app.velmora.example wants to download multiple files");
    EXPECT_EQ(multiple_downloads_question("localhost:47443"), "localhost:47443 wants to download multiple files");
}

} // namespace
} // namespace velmora::browsing
