// The Linux diagnostic log file: <folder>/velmora.log, the folder made 0700
// (and any missing folder above it, as the XDG rules ask of a base
// directory) and the file 0600, never written through a symbolic link.
// Any thread; the log calls it one line at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/diagnostic_log.hpp"

namespace velmora::linux_platform {

class PrivateLogFile final : public DiagnosticLogFile {
public:
    // In $XDG_STATE_HOME/<identifier>; nothing when there is no such place.
    static std::unique_ptr<PrivateLogFile> for_identifier(const std::string& identifier);

    explicit PrivateLogFile(std::filesystem::path folder);

    Result<std::uint64_t> size() override;
    Status append(std::string_view text) override;
    Status rotate() override;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace velmora::linux_platform
