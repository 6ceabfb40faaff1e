// Round trip of one bridge call from a page to the shell and back (median
// and 99th percentile over 10,000 calls), and a burst of 10,000 calls in
// flight at once, answered in order. Runs the real shell against an HTTPS
// stand-in of the production server whose page does the timing.
//
// Each figure is printed next to its goal: the median no worse than the
// 0.24 ms the user-message transport gave on the 2-core reference machine,
// the 99th percentile at most 0.5 ms there. With VELMORA_TEST_BRIDGE_CHANNEL=off
// in the environment the e2e shell keeps the calls on WebKit user messages,
// so both transports can be measured with one build.
//
// usage: bridge_bench <shell> <pages-folder>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/child_process.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

using namespace velmora::testing_support;

constexpr double kMedianGoalMs = 0.24;
constexpr double kP99GoalMs = 0.50;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bridge_bench <shell> <pages-folder>\n");
        return 2;
    }
    TestCa ca;
    TempHome home;
    StandinOptions options;
    options.port = kProductionPort;
    options.pages = {argv[2]};
    options.cert = ca.server_cert();
    options.key = ca.server_key();
    options.isolate = true;
    StandinServer server(options);
    auto [program, args] = ca.trusting(argv[1], {});
    ChildProcess shell(program, args, home.env());
    auto report = server.wait_for(
        [](const nlohmann::json& r) { return r.value("path", "") == "/report"; }, std::chrono::minutes(10));
    if (!report) {
        std::fprintf(stderr, "no result from the page\n%s", shell.stderr_text().c_str());
        return 1;
    }
    const auto& r = (*report)["report"];
    const char* off = std::getenv("VELMORA_TEST_BRIDGE_CHANNEL");
    const bool messages = off && std::string_view(off) == "off";
    const double median = r["median_ms"].get<double>();
    const double p99 = r["p99_ms"].get<double>();
    const bool in_order = r["burst_in_order"].get<bool>() && r["burst_answered"].get<int>() == 10000;
    std::printf("bridge round trip, one call at a time (10000 calls, %s):\n",
                messages ? "WebKit user messages" : "call channel");
    std::printf("  median    %8.3f ms   (goal <= %.2f ms)\n", median, kMedianGoalMs);
    std::printf("  p99       %8.3f ms   (goal <= %.2f ms)\n", p99, kP99GoalMs);
    std::printf("  mean      %8.3f ms\n", r["sequential_total_ms"].get<double>() / 10000.0);
    std::printf("  (page timer %s)\n", r["isolated"].get<bool>() ? "fine-grained: cross-origin isolated"
                                                                  : "coarse: not isolated");
    std::printf("burst of 10000 calls in flight:\n");
    std::printf("  all answered in %8.0f ms (%d answered, %s)\n", r["burst_ms"].get<double>(),
                r["burst_answered"].get<int>(), r["burst_in_order"].get<bool>() ? "in order" : "OUT OF ORDER");
    std::printf("round trip: median %.2f ms (goal ≤ %.2f ms), p99 %.2f ms (goal ≤ %.2f ms); "
                "10,000 in flight %s: %.2f s\n",
                median, kMedianGoalMs, p99, kP99GoalMs, in_order ? "in order" : "NOT ALL IN ORDER",
                r["burst_ms"].get<double>() / 1000.0);
    return r["burst_in_order"].get<bool>() && r["burst_answered"].get<int>() == 10000 ? 0 : 1;
}
