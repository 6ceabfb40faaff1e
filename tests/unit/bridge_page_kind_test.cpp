// Which page kind an address gets: exact origin comparison, never a
// substring test, and nothing for addresses the splitter is unsure of.
#include <gtest/gtest.h>

#include "bridge/page_kind.hpp"
#include "bridge/permission_table.hpp"

namespace velmora::bridge {
namespace {

// Each table pairs addresses with the page kind that a PageClassifier, built from one built-in and
// one production origin, must give them. expect_kinds builds the classifier and asks twice about
// each address, once as the main frame and once as a sub-frame. Other is the answer for an address
// that matches neither origin. The last test passes the same kinds to is_granted, which weighs
// command, kind and window label together.
struct Case {
    const char* url;
    PageKind kind;
};

void expect_kinds(std::string_view builtin, std::string_view production, std::initializer_list<Case> cases) {
    auto pages = PageClassifier::create(builtin, production);
    // ASSERT leaves only this helper, and needs it to return void. A refused origin skips its own
    // table, while the calling test carries on with its next statement.
    ASSERT_TRUE(pages) << pages.error().message;
    for (const Case& c : cases) {
        EXPECT_EQ(pages->classify(c.url, true), c.kind) << c.url;
        // A sub-frame never gets a kind that a grant names.
        EXPECT_EQ(pages->classify(c.url, false), PageKind::Other) << c.url;
    }
}

constexpr PageKind B = PageKind::BuiltIn;
constexpr PageKind P = PageKind::Production;
constexpr PageKind O = PageKind::Other;

TEST(BridgePageKind, LinuxBuiltinOriginAndProductionHost) {
    expect_kinds("velmora://app", "https://app.velmora.example", {
        {"velmora://app/index.html", B},
        {"velmora://app", B},
        {"velmora://app/?lang=ar#top", B},
        {"VELMORA://APP/start.js", B},
        {"velmora://app:80/", O},
        {"velmora://app.evil.example/", O},
        {"velmora://other/index.html", O},
        {"velmora:app/index.html", O},

        {"https://app.velmora.example/", P},
        {"https://app.velmora.example", P},
        {"https://app.velmora.example/downtime?x=1#frag", P},
        {"HTTPS://App.Velmora.EXAMPLE/x", P},
        {"https://app.velmora.example:443/", P},
        {"https://app.velmora.example:/", P},
        {"https://user:pw@app.velmora.example/", P},
        {"https://app.velmora.example:8443/", O},
        {"http://app.velmora.example/", O},
        {"wss://app.velmora.example/", O},
        {"https:app.velmora.example/", O},
        {"https://app.velmora.example.evil.example/", O},
        {"https://evil.example/?https://app.velmora.example", O},
        {"https://evil.example/#https://app.velmora.example/", O},
        {"https://evil.example/https://app.velmora.example/", O},
        {"https://app.velmora.example@evil.example/", O},
        {"https://evil.example\\@app.velmora.example/", O},
        {"https://evil.example#@app.velmora.example/", O},
        {"https://sub.app.velmora.example/", O},
        {"https://velmora.example/", O},
        {"https://xapp.velmora.example/", O},
        {"https://app.velmora.example./", O},
        {"https://%61pp.velmora.example/", O},
        {"https://app.velmora.example:99999/", O},
        {"https://app.velmora.example:44x/", O},
        {" https://app.velmora.example/", O},
        {"https://app.velmora.example /", O},
        {"https:///app.velmora.example/", O},
        {"https://", O},
        {"blob:https://app.velmora.example/3b1c", O},
        {"about:blank", O},
        {"data:text/html,https://app.velmora.example", O},
        {"", O},
        {"garbage", O},
    });
}

TEST(BridgePageKind, ProductionOriginWithAPortAndWindowsBuiltinOrigin) {
    // Here the built-in origin is plain http, so port 80 is its default and may be written out.
    // The production port must be present, but it compares as a number: 047443 equals 47443.
    expect_kinds("http://velmora.localhost", "https://localhost:47443", {
        {"http://velmora.localhost/index.html", B},
        {"http://velmora.localhost:80/", B},
        {"http://velmora.localhost:8080/", O},
        {"https://velmora.localhost/", O},
        {"http://velmora.localhost.evil.example/", O},
        {"https://localhost:47443/downtime", P},
        {"https://LOCALHOST:047443/", P},
        {"https://localhost/", O},
        {"https://localhost:443/", O},
        {"https://localhost:47444/", O},
        {"http://localhost:47443/", O},
    });
    // The slash that ends the configured origin does not count. An IPv6 host keeps its brackets,
    // and one left unclosed gets Other.
    expect_kinds("velmora://app", "https://[::1]:47443/", {
        {"https://[::1]:47443/x", P},
        {"https://[::1]/x", O},
        {"https://[::1:47443/x", O},
    });
}

TEST(BridgePermissionTable, GrantsExactlySixCommandsToOneKindEachInMain) {
    struct Want { std::string_view command; PageKind kind; };
    const Want grants[] = {
        {"desktop_notify", P}, {"downtime_is_provisioned", B}, {"downtime_secret_delete", P},
        {"downtime_secret_get", P}, {"downtime_set_provisioned", P}, {"open_url", P},
    };
    for (const Want& g : grants) {
        for (PageKind kind : {B, P, O}) {
            // For each command this expects one true and two false answers, so a grant given to a
            // second kind fails here.
            EXPECT_EQ(is_granted(g.command, kind, "main"), kind == g.kind) << g.command;
            // Even the right kind is refused when the window label is not main.
            EXPECT_FALSE(is_granted(g.command, kind, "other")) << g.command;
            EXPECT_FALSE(is_granted(g.command, kind, "")) << g.command;
        }
    }
    // Commands match by their exact name: a hyphen, a prefix, capitals or one trailing space is
    // enough to lose the grant.
    for (std::string_view name : {"allow-desktop-notify", "deny-downtime-secret-get", "desktop-notify",
                                  "plugin:opener|open_url", "open-url", "OPEN_URL", "desktop_notify ", ""})
        for (PageKind kind : {B, P, O}) EXPECT_FALSE(is_granted(name, kind, "main")) << name;
}

} // namespace
} // namespace velmora::bridge
