// Link opening on Linux with its real parts: GUri splits the addresses the web
// view and the pages hand over, the new-window policy and the open-URL command
// decide on them, and GIO hands them to the default handler of their scheme,
// here a recording handler installed in a throw-away home.
#include <cstdlib>

#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "navigation/link_texts.hpp"
#include "navigation/new_window_policy.hpp"
#include "navigation/open_url.hpp"
#include "platform/fakes/fake_opener.hpp"
#include "platform/linux/opener.hpp"
#include "platform/linux/url_parser.hpp"
#include "support/recording_handler.hpp"
#include "support/temp_home.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using linux_platform::GUriParser;
using nlohmann::json;

const navigation::PopupHosts kHosts{"velmora.example", "accounts.google.com", "appleid.apple.com"};

TEST(GUriParserTest, GivesSchemeAndHostAsTheLinkRulesCompareThem) {
    struct Want {
        std::string text;
        std::string scheme;
        std::optional<std::string> host;
    };
    const Want table[] = {
        {"HTTPS://App.Velmora.EXAMPLE:8443/Path?Q#F", "https", "app.velmora.example"},
        {"http://[::1]:47443/", "http", "[::1]"},
        {"https://user:secret@x.velmora.example/", "https", "x.velmora.example"},
        {"https://b%C3%BCr.example/", "https", "xn--br-xka.example"},
        {"mailto:desk@velmora.example", "mailto", std::nullopt},
        {"TEL:+15550100", "tel", std::nullopt},
        {"file:///etc/passwd", "file", std::nullopt},
        {"https://", "https", std::nullopt},
        {"blob:https://app.velmora.example/5b0c", "blob", std::nullopt},
    };
    GUriParser parser;
    for (const Want& w : table) {
        SCOPED_TRACE(w.text);
        auto parsed = parser.parse(w.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->scheme, w.scheme);
        EXPECT_EQ(parsed->host, w.host);
        EXPECT_EQ(parsed->text, w.text);
    }
    for (const std::string& bad : std::vector<std::string>{"", "/relative/path", "no address at all",
                                                           " https://x.velmora.example/",
                                                           std::string("https://x.velmora.example/\0@evil", 32)}) {
        SCOPED_TRACE(bad);
        auto parsed = parser.parse(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message.find("velmora"), std::string::npos) << parsed.error().message;
    }
}

// The handler the web view calls, with the address as text: what stays a
// pop-up, what goes to the default handler, what is dropped.
TEST(NewWindowHandlerTest, DecidesOnTheAddressAsTheWebViewGivesIt) {
    enum class Outcome { Popup, HandedOver, Dropped };
    struct Case {
        const char* text;
        Outcome want;
    };
    const Case cases[] = {
        {"https://APP.Velmora.Example/inbox", Outcome::Popup},
        {"http://velmora.example:8080/", Outcome::Popup},
        {"https://Accounts.Google.com/signin", Outcome::Popup},
        {"http://LOCALHOST:3006/", Outcome::Popup},
        {"https://127.0.0.1:47443/x", Outcome::Popup},
        {"https://evilvelmora.example/", Outcome::HandedOver},
        {"https://x.accounts.google.com/", Outcome::HandedOver},
        {"https://[::1]:47443/", Outcome::HandedOver},
        // The host is the part after the user information.
        {"https://app.velmora.example@evil.example/", Outcome::HandedOver},
        {"mailto:desk@velmora.example", Outcome::HandedOver},
        {"tel:+15550100", Outcome::HandedOver},
        {"", Outcome::Dropped},
        {"about:blank", Outcome::Dropped},
        {"data:text/html,hi", Outcome::Dropped},
        {"javascript:window.close()", Outcome::Dropped},
        {"file:///etc/passwd", Outcome::Dropped},
        {"ftp://app.velmora.example/", Outcome::Dropped},
        {"https://", Outcome::Dropped},
    };
    GUriParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fakes::FakeOpener opener;
        navigation::HandOverPace pace;
        navigation::NewWindowPolicy policy(kHosts, opener, pace);
        NewWindowAnswer answer = navigation::make_new_window_handler(policy, parser)({c.text, "main", true});
        EXPECT_EQ(answer, c.want == Outcome::Popup ? NewWindowAnswer::Allow : NewWindowAnswer::Deny);
        std::vector<std::string> want_opened;
        if (c.want == Outcome::HandedOver) want_opened.push_back(c.text);
        EXPECT_EQ(opener.opened, want_opened);
    }
}

class OpenUrlCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = bridge::CommandBridge::create({kKey, "velmora://app", "https://app.velmora.example"});
        ASSERT_TRUE(created);
        bridge_.emplace(std::move(*created));
        ASSERT_TRUE(
            bridge_->add_command(bridge::kOpenUrlShape, navigation::open_url_command(parser_, opener_, pace_)));
    }

    // The answer to open_url from `page` in `window` with `args` (JSON text).
    bridge::BridgeAnswer call(const std::string& args, const std::string& page = kProductionPage,
                              const std::string& window = "main") {
        bridge::BridgeCall c;
        c.key = kKey;
        c.page_url = page;
        c.window_label = window;
        c.command = "open_url";
        c.payload = bridge::JsonArguments{args};
        auto answer = bridge_->handle(c);
        EXPECT_TRUE(answer);
        return answer ? *answer : bridge::BridgeAnswer(fail("dropped"));
    }

    static constexpr const char* kKey = "k3y-of-this-launch";
    static constexpr const char* kProductionPage = "https://app.velmora.example/inbox";
    GUriParser parser_;
    fakes::FakeOpener opener_;
    // The hand-over pace reads this clock, which the tests move by hand.
    navigation::HandOverPace::Clock::time_point now_{};
    navigation::HandOverPace pace_{[this] { return now_; }};
    std::optional<bridge::CommandBridge> bridge_;
};

TEST_F(OpenUrlCommandTest, HandsOverWebMailAndTelephoneAddressesAsGiven) {
    for (std::string url : {"https://app.velmora.example/report?id=7", "http://other.example/",
                            "HTTPS://Other.Example/Caps", "mailto:desk@velmora.example?subject=Hi%20there",
                            "tel:+1-555-0100"}) {
        SCOPED_TRACE(url);
        now_ += navigation::HandOverPace::kWindow;
        bridge::BridgeAnswer answer = call(json{{"url", url}}.dump());
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(*answer, nullptr);
        ASSERT_FALSE(opener_.opened.empty());
        EXPECT_EQ(opener_.opened.back(), url);
    }
    EXPECT_EQ(opener_.opened.size(), 5u);
}

TEST_F(OpenUrlCommandTest, RefusesEveryOtherAddressAndHandsOverNothing) {
    for (const std::string& url : std::vector<std::string>{"javascript:alert(document.cookie)", "file:///etc/passwd", "data:text/html,<b>x</b>",
                            "about:blank", "ftp://app.velmora.example/", "velmora://app/index.html",
                            "blob:https://app.velmora.example/5b0c", "sms:+15550100", "", "not an address",
                            " https://leading.space.example/", std::string("https://x.example/\0tel:1", 24)}) {
        SCOPED_TRACE(url);
        bridge::BridgeAnswer answer = call(json{{"url", url}}.dump());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, navigation::kOpenUrlRefused);
    }
    // The bridge's own checks come first: the argument must be a string.
    bridge::BridgeAnswer wrong_type = call(R"({"url": 5})");
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_EQ(wrong_type.error().message,
              "invalid args `url` for command `open_url`: invalid type: integer 5, expected a string");
    EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(OpenUrlCommandTest, OnlyProductionPagesInTheMainWindowMayCallIt) {
    const std::string args = json{{"url", "https://other.example/"}}.dump();
    const std::string refused = "Command open_url not allowed by ACL";
    struct Caller {
        const char* page;
        const char* window;
    };
    for (const Caller& c : {Caller{"velmora://app/index.html", "main"}, Caller{"https://other.example/", "main"},
                            Caller{"https://app.velmora.example:8443/", "main"},
                            Caller{kProductionPage, "popup-1"}}) {
        SCOPED_TRACE(std::string(c.page) + " in " + c.window);
        bridge::BridgeAnswer answer = call(args, c.page, c.window);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, refused);
    }
    EXPECT_TRUE(opener_.opened.empty());
}

