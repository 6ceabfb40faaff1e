// The Linux form of the administrator's policy: /etc/velmora/policy.json,
// read only when it is a regular file that belongs to root and that no one
// else may write (a file anybody could have written says nothing about the
// administrator's wishes); otherwise it is ignored with one line. No file at
// all is no policy. Main thread.
#pragma once

#include <filesystem>

#include "platform/policy.hpp"

namespace velmora::linux_platform {

class PolicyFile final : public Policy {
public:
    explicit PolicyFile(std::filesystem::path path) : path_(std::move(path)) {}
    PolicyReading read() override;

private:
    std::filesystem::path path_;
};

} // namespace velmora::linux_platform
