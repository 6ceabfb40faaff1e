// What /proc says about a process: its children (used to find the web
// engine's helper processes of the shell under test) and its memory.
#pragma once

#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing_support {

struct ChildInfo {
    pid_t pid = 0;
    std::string name;  // the command name, as /proc/<pid>/stat gives it (15 bytes at most)
};

std::vector<ChildInfo> child_processes(pid_t parent);

// The process's resident memory now and at its peak (/proc/<pid>/status
// VmRSS and VmHWM), in KiB; nothing once it has gone.
struct ResidentMemory {
    std::uint64_t now_kib = 0;
    std::uint64_t peak_kib = 0;
};
std::optional<ResidentMemory> resident_memory(pid_t pid);
// Proportional set size (smaps_rollup) in kB of `root` and of every process
// below it: the root under `root_kind`, the others under their command name
// (the web engine's helpers), processes of one name added up. PSS counts each
// shared page once across the processes that share it, where resident-set
// sums count it in each. For the benchmarks.
std::map<std::string, long> tree_pss_kb(pid_t root, const std::string& root_kind);

} // namespace velmora::testing_support
