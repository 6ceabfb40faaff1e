#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "content/content_handler.hpp"
#include "content/csp.hpp"
#include "content_test_support.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;
using content_test::brotli_stored;
using content_test::header;
using content_test::LogCapture;
using content_test::LogEntry;
using content_test::SequenceRandom;

// Expected back unchanged in Access-Control-Allow-Origin, whichever scheme or host the request
// used.
const std::string origin = "velmora://app";

// Its `script-src` is directly followed by `style-src`, which start_page_policy relies on to find
// the place for the hash.
const std::string policy =
    "default-src 'self' https://app.velmora.example https://*.velmora.example "
    "https://*.eu-central-1.objects.storagecloud.example https://*.storagecloud.example "
    "https://*.errortrack.example; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.velmora.example "
    "https://*.velmora.example; "
    "style-src 'self' 'unsafe-inline' https://app.velmora.example https://*.velmora.example; "
    "connect-src 'self' https://app.velmora.example https://*.velmora.example "
    "https://*.eu-central-1.objects.storagecloud.example https://*.storagecloud.example "
    "https://api.assistant-ai.example https://*.errortrack.example wss://*.velmora.example; "
    "img-src 'self' data: blob: https:; "
    "font-src 'self' data: https:;";

// The built-in scripts' hashes (the start page's, the stopped page's), as
// script-src lists them.
std::string script_hashes() {
    std::string hashes;
    for (const CspHash& h : builtin_assets().global_hashes) hashes += " " + h.source;
    return hashes;
}

// The configured policy with the built-in scripts' hashes at the end of
// script-src; the trailing empty directive adds one more "; ".
std::string start_page_policy() {
    std::string expected = policy + " ";
    const std::string script_src_end = "https://*.velmora.example; style-src";
    expected.insert(expected.find(script_src_end) + script_src_end.find(';'), script_hashes());
    return expected;
}

ContentResponse get(const ContentHandler& handler, const std::string& uri) {
    return handler(ContentRequest{"GET", uri});
}

// Throws if the key is absent or does not decode, so a broken built-in table fails the test
// instead of comparing against nothing.
std::string expanded(const std::string& key) {
    return lookup_asset(builtin_assets(), key).value();
}

TEST(ContentHandler, ServesTheStartPageFilesAndFallsBackToTheStartPage) {
    SequenceRandom random({});
    const ContentHandler handler = make_content_handler(builtin_assets(), origin, policy, random);
    struct Case {
        std::string uri;
        std::string body_key;  // the entry whose bytes come back
        std::string type;
    };
    const Case cases[] = {
        {"velmora://app/", "/index.html", "text/html"},
        {"velmora://app", "/index.html", "text/html"},
        {"velmora://app/index.html", "/index.html", "text/html"},
        {"velmora://app/index", "/index.html", "text/html"},
        {"velmora://app/start.js", "/start.js", "text/javascript"},
        {"velmora://app/start.js/", "/start.js", "text/javascript"},
        {"velmora://app/start%2Ejs", "/start.js", "text/javascript"},
        {"velmora://app/start.js?v=2", "/start.js", "text/javascript"},
        {"velmora://app/start.js#x", "/start.js", "text/javascript"},
        {"velmora://app/.//start.js", "/start.js", "text/javascript"},
        {"velmora://app/%5Cstart.js", "/start.js", "text/javascript"},
        {"velmora://app/start.css", "/start.css", "text/css"},
        {"velmora://app/icon.png", "/icon.png", "image/png"},
        {"velmora://app/stopped.html?target=http://localhost:3006", "/stopped.html", "text/html"},
        {"velmora://app/stopped.js", "/stopped.js", "text/javascript"},
        {"http://velmora.localhost/icon.png", "/icon.png", "image/png"},
        {"velmora://app/settings", "/index.html", "text/html"},
        {"velmora://app/patients/12", "/index.html", "text/html"},
        // The type follows the name asked for, even when the start page answers.
        {"velmora://app/START.JS", "/index.html", "text/javascript"},
        {"velmora://app/missing.css", "/index.html", "text/css"},
        {"velmora://app/x/../start.js", "/index.html", "text/javascript"},
    };
    for (const auto& c : cases) {
        const ContentResponse r = get(handler, c.uri);
        EXPECT_EQ(r.status, 200) << c.uri;
        EXPECT_EQ(r.body, expanded(c.body_key)) << c.uri;
        EXPECT_EQ(header(r.headers, "Content-Type"), c.type) << c.uri;
        EXPECT_EQ(header(r.headers, "Access-Control-Allow-Origin"), origin) << c.uri;
        const bool html = c.body_key.ends_with(".html");
        if (html)
            EXPECT_EQ(header(r.headers, "Content-Security-Policy"), start_page_policy()) << c.uri;
        else
            EXPECT_EQ(header(r.headers, "Content-Security-Policy"), std::nullopt) << c.uri;
        EXPECT_EQ(r.headers.size(), html ? 3u : 2u) << c.uri;
    }
    EXPECT_EQ(random.calls(), 0u) << "the start page holds no placeholder token";
}

