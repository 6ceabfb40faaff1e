// The IUri parser: the parts of an address as the link rules read them, the
// same as the Linux parser gives for the addresses a web view hands over,
// with every part but the scheme and host exactly as written.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/url_parser.hpp"

namespace velmora::windows_platform {
namespace {

using std::nullopt;

struct Parts {
    const char* text;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::string> userinfo;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

TEST(IUriParserTest, SplitsAddressesKeepingThePartsAsWritten) {
    const Parts table[] = {
        {"HTTPS://App.Velmora.EXAMPLE:8443/Path?Q#F", "https", "app.velmora.example", nullopt, 8443, "/Path", "Q", "F"},
        {"http://User:Pw@Host.EXAMPLE:8080/p%2Fq?a=1&b#frag", "http", "host.example", "User:Pw", 8080, "/p%2Fq",
         "a=1&b", "frag"},
        // Braces are no URL characters, but web pages write them; nothing is escaped.
        {"https://h/a{b}/?x={y}", "https", "h", nullopt, nullopt, "/a{b}/", "x={y}", nullopt},
        // Escaped unreserved characters stay escaped (IUri alone would decode them).
        {"https://us%65r@h/a%41/%7e?q=%41#%41", "https", "h", "us%65r", nullopt, "/a%41/%7e", "q=%41", "%41"},
        // The port when written, the scheme's default included; none for "h:".
        {"http://h:80", "http", "h", nullopt, 80, "", nullopt, nullopt},
        {"https://h:/x", "https", "h", nullopt, nullopt, "/x", nullopt, nullopt},
        // Empty query and fragment are there; dot segments are not resolved.
        {"https://h/./a/../b?#", "https", "h", nullopt, nullopt, "/./a/../b", "", ""},
        {"http://[::1]:47443/", "http", "[::1]", nullopt, 47443, "/", nullopt, nullopt},
        {"https://[FE80::1]/x", "https", "[fe80::1]", nullopt, nullopt, "/x", nullopt, nullopt},
        // An international host in the ASCII form, escaped or not.
        {"https://b%C3%BCr.example/", "https", "xn--br-xka.example", nullopt, nullopt, "/", nullopt, nullopt},
        {"https://B\xC3\x9CR.example/", "https", "xn--br-xka.example", nullopt, nullopt, "/", nullopt, nullopt},
        {"mailto:desk@velmora.example?subject=Hi%20there", "mailto", nullopt, nullopt, nullopt, "desk@velmora.example",
         "subject=Hi%20there", nullopt},
        {"TEL:+1-555-0100", "tel", nullopt, nullopt, nullopt, "+1-555-0100", nullopt, nullopt},
        {"file:///etc/passwd", "file", nullopt, nullopt, nullopt, "/etc/passwd", nullopt, nullopt},
        {"https://", "https", nullopt, nullopt, nullopt, "", nullopt, nullopt},
        {"blob:https://app.velmora.example/5b0c", "blob", nullopt, nullopt, nullopt, "https://app.velmora.example/5b0c",
         nullopt, nullopt},
    };
    IUriParser parser;
    for (const Parts& want : table) {
        SCOPED_TRACE(want.text);
        auto parsed = parser.parse(want.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->scheme, want.scheme);
        EXPECT_EQ(parsed->host, want.host);
        EXPECT_EQ(parsed->userinfo, want.userinfo);
        EXPECT_EQ(parsed->port, want.port);
        EXPECT_EQ(parsed->path, want.path);
        EXPECT_EQ(parsed->query, want.query);
        EXPECT_EQ(parsed->fragment, want.fragment);
        EXPECT_EQ(parsed->text, want.text);
    }
}

TEST(IUriParserTest, RefusesWhatIsNoAbsoluteAddressWithoutQuotingIt) {
    const std::vector<std::string> refused{
        "",
        "/relative/path",
        "no address at all",
        " https://x.velmora.example/",  // no trimming: the text is not an address as given
        "https://x.velmora.example/%zz",
        "https://x.velmora.example:99999/",
        "https://[::1",
        std::string("https://x.velmora.example/\0@evil", 32),
        "https://x.velmora.example/\xFF",  // not UTF-8
    };
    IUriParser parser;
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        auto parsed = parser.parse(text);
        ASSERT_FALSE(parsed) << "parsed as " << parsed->scheme << " " << parsed->host.value_or("(no host)");
        EXPECT_EQ(parsed.error().message.find("velmora"), std::string::npos) << parsed.error().message;
    }
}

} // namespace
} // namespace velmora::windows_platform
