// The memory figure of the start-up benchmarks: the proportional set size
// of the shell and of the bare window once up (program + web engine
// processes, medians over the runs), what each kind of process adds, and the
// goal: at most 5 MiB more than the bare window in the same run.
//
// The goal is judged on the median of each round's difference (the shell and
// the bare window launched one after the other): the libraries' pages are
// shared with whatever else runs on the machine, so every PSS of a round
// moves with it, by several MiB on a busy machine, and a difference of
// medians taken from different rounds moves with it too. Both are printed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora::bench {

constexpr double kPssGoalMib = 5.0;

// One run's PSS in kB by kind of process (tree_pss_kb).
using PssSample = std::map<std::string, long>;

inline double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double total_mib(const PssSample& s) {
    long kb = 0;
    for (const auto& [kind, value] : s) kb += value;
    return static_cast<double>(kb) / 1024;
}

inline double kind_mib(const PssSample& s, const std::string& kind) {
    auto it = s.find(kind);
    return it == s.end() ? 0 : static_cast<double>(it->second) / 1024;
}

// Prints the figure under `title`; true when the goal is met.
inline bool print_pss_figure(const char* title, const std::vector<PssSample>& shell,
                             const std::vector<PssSample>& base) {
    std::vector<double> s, b;
    for (const auto& x : shell) s.push_back(total_mib(x));
    for (const auto& x : base) b.push_back(total_mib(x));
    const double sm = median_of(s), bm = median_of(b);
    std::printf("%s, proportional set size of program + web engine processes (median):\n", title);
    auto runs = [](const std::vector<double>& v, const char* format = " %.0f") {
        std::string out;
        char one[16];
        for (double x : v) {
            std::snprintf(one, sizeof one, format, x);
            out += one;
        }
        return out;
    };
    std::printf("  shell     %8.1f MiB   (runs:%s)\n  baseline  %8.1f MiB   (runs:%s)\n", sm, runs(s).c_str(), bm,
                runs(b).c_str());
    // By kind: the program itself ("program"), the web engine's processes by
    // name; medians of each and of each round's difference, so they need not
    // add up to the totals.
    std::set<std::string> kinds;
    for (const auto& x : shell) for (const auto& [kind, v] : x) kinds.insert(kind);
    for (const auto& x : base) for (const auto& [kind, v] : x) kinds.insert(kind);
    for (const auto& kind : kinds) {
        std::vector<double> ks, kb, kd;
        for (const auto& x : shell) ks.push_back(kind_mib(x, kind));
        for (const auto& x : base) kb.push_back(kind_mib(x, kind));
        for (std::size_t i = 0; i < ks.size() && i < kb.size(); ++i) kd.push_back(ks[i] - kb[i]);
        std::printf("    %-18s shell %7.1f   baseline %7.1f   each round's %+6.1f MiB\n", kind.c_str(),
                    median_of(ks), median_of(kb), median_of(kd));
    }
    std::vector<double> rounds;
    for (std::size_t i = 0; i < s.size() && i < b.size(); ++i) rounds.push_back(s[i] - b[i]);
    const double paired = median_of(rounds);
    const bool met = paired <= kPssGoalMib;
    std::printf("  shell - baseline, each round's %+7.1f MiB   (rounds:%s; difference of the medians %+.1f)\n",
                paired, runs(rounds, " %+.0f").c_str(), sm - bm);
    std::printf("  goal <= %+.1f MiB: %s\n", kPssGoalMib, met ? "met" : "NOT met");
    return met;
}

} // namespace velmora::bench
