/*
 * Reads Linux's /proc afresh on each call and keeps nothing between calls. Children are found by
 * scanning the numbered entries and comparing each one's parent pid; the PSS total walks down from
 * the root, repeating that scan for each process it reaches. A process that ends midway is skipped
 * or adds 0.
 */
#include "support/processes.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::testing_support {

std::vector<ChildInfo> child_processes(pid_t parent) {
    std::vector<ChildInfo> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        // atoi gives 0 for names such as "self" or "meminfo", so only process folders go on.
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        auto open = line.find('(');
        // The last bracket ends the name: in "42 (a) b) S 7" open is 3 and close is 8, so the name
        // is "a) b" and the rest starts at 10, with the state.
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back({pid, line.substr(open + 1, close - open - 1)});
    }
    return out;
}

std::optional<ResidentMemory> resident_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    ResidentMemory memory;
    bool now = false, peak = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kib = 0;
        fields >> name >> kib;
        if (name == "VmRSS:") {
            memory.now_kib = kib;
            now = true;
        } else if (name == "VmHWM:") {
            memory.peak_kib = kib;
            peak = true;
        }
    }
    // Kernel threads and zombies have a status file without these lines, so they give nothing too.
    if (!now || !peak) return std::nullopt;
    return memory;
}

namespace {

long pss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return 0;
}

void add_pss(pid_t pid, const std::string& kind, std::map<std::string, long>& out) {
    out[kind] += pss_kb(pid);
    for (const auto& child : child_processes(pid)) add_pss(child.pid, child.name, out);
}

} // namespace

std::map<std::string, long> tree_pss_kb(pid_t root, const std::string& root_kind) {
    std::map<std::string, long> out;
    add_pss(root, root_kind, out);
    return out;
}

} // namespace velmora::testing_support
