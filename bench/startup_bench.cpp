// Cold start: from spawning the program to its start page painted, for the
// shell and for a bare WebKitGTK window showing the same page; and the peak
// memory (VmHWM) and the proportional set size once up of each (the program
// and the web engine's helper processes).
//
// "Painted" is read off the screen the way a user sees it: the window is
// mapped and its pixels show the start page's card (many colours, not the
// flat background). Both programs are measured the same way.
//
// usage: startup_bench <shell> <baseline> <page-uri> [runs]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory_figure.hpp"
#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/x11_windows.hpp"

using namespace velmora::testing_support;
using Clock = std::chrono::steady_clock;
using velmora::bench::median_of;

namespace {

// Peak resident set (VmHWM) of a process, in kB.
long peak_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

long tree_peak_kb(pid_t root) {
    long sum = peak_kb(root);
    for (const auto& c : child_processes(root)) sum += tree_peak_kb(c.pid);
    return sum;
}

struct Sample {
    double ms;
    long peak_kb;
    velmora::bench::PssSample pss;
};

Sample measure(const std::string& program, const std::vector<std::string>& args,
               const std::string& title, const std::map<std::string, std::string>& env) {
    X11Session x;
    auto start = Clock::now();
    ChildProcess child(program, args, env);
    double ms = -1;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (auto w = x.find_window(child.pid(), title); w && x.is_viewable(*w)) {
            if (x.screenshot(*w, {}).distinct_colours > 200) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Let the page settle so the peak covers a page that is fully up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long peak = tree_peak_kb(child.pid());
    velmora::bench::PssSample pss = tree_pss_kb(child.pid(), "program");
    child.kill_now();
    return {ms, peak, pss};
}

// The goal, as a ratio to the bare WebKitGTK window: the shell starts no
// slower. The memory goal is memory_figure.hpp's.
constexpr double kStartGoal = 1.0;

void print_ratio(double ratio, double goal) {
    std::printf("  ratio     %8.2f   goal <= %.2f: %s\n", ratio, goal, ratio <= goal ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_bench <shell> <baseline> <page-uri> [runs]\n");
        return 2;
    }
    int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    char tmpl[] = "/tmp/velmora-bench-XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::map<std::string, std::string> env{{"HOME", home},
                                           {"XDG_CONFIG_HOME", home + "/config"},
                                           {"XDG_DATA_HOME", home + "/data"},
                                           {"XDG_CACHE_HOME", home + "/cache"},
                                           {"XDG_CONFIG_DIRS", home + "/etc-xdg"}};
    std::vector<double> shell_ms, base_ms, shell_kb, base_kb;
    std::vector<velmora::bench::PssSample> shell_pss, base_pss;
    for (int i = 0; i < runs; ++i) {
        Sample s = measure(argv[1], {}, "Velmora", env);
        Sample b = measure(argv[2], {argv[3]}, "Baseline", env);
        if (s.ms < 0 || b.ms < 0) {
            std::fprintf(stderr, "run %d: %s never showed its page\n", i, s.ms < 0 ? "the shell" : "the baseline");
            return 1;
        }
        shell_ms.push_back(s.ms);
        base_ms.push_back(b.ms);
        shell_kb.push_back(static_cast<double>(s.peak_kb));
        base_kb.push_back(static_cast<double>(b.peak_kb));
        shell_pss.push_back(s.pss);
        base_pss.push_back(b.pss);
    }
    double sm = median_of(shell_ms), bm = median_of(base_ms);
    std::printf("cold start to start page painted (median of %d):\n", runs);
    std::printf("  shell     %8.0f ms\n  baseline  %8.0f ms\n", sm, bm);
    print_ratio(sm / bm, kStartGoal);
    std::printf("peak memory, program + web engine processes (median):\n");
    std::printf("  shell     %8.0f MB\n  baseline  %8.0f MB\n", median_of(shell_kb) / 1024,
                median_of(base_kb) / 1024);
    velmora::bench::print_pss_figure("memory with the start page up", shell_pss, base_pss);
    std::filesystem::remove_all(home);
    return 0;
}
