// Which permission requests the user is asked about, what the prompt asks,
// and how the answers are kept for the rest of the run.
#include <gtest/gtest.h>

#include <string>

#include "browsing/consent_memory.hpp"
#include "browsing/permission_policy.hpp"

namespace velmora::browsing {
namespace {

using P = PagePermission;
using V = ConsentDecision::Verdict;

const bridge::Origin kProduction{"https", "app.velmora.example", 443};

// Fault pinned: every https host of the production domain, the bare domain
// and any port included, was asked about, and so was reading the clipboard.
TEST(PermissionPolicy, AsksOnlyForTheCameraAndMicrophoneOfTheProductionOrigin) {
    const P asked[] = {P::Camera, P::Microphone};
    const P refused[] = {P::ClipboardRead, P::Notifications, P::Geolocation, P::ScreenCapture, P::DeviceInfo,
                         P::Other};
    const char* production[] = {
        "https://app.velmora.example/visit",
        "https://app.velmora.example:443/visit?room=4#top",  // the default port, written
        "https://APP.Velmora.example/",                      // hosts are case-blind
        "https://app.velmora.example",
    };
    const char* others[] = {
        "https://velmora.example/",                  // the bare domain
        "https://video.velmora.example/visit",       // another host of the domain
        "https://x.app.velmora.example/",            // a host below the production host
        "https://app.velmora.example:8443/visit",    // another port
        "http://app.velmora.example/",               // not over https
        "wss://app.velmora.example/",
        "https://evilvelmora.example/",
        "https://app.velmora.example.evil.example/",
        "https://evil.example\\@app.velmora.example/",  // the host is evil.example's
        "https://accounts.google.com/",
        "velmora://app/index.html",  // the built-in start page
        "about:blank",
        "blob:https://app.velmora.example/5b0c",
        "",
        "not an address",
    };
    for (const char* p : production) {
        for (P kind : asked)
            EXPECT_EQ(decide_permission(kProduction, p, kind), PermissionAnswer::AskUser) << p << int(kind);
        for (P kind : refused)
            EXPECT_EQ(decide_permission(kProduction, p, kind), PermissionAnswer::Deny) << p << int(kind);
    }
    for (const char* p : others)
        for (P kind : asked) EXPECT_EQ(decide_permission(kProduction, p, kind), PermissionAnswer::Deny) << p;
    // A page's further automatic downloads are the user's to allow, on
    // whatever page (WebView2 asks them as a permission request).
    for (const char* p : production)
        EXPECT_EQ(decide_permission(kProduction, p, P::MultipleDownloads), PermissionAnswer::AskUser) << p;
    for (const char* p : others)
        EXPECT_EQ(decide_permission(kProduction, p, P::MultipleDownloads), PermissionAnswer::AskUser) << p;
    // A production origin that is not https asks about nothing.
    EXPECT_EQ(decide_permission({"http", "app.velmora.example", 80}, "http://app.velmora.example/", P::Camera),
              PermissionAnswer::Deny);
}

TEST(PermissionPolicy, TheHandlerJudgesByTheConfiguredOriginAndAnUnusableOneAsksNothing) {
    PermissionHandler handler = make_permission_handler("https://localhost:47443");
    EXPECT_EQ(handler({P::Camera, "https://localhost:47443/camera", "main"}), PermissionAnswer::AskUser);
    EXPECT_EQ(handler({P::Camera, "https://localhost/camera", "main"}), PermissionAnswer::Deny);
    EXPECT_EQ(handler({P::Camera, "https://media.localhost:47443/camera", "main"}), PermissionAnswer::Deny);
    EXPECT_EQ(handler({P::Geolocation, "https://localhost:47443/camera", "main"}), PermissionAnswer::Deny);
    for (const char* configured : {"", "not an origin", "http://localhost:47443"}) {
        PermissionHandler unusable = make_permission_handler(configured);
        EXPECT_EQ(unusable({P::Camera, "https://localhost:47443/camera", "main"}), PermissionAnswer::Deny)
            << configured;
    }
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
}

} // namespace
} // namespace velmora::browsing
