// A throw-away home folder for one run of the shell: its XDG folders point
// inside it, so no test touches the real user's configuration, data or
// autostart entries.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace velmora::testing_support {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // HOME and the XDG variables, for ChildProcess.
    std::map<std::string, std::string> env() const;

private:
    std::filesystem::path path_;
};

} // namespace velmora::testing_support
