// Time to the live application: from spawning the program to the load of the
// production page, as that page's own script reports it, for the shell (which
// shows its start page, probes the server and then replaces itself with the
// page) and for a bare WebKitGTK window that loads the page directly; and
// the proportional set size of each (program and web processes) once the
// page is up. The production server is the loopback HTTPS stand-in, its
// certificate trusted by both programs in the same way (a private mount
// namespace). The two programs are launched turn about, in one profile
// folder each, as a user's launches on one machine are.
//
// The page's Navigation Timing (bench/live-page) is printed too: where its
// own load spent its time, after the navigation started.
//
// usage: live_bench <shell> <baseline> <live-page-folder> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "memory_figure.hpp"
#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

using namespace velmora::testing_support;
namespace bench = velmora::bench;
using bench::median_of;

namespace {

// The shell may take at most 5 % longer than the bare window to show the live
// application; the memory goal is memory_figure.hpp's.
constexpr double kLiveGoal = 1.05;

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Sample {
    double ms = -1;
    double navigation_ms = -1;  // the page's time origin, from the spawn
    bench::PssSample pss;
    nlohmann::json timing;
};

// WebKit gives 0 for what comes before the time origin (the connection,
// the request), so only these tell anything.
const char* const kTimingNames[] = {"responseStart", "responseEnd", "domContentLoadedEventEnd"};

bool exists(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class Bench {
public:
    Bench(const std::filesystem::path& pages) {
        StandinOptions options;
        options.port = kProductionPort;
        options.pages = {pages};
        options.cert = ca_.server_cert();
        options.key = ca_.server_key();
        server_ = std::make_unique<StandinServer>(options);
    }

    Sample measure(const std::string& program, const std::vector<std::string>& args, const TempHome& home) {
        const std::size_t before = reports().size();
        auto [trusting, trusting_args] = ca_.trusting(program, args);
        Sample s;
        const double start = wall_ms();
        ChildProcess child(trusting, trusting_args, home.env());
        if (!pump_until([&] { return reports().size() > before; }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "%s never loaded the live page\n%s", program.c_str(), child.stderr_text().c_str());
            return s;
        }
        const nlohmann::json report = reports()[before]["report"];
        s.ms = report["loaded_at"].get<double>() - start;
        s.navigation_ms = report["time_origin"].get<double>() - start;
        s.timing = report["timing"];
        // Let the page settle: what stays once the application is up.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        s.pss = tree_pss_kb(child.pid(), "program");
        const std::vector<ChildInfo> helpers = child_processes(child.pid());
        child.kill_now();
        // The web engine's processes end once their program has gone; the
        // next launch should not share the machine with them.
        for (const auto& helper : helpers)
            for (int i = 0; i < 300 && exists(helper.pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return s;
    }

private:
    std::vector<nlohmann::json> reports() const {
        std::vector<nlohmann::json> out;
        for (auto& r : server_->records())
            if (r.value("path", "") == "/report" && r["report"].is_object() &&
                r["report"].value("kind", "") == "live")
                out.push_back(std::move(r));
        return out;
    }

    TestCa ca_;
    std::unique_ptr<StandinServer> server_;
};

void print_timing(const char* who, const std::vector<Sample>& samples) {
    std::vector<double> origin;
    for (const auto& s : samples) origin.push_back(s.navigation_ms);
    std::vector<double> load;
    for (const auto& s : samples) load.push_back(s.ms - s.navigation_ms);
    std::printf("  %-9s %10.0f", who, median_of(origin));
    for (const char* name : kTimingNames) {
        std::vector<double> v;
        for (const auto& s : samples)
            if (s.timing.contains(name) && s.timing[name].is_number()) v.push_back(s.timing[name].get<double>());
        std::printf(" %10.0f", median_of(v));
    }
    std::printf(" %10.0f\n", median_of(load));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: live_bench <shell> <baseline> <live-page-folder> [runs]\n");
        return 2;
    }
    const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
    Bench bench(argv[3]);
    TempHome shell_home, base_home;
    const std::string page = "https://localhost:" + std::to_string(kProductionPort) + "/";
    std::vector<Sample> shell, base;
    std::vector<double> shell_ms, base_ms;
    std::vector<bench::PssSample> shell_pss, base_pss;
    for (int i = 0; i < runs; ++i) {
        Sample s = bench.measure(argv[1], {}, shell_home);
        Sample b = bench.measure(argv[2], {page}, base_home);
        if (s.ms < 0 || b.ms < 0) return 1;
        shell.push_back(s);
        base.push_back(b);
        shell_ms.push_back(s.ms);
        base_ms.push_back(b.ms);
        shell_pss.push_back(s.pss);
        base_pss.push_back(b.pss);
    }
    const double sm = median_of(shell_ms), bm = median_of(base_ms);
    std::printf("time to the live application, spawn to the production page's load (median of %d, turn about):\n",
                runs);
    std::printf("  shell     %8.0f ms   (runs:", sm);
    for (double v : shell_ms) std::printf(" %.0f", v);
    std::printf(")\n  baseline  %8.0f ms   (runs:", bm);
    for (double v : base_ms) std::printf(" %.0f", v);
    std::printf(")\n  ratio     %8.2f   goal <= %.2f: %s\n", sm / bm, kLiveGoal, sm / bm <= kLiveGoal ? "met" : "NOT met");
    std::printf("the live page's navigation began (its time origin) after the spawn, then its own timing from "
                "that origin (median ms):\n");
    std::printf("  %-9s %10s %10s %10s %10s %10s\n", "", "navigation", "response", "resp. end", "DOM ready",
                "load");
    print_timing("shell", shell);
    print_timing("baseline", base);
    bench::print_pss_figure("memory with the live application up", shell_pss, base_pss);
    return 0;
}
