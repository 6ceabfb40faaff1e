// What /proc says about a process: its children (used to find the web
// engine's helper processes of the shell under test) and its memory.
#pragma once

#include <cstdint>
#include <optional>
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

} // namespace velmora::testing_support
