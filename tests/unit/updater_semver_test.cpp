/*
 * Checks that version text is parsed strictly, written back unchanged and put into a total order.
 * Parsing and comparing are tested through the helper v, while refused texts go to the parser
 * directly so that their messages can be read. Leading v's are not part of the grammar: a separate
 * function removes them, and callers that accept them must apply it before parsing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/semver.hpp"

namespace velmora::updater {
namespace {

SemVer v(const std::string& text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
    // A failed parse is recorded above, and the default value lets the test go on to its other
    // rows.
    return parsed.value_or(SemVer{});
}

TEST(UpdaterSemVer, ParsesTheGrammarAndWritesCanonicalText) {
    // Leading zeros are allowed in build metadata, as in +001, but not in a numeric pre-release
    // identifier. The last major version is 2^64 - 1, the largest that fits; the table below
    // refuses one more.
    const std::vector<std::string> valid = {
        "0.1.2", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD",
        "1.0.0+001", "18446744073709551615.0.0",
    };
    for (const auto& text : valid) EXPECT_EQ(v(text).text(), text);

    struct Bad {
        std::string text;
        std::string says;
    };
    const Bad invalid[] = {
        {"", "expected major.minor.patch"},
        {"1.2", "expected major.minor.patch"},
        {"1.2.3.4", "expected major.minor.patch"},
        {"v1.2.3", "major version is not a number"},
        {"01.2.3", "major version has a leading zero"},
        {"1.02.3", "minor version has a leading zero"},
        {"1.2.x", "patch version is not a number"},
        {"1.2.-3", "patch version is not a number"},
        {"18446744073709551616.0.0", "major version is too large"},
        {"1.2.3-", "pre-release has an empty identifier"},
        {"1.2.3-a..b", "pre-release has an empty identifier"},
        {"1.2.3-01", "numeric pre-release identifier has a leading zero"},
        {"1.2.3-a_b", "character other than"},
        {"1.2.3+", "build metadata has an empty identifier"},
        {"1.2.3+a+b", "build metadata has an empty identifier or a character"},
        {" 1.2.3", "major version is not a number"},
    };
    for (const auto& bad : invalid) {
        auto parsed = parse_semver(bad.text);
        ASSERT_FALSE(parsed) << bad.text;
        EXPECT_NE(parsed.error().message.find(bad.says), std::string::npos) << parsed.error().message;
        // The message must quote the whole input, not just the part at fault.
        EXPECT_NE(parsed.error().message.find("\"" + bad.text + "\""), std::string::npos);
    }
}

TEST(UpdaterSemVer, OrdersAsSemVerThenByBuildMetadata) {
    // Each strictly below the next.
    const std::vector<std::string> ascending = {
        "0.1.2", "0.1.10", "0.2.0", "1.0.0-0", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1",
        "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
        "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "2.0.0", "10.0.0",
    };
    // Only neighbours are compared, in both directions. Numeric identifiers go by value, so 2 is
    // below 10, and they rank below words, so 10 is below alpha.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    }
    EXPECT_EQ(v("1.2.3-rc.1+b.7"), v("1.2.3-rc.1+b.7"));
    // Build metadata with leading zeros: by value, then by text, never equal.
    EXPECT_GT(v("1.0.0+1"), v("1.0.0+01"));
    // SemVer itself ignores build metadata when ranking; here 1 and 01 tie by value and the text
    // decides, so that different versions never compare equal.
    EXPECT_NE(v("1.0.0+1"), v("1.0.0+01"));
}

TEST(UpdaterSemVer, LeadingVsAreDroppedOnlyWhereAsked) {
    EXPECT_EQ(without_leading_v("vvv1.2.3"), "1.2.3");
    EXPECT_EQ(without_leading_v("1.2.3"), "1.2.3");
    // Nothing but v's leaves an empty text, which parse_semver then refuses.
    EXPECT_EQ(without_leading_v("vvv"), "");
    EXPECT_EQ(without_leading_v("V1.2.3"), "V1.2.3");
}

} // namespace
} // namespace velmora::updater
