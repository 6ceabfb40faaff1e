/*
 * Checks how a working directory and an argument list are packed into one byte string and read
 * back out of it. The encoder's output is NUL-separated, while the decoder is also told a form
 * number and reads a second, bar-separated layout. Tables fix the bytes of each side separately,
 * and a round trip then feeds the encoder's output to the decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "single_instance/hand_over.hpp"

namespace velmora::single_instance {
namespace {

using namespace std::string_literals;
// U+FFFD in UTF-8, which the decoder puts in place of ill-formed input.
const std::string fffd = "\xEF\xBF\xBD";

TEST(SingleInstancePayload, EncodesTheWorkingDirectoryThenEachArgumentAfterANul) {
    const std::vector<std::string> args = {"/opt/velmora/velmora", "--autostart", "a b", ""};
    // The s suffix keeps the embedded NULs; a plain literal would end at the first. The closing
    // NUL stands for the empty last argument.
    EXPECT_EQ(encode_payload("/home/x", args), "/home/x\0/opt/velmora/velmora\0--autostart\0a b\0"s);
    EXPECT_EQ(encode_payload("", {}), "");
    EXPECT_EQ(encode_payload("", std::vector<std::string>{"p"}), "\0p"s);
}

TEST(SingleInstancePayload, DecodesBothFormsAndNothingElse) {
    struct Case {
        std::uint32_t form;
        std::string bytes;
        std::string cwd;
        std::vector<std::string> args;
    };
    // C3 opens a two-byte sequence, yet the NUL after it must still separate. The cut-off pair E2
    // 82 gives one replacement, not two.
    const Case cases[] = {
        {kFormNul, "/home/x\0/bin/v\0--autostart"s, "/home/x", {"/bin/v", "--autostart"}},
        {kFormNul, "", "", {}},
        {kFormNul, "\0\0"s, "", {"", ""}},
        // '|' is an ordinary character in the NUL form.
        {kFormNul, "/a|b\0c|d"s, "/a|b", {"c|d"}},
        // Ill-formed UTF-8 is replaced, and never moves a boundary.
        {kFormNul, "/h\xC3\0\xFF" "x\0\xE2\x82"s, "/h" + fffd, {fffd + "x", fffd}},
        {kFormBar, "/home/x|/bin/v|--autostart", "/home/x", {"/bin/v", "--autostart"}},
        // The bar form stops at the first NUL.
        {kFormBar, "/h|a\0|ignored"s, "/h", {"a"}},
        {kFormBar, "\0x"s, "", {}},
        {kFormBar, "|", "", {""}},
    };
    for (const auto& c : cases) {
        auto decoded = decode_payload(c.form, c.bytes);
        ASSERT_TRUE(decoded) << c.form;
        EXPECT_EQ(decoded->working_dir, c.cwd);
        EXPECT_EQ(decoded->arguments, c.args);
    }
    // An unknown form number is refused whatever the bytes are.
    EXPECT_FALSE(decode_payload(0, "x"));
    EXPECT_FALSE(decode_payload(1544, "x"));
}

TEST(SingleInstancePayload, EncodedArgumentsComeBackUnchanged) {
    const std::vector<std::string> args = {"/usr/bin/velmora", "--autostart", "ü|x"};
    auto decoded = decode_payload(kFormNul, encode_payload("/tmp/a b", args));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_dir, "/tmp/a b");
    EXPECT_EQ(decoded->arguments, args);
}

TEST(SingleInstancePayload, TheForwardFailureRecordNamesTheTimeoutAndTheError) {
    EXPECT_EQ(forward_failed_record(1460),
              "single_instance failed to forward arguments to the running instance within 10000ms (error 1460)");
}

} // namespace
} // namespace velmora::single_instance
