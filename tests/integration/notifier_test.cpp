// The Linux notifier on a real (private) session bus, heard by a recording
// notification server: the exact Notify calls it makes, and that a missing
// server costs nothing but the notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/notifier.hpp"
#include "support/notification_server.hpp"

namespace velmora::linux_platform {
namespace {

using testing_support::NotificationServer;
using testing_support::NotifyCall;

constexpr const char* kTitle = "Velmora is still running";
constexpr const char* kBody =
    "It stays in the tray, next to the clock, so notifications keep arriving. Right-click its icon and choose "
    "Quit to close it.";
const std::string kFffd = "\xEF\xBF\xBD";

std::unique_ptr<FreedesktopNotifier> make_notifier() {
    auto made = FreedesktopNotifier::create("Velmora", "com.corvantis.velmora");
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : nullptr;
}

std::unique_ptr<NotificationServer> start_server(
    NotificationServer::BodyMarkup markup = NotificationServer::BodyMarkup::Read) {
    auto started = NotificationServer::start(markup);
    EXPECT_TRUE(started) << started.error().message;
    return started ? std::move(*started) : nullptr;
}

std::vector<std::string> summaries(const std::vector<NotifyCall>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.summary);
    return out;
}

TEST(FreedesktopNotifier, SendsOneNotifyPerShowAsTheShell) {
    auto server = start_server();
    auto notifier = make_notifier();
    ASSERT_TRUE(server && notifier);

    ASSERT_TRUE(notifier->show(kTitle, kBody));
    ASSERT_TRUE(notifier->show("Lab results", std::nullopt));
    ASSERT_TRUE(server->wait_for_calls(2));

    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), 2u);
    const NotifyCall& first = calls[0];
    EXPECT_EQ(first.app_name, "Velmora");
    EXPECT_EQ(first.replaces_id, 0u);
    EXPECT_EQ(first.app_icon, "");
    EXPECT_EQ(first.summary, kTitle);
    EXPECT_EQ(first.body, kBody);
    EXPECT_TRUE(first.actions.empty());
    EXPECT_EQ(first.hints, (std::map<std::string, std::string>{{"desktop-entry", "'com.corvantis.velmora'"},
                                                               {"suppress-sound", "true"}}));
    EXPECT_EQ(first.expire_timeout, -1);

    // A second notification is one of its own, after the first, with an
    // empty body line.
    const NotifyCall& second = calls[1];
    EXPECT_EQ(second.summary, "Lab results");
    EXPECT_EQ(second.body, "");
    EXPECT_EQ(second.replaces_id, 0u);
    EXPECT_EQ(second.hints, first.hints);
    EXPECT_EQ(second.sender, first.sender);
}

struct TextCase {
    const char* name;
    std::string title;
    std::string body;
    std::string summary_sent;
    std::string body_sent;
};

TEST(FreedesktopNotifier, TextsArriveAsTextOnTheBus) {
    auto server = start_server();
    auto notifier = make_notifier();
    ASSERT_TRUE(server && notifier);

    const std::vector<TextCase> cases = {
        // The body may be read as markup by the server; the summary is plain
        // text in the protocol.
        {"markup", "<b>A & B</b>", "<b>bold</b> & <i>x</i>", "<b>A & B</b>",
         "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;x&lt;/i&gt;"},
        {"an entity is shown as written", "&amp;", "&amp; &#60;", "&amp;", "&amp;amp; &amp;#60;"},
        {"quotes need nothing", R"("q" 'a')", R"("q" 'a')", R"("q" 'a')", R"("q" 'a')"},
        // D-Bus strings can carry neither NUL nor ill-formed UTF-8; without
        // the replacement the call could not be made at all.
        {"NUL and controls", std::string("a\0b\x01", 4), std::string("x\x1Fy\tz\r\n", 7), "a" + kFffd + "b" + kFffd,
         "x" + kFffd + "y\tz\r\n"},
        {"ill-formed UTF-8", "\xFF" "T", "B\xC3", kFffd + "T", "B" + kFffd},
        {"emoji and Unicode spaces", "\xF0\x9F\x98\x80\xE3\x80\x80", "\xE2\x80\x8B", "\xF0\x9F\x98\x80\xE3\x80\x80",
         "\xE2\x80\x8B"},
    };
    for (const auto& c : cases) ASSERT_TRUE(notifier->show(c.title, c.body)) << c.name;
    ASSERT_TRUE(server->wait_for_calls(cases.size()));

    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(calls[i].summary, cases[i].summary_sent) << cases[i].name;
        EXPECT_EQ(calls[i].body, cases[i].body_sent) << cases[i].name;
    }
}