TEST(ContentHandler, StartPagePolicyAddsTheScriptHashesWithoutASecondSelf) {
    SequenceRandom random({});
    const ContentHandler handler = make_content_handler(builtin_assets(), origin, policy, random);
    const std::string csp = header(get(handler, "velmora://app/").headers,
                                   "Content-Security-Policy").value();
    const std::size_t begin = csp.find("script-src ");
    const std::string script_src = csp.substr(begin, csp.find(';', begin) - begin);
    EXPECT_EQ(script_src,
              "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.velmora.example "
              "https://*.velmora.example" + script_hashes());
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' https://app.velmora.example "
                       "https://*.velmora.example; connect-src"),
              std::string::npos)
        << "style-src has no hash and no nonce, so it stays as configured: " << csp;
}

// The pages lead to the production origin: their HTML answers ask the engine
// to connect to it ahead; nothing else does, and an origin that would break
// out of the header's URI reference is not sent at all.
TEST(ContentHandler, HtmlAnswersAskForAConnectionToTheProductionOriginAhead) {
    SequenceRandom random({});
    const ContentHandler handler =
        make_content_handler(builtin_assets(), origin, policy, random, "https://app.velmora.example");
    EXPECT_EQ(header(get(handler, "velmora://app/").headers, "Link"), "<https://app.velmora.example>; rel=preconnect");
    EXPECT_EQ(header(get(handler, "velmora://app/stopped.html").headers, "Link"),
              "<https://app.velmora.example>; rel=preconnect");
    EXPECT_EQ(header(get(handler, "velmora://app/start.js").headers, "Link"), std::nullopt);
    EXPECT_EQ(header(get(handler, "velmora://app/icon.png").headers, "Link"), std::nullopt);

    for (const std::string bad : {"", "https://a.example>; rel=preload; as=script, <https://b.example",
                                  "https://a.example\r\nSet-Cookie: x=1", "https://a.example, <https://b.example>"}) {
        const ContentHandler without = make_content_handler(builtin_assets(), origin, policy, random, bad);
        EXPECT_EQ(header(get(without, "velmora://app/").headers, "Link"), std::nullopt) << bad;
    }
}

// The query is gone before the name is formed, so the messages say `settings`. The whole log is
// compared, which also shows that a successful fallback logs no error.
TEST(ContentHandler, UnknownPathsAreLoggedAsFallbacks) {
    SequenceRandom random({});
    const ContentHandler handler = make_content_handler(builtin_assets(), origin, policy, random);
    LogCapture log;
    get(handler, "velmora://app/settings?tab=1");
    const std::vector<LogEntry> expected{
        {LogLevel::Debug, "Asset `settings` not found; fallback to settings.html"},
        {LogLevel::Debug, "Asset `settings` not found; fallback to settings/index.html"},
        {LogLevel::Debug, "Asset `settings` not found; fallback to index.html"},
    };
    EXPECT_EQ(log.entries(), expected);
}

// A page with one script token, one style token and a last byte that is not valid UTF-8. The
// script hash is global and the style hash belongs to the document, so a correct header needs both
// lists.
AssetTable nonce_table() {
    AssetTable t;
    t.assets.emplace("/index.html",
                     brotli_stored("<script nonce=\"" + std::string(script_nonce_token) +
                                   "\">go()</script><style nonce=\"" +
                                   std::string(style_nonce_token) + "\"></style>\xFF"));
    t.global_hashes.push_back({HashTarget::Script, "'sha256-G='"});
    t.document_hashes.emplace("/index.html",
                              std::vector<CspHash>{{HashTarget::Style, "'sha256-S='"}});
    return t;
}

// Each response draws two numbers, script first: 11 and 12, then 21 and 22. The second header must
// not contain the first pair, so each request has to start again from the configured policy and
// the stored text.
TEST(ContentHandler, EveryResponseGetsFreshNoncesInTextAndHeader) {
    const AssetTable table = nonce_table();
    SequenceRandom random({11, 12, 21, 22});
    const ContentHandler handler =
        make_content_handler(table, origin, "default-src 'self'; style-src 'self';", random);
    // The stored `\xFF` comes back as the three bytes of U+FFFD, because HTML is repaired as text
    // before it is sent.
    const std::string served[] = {
        "<script nonce=\"11\">go()</script><style nonce=\"12\"></style>\xEF\xBF\xBD",
        "<script nonce=\"21\">go()</script><style nonce=\"22\"></style>\xEF\xBF\xBD",
    };
    // `style-src` is in the configured policy and keeps its place. `script-src` is missing there,
    // so it is made after it, with 'self' added.
    const std::string csp[] = {
        "default-src 'self'; style-src 'self' 'nonce-12' 'sha256-S='; "
        "script-src 'self' 'nonce-11' 'sha256-G='; ",
        "default-src 'self'; style-src 'self' 'nonce-22' 'sha256-S='; "
        "script-src 'self' 'nonce-21' 'sha256-G='; ",
    };
    for (int i = 0; i < 2; ++i) {
        // A name without a fixed suffix: the sniffer finds the <script> and
        // the start page answers as HTML.
        const ContentResponse r = get(handler, "velmora://app/anything");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, served[i]);
        EXPECT_EQ(header(r.headers, "Content-Type"), "text/html");
        EXPECT_EQ(header(r.headers, "Content-Security-Policy"), csp[i]);
    }
}

