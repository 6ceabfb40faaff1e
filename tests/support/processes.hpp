// What /proc says about a process's children: used to find the web engine's
// helper processes of the shell under test.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing_support {

struct ChildInfo {
    pid_t pid = 0;
    std::string name;  // the command name, as /proc/<pid>/stat gives it (15 bytes at most)
};

std::vector<ChildInfo> child_processes(pid_t parent);

} // namespace velmora::testing_support
