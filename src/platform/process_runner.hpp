// Runs a program to its end and reports how it ended: for work the shell
// hands to a system tool and must wait for (installing an update package).
// Blocking; the update thread.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmora {

struct ProcessOutcome {
    int exit_code = 0;          // -1 when a signal ended it
    std::string error_output;   // the end of its standard error (at most 4 KiB)
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // `program` is looked up on PATH; `arguments` go over exactly as given,
    // through no shell. Fails only when the program cannot be started.
    virtual Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

} // namespace velmora
