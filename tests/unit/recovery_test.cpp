// A window's recovery decisions: the pace of automatic reloads, which failed
// loads bring the start page back, the question about a page that does not
// answer, and the built-in pages' addresses.
#include <gtest/gtest.h>

#include "recovery/builtin_pages.hpp"
#include "recovery/failed_load.hpp"
#include "recovery/hang_watch.hpp"
#include "recovery/reload_pace.hpp"

namespace velmora::recovery {
namespace {

using namespace std::chrono_literals;

// Far from the clock's zero, so that a time a few seconds before T0 is still an ordinary one and
// no time in the tables equals a default time_point.
const Clock::time_point T0 = Clock::time_point{} + 1000h;

TEST(ReloadPace, OneAutomaticReloadAMinuteThenTheStoppedPage) {
    using enum AfterLoss;
    struct Case {
        const char* what;
        // In ascending order, as they are fed to one pace object.
        std::vector<std::chrono::seconds> losses;  // after T0
        std::vector<AfterLoss> want;
    };
    // The limit is inclusive: 59 s after a reload is too soon, 60 s is enough. In the last case
    // the reload at 0 refuses the loss at 30 and allows the one at 61, which then becomes the new
    // reference: 90 is 29 s after it and refused, 125 is 64 s after it and allowed. Counted from
    // the last loss, 61 would be only 31 s after 30 and wrongly refused.
    const Case cases[] = {
        {"a single loss", {0s}, {LoadAgain}},
        {"a second loss within the minute", {0s, 5s}, {LoadAgain, ShowStoppedPage}},
        {"five in eight seconds: one reload only", {0s, 2s, 4s, 6s, 8s},
         {LoadAgain, ShowStoppedPage, ShowStoppedPage, ShowStoppedPage, ShowStoppedPage}},
        {"just under a minute after the reload", {0s, 59s}, {LoadAgain, ShowStoppedPage}},
        {"a minute after the reload", {0s, 60s}, {LoadAgain, LoadAgain}},
        // Losses on the stopped page, or after the user's own reload, count
        // from the last automatic reload, not from the last loss.
        {"spaced from the last automatic reload", {0s, 30s, 61s, 90s, 125s},
         {LoadAgain, ShowStoppedPage, LoadAgain, ShowStoppedPage, LoadAgain}},
    };
    for (const Case& c : cases) {
        // The answer depends on the losses already seen, so each case needs its own object.
        ReloadPace pace;
        std::vector<AfterLoss> got;
        for (auto at : c.losses) got.push_back(pace.page_lost(T0 + at));
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(FailedLoad, OnlyNetworkFailuresOfTheApplicationBringTheStartPage) {
    constexpr const char* kOrigin = "https://app.velmora.example";
    using enum LoadError;
    struct Case {
        const char* what;
        // In order: the address, a flag that is false for a load in a frame, a flag that is false
        // for one in a pop-up, and the error.
        FailedLoad load;
        bool want;
    };
    // The address has to be compared by its parts, not as text. The longer host, the other port
    // and the user info all begin with the origin's exact characters, yet belong elsewhere: in the
    // last of them the host is what follows the @. Capitals in scheme and host make no difference.
    // Downtime likewise matches as a whole path segment, ended by the address's end, a ? or a /,
    // so /downtimes is an ordinary page.
    const Case cases[] = {
        {"refused", {"https://app.velmora.example/", true, true, NoConnection}, true},
        {"name not resolved", {"https://app.velmora.example/patients/12", true, true, NameNotResolved}, true},
        {"reset mid-answer", {"https://app.velmora.example/?tab=2", true, true, ConnectionReset}, true},
        {"timed out", {"https://app.velmora.example/#list", true, true, TimedOut}, true},
        {"TLS", {"https://app.velmora.example/", true, true, Tls}, true},
        {"the origin without a path", {"https://app.velmora.example", true, true, NoConnection}, true},
        {"the host written in capitals", {"HTTPS://APP.velmora.example/", true, true, NoConnection}, true},
        {"a path that begins like downtime", {"https://app.velmora.example/downtimes", true, true, NoConnection},
         true},
        // Not the network's fault: the engine's own answer stays.
        {"cancelled", {"https://app.velmora.example/", true, true, Cancelled}, false},
        {"a policy or a download", {"https://app.velmora.example/", true, true, Other}, false},
        // Downtime mode is the application's own offline page.
        {"downtime", {"https://app.velmora.example/downtime", true, true, NoConnection}, false},
        {"downtime with a query", {"https://app.velmora.example/downtime?v=1", true, true, TimedOut}, false},
        {"below downtime", {"https://app.velmora.example/downtime/assets/x", true, true, NoConnection}, false},
        // Loads that are not the window's application.
        {"a frame", {"https://app.velmora.example/", false, true, NoConnection}, false},
        {"a pop-up", {"https://app.velmora.example/", true, false, NoConnection}, false},
        {"another origin", {"https://accounts.google.com/", true, true, NoConnection}, false},
        {"a longer host", {"https://app.velmora.example.evil.example/", true, true, NoConnection}, false},
        {"another port", {"https://app.velmora.example:8443/", true, true, NoConnection}, false},
        {"user info", {"https://app.velmora.example@evil.example/", true, true, NoConnection}, false},
        {"plain http", {"http://app.velmora.example/", true, true, NoConnection}, false},
        {"the built-in page", {"velmora://app/index.html", true, true, NoConnection}, false},
        {"nothing", {"", true, true, NoConnection}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(shows_offline_start_page(c.load, kOrigin), c.want) << c.what;
    // An empty origin matches nothing, even for a load that meets the other conditions.
    EXPECT_FALSE(shows_offline_start_page({"https://app.velmora.example/", true, true, NoConnection}, ""));
}

// The steps the host is given, as one line each, for tables.
std::string describe(const HangStep& step) {
    // Whatever is set in the step is written, in this fixed order. An expected "ask" therefore
    // also states that no new check is requested along with it.
    std::string out;
    if (step.ask) out += "ask ";
    if (step.withdraw) out += "withdraw ";
    if (step.reload) out += "reload ";
    // Times are shown as whole seconds after T0, so a check at T0 + 24s reads "check@24".
    if (step.check_at) out += "check@" + std::to_string((*step.check_at - T0) / 1s) + " ";
    // A step that tells the host to do nothing becomes "-"; otherwise the trailing space is cut
    // off.
    return out.empty() ? "-" : out.substr(0, out.size() - 1);
}

TEST(HangWatch, AsksAfterTenSilentSecondsAndFollowsTheAnswer) {
    struct Event {
        enum Kind { Unresponsive, Responsive, Due, Wait, Reload, Replaced } kind;
        int at;  // seconds after T0: the silence's start for Unresponsive, now otherwise
        const char* want;
    };
    using E = Event;
    struct Case {
        const char* what;
        std::vector<Event> events;
    };
    // The ten seconds run from the start of the silence, so one that began at -3 is checked at 7.
    // After Wait they run from that answer: given at 14, it leads to 24, not to 20. A timer that
    // was already set can still fire once the silence is over, and must then give "-", as at 21
    // after the reload at 11. While a check is pending, a notice or a stray answer repeats its
    // time, here check@11, so the host does not lose it.
    const Case cases[] = {
        {"asked ten seconds after the silence began",
         {{E::Unresponsive, 0, "check@10"}, {E::Due, 10, "ask"}}},
        {"the engine's own wait counts",
         {{E::Unresponsive, -3, "check@7"}, {E::Due, 7, "ask"}}},
        {"an early timer waits for the rest",
         {{E::Unresponsive, 0, "check@10"}, {E::Due, 9, "check@10"}, {E::Due, 10, "ask"}}},
        {"further notices of the same silence change nothing",
         {{E::Unresponsive, 0, "check@10"}, {E::Unresponsive, 4, "check@10"}, {E::Due, 10, "ask"},
          {E::Unresponsive, 12, "-"}}},
        {"answering before the time asks nothing",
         {{E::Unresponsive, 0, "check@10"}, {E::Responsive, 5, "-"}, {E::Due, 10, "-"}}},
        {"wait asks again ten seconds later",
         {{E::Unresponsive, 0, "check@10"}, {E::Due, 10, "ask"}, {E::Wait, 14, "check@24"}, {E::Due, 24, "ask"}}},
        {"the question goes when the page answers",
         {{E::Unresponsive, 0, "check@10"}, {E::Due, 10, "ask"}, {E::Responsive, 15, "withdraw"},
          {E::Wait, 16, "-"}, {E::Reload, 16, "-"}}},
        {"reload",
         {{E::Unresponsive, 0, "check@10"}, {E::Due, 10, "ask"}, {E::Reload, 11, "reload"},
          {E::Due, 21, "-"}, {E::Unresponsive, 30, "check@40"}}},
        {"a reload or wait without a question changes nothing",
         {{E::Reload, 0, "-"}, {E::Wait, 0, "-"}, {E::Unresponsive, 1, "check@11"}, {E::Reload, 2, "check@11"},
          {E::Wait, 3, "check@11"}}},
        {"a new page process ends the watch",
         {{E::Unresponsive, 0, "check@10"}, {E::Due, 10, "ask"}, {E::Replaced, 12, "withdraw"},
          {E::Due, 22, "-"}}},
    };
    for (const Case& c : cases) {
        // The watch carries its state from event to event, so the events of a case run in order on
        // one object and no case inherits another's question.
        HangWatch watch;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            // Only the calls for Unresponsive, Due and Wait take the time; for the other kinds the
            // second in the table just shows the order.
            const Clock::time_point at = T0 + std::chrono::seconds(e.at);
            HangStep step;
            switch (e.kind) {
            case E::Unresponsive: step = watch.unresponsive(at); break;
            case E::Responsive: step = watch.responsive(); break;
            case E::Due: step = watch.due(at); break;
            case E::Wait: step = watch.wait(at); break;
            case E::Reload: step = watch.reload(); break;
            case E::Replaced: step = watch.page_replaced(); break;
            }
            // The check does not stop the case, so one wrong step can make later ones fail too.
            // The first event reported is the one to look at.
            EXPECT_EQ(describe(step), e.want) << c.what << ", event " << i;
        }
    }
}

TEST(BuiltinPages, AddressesKeepTheStartAddressesQuery) {
    struct Case {
        const char* start;
        const char* offline;
        const char* stopped;
    };
    // offline=1 is joined with ? when there is no query, with & after a parameter, and with
    // nothing after a bare ? or a closing &. It goes before the fragment, because text after # is
    // no longer part of the query: index.html?a=1#top becomes index.html?a=1&offline=1#top. The
    // stopped page takes over the query unchanged, even a closing &, but drops the fragment and a
    // ? with nothing behind it.
    const Case cases[] = {
        {"index.html", "index.html?offline=1", "stopped.html"},
        {"index.html?target=http://localhost:3006", "index.html?target=http://localhost:3006&offline=1",
         "stopped.html?target=http://localhost:3006"},
        {"index.html?", "index.html?offline=1", "stopped.html"},
        {"index.html?a=1&", "index.html?a=1&offline=1", "stopped.html?a=1&"},
        {"index.html#top", "index.html?offline=1#top", "stopped.html"},
        {"index.html?a=1#top", "index.html?a=1&offline=1#top", "stopped.html?a=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offline_start_address(c.start), c.offline) << c.start;
        EXPECT_EQ(stopped_page_address(c.start), c.stopped) << c.start;
    }
}

} // namespace
} // namespace velmora::recovery
