/*
 * Checks the path from a request URI to the bytes of an asset, first each step and then the whole.
 * The URI is cut to its path, the path is decoded to a name, the name is normalised to a table
 * key, and the key is looked up with a fixed series of fallbacks. The name is kept beside the key,
 * as messages and the caller need what was asked for. Log entries are compared too, since they
 * show the order of the attempts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/asset_path.hpp"
#include "content_test_support.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;
using content_test::brotli_stored;
using content_test::LogCapture;
using content_test::LogEntry;

TEST(ContentPath, RequestPathDropsOriginQueryAndFragment) {
    struct Case { std::string uri; std::string path; };
    const Case cases[] = {
        {"velmora://app/start.js?v=2", "/start.js"},
        {"velmora://app/a/b#top?x", "/a/b"},
        {"http://velmora.localhost/index.html", "/index.html"},
        {"velmora://app", ""},
        {"velmora://app?x=/y", ""},
        {"velmora://app/", "/"},
        {"velmora://app/a%3Fb", "/a%3Fb"},  // an encoded '?' belongs to the path
        {"velmora:/x?y", "/x"},
        {"/already/a/path?q", "/already/a/path"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(request_path(c.uri), c.path) << c.uri;
}

// The outer slashes are removed before decoding, so the encoded one in `/%2Fa` survives and the
// name is `/a`.
TEST(ContentPath, NameIsTheDecodedPathWithoutItsOuterSlashes) {
    struct Case { std::string path; std::string name; };
    // `index.html` stands in for an empty path and for a single '/', but not for each name that
    // ends up empty: `//` loses both slashes and stays empty.
    const Case cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/start.js/", "start.js"},
        {"/start%2Ejs", "start.js"},
        {"/patients/12", "patients/12"},
        {"//", ""},  // only one trailing and one leading '/' are removed
        {"/start.js//", "start.js/"},
        {"/%2Fa", "/a"},
        {"/%FF", "\xEF\xBF\xBD"},
        {"/a%00b", "a\0b"s},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_name(c.path), c.name) << c.path;
}

// Backslashes count as separators, and the result has one leading '/' and no trailing one. `..` is
// kept as an ordinary segment, so `a/..` becomes `/a/..` and does not climb to the parent.
TEST(ContentPath, KeyDropsEmptyAndDotSegmentsButKeepsDotDot) {
    struct Case { std::string name; std::string key; };
    const Case cases[] = {
        {"index.html", "/index.html"},
        {"a/./b", "/a/b"},
        {"a//b/", "/a/b"},
        {"a\\b", "/a/b"},
        {"\\\\server\\share", "/server/share"},
        {"../index.html", "/../index.html"},
        {"a/..", "/a/.."},
        {"", "/"},
        {"./.", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_key(c.name), c.key) << c.name;
}

// Each entry ends the search at a different stage, and `/broken.css` is found but cannot be
// expanded.
AssetTable fallback_table() {
    AssetTable t;
    t.assets.emplace("/index.html", brotli_stored("start page"));
    t.assets.emplace("/about.html", brotli_stored("about"));
    t.assets.emplace("/docs/index.html", brotli_stored("docs"));
    t.assets.emplace("/broken.css", "not brotli");
    return t;
}

// The order is the name itself, then name + `.html`, name + `/index.html`, and `index.html`.
TEST(ContentPath, FallbacksAreTriedInOrderAndLogged) {
    const AssetTable table = fallback_table();
    struct Case {
        std::string path;
        std::string key;
        std::string bytes;
        std::vector<LogEntry> log;
    };
    // A message is written before each fallback is tried, and the search stops at the first hit.
    // `/about` therefore logs one line, `/docs/` two, and `/patients/12` all three.
    const Case cases[] = {
        {"/about.html", "/about.html", "about", {}},
        {"/about", "/about.html", "about",
         {{LogLevel::Debug, "Asset `about` not found; fallback to about.html"}}},
        {"/docs/", "/docs/index.html", "docs",
         {{LogLevel::Debug, "Asset `docs` not found; fallback to docs.html"},
          {LogLevel::Debug, "Asset `docs` not found; fallback to docs/index.html"}}},
        {"/patients/12", "/index.html", "start page",
         {{LogLevel::Debug, "Asset `patients/12` not found; fallback to patients/12.html"},
          {LogLevel::Debug, "Asset `patients/12` not found; fallback to patients/12/index.html"},
          {LogLevel::Debug, "Asset `patients/12` not found; fallback to index.html"}}},
        // An entry that does not decode counts as missing.
        {"/broken.css", "/index.html", "start page",
         {{LogLevel::Debug, "Asset `broken.css` not found; fallback to broken.css.html"},
          {LogLevel::Debug, "Asset `broken.css` not found; fallback to broken.css/index.html"},
          {LogLevel::Debug, "Asset `broken.css` not found; fallback to index.html"}}},
        // The name goes into the messages as it is, braces included.
        {"/%7B%7D", "/index.html", "start page",
         {{LogLevel::Debug, "Asset `{}` not found; fallback to {}.html"},
          {LogLevel::Debug, "Asset `{}` not found; fallback to {}/index.html"},
          {LogLevel::Debug, "Asset `{}` not found; fallback to index.html"}}},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that entries of earlier rows do not add up.
        LogCapture log;
        Result<ResolvedAsset> r = resolve_asset(table, c.path);
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(r->key, c.key) << c.path;
        EXPECT_EQ(r->bytes, c.bytes) << c.path;
        EXPECT_EQ(log.entries(), c.log) << c.path;
    }
}

TEST(ContentPath, ResolvedAssetKeepsTheNameAskedFor) {
    // The table is a temporary that is gone after this statement, so the result read below must
    // not refer to it.
    Result<ResolvedAsset> r = resolve_asset(fallback_table(), "/START.JS");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "START.JS");
    EXPECT_EQ(r->key, "/index.html");
}

// `/index.html` exists here but does not decode, which counts the same as having no start page.
TEST(ContentPath, WithoutAStartPageUnknownNamesFail) {
    AssetTable table;
    table.assets.emplace("/start.js", brotli_stored("js"));
    table.assets.emplace("/index.html", "garbage that is not brotli");

    LogCapture log;
    Result<ResolvedAsset> r = resolve_asset(table, "/settings/");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "asset not found: settings");
    // The failure adds one Error entry after the three attempts, with the same text as the
    // returned error.
    const std::vector<LogEntry> expected{
        {LogLevel::Debug, "Asset `settings` not found; fallback to settings.html"},
        {LogLevel::Debug, "Asset `settings` not found; fallback to settings/index.html"},
        {LogLevel::Debug, "Asset `settings` not found; fallback to index.html"},
        {LogLevel::Error, "asset not found: settings"},
    };
    EXPECT_EQ(log.entries(), expected);

    // The path `/` already means `index.html`, so the error names that file even though the
    // request did not.
    EXPECT_EQ(resolve_asset(table, "/").error().message, "asset not found: index.html");
    EXPECT_TRUE(resolve_asset(table, "/start.js").has_value());
}

} // namespace
} // namespace velmora
