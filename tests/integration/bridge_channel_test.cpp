// The shell's end of a page's call channel with its real parts: a Unix socket
// pair, the GLib main loop, and the command bridge with its key check and
// permission table. The test plays the web-process module's end, writing
// frames (good and malformed) byte for byte and reading the answers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "bridge/page_call_adapter.hpp"
#include "platform/linux/bridge_channel.hpp"
#include "platform/linux/webext/bridge_frames.hpp"
#include "platform/linux/webext/bridge_protocol.hpp"

namespace velmora {
namespace {

using linux_platform::BridgeChannel;
using namespace std::chrono_literals;

constexpr const char* kKey = "launch-key";
constexpr const char* kProductionPage = "https://app.velmora.example/downtime";

// The module's end of the channel.
class ModuleEnd {
public:
    explicit ModuleEnd(int fd) : fd_(fd) {}
    ~ModuleEnd() {
        if (fd_ >= 0) ::close(fd_);
    }

    void write_raw(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    static std::string call_frame(guint64 id, const std::string& command, const std::string& args,
                                  const char* key = kKey, const char* url = kProductionPage) {
        GVariant* name = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, command.data(), command.size(), 1);
        GVariant* fields = g_variant_new(webext::kCallFormat, key, url, TRUE, name, webext::kPayloadJson, args.c_str());
        std::string out;
        webext::append_frame(out, g_variant_new("(t@(ssbayis))", id, fields), webext::kMaxCallFrameSize);
        return out;
    }

    // A call whose tuple is `size` bytes long (at least 512): a name of half
    // that and arguments that make up the rest.
    struct SizedCall {
        std::string name, args;
    };
    static SizedCall call_of_size(std::size_t size) {
        SizedCall call{std::string(size / 2, 'x'), "{}"};
        call.args.append(size - call_size(call.name, call.args), ' ');
        EXPECT_EQ(call_size(call.name, call.args), size);
        return call;
    }

    static std::size_t call_size(const std::string& command, const std::string& args) {
        GVariant* fields = g_variant_ref_sink(call_fields(command, args));
        const std::size_t size = g_variant_get_size(fields);
        g_variant_unref(fields);
        return size;
    }

    static GVariant* call_fields(const std::string& command, const std::string& args) {
        GVariant* name = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, command.data(), command.size(), 1);
        return g_variant_new(webext::kCallFormat, kKey, kProductionPage, TRUE, name, webext::kPayloadJson,
                             args.c_str());
    }

    // A frame with any body at all.
    static std::string raw_frame(const std::string& body) {
        const auto n = static_cast<std::uint32_t>(body.size());
        std::string out{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
        return out + body;
    }

    // Writes what the socket takes of `bytes` from `from` on; where it
    // stopped.
    std::size_t write_some(const std::string& bytes, std::size_t from) {
        while (from < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + from, bytes.size() - from, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            from += static_cast<std::size_t>(n);
        }
        return from;
    }

    struct Answer {
        guint64 id;
        bool ok;
        std::string text;
    };

    // The answers that arrive while the loop runs for `wait` (or until
    // `count` have come), writing the rest of `pending` (from `written` on)
    // as the shell takes it.
    std::vector<Answer> answers(std::size_t count, std::chrono::milliseconds wait = 3s,
                                const std::string& pending = {}, std::size_t written = 0) {
        std::vector<Answer> got;
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            written = write_some(pending, written);
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) reader_.append(chunk, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno == ECONNRESET)) eof_ = true;
            GVariant* frame = nullptr;
            while (reader_.next(G_VARIANT_TYPE(webext::kChannelReplyType), &frame) ==
                   webext::FrameReader::Next::Frame) {
                EXPECT_NE(frame, nullptr) << "the shell wrote a frame that is not an answer";
                if (!frame) continue;
                guint64 id = 0;
                gboolean ok = FALSE;
                GVariant* text = nullptr;
                g_variant_get(frame, "(t(b@ay))", &id, &ok, &text);
                gsize size = 0;
                const char* data = static_cast<const char*>(g_variant_get_fixed_array(text, &size, 1));
                got.push_back({id, ok != FALSE, std::string(data, size)});
                g_variant_unref(text);
                g_variant_unref(frame);
            }
            if (eof_) break;
            if (n <= 0) g_usleep(1000);
        }
        return got;
    }

    // True once the shell has closed its end.
    bool closed_by_shell(std::chrono::milliseconds wait = 3s) {
        answers(SIZE_MAX, wait);
        return eof_;
    }

private:
    int fd_;
    webext::FrameReader reader_{webext::kMaxReplyFrameSize};
    bool eof_ = false;
};

class BridgeChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = bridge::CommandBridge::create({kKey, "velmora://app", "https://app.velmora.example"});
        ASSERT_TRUE(made);
        bridge_.emplace(std::move(*made));
        ASSERT_TRUE(bridge_->add_command(bridge::kDesktopNotifyShape, [this](const bridge::CommandArguments&) {
            ++commands_run_;
            return Result<nlohmann::json>(nullptr);
        }));
        handler_ = bridge::make_page_call_handler(*bridge_);
    }

    // A channel of the window `label` and the module's end of it.
    std::pair<std::unique_ptr<BridgeChannel>, std::unique_ptr<ModuleEnd>> open(const std::string& label) {
        auto made = BridgeChannel::create(label, handler_);
        EXPECT_TRUE(made);
        if (!made) return {};
        auto [channel, peer] = std::move(*made);
        return {std::move(channel), std::make_unique<ModuleEnd>(peer)};
    }

    std::optional<bridge::CommandBridge> bridge_;
    PageCallHandler handler_;
    int commands_run_ = 0;
};

TEST_F(BridgeChannelTest, AnswersEachCallInOrderAsACallOfItsOwnWindow) {
    auto [main_channel, main_page] = open("main");
    auto [popup_channel, popup_page] = open("popup-1");

    // Many calls in one write: each answered once, in order, under its number.
    std::string burst;
    for (guint64 id = 1; id <= 500; ++id)
        burst += ModuleEnd::call_frame(id, id % 2 ? "desktop_notify" : "no_such_" + std::to_string(id),
                                       R"({"title":"t"})");
    main_page->write_raw(burst);
    auto got = main_page->answers(500);
    ASSERT_EQ(got.size(), 500u);
    for (guint64 id = 1; id <= 500; ++id) {
        const auto& a = got[id - 1];
        ASSERT_EQ(a.id, id);
        if (id % 2) {
            EXPECT_TRUE(a.ok);
            EXPECT_EQ(a.text, "null");
        } else {
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.text, "Command no_such_" + std::to_string(id) + " not allowed by ACL");
        }
    }
    EXPECT_EQ(commands_run_, 250);

    // The same call on a pop-up's channel is the pop-up's: refused, whatever
    // page it names.
    popup_page->write_raw(ModuleEnd::call_frame(1, "desktop_notify", R"({"title":"t"})"));
    auto refused = popup_page->answers(1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].ok);
    EXPECT_EQ(refused[0].text, "Command desktop_notify not allowed by ACL");
    EXPECT_EQ(commands_run_, 250);
}

TEST_F(BridgeChannelTest, DropsCallsWithoutTheKeyAndRefusesMalformedFramesUnanswered) {
    auto [channel, page] = open("main");
    // Frames that are no call: each is dropped unanswered, runs nothing, and
    // the channel goes on with the next.
    GVariant* wrong_type = g_variant_ref_sink(g_variant_new("(s)", "desktop_notify"));
    const std::string not_a_call(static_cast<const char*>(g_variant_get_data(wrong_type)),
                                 g_variant_get_size(wrong_type));
    g_variant_unref(wrong_type);
    std::string bad_offsets = ModuleEnd::call_frame(7, "desktop_notify", R"({"title":"t"})").substr(4);
    bad_offsets.back() = char(0xff);  // the last framing offset points past the end
    const std::string cases[] = {
        ModuleEnd::raw_frame(""),
        ModuleEnd::raw_frame(not_a_call),
        ModuleEnd::raw_frame(std::string(64, '\xff')),
        ModuleEnd::raw_frame(bad_offsets),
        ModuleEnd::call_frame(8, "desktop_notify", R"({"title":"t"})", "not-the-key"),
        ModuleEnd::call_frame(9, "desktop_notify", R"({"title":"t"})", ""),
    };
    for (const std::string& frame : cases) page->write_raw(frame);
    // A good call split into single bytes is answered once it is whole.
    std::string good = ModuleEnd::call_frame(10, "desktop_notify", R"({"title":"t"})");
    for (char c : good) {
        page->write_raw(std::string(1, c));
        g_main_context_iteration(nullptr, FALSE);
    }
    auto got = page->answers(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 10u);
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(commands_run_, 1);
    EXPECT_TRUE(page->answers(1, 200ms).empty());
    EXPECT_TRUE(channel->is_open());

}

TEST_F(BridgeChannelTest, TakesTheLongestCallAndClosesOnAHeaderThatAnnouncesMore) {
    {
        // The longest call there may be is answered, its name echoed whole.
        auto [channel, page] = open("main");
        const auto call = ModuleEnd::call_of_size(webext::kMaxCallSize);
        const std::string frame = ModuleEnd::call_frame(1, call.name, call.args);
        ASSERT_EQ(frame.size(), webext::kFrameHeaderSize + webext::kMaxCallFrameSize);
        auto got = page->answers(1, 5s, frame);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].ok);
        EXPECT_TRUE(got[0].text == "Command " + call.name + " not allowed by ACL");
        EXPECT_TRUE(channel->is_open());
    }
    // A header that claims more closes the channel as it arrives, before its
    // frame is buffered; nothing runs, and what came with it goes back.
    const std::uint32_t announced[] = {webext::kMaxCallFrameSize + 1, 0xffffffffu};
    for (std::uint32_t size : announced) {
        SCOPED_TRACE(size);
        auto [channel, page] = open("main");
        const auto call = ModuleEnd::call_of_size(webext::kMaxCallSize);
        std::string frame = ModuleEnd::call_frame(1, call.name, call.args);
        frame[0] = char(size), frame[1] = char(size >> 8), frame[2] = char(size >> 16), frame[3] = char(size >> 24);
        page->write_some(frame, 0);
        EXPECT_TRUE(page->closed_by_shell());
        EXPECT_FALSE(channel->is_open());
        EXPECT_LE(channel->held(), 2 * webext::kKeptBufferRoom);
    }
    EXPECT_EQ(commands_run_, 0);
}

