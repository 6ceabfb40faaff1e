// The Windows diagnostic log file: <folder>\velmora.log, the folder made
// with an access list that names the current user alone (DaclPrivateFiles),
// which every file made in it inherits; turned over with MoveFileExW. Other
// programs may read the file while the shell writes it. Any thread; the log
// calls it one line at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/diagnostic_log.hpp"
#include "platform/folders.hpp"

namespace velmora::windows_platform {

class PrivateLogFile final : public DiagnosticLogFile {
public:
    // In %LOCALAPPDATA%\<identifier>\logs; nothing when that is unknown.
    static std::unique_ptr<PrivateLogFile> for_identifier(const Folders& folders, const std::string& identifier);

    explicit PrivateLogFile(std::filesystem::path folder);

    Result<std::uint64_t> size() override;
    Status append(std::string_view text) override;
    Status rotate() override;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace velmora::windows_platform
