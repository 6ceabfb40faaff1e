/*
 * Makes a uniquely named folder under /tmp, gives out an environment that points into it, and
 * deletes the whole tree at the end. The XDG folders are only named here, not created.
 */
#include "support/temp_home.hpp"

#include <cstdlib>

namespace velmora::testing_support {

TempHome::TempHome() {
    char tmpl[] = "/tmp/velmora-home-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable array.
    path_ = mkdtemp(tmpl);
}

TempHome::~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::map<std::string, std::string> TempHome::env() const {
    return {{"HOME", path_.string()},
            {"XDG_CONFIG_HOME", (path_ / "config").string()},
            {"XDG_DATA_HOME", (path_ / "data").string()},
            {"XDG_CACHE_HOME", (path_ / "cache").string()},
            // The diagnostic log.
            {"XDG_STATE_HOME", (path_ / "state").string()},
            // The single-instance lock and socket: each home has its own.
            {"XDG_RUNTIME_DIR", (path_ / "runtime").string()},
            {"XDG_CONFIG_DIRS", (path_ / "etc-xdg").string()}};
}

} // namespace velmora::testing_support