// With no `/index.html` the last fallback has nothing to give, and the error message becomes the
// plain-text body. Such an answer has no policy header.
TEST(ContentHandler, WithoutAStartPageUnknownPathsGetA500) {
    AssetTable table;
    table.assets.emplace("/start.js", brotli_stored("go()"));
    SequenceRandom random({});
    const ContentHandler handler = make_content_handler(table, origin, policy, random);

    LogCapture log;
    const ContentResponse r = get(handler, "velmora://app/reports/7?x=1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "asset not found: reports/7");
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}};
    EXPECT_EQ(r.headers, headers);
    ASSERT_FALSE(log.entries().empty());
    // Only the last entry is compared, since the fallback attempts are logged before the error.
    EXPECT_EQ(log.entries().back(), (LogEntry{LogLevel::Error, "asset not found: reports/7"}));

    // An empty path stands for `index.html`, so that is the name reported. Files that do exist are
    // still served by the same handler.
    EXPECT_EQ(get(handler, "velmora://app/").body, "asset not found: index.html");
    EXPECT_EQ(get(handler, "velmora://app/start.js").status, 200);
}

// No spelling of a path may end in an error while a start page exists. Odd input either stays
// literal, is repaired, or forms a key that matches no entry, and each of these leads to the start
// page.
TEST(ContentHandler, MalformedPathsGetTheStartPage) {
    SequenceRandom random({});
    const ContentHandler handler = make_content_handler(builtin_assets(), origin, policy, random);
    // The prefix has 14 characters and each round adds 13, so 7692 rounds give 100,010. Each round
    // brings a `..` segment and a bad escape, so both rules are used thousands of times in one
    // name.
    std::string long_path = "velmora://app/";
    while (long_path.size() < 100'000) long_path += "a/%2e%2E/%zz\\";
    // No '%' here is followed by two hex digits, so the whole run stays literal.
    std::string long_escapes = "velmora://app/";
    while (long_escapes.size() < 100'000) long_escapes += "%";
    // The `s` suffix on the entry with a NUL keeps the characters behind it; without it the string
    // would end at `a`.
    const std::string uris[] = {
        "velmora://app/%",
        "velmora://app/%%",
        "velmora://app/%4",
        "velmora://app/%zz.png",
        "velmora://app/%00",
        "velmora://app/a\0b"s,
        "velmora://app/..",
        "velmora://app/../../etc/passwd",
        "velmora://app/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "velmora://app/..\\..\\start.js",
        "velmora://app/\\\\server\\share",
        "velmora://app/%FF%FE%C0%AF",
        "velmora://app/\xC3\x28",
        "velmora://app//",
        "velmora://",
        "velmora:",
        "://",
        "",
        "?",
        "#",
        long_path,
        long_escapes,
    };
    LogCapture log;  // the fallback messages carry the whole name
    for (const std::string& uri : uris) {
        const ContentResponse r = get(handler, uri);
        // Cuts the URI in failure messages, which would otherwise print 100,000 characters for the
        // long ones.
        const std::string shown = uri.substr(0, 60);
        EXPECT_EQ(r.status, 200) << shown;
        EXPECT_EQ(r.body, expanded("/index.html")) << shown;
        EXPECT_TRUE(header(r.headers, "Content-Security-Policy").has_value()) << shown;
    }
}

// Sequential answers are collected first and serve as the reference. This works because the
// built-in page has no tokens, so no nonce makes two responses differ.
TEST(ContentHandler, ConcurrentRequestsGetTheSameAnswersAsSequentialOnes) {
    SequenceRandom random({});
    const ContentHandler handler = make_content_handler(builtin_assets(), origin, policy, random);
    const std::string uris[] = {"velmora://app/", "velmora://app/start.js",
                                "velmora://app/start.css", "velmora://app/icon.png",
                                "velmora://app/settings"};
    std::vector<ContentResponse> expected;
    for (const auto& uri : uris) expected.push_back(get(handler, uri));

    // One result row per thread, 5 URIs times 20 rounds, or 100 requests each. std::vector<bool>
    // packs several flags into one memory unit, so threads sharing a row would race even on
    // different indexes.
    std::vector<std::vector<bool>> same(8, std::vector<bool>(std::size(uris) * 20));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < same.size(); ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs. The
        // other captures are shared, and `expected` is only read from here on.
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < same[t].size(); ++i) {
                const ContentResponse r = get(handler, uris[i % std::size(uris)]);
                const ContentResponse& e = expected[i % std::size(uris)];
                same[t][i] = r.status == e.status && r.headers == e.headers && r.body == e.body;
            }
        });
    }
    // Joining comes before the results are read, and it makes the threads' writes visible here.
    for (auto& th : threads) th.join();
    for (const auto& results : same)
        for (bool ok : results) EXPECT_TRUE(ok);
}

} // namespace
} // namespace velmora
