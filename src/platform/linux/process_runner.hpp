// Linux ProcessRunner: posix_spawnp with standard input from /dev/null,
// standard output dropped and standard error read through a pipe.
#pragma once

#include "platform/process_runner.hpp"

namespace velmora::linux_platform {

class SpawnProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) override;
};

} // namespace velmora::linux_platform
