// The new-window policy over parsed addresses: which hosts keep their pop-ups,
// which addresses go to the system's default handler, which are dropped, the
// hand-overs only the user's gesture gets and at most a few a second, and the
// one line a failed or dropped hand-over writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "navigation/new_window_policy.hpp"
#include "platform/fakes/fake_opener.hpp"

namespace velmora::navigation {
namespace {

const PopupHosts kHosts{"velmora.example", "accounts.google.com", "appleid.apple.com"};

// As the URL parser gives it: scheme and host lower-case, the host without
// its port, the text as the web view had it.
ParsedUrl address(std::string scheme, std::optional<std::string> host, std::string text) {
    ParsedUrl url;
    url.scheme = std::move(scheme);
    url.host = std::move(host);
    url.text = std::move(text);
    return url;
}

enum class Outcome { Popup, HandedOver, Dropped };

struct Case {
    const char* why;
    ParsedUrl address;
    Outcome want;
};

TEST(NewWindowPolicy, DecidesEachAddressByItsSchemeAndHost) {
    const Case cases[] = {
        // Pop-ups that stay in the shell.
        {"production origin", address("https", "app.velmora.example", "https://app.velmora.example/a"),
         Outcome::Popup},
        {"production domain itself", address("https", "velmora.example", "https://velmora.example/"),
         Outcome::Popup},
        {"other subdomain, explicit port", address("https", "x.velmora.example", "https://x.velmora.example:8443/"),
         Outcome::Popup},
        {"deeper subdomain over http", address("http", "a.b.velmora.example", "http://a.b.velmora.example/"),
         Outcome::Popup},
        {"Google sign-in host", address("https", "accounts.google.com", "https://accounts.google.com/o/oauth2"),
         Outcome::Popup},
        {"Apple sign-in host", address("https", "appleid.apple.com", "https://appleid.apple.com/auth"),
         Outcome::Popup},
        {"localhost on any port", address("http", "localhost", "http://localhost:3006/"), Outcome::Popup},
        {"127.0.0.1 on any port", address("https", "127.0.0.1", "https://127.0.0.1:47443/"), Outcome::Popup},

        // Other web addresses go to the browser.
        {"domain without a label boundary", address("https", "evilvelmora.example", "https://evilvelmora.example/"),
         Outcome::HandedOver},
        {"domain as a prefix of another host",
         address("https", "velmora.example.evil.example", "https://velmora.example.evil.example/"),
         Outcome::HandedOver},
        {"domain followed by more letters", address("https", "app.velmora.examplex", "https://app.velmora.examplex/"),
         Outcome::HandedOver},
        {"subdomain of the Google sign-in host",
         address("https", "x.accounts.google.com", "https://x.accounts.google.com/"), Outcome::HandedOver},
        {"subdomain of the Apple sign-in host",
         address("https", "www.appleid.apple.com", "https://www.appleid.apple.com/"), Outcome::HandedOver},
        {"another Google host", address("https", "google.com", "https://google.com/"), Outcome::HandedOver},
        {"another Apple host", address("https", "apple.com", "https://apple.com/"), Outcome::HandedOver},
        {"IPv6 loopback", address("https", "[::1]", "https://[::1]:47443/"), Outcome::HandedOver},
        {"another loopback address", address("http", "127.0.0.2", "http://127.0.0.2/"), Outcome::HandedOver},
        {"localhost with a trailing dot", address("http", "localhost.", "http://localhost./"), Outcome::HandedOver},
        {"a subdomain of localhost", address("http", "x.localhost", "http://x.localhost/"), Outcome::HandedOver},

        // E-mail and telephone addresses go to their programs.
        {"mailto", address("mailto", std::nullopt, "mailto:desk@velmora.example?subject=Hi"), Outcome::HandedOver},
        {"tel", address("tel", std::nullopt, "tel:+15550100"), Outcome::HandedOver},

        // Everything else opens nothing and goes nowhere.
        {"no address", address("", std::nullopt, ""), Outcome::Dropped},
        {"web address without a host", address("https", std::nullopt, "https:"), Outcome::Dropped},
        {"about:blank", address("about", std::nullopt, "about:blank"), Outcome::Dropped},
        {"data", address("data", std::nullopt, "data:text/html,<b>x</b>"), Outcome::Dropped},
        {"blob", address("blob", std::nullopt, "blob:https://app.velmora.example/5b0c"), Outcome::Dropped},
        {"file", address("file", std::nullopt, "file:///etc/passwd"), Outcome::Dropped},
        {"javascript", address("javascript", std::nullopt, "javascript:alert(1)"), Outcome::Dropped},
        {"ftp on the production domain", address("ftp", "app.velmora.example", "ftp://app.velmora.example/"),
         Outcome::Dropped},
        {"websocket on the production domain", address("wss", "app.velmora.example", "wss://app.velmora.example/"),
         Outcome::Dropped},
        {"the built-in content scheme", address("velmora", "app", "velmora://app/index.html"), Outcome::Dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fakes::FakeOpener opener;
        HandOverPace pace;
        NewWindowPolicy policy(kHosts, opener, pace);
        NewWindowAnswer answer = policy.decide(c.address, true);
        EXPECT_EQ(answer, c.want == Outcome::Popup ? NewWindowAnswer::Allow : NewWindowAnswer::Deny);
        std::vector<std::string> want_opened;
        if (c.want == Outcome::HandedOver) want_opened.push_back(c.address.text);
        EXPECT_EQ(opener.opened, want_opened);
    }
}

// A clock the test moves by hand.
struct TestClock {
    HandOverPace::Clock::time_point now{};
    HandOverPace pace() {
        return HandOverPace([this] { return now; });
    }
};

TEST(NewWindowPolicy, AFailedHandOverNamesTheSchemeOnlyAndStaysDenied) {
    fakes::FakeOpener opener;
    opener.fail_with = "Operation not supported";
    TestClock clock;
    HandOverPace pace = clock.pace();
    NewWindowPolicy policy(kHosts, opener, pace);

    struct Want {
        ParsedUrl address;
        const char* line;
    };
    const Want table[] = {
        {address("tel", std::nullopt, "tel:+15550100"),
         "[links] could not open tel in the browser: Operation not supported\n"},
        {address("mailto", std::nullopt, "mailto:desk@velmora.example"),
         "[links] could not open mailto in the browser: Operation not supported\n"},
        {address("https", "other.example", "https://other.example/{}?token=s3cret"),
         "[links] could not open https in the browser: Operation not supported\n"},
    };
    for (const Want& w : table) {
        SCOPED_TRACE(w.address.text);
        clock.now += HandOverPace::kWindow;
        testing::internal::CaptureStderr();
        EXPECT_EQ(policy.decide(w.address, true), NewWindowAnswer::Deny);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), w.line);
    }
    EXPECT_EQ(opener.opened.size(), 3u);

