/*
 * Finds the user's base directories through environment variables, and asks the system for the
 * temporary directory and the running program's path. The XDG lookups share one helper, where a
 * missing answer is an empty optional; the other two return the system's error text instead.
 */
#include "platform/linux/folders.hpp"

#include <cstdlib>
#include <system_error>

namespace velmora::linux_platform {
namespace {

// The XDG rule: a relative value of the variable is invalid and is ignored.
std::optional<std::filesystem::path> xdg_dir(const char* var, const char* home_relative) {
    // An empty value fails the same test as a relative one, so both fall through to the home
    // directory.
    if (const char* v = std::getenv(var); v && v[0] == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    // Without an absolute HOME there is no answer, rather than a path that depends on the working
    // directory.
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / home_relative;
}

} // namespace

std::optional<std::filesystem::path> xdg_config_home() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> xdg_state_home() {
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> XdgFolders::roaming_app_data() const {
    return xdg_config_home();
}

std::optional<std::filesystem::path> XdgFolders::local_app_data() const {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> XdgFolders::temp_dir() const {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    return p;
}

Result<std::filesystem::path> XdgFolders::executable_path() const {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return p;
}

} // namespace velmora::linux_platform
