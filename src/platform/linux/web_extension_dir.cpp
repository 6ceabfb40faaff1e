#include "platform/linux/web_extension_dir.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::linux_platform {
namespace {

// The module's file name, as the build names it.
constexpr const char* kModuleName = VELMORA_WEBEXT_MODULE;

// Owned by root or by us, and not writable by everyone. A group-writable
// folder is allowed: Debian gives each user a group of their own and a
// umask that makes new folders group-writable.
Status trusted(const std::filesystem::path& path, bool want_directory) {
    const std::string what = want_directory ? "the command bridge's module folder " + path.string()
                                            : "the command bridge's web-process module " + path.string();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(what + " is missing");
        return fail(what + " cannot be read: " + std::strerror(errno));
    }
    if (want_directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return fail(what + (want_directory ? " is not a folder" : " is not a file"));
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return fail(what + " belongs to another user; the shell does not load code from it");
    if (st.st_mode & S_IWOTH)
        return fail(what + " is writable by every user; the shell does not load code from it");
    return {};
}

} // namespace

Result<std::filesystem::path> web_extension_dir(const std::filesystem::path& executable) {
    auto dir = executable.parent_path() / "webext";
    if (auto ok = trusted(dir, true); !ok) return std::unexpected(ok.error());
    if (auto ok = trusted(dir / kModuleName, false); !ok) return std::unexpected(ok.error());
    return dir;
}

} // namespace velmora::linux_platform