    // A system text that holds "{}" is written as it is.
    opener.fail_with = "no handler for {}";
    testing::internal::CaptureStderr();
    EXPECT_EQ(policy.decide(address("tel", std::nullopt, "tel:1"), true), NewWindowAnswer::Deny);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[links] could not open tel in the browser: no handler for {}\n");
}

// Fault pinned: every window.open a page made, with or without a click, went
// to the browser, mail or telephone program, as often as the page liked.
TEST(NewWindowPolicy, HandsOverOnlyWhatTheUserAskedForAndAtMostThreeASecond) {
    fakes::FakeOpener opener;
    TestClock clock;
    HandOverPace pace = clock.pace();
    NewWindowPolicy policy(kHosts, opener, pace);
    const ParsedUrl mail = address("mailto", std::nullopt, "mailto:desk@velmora.example");
    const ParsedUrl tel = address("tel", std::nullopt, "tel:+15550100");
    const ParsedUrl web = address("https", "other.example", "https://other.example/?token=s3cret");
    const ParsedUrl popup = address("https", "app.velmora.example", "https://app.velmora.example/");

    // A script on its own: nothing goes anywhere, and each says why, by
    // scheme alone. Pop-ups of the allowed hosts stay as they are.
    testing::internal::CaptureStderr();
    for (const ParsedUrl* a : {&mail, &tel, &web}) EXPECT_EQ(policy.decide(*a, false), NewWindowAnswer::Deny);
    EXPECT_EQ(policy.decide(popup, false), NewWindowAnswer::Allow);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[links] could not open mailto in the browser: the page asked for it without a click or a key press\n"
              "[links] could not open tel in the browser: the page asked for it without a click or a key press\n"
              "[links] could not open https in the browser: the page asked for it without a click or a key press\n");
    EXPECT_TRUE(opener.opened.empty());

    // The user's own: three within a second, then nothing until the oldest
    // of them is a second old. Dropped gestures do not count.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(policy.decide(i % 2 ? mail : web, true), NewWindowAnswer::Deny);
        clock.now += std::chrono::milliseconds(100);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[links] could not open mailto in the browser: too many addresses were asked for within a second\n"
              "[links] could not open https in the browser: too many addresses were asked for within a second\n");
    EXPECT_EQ(opener.opened, (std::vector<std::string>{web.text, mail.text, web.text}));
    clock.now += std::chrono::milliseconds(500);  // the first is 1 s old now
    EXPECT_EQ(policy.decide(tel, true), NewWindowAnswer::Deny);
    EXPECT_EQ(opener.opened.back(), tel.text);
    EXPECT_EQ(policy.decide(tel, true), NewWindowAnswer::Deny);
    EXPECT_EQ(opener.opened.size(), 4u);
}

} // namespace
} // namespace velmora::navigation
