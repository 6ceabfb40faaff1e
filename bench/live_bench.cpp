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
// What the user waits for is the page on screen: the window is watched for
// the page's own colour too, the way a user sees it, for both programs alike.
// The page's Navigation Timing (bench/live-page) is printed as well: where
// its own load spent its time, after the navigation started.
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
#include "support/x11_windows.hpp"

using namespace velmora::testing_support;
namespace bench = velmora::bench;
using bench::median_of;

namespace {

// The shell may take at most 5 % longer than the bare window to show the live
// application; the memory goal is memory_figure.hpp's.
constexpr double kLiveGoal = 1.05;
// bench/live-page's background, and a point of the window that shows it.
constexpr std::uint32_t kLiveColour = 0x0b6e4f;
constexpr int kWatchX = 20, kWatchY = 20;

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Sample {
    double ms = -1;             // the page's load, as it reports it
    double on_screen_ms = -1;   // the page's colour in the window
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

    Sample measure(const std::string& program, const std::vector<std::string>& args, const std::string& title,
                   const TempHome& home) {
        const std::size_t before = reports().size();
        auto [trusting, trusting_args] = ca_.trusting(program, args);
        Sample s;
        X11Session x;
        const double start = wall_ms();
        ChildProcess child(trusting, trusting_args, home.env());
        bool loaded = false;
        while ((!loaded || s.on_screen_ms < 0) && wall_ms() - start < 60000) {
            if (s.on_screen_ms < 0) {
                auto window = x.find_window(child.pid(), title);
                if (window && x.pixel(*window, kWatchX, kWatchY) == kLiveColour) s.on_screen_ms = wall_ms() - start;
            }
            if (!loaded) loaded = reports().size() > before;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!loaded || s.on_screen_ms < 0) {
            std::fprintf(stderr, "%s never %s the live page\n%s", program.c_str(), loaded ? "showed" : "loaded",
                         child.stderr_text().c_str());
            s.ms = -1;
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
    std::printf("  %-14s %10.0f", who, median_of(origin));
    for (const char* name : kTimingNames) {
        std::vector<double> v;
        for (const auto& s : samples)
            if (s.timing.contains(name) && s.timing[name].is_number()) v.push_back(s.timing[name].get<double>());
        std::printf(" %10.0f", median_of(v));
    }
    std::printf(" %10.0f\n", median_of(load));
}

// One program's launches.
struct Runs {
    const char* name;
    std::vector<Sample> samples;

    std::vector<double> of(double Sample::*field) const {
        std::vector<double> v;
        for (const auto& s : samples) v.push_back(s.*field);
        return v;
    }
};

// Each shell's median against the baseline's, the first shell's ratio beside the goal.
void print_figure(const char* title, const std::vector<Runs>& shells, const Runs& base, double Sample::*field) {
    std::printf("%s (median of %zu, turn about):\n", title, base.samples.size());
    const double bm = median_of(base.of(field));
    for (const Runs* r : {&shells[0], &base}) {
        std::printf("  %-9s %8.0f ms   (runs:", r->name, median_of(r->of(field)));
        for (double v : r->of(field)) std::printf(" %.0f", v);
        std::printf(")\n");
    }
    const double ratio = median_of(shells[0].of(field)) / bm;
    std::printf("  ratio     %8.2f   goal <= %.2f: %s\n", ratio, kLiveGoal, ratio <= kLiveGoal ? "met" : "NOT met");
    for (std::size_t i = 1; i < shells.size(); ++i)
        std::printf("  %s: %.0f ms, ratio %.2f\n", shells[i].name, median_of(shells[i].of(field)),
                    median_of(shells[i].of(field)) / bm);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: live_bench <shell> <baseline> <live-page-folder> [runs] [earlier-shell]\n");
        return 2;
    }
    const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
    // An earlier build of the shell, measured in the same runs, turn about:
    // what a change bought, as ratios side by side.
    const char* earlier = argc > 5 ? argv[5] : nullptr;
    Bench bench(argv[3]);
    TempHome shell_home, base_home, earlier_home;
    const std::string page = "https://localhost:" + std::to_string(kProductionPort) + "/";
    std::vector<Runs> shells{{"shell", {}}};
    if (earlier) shells.push_back({"earlier shell", {}});
    Runs base{"baseline", {}};
    for (int i = 0; i < runs; ++i) {
        shells[0].samples.push_back(bench.measure(argv[1], {}, "Velmora", shell_home));
        base.samples.push_back(bench.measure(argv[2], {page}, "Baseline", base_home));
        if (earlier) shells[1].samples.push_back(bench.measure(earlier, {}, "Velmora", earlier_home));
        for (const auto& r : shells)
            if (r.samples.back().ms < 0) return 1;
        if (base.samples.back().ms < 0) return 1;
    }
    print_figure("time to the live application, spawn to the production page's load as it reports it", shells, base,
                 &Sample::ms);
    print_figure("time to the live application on screen, spawn to the page's colour in the window", shells, base,
                 &Sample::on_screen_ms);
    std::printf("the live page's navigation began (its time origin) after the spawn, then its own timing from "
                "that origin (median ms):\n");
    std::printf("  %-14s %10s %10s %10s %10s %10s\n", "", "navigation", "response", "resp. end", "DOM ready",
                "load");
    for (const auto& r : shells) print_timing(r.name, r.samples);
    print_timing("baseline", base.samples);
    auto pss = [](const Runs& r) {
        std::vector<bench::PssSample> v;
        for (const auto& s : r.samples) v.push_back(s.pss);
        return v;
    };
    bench::print_pss_figure("memory with the live application up", pss(shells[0]), pss(base));
    if (earlier) bench::print_pss_figure("the earlier shell, in the same runs", pss(shells[1]), pss(base));
    return 0;
}
