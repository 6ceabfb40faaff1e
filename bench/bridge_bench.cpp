// Round trip of one bridge call from a page to the shell and back (median
// and 99th percentile over 10,000 calls), and a burst of 10,000 calls in
// flight at once, answered in order. Runs the real shell against an HTTPS
// stand-in of the production server whose page does the timing.
//
// usage: bridge_bench <shell> <pages-folder>
#include <cstdio>

#include "support/child_process.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

using namespace velmora::testing_support;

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
    std::printf("bridge round trip, one call at a time (10000 calls):\n");
    std::printf("  median    %8.3f ms\n  p99       %8.3f ms\n  mean      %8.3f ms\n",
                r["median_ms"].get<double>(), r["p99_ms"].get<double>(),
                r["sequential_total_ms"].get<double>() / 10000.0);
    std::printf("  (page timer %s)\n", r["isolated"].get<bool>() ? "fine-grained: cross-origin isolated"
                                                                  : "coarse: not isolated");
    std::printf("burst of 10000 calls in flight:\n");
    std::printf("  all answered in %8.0f ms (%d answered, %s)\n", r["burst_ms"].get<double>(),
                r["burst_answered"].get<int>(), r["burst_in_order"].get<bool>() ? "in order" : "OUT OF ORDER");
    return r["burst_in_order"].get<bool>() && r["burst_answered"].get<int>() == 10000 ? 0 : 1;
}
