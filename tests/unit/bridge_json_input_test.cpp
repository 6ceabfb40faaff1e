// Page-supplied argument text: the depth limit and how values are described
// in type errors.
#include <gtest/gtest.h>

#include "bridge/json_input.hpp"

namespace velmora::bridge {
namespace {

using nlohmann::json;

// Compares the parser, the depth check and the describer with fixed results. Parsing yields a
// value or a JsonInputError, so each refusal first asserts that there is no value and only then
// reads error(). Descriptions are checked on values built in place and on numbers that came
// through the parser, which can change their type.
TEST(BridgeJsonInput, DepthLimitIsExactAndIgnoresStrings) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_json_input(nested(kMaxJsonDepth)).has_value());
    auto too_deep = parse_json_input(nested(kMaxJsonDepth + 1));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error(), JsonInputError::TooDeep);

    // Objects and arrays count alike; brackets in strings, escaped quotes
    // included, do not count at all.
    EXPECT_FALSE(nests_deeper_than(R"({"a":[{"b":[]}]})", 4));
    // The inner [] sits at level 4, counting {, [, { and [, so it is deeper than 3 but not deeper
    // than 4.
    EXPECT_TRUE(nests_deeper_than(R"({"a":[{"b":[]}]})", 3));
    EXPECT_FALSE(nests_deeper_than(R"(["[[[[", "\"[[[[", "\\"])", 1));
    // The first backslash escapes the second, so the next quote closes the string. Were it taken
    // as escaped, the string would run on and hide the brackets that reach level 3.
    EXPECT_TRUE(nests_deeper_than(R"(["\\", [[]]])", 2));
    // Stray closers cannot buy extra depth.
    EXPECT_TRUE(nests_deeper_than("]]]]]][[[", 2));
}

TEST(BridgeJsonInput, DescribesValuesForTypeErrors) {
    const std::pair<json, std::string> cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean true"},
        {json(false), "boolean false"},
        {json(3), "integer 3"},
        {json(-3), "integer -3"},
        {json(18446744073709551615u), "integer 18446744073709551615"},
        {json(1.5), "floating point 1.5"},
        {json(2.0), "floating point 2.0"},
        {json(-0.25), "floating point -0.25"},
        {json("yes"), "string \"yes\""},
        {json(""), "string \"\""},
        {json("a\"b\\c\nd\x01"), R"(string "a\"b\\c\nd\u0001")"},
        {json("é"), "string \"é\""},
        {json::array({1}), "sequence"},
        {json::object(), "map"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(describe_json_value(value), text) << value.dump();
}

TEST(BridgeJsonInput, LongStringsAreCutOnACharacterBoundary) {
    EXPECT_EQ(describe_json_value(json(std::string(kMaxQuotedBytes, 'a'))),
              "string \"" + std::string(kMaxQuotedBytes, 'a') + "\"");
    // 63 ASCII bytes then a two-byte "é": the cut falls inside it and backs off.
    std::string s = std::string(kMaxQuotedBytes - 1, 'a') + "é" + std::string(1000, 'b');
    // The count covers the whole string, 63 + 2 + 1000 bytes, not just the part left out.
    EXPECT_EQ(describe_json_value(json(s)),
              "string \"" + std::string(kMaxQuotedBytes - 1, 'a') + "\"... (1065 bytes)");
}

TEST(BridgeJsonInput, MalformedTextIsNotJsonAndNeverThrows) {
    // A lone lead byte and an encoded surrogate are both ill-formed UTF-8. The last text is given
    // its length of 8, since std::string would otherwise stop before the NUL that spoils it.
    for (std::string text : {std::string("{"), std::string("{\"a\":\"\xc3\"}"), std::string("[1,]"),
                             std::string("nul"), std::string("\"\xed\xa0\x80\""), std::string("1 2"),
                             std::string("{\"a\":1}\0", 8)}) {
        auto parsed = parse_json_input(text);
        ASSERT_FALSE(parsed.has_value()) << testing::PrintToString(text);
        EXPECT_EQ(parsed.error(), JsonInputError::NotJson);
    }
    for (std::string text : {"1e400", "[-1e400]", "{\"a\":1e999999999999}"}) {
        auto parsed = parse_json_input(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), JsonInputError::NotJson);
    }
    // Integers too wide for 64 bits become doubles instead of being refused like the exponents
    // above. The second, -2^63 - 1, has no exact double and rounds to -2^63.
    auto wide = parse_json_input("[18446744073709551616, -9223372036854775809, 1e308]");
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(describe_json_value((*wide)[0]), "floating point 18446744073709551616.0");
    EXPECT_EQ(describe_json_value((*wide)[1]), "floating point -9223372036854775808.0");
    EXPECT_EQ(describe_json_value((*wide)[2]), "floating point 1e+308");
}

} // namespace
} // namespace velmora::bridge
