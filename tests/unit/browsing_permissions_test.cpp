// Which permission requests the user is asked about, what the prompt asks,
// and how the answers are kept for the rest of the run.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browsing/consent_memory.hpp"
#include "browsing/permission_policy.hpp"

namespace velmora::browsing {
namespace {

using P = PagePermission;
using V = ConsentDecision::Verdict;

ParsedUrl page(std::string scheme, std::optional<std::string> host) {
    ParsedUrl url;
    url.scheme = std::move(scheme);
    url.host = std::move(host);
    return url;
}

TEST(PermissionPolicy, AsksOnlyForCameraMicrophoneAndClipboardOfTheProductionSiteOverHttps) {
    const std::string domain = "velmora.example";
    const P asked[] = {P::Camera, P::Microphone, P::ClipboardRead};
    const P refused[] = {P::Notifications, P::Geolocation, P::ScreenCapture, P::DeviceInfo, P::Other};
    const ParsedUrl production[] = {page("https", "app.velmora.example"), page("https", "velmora.example"),
                                    page("https", "video.app.velmora.example")};
    const ParsedUrl others[] = {
        page("http", "app.velmora.example"),   // not over https
        page("https", "evilvelmora.example"),  // no label boundary
        page("https", "velmora.example.evil.example"),
        page("https", "accounts.google.com"),
        page("velmora", "app"),  // the built-in start page
        page("about", std::nullopt),
        page("https", std::nullopt),
    };
    for (const auto& p : production) {
        for (P kind : asked)
            EXPECT_EQ(decide_permission(domain, p, kind), PermissionAnswer::AskUser) << *p.host << int(kind);
        for (P kind : refused)
            EXPECT_EQ(decide_permission(domain, p, kind), PermissionAnswer::Deny) << *p.host << int(kind);
    }
    for (const auto& p : others)
        for (P kind : asked)
            EXPECT_EQ(decide_permission(domain, p, kind), PermissionAnswer::Deny) << p.scheme << p.host.value_or("");
    // No configured domain: nothing is asked about.
    EXPECT_EQ(decide_permission("", page("https", "app.velmora.example"), P::Camera), PermissionAnswer::Deny);
}

// A parser that knows one address, as the real one parses it.
class OneAddressParser final : public UrlParser {
public:
    Result<ParsedUrl> parse(std::string_view text) const override {
        if (text != "https://app.velmora.example/visit") return fail("not an address");
        ParsedUrl url = page("https", "app.velmora.example");
        url.path = "/visit";
        url.text = std::string(text);
        return url;
    }
};

TEST(PermissionPolicy, TheHandlerParsesThePagesAddressAndDeniesOneItCannotParse) {
    OneAddressParser parser;
    PermissionHandler handler = make_permission_handler("velmora.example", parser);
    EXPECT_EQ(handler({P::Camera, "https://app.velmora.example/visit", "main"}), PermissionAnswer::AskUser);
    EXPECT_EQ(handler({P::Geolocation, "https://app.velmora.example/visit", "main"}), PermissionAnswer::Deny);
    EXPECT_EQ(handler({P::Camera, "not parsed", "main"}), PermissionAnswer::Deny);
}

TEST(ConsentMemory, KeepsEachAnswerPerOriginAndKind) {
    const std::string app = "https://app.velmora.example";
    const std::string video = "https://video.velmora.example";
    ConsentMemory memory;

    auto first = memory.decide(app, {P::Camera, P::Microphone});
    EXPECT_EQ(first.verdict, V::Ask);
    EXPECT_EQ(first.to_ask, (std::vector<P>{P::Camera, P::Microphone}));

    memory.remember(app, {P::Camera}, true);
    EXPECT_EQ(memory.decide(app, {P::Camera}).verdict, V::Allow);
    // Only what is still unanswered is asked.
    auto both = memory.decide(app, {P::Camera, P::Microphone});
    EXPECT_EQ(both.verdict, V::Ask);
    EXPECT_EQ(both.to_ask, std::vector<P>{P::Microphone});

    memory.remember(app, {P::Microphone}, false);
    EXPECT_EQ(memory.decide(app, {P::Microphone}).verdict, V::Deny);
    // One kind denied denies a request for both.
    EXPECT_EQ(memory.decide(app, {P::Camera, P::Microphone}).verdict, V::Deny);
    // Another origin was never asked; an answer can be changed by asking again.
    EXPECT_EQ(memory.decide(video, {P::Camera}).verdict, V::Ask);
    memory.remember(app, {P::Microphone}, true);
    EXPECT_EQ(memory.decide(app, {P::Camera, P::Microphone}).verdict, V::Allow);
    // A request for nothing is nothing to allow.
    EXPECT_EQ(memory.decide(app, {}).verdict, V::Deny);
}

TEST(ConsentMemory, TheQuestionNamesTheSiteAndWhatItWants) {
    EXPECT_EQ(consent_question("app.velmora.example", {P::Camera, P::Microphone}),
              "app.velmora.example wants to use your camera and microphone");
    EXPECT_EQ(consent_question("app.velmora.example", {P::Microphone, P::Camera}),
              "app.velmora.example wants to use your camera and microphone");
    EXPECT_EQ(consent_question("localhost:47443", {P::Camera}), "localhost:47443 wants to use your camera");
    EXPECT_EQ(consent_question("app.velmora.example", {P::Microphone}),
              "app.velmora.example wants to use your microphone");
    EXPECT_EQ(consent_question("app.velmora.example", {P::ClipboardRead}),
              "app.velmora.example wants to read your clipboard");
}

} // namespace
} // namespace velmora::browsing
