// Round trip of one bridge call from a page to the shell and back (median
// and 99th percentile over 10,000 calls), and a burst of 10,000 calls in
// flight at once, answered in order. Runs the real shell against an HTTPS
// stand-in of the production server whose page does the timing. Between the
// page's marks it also reads each thread's CPU time (/proc's schedstat) of
// the shell and of its web processes: where a call's time goes.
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
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

using namespace velmora::testing_support;

constexpr double kMedianGoalMs = 0.24;
constexpr double kP99GoalMs = 0.50;
constexpr int kCalls = 10000;

// CPU time in ns of each thread of the shell and of its web processes, by
// "<process> / <thread name>" (threads of one name added up).
std::map<std::string, double> thread_cpu(pid_t shell) {
    std::map<std::string, double> out;
    auto add = [&out](pid_t pid, const std::string& process) {
        std::error_code ec;
        auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::string name;
            double ns = 0;
            std::ifstream(task.path() / "comm") >> name;
            std::ifstream(task.path() / "schedstat") >> ns;
            out[process + " / " + name] += ns;
        }
    };
    add(shell, "shell");
    for (const auto& child : child_processes(shell))
        if (child.name.rfind("WebKitWebProces", 0) == 0) add(child.pid, "web process");
    return out;
}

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
    auto mark = [&server](const char* phase) {
        return server
            .wait_for(
                [phase](const nlohmann::json& r) {
                    return r.value("path", "") == "/mark" && r["report"].is_object() &&
                           r["report"].value("phase", "") == phase;
                },
                std::chrono::minutes(10))
            .has_value();
    };
    std::map<std::string, double> cpu[3];
    if (mark("one at a time")) cpu[0] = thread_cpu(shell.pid());
    if (mark("in flight")) cpu[1] = thread_cpu(shell.pid());
    auto report = server.wait_for(
        [](const nlohmann::json& r) { return r.value("path", "") == "/report"; }, std::chrono::minutes(10));
    if (!report) {
        std::fprintf(stderr, "no result from the page\n%s", shell.stderr_text().c_str());
        return 1;
    }
    cpu[2] = thread_cpu(shell.pid());
    const auto& r = (*report)["report"];
    const char* off = std::getenv("VELMORA_TEST_BRIDGE_CHANNEL");
    const bool messages = off && std::string_view(off) == "off";
    const double median = r["median_ms"].get<double>();
    const double p99 = r["p99_ms"].get<double>();
    const bool in_order = r["burst_in_order"].get<bool>() && r["burst_answered"].get<int>() == 10000;
    std::printf("bridge round trip, one call at a time (10000 calls%s):\n",
                messages ? ", VELMORA_TEST_BRIDGE_CHANNEL=off: WebKit user messages" : "");
    std::printf("  median    %8.3f ms   (goal <= %.2f ms)\n", median, kMedianGoalMs);
    std::printf("  p99       %8.3f ms   (goal <= %.2f ms)\n", p99, kP99GoalMs);
    std::printf("  mean      %8.3f ms\n", r["sequential_total_ms"].get<double>() / 10000.0);
    std::printf("  (page timer %s)\n", r["isolated"].get<bool>() ? "fine-grained: cross-origin isolated"
                                                                  : "coarse: not isolated");
    std::printf("burst of 10000 calls in flight:\n");
    std::printf("  all answered in %8.0f ms (%d answered, %s)\n", r["burst_ms"].get<double>(),
                r["burst_answered"].get<int>(), r["burst_in_order"].get<bool>() ? "in order" : "OUT OF ORDER");
    std::printf("CPU time per call by thread (schedstat; threads of one name added up):\n");
    std::printf("  %-44s %14s %12s\n", "thread", "one at a time", "in flight");
    for (const auto& [thread, end] : cpu[2]) {
        const double sequential = (cpu[1][thread] - cpu[0][thread]) / kCalls / 1000.0;
        const double burst = (end - cpu[1][thread]) / kCalls / 1000.0;
        if (cpu[0].empty() || (sequential < 1.0 && burst < 1.0)) continue;
        std::printf("  %-44s %11.1f us %9.1f us\n", thread.c_str(), sequential, burst);
    }
    std::printf("round trip: median %.2f ms (goal ≤ %.2f ms), p99 %.2f ms (goal ≤ %.2f ms); "
                "10,000 in flight %s: %.2f s\n",
                median, kMedianGoalMs, p99, kP99GoalMs, in_order ? "in order" : "NOT ALL IN ORDER",
                r["burst_ms"].get<double>() / 1000.0);
    return r["burst_in_order"].get<bool>() && r["burst_answered"].get<int>() == 10000 ? 0 : 1;
}