// A server that shows bodies as they are gets them unescaped: "A & B" must
// not reach the reader as "A &amp; B".
TEST(FreedesktopNotifier, ABodyIsEscapedOnlyForAServerThatReadsMarkup) {
    auto server = start_server(NotificationServer::BodyMarkup::NotRead);
    auto notifier = make_notifier();
    ASSERT_TRUE(server && notifier);

    ASSERT_TRUE(notifier->show("<b>A & B</b>", "<b>bold</b> & x\x01"));
    ASSERT_TRUE(server->wait_for_calls(1));
    const auto calls = server->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "<b>A & B</b>");
    EXPECT_EQ(calls[0].body, "<b>bold</b> & x" + kFffd);
}

TEST(FreedesktopNotifier, ShowsFromAnyThreadAllArrive) {
    auto server = start_server();
    auto notifier = make_notifier();
    ASSERT_TRUE(server && notifier);

    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&notifier, t] {
            for (int i = 0; i < kEach; ++i)
                (void)notifier->show("n" + std::to_string(t) + "." + std::to_string(i), std::nullopt);
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(server->wait_for_calls(kThreads * kEach));

    auto got = summaries(server->calls());
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) expected.push_back("n" + std::to_string(t) + "." + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST(FreedesktopNotifier, WhatIsQueuedIsSentBeforeItGoes) {
    auto server = start_server();
    ASSERT_TRUE(server);
    {
        auto notifier = make_notifier();
        ASSERT_TRUE(notifier);
        for (const char* title : {"one", "two", "three"}) ASSERT_TRUE(notifier->show(title, std::nullopt));
    }
    ASSERT_TRUE(server->wait_for_calls(3));
    EXPECT_EQ(summaries(server->calls()), (std::vector<std::string>{"one", "two", "three"}));
}

// A round trip to the bus daemon over the process's shared connection, the
// one the notifier sends on: once it returns, the daemon has routed (or
// refused) everything written before it.
void sync_with_bus() {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus);
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    ASSERT_TRUE(reply);
}

// When the system refuses the worker thread, create() fails with a text and
// the half-made notifier goes without touching a queue it never had.
TEST(FreedesktopNotifier, AWorkerThatCannotStartFailsCreation) {
    auto refuse = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto made = FreedesktopNotifier::create("Velmora", "com.corvantis.velmora", refuse);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message.rfind("the notification worker could not be started: ", 0), 0u)
        << made.error().message;
}

TEST(FreedesktopNotifier, WithoutAServerShowStillSucceedsAndNothingIsRetried) {
    auto notifier = make_notifier();
    ASSERT_TRUE(notifier);
    EXPECT_TRUE(notifier->show("lost one", "nobody listens"));
    EXPECT_TRUE(notifier->show("lost two", std::nullopt));
    EXPECT_TRUE(notifier->flush());
    sync_with_bus();

    // A server that arrives later hears only what is shown from then on,
    // from the same notifier.
    auto server = start_server();
    ASSERT_TRUE(server);
    EXPECT_TRUE(notifier->show("after", std::nullopt));
    EXPECT_TRUE(notifier->show("sentinel", std::nullopt));
    ASSERT_TRUE(server->wait_for_calls(2));
    EXPECT_EQ(summaries(server->calls()), (std::vector<std::string>{"after", "sentinel"}));
}

// Fault pinned: the exit clean-up's flush and the notifier's end waited
// without a limit, so a session bus that takes the connection and then never
// answers held up "Quit" and an update's restart for good. Run in a process
// of its own: GLib keeps one session-bus connection per process.
TEST(FreedesktopNotifierDeathTest, ABusThatNeverAnswersHoldsUpNeitherTheFlushNorTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A socket whose backlog takes the connection and which never reads:
    // GDBus's handshake waits for its answer for ever.
    char dir[] = "/tmp/velmora-hung-bus-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/bus";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    const std::string bus = "unix:path=" + path;

    EXPECT_EXIT(
        {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), TRUE);
            auto notifier = make_notifier();
            const bool shown = notifier && notifier->show(kTitle, kBody).has_value();
            const bool flushed = notifier && notifier->flush();
            notifier.reset();
            // _Exit: the worker left behind is still inside GDBus.
            std::_Exit(shown && !flushed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    close(listener);
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
} // namespace velmora::linux_platform
