// The pages' own data outlives the shell: a production page signs in with a
// cookie, the shell quits and starts again, and the production server gets
// the cookie back with the next request.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSession = "velmora_session=signed-in-7f3a";

TEST(WebDataE2E, ASignInCookieSurvivesARestart) {
    auto tray = TrayHost::start();
    ASSERT_TRUE(tray);
    TestCa ca;
    TempHome home;
    auto [program, args] = ca.trusting(VELMORA_E2E_SHELL, {});
    StandinOptions options;
    options.port = kProductionPort;
    options.pages = {fs::path(VELMORA_E2E_PAGES) / "signin"};
    options.cert = ca.server_cert();
    options.key = ca.server_key();

    const auto page_request_with_cookie = [](const json& r) {
        return r.value("method", "") == "GET" && r.value("path", "") == "/" &&
               r.value("cookie", "").find(kSession) != std::string::npos;
    };

    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch == 0 ? "first launch" : "after the restart");
        StandinServer server(options);
        ChildProcess shell(program, args, home.env());
        auto seen = server.wait_for(
            [](const json& r) {
                return r.value("path", "") == "/report" && r["report"].is_object() &&
                       r["report"].value("cookie", "").find(kSession) != std::string::npos;
            },
            60s);
        ASSERT_TRUE(seen) << shell.stderr_text();
        // The first launch signs in with the page; the second sends the
        // cookie with its very request for the page.
        auto records = server.records();
        EXPECT_EQ(std::ranges::any_of(records, page_request_with_cookie), launch == 1) << shell.stderr_text();

        auto item = (*tray)->wait_for_item(20s);
        ASSERT_TRUE(item);
        ASSERT_TRUE((*tray)->click_menu_item(*item, "Quit"));
        ASSERT_EQ(shell.wait_exit(20s), 0);
        ASSERT_TRUE((*tray)->wait_until_no_items());
    }
    EXPECT_TRUE(fs::exists(home.path() / "data" / "com.corvantis.velmora" / "WebKitGTK" / "cookies.sqlite"));
}

} // namespace
} // namespace velmora::testing_support