TEST_F(BridgeChannelTest, HoldsBackForAPageThatTakesNoAnswersAndGivesTheRoomBackOnceItDoes) {
    auto [channel, page] = open("main");
    // Calls whose answers echo 900 KiB names, many more than the shell holds
    // answers for.
    const std::string name(900 << 10, 'x');
    constexpr guint64 kCalls = 24;
    std::string calls;
    for (guint64 id = 1; id <= kCalls; ++id) calls += ModuleEnd::call_frame(id, name + std::to_string(id), "{}");

    // The page writes and takes no answer: the shell stops taking calls,
    // holding no more than its bound.
    std::size_t written = 0, most = 0;
    for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
        written = page->write_some(calls, written);
        while (g_main_context_iteration(nullptr, FALSE)) most = std::max(most, channel->held());
        most = std::max(most, channel->held());
        g_usleep(1000);
    }
    EXPECT_LT(written, calls.size() / 2);
    EXPECT_LE(most, BridgeChannel::kMostHeld);

    // Then it takes them: every call is answered, in order, and the room the
    // large frames took goes back.
    auto got = page->answers(kCalls, 10s, calls, written);
    ASSERT_EQ(got.size(), kCalls);
    for (guint64 id = 1; id <= kCalls; ++id) {
        EXPECT_EQ(got[id - 1].id, id);
        EXPECT_TRUE(got[id - 1].text == "Command " + name + std::to_string(id) + " not allowed by ACL");
    }
    EXPECT_TRUE(channel->is_open());
    EXPECT_LE(channel->held(), 2 * webext::kKeptBufferRoom);
}

TEST(BridgeCallLimits, CallsAndAnswersPastTheirBoundsAreRefusedWithoutBeingRead) {
    int runs = 0;
    std::size_t answer_size = 0;
    PageCallHandler handler = [&](const PageCall& call) -> std::optional<PageCallReply> {
        ++runs;
        return PageCallReply{false, std::string(answer_size, 'a') + call.command.substr(0, 1)};
    };
    struct Case {
        std::size_t call_size;
        std::size_t answer_size;  // its 'a's; the name's first letter follows
        bool runs;
        std::string answer;  // its start
    };
    const std::size_t kReply = webext::kMaxReplySize;
    const Case cases[] = {
        {webext::kMaxCallSize, 10, true, "aaaaaaaaaax"},
        {webext::kMaxCallSize + 1, 10, false, webext::kCallTooLarge},
        {1000, kReply - 2, true, "aaaa"},
        {1000, kReply - 1, true, "the shell could not complete the command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call_size);
        SCOPED_TRACE(c.answer_size);
        runs = 0;
        answer_size = c.answer_size;
        const auto call = ModuleEnd::call_of_size(c.call_size);
        GVariant* fields = g_variant_ref_sink(ModuleEnd::call_fields(call.name, call.args));
        ASSERT_EQ(g_variant_get_size(fields), c.call_size);
        auto reply = linux_platform::answer_call(handler, fields, "main");
        g_variant_unref(fields);
        EXPECT_EQ(runs, c.runs ? 1 : 0);
        ASSERT_TRUE(reply);
        GVariant* sent = g_variant_ref_sink(linux_platform::reply_fields(*reply));
        EXPECT_LE(g_variant_get_size(sent), webext::kMaxReplySize);
        GVariant* text = g_variant_get_child_value(sent, 1);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_variant_get_fixed_array(text, &size, 1));
        EXPECT_EQ(std::string(data, std::min<gsize>(size, c.answer.size())), c.answer);
        g_variant_unref(text);
        g_variant_unref(sent);
    }
}

TEST_F(BridgeChannelTest, ClosesWithItsWindowAndSurvivesAPageThatWentAway) {
    {
        auto [channel, page] = open("popup-2");
        channel.reset();  // the window is gone
        EXPECT_TRUE(page->closed_by_shell());
    }
    // The page's process ended with calls in flight and answers not read:
    // the shell notices, without a signal or a blocked loop.
    auto made = BridgeChannel::create("main", handler_);
    ASSERT_TRUE(made);
    auto [channel, peer] = std::move(*made);
    std::string calls;
    for (guint64 id = 1; id <= 2000; ++id) calls += ModuleEnd::call_frame(id, "desktop_notify", R"({"title":"t"})");
    ASSERT_EQ(::send(peer, calls.data(), calls.size(), MSG_NOSIGNAL), static_cast<ssize_t>(calls.size()));
    ::close(peer);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (channel->is_open() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(channel->is_open());
}

} // namespace
} // namespace velmora