// Fault pinned: a page's script could call open_url as often as it liked,
// each call a mail draft, a call or a browser tab. The calls now share the
// new-window policy's pace: three hand-overs in any second, link clicks and
// calls together; one more is refused with the "[links]" line and the
// pace's reason. Refused addresses do not count.
TEST_F(OpenUrlCommandTest, SharesThePaceOfLinkHandOversAndRefusesOneTooMany) {
    navigation::NewWindowPolicy policy(kHosts, opener_, pace_);
    auto clicked = [&](const char* url) {
        return navigation::make_new_window_handler(policy, parser_)({url, "main", true});
    };
    EXPECT_EQ(clicked("https://other.example/clicked"), NewWindowAnswer::Deny);
    now_ += std::chrono::milliseconds(100);
    ASSERT_FALSE(call(json{{"url", "file:///etc/passwd"}}.dump()).has_value());
    ASSERT_TRUE(call(json{{"url", "mailto:desk@velmora.example"}}.dump()).has_value());
    now_ += std::chrono::milliseconds(200);
    ASSERT_TRUE(call(json{{"url", "tel:+15550100"}}.dump()).has_value());

    testing::internal::CaptureStderr();
    bridge::BridgeAnswer fourth = call(json{{"url", "mailto:desk@velmora.example?subject=again"}}.dump());
    EXPECT_EQ(clicked("https://other.example/clicked-again"), NewWindowAnswer::Deny);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(fourth.has_value());
    EXPECT_EQ(fourth.error().message, navigation::kTooManyHandOvers);
    EXPECT_EQ(err,
              "[links] could not open mailto in the browser: too many addresses were asked for within a second\n"
              "[links] could not open https in the browser: too many addresses were asked for within a second\n");
    EXPECT_EQ(opener_.opened,
              (std::vector<std::string>{"https://other.example/clicked", "mailto:desk@velmora.example",
                                        "tel:+15550100"}));

    // Once the first is a second old, one more fits, and only one.
    now_ += std::chrono::milliseconds(700);
    ASSERT_TRUE(call(json{{"url", "https://other.example/later"}}.dump()).has_value());
    EXPECT_EQ(opener_.opened.back(), "https://other.example/later");
    EXPECT_FALSE(call(json{{"url", "https://other.example/too-soon"}}.dump()).has_value());
    EXPECT_EQ(opener_.opened.size(), 4u);
}

TEST_F(OpenUrlCommandTest, AFailedHandOverRejectsAndWritesTheSchemeOnly) {
    opener_.fail_with = "Operation not supported";
    testing::internal::CaptureStderr();
    bridge::BridgeAnswer answer = call(json{{"url", "tel:+15550100"}}.dump());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, navigation::kOpenUrlFailed);
    EXPECT_EQ(err, "[links] could not open tel in the browser: Operation not supported\n");
}

// GIO for real: the default handler of each scheme in a home of the test's
// own. The variables are set before this process first asks GIO anything
// (GIO reads them once).
class GioOpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new testing_support::TempHome;
        handler_ = new testing_support::RecordingHandler(*home_, {"http", "https", "mailto"});
        auto env = home_->env();
        for (const auto& [k, v] : handler_->env()) env[k] = v;
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete handler_;
        delete home_;
    }
    static testing_support::TempHome* home_;
    static testing_support::RecordingHandler* handler_;
};
testing_support::TempHome* GioOpenerTest::home_ = nullptr;
testing_support::RecordingHandler* GioOpenerTest::handler_ = nullptr;

TEST_F(GioOpenerTest, StartsTheSchemesDefaultHandlerWithTheAddress) {
    linux_platform::GioOpener opener;
    const std::vector<std::string> addresses = {
        "https://outside.invalid/a?b=c&d=%20e#f",
        "mailto:desk@velmora.example?subject=Hello%20there",
        "http://[::1]:47443/x",
    };
    for (const std::string& a : addresses) {
        // One at a time: the recorder appends in the order it is started.
        std::size_t before = handler_->addresses().size();
        ASSERT_TRUE(opener.open(a)) << a;
        handler_->wait_for(before + 1, 20s);
    }
    EXPECT_EQ(handler_->addresses(), addresses);
}

TEST_F(GioOpenerTest, AnAddressWithoutAHandlerFailsWithTheSystemsText) {
    linux_platform::GioOpener opener;
    Status opened = opener.open("tel:+15550100");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().message.empty());
    EXPECT_EQ(opened.error().message.find("5550100"), std::string::npos) << opened.error().message;

    // GIO would see only the part before the NUL.
    std::size_t before = handler_->addresses().size();
    EXPECT_FALSE(opener.open(std::string("https://outside.invalid/\0tel:1", 30)));
    EXPECT_EQ(handler_->addresses().size(), before);
}

} // namespace
} // namespace velmora
