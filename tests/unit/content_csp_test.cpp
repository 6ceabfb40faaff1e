/*
 * Checks how a Content-Security-Policy string is split into directives, extended for one document
 * and written back as a header value. The extension step changes two things together: it replaces
 * nonce tokens in the document text and lists the same nonces, followed by the hashes, in the
 * matching directives. Numbers come from a scripted random source, so headers and documents can be
 * compared as exact strings. Splitting has to come first and writing last, because the extension
 * works on the parsed list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/csp.hpp"
#include "content_test_support.hpp"

namespace velmora {
namespace {

using content_test::LogCapture;
using content_test::SequenceRandom;

// The configured policy's shape: six directives, a final ';'.
const std::string policy =
    "default-src 'self' https://app.velmora.example https://*.velmora.example; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.velmora.example; "
    "style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' wss://*.velmora.example; "
    "img-src 'self' data: blob: https:; "
    "font-src 'self' data: https:;";

// Splitting at ';' yields one piece more than there are separators, so the final ';' leaves an
// empty seventh entry. Keeping it matters later, because new directives are placed in front of it.
TEST(ContentCsp, ParsesDirectivesInOrderWithTheTrailingEmptyEntry) {
    const CspDirectives d = parse_policy(policy);
    ASSERT_EQ(d.size(), 7u);
    EXPECT_EQ(d[1], (CspDirective{"script-src",
                                   {"'self'", "'unsafe-inline'", "'unsafe-eval'",
                                    "https://app.velmora.example"}}));
    EXPECT_EQ(d[4], (CspDirective{"img-src", {"'self'", "data:", "blob:", "https:"}}));
    EXPECT_EQ(d[6], (CspDirective{"", {}}));
    // The empty entry is written as one more "; " separator.
    EXPECT_EQ(serialise_policy(d), policy + " ");
}

// Without a final ';' there is no empty entry. The second `script-src` is dropped whole: its
// source `d` is not merged into the first one.
TEST(ContentCsp, ParsingTrimsPiecesAndKeepsTheFirstOfARepeatedDirective) {
    const CspDirectives d = parse_policy("  script-src a b ;style-src c;script-src d");
    const CspDirectives expected{{"script-src", {"a", "b"}}, {"style-src", {"c"}}};
    EXPECT_EQ(d, expected);
    EXPECT_EQ(serialise_policy(d), "script-src a b; style-src c");
}

// One run of add_nonces_and_hashes: `policy`, `document`, `hashes` and `randoms` go in, `header`
// and `served` must come out.
struct NonceCase {
    const char* what;
    std::string policy;
    std::string document;
    std::vector<CspHash> hashes;
    std::vector<std::uint64_t> randoms;
    std::string header;
    std::string served;
};

// Sources are appended in the order 'self' if absent, nonces, hashes. A directive that receives
// neither a nonce nor a hash is left untouched, so 'self' is not added there either.
TEST(ContentCsp, AddsNoncesThenHashesAndSelfOnlyWhenMissing) {
    const std::string s = std::string(script_nonce_token);
    const std::string y = std::string(style_nonce_token);
    // In the row with three tokens the style tag stands first in the text, yet it gets 42, the
    // last number, because script tokens are replaced before style tokens. 18446744073709551615 is
    // the largest unsigned 64-bit value and shows that nonces are written as unsigned decimals.
    const NonceCase cases[] = {
        {"nothing to add leaves the policy as configured",
         "script-src 'unsafe-inline'; style-src x;", "<p>" , {}, {},
         "script-src 'unsafe-inline'; style-src x; ", "<p>"},
        {"a script hash keeps the one 'self' wherever it stands",
         "script-src 'unsafe-inline' 'self' h:;", "", {{HashTarget::Script, "'sha256-A='"}}, {},
         "script-src 'unsafe-inline' 'self' h: 'sha256-A='; ", ""},
        {"a style hash leaves script-src alone and adds 'self' to style-src",
         "script-src x; style-src 'unsafe-inline';", "",
         {{HashTarget::Style, "'sha256-S='"}}, {},
         "script-src x; style-src 'unsafe-inline' 'self' 'sha256-S='; ", ""},
        {"a missing directive is made, before the trailing empty entry",
         "default-src 'self';", "", {{HashTarget::Script, "'sha256-A='"}}, {},
         "default-src 'self'; script-src 'self' 'sha256-A='; ", ""},
        {"without a trailing ';' a made directive goes last",
         "default-src 'self'", "", {{HashTarget::Style, "'sha256-S='"}}, {},
         "default-src 'self'; style-src 'self' 'sha256-S='", ""},
        {"each token gets its own nonce, script tokens first, nonces before hashes",
         "script-src 'self'; style-src 'self';",
         "<style nonce=\"" + y + "\"></style><script nonce=\"" + s + "\"></script><script nonce=\"" +
             s + "\"></script>",
         {{HashTarget::Script, "'sha256-A='"}, {HashTarget::Style, "'sha256-S='"},
          {HashTarget::Script, "'sha256-B='"}},
         {7, 18446744073709551615u, 42},
         "script-src 'self' 'nonce-7' 'nonce-18446744073709551615' 'sha256-A=' 'sha256-B='; "
         "style-src 'self' 'nonce-42' 'sha256-S='; ",
         "<style nonce=\"42\"></style><script nonce=\"7\"></script>"
         "<script nonce=\"18446744073709551615\"></script>"},
        {"a nonce alone also brings in 'self'",
         "img-src *;", "<style nonce=\"" + y + "\">", {}, {0},
         "img-src *; style-src 'self' 'nonce-0'; ", "<style nonce=\"0\">"},
    };
    for (const NonceCase& c : cases) {
        SequenceRandom random(c.randoms);
        // The call rewrites the text in place, so each case works on its own copy.
        std::string document = c.document;
        CspDirectives d = parse_policy(c.policy);
        add_nonces_and_hashes(document, d, c.hashes, random);
        EXPECT_EQ(serialise_policy(d), c.header) << c.what;
        EXPECT_EQ(document, c.served) << c.what;
        // Only successful draws are counted, so equality means that each listed number was used
        // up.
        EXPECT_EQ(random.calls(), c.randoms.size()) << c.what;
    }
}

// One number serves two tokens, so the second draw fails. The first tag keeps its nonce 5, the
// second keeps its token, and the policy lists only the nonce that was really handed out.
TEST(ContentCsp, WhenTheRandomSourceFailsTokensStayAndNoNonceIsAllowed) {
    SequenceRandom random({5});
    // The capture has to exist before the call, since it records only while it lives.
    LogCapture log;
    const std::string s = std::string(script_nonce_token);
    std::string document = "<script nonce=\"" + s + "\"></script><script nonce=\"" + s + "\">";
    CspDirectives d = parse_policy("script-src 'unsafe-inline';");
    add_nonces_and_hashes(document, d, {}, random);
    EXPECT_EQ(document, "<script nonce=\"5\"></script><script nonce=\"" + s + "\">");
    EXPECT_EQ(serialise_policy(d), "script-src 'unsafe-inline' 'self' 'nonce-5'; ");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
}

} // namespace
} // namespace velmora
