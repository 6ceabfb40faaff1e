/*
 * Switches autostart on and off through a desktop entry file that may sit in a machine-wide
 * folder, a per-user folder or both. Enabling tries the machine folder and turns to the user's
 * only when access is denied; disabling removes the file from both. The state is read afresh from
 * disk on each query, so nothing is cached between calls. System errors travel as errno values and
 * become text at the public methods.
 */
#include "platform/linux/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "autostart/desktop_entry.hpp"
#include "platform/linux/folders.hpp"

namespace velmora::linux_platform {
namespace {

namespace fs = std::filesystem;

std::string describe(const fs::path& path, int err) {
    return path.string() + ": " + std::strerror(err);
}

// Tells a lack of rights, a read-only file system included, from real failures; enable() and
// disable() carry on with the user's entry only for these.
bool is_access_denied(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

fs::path first_config_dir() {
    // The first entry of $XDG_CONFIG_DIRS is the most important one.
    if (const char* v = std::getenv("XDG_CONFIG_DIRS"); v && v[0] == '/') {
        std::string s(v);
        // "/a/xdg:/b/xdg" gives "/a/xdg"; with no colon, find() returns npos and the whole value
        // is taken.
        return fs::path(s.substr(0, s.find(':')));
    }
    return fs::path("/etc/xdg");
}

// Closes the descriptor on every return path; -1 means there is nothing to close. Do not copy one
// that is open, or both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads a whole (small) file. nullopt + errno 0 = absent.
struct ReadOutcome {
    bool present = false;
    std::string text;
    int error = 0;
};

ReadOutcome read_entry(const fs::path& path) {
    ReadOutcome r;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        // A missing file or folder is a normal answer: present stays false and error stays 0.
        if (errno != ENOENT && errno != ENOTDIR) r.error = errno;
        return r;
    }
    r.present = true;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            return r;
        }
        if (n == 0) break;
        // An entry of ours is a few hundred bytes; anything huge is not worth
        // reading to the end to find a switch.
        if (r.text.size() > (1u << 20)) break;
        r.text.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

// Writes through a temporary file and a rename, so that a reader never sees a
// half-written entry. Returns 0 or the errno of the failing step.
int write_entry(const fs::path& dir, const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ec.value();
    // The temporary file lies beside the target because rename() replaces a file in one step only
    // within the same file system.
    fs::path tmp = path;
    tmp += ".tmp";
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) return errno;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since unlink() may overwrite errno.
            int err = errno;
            ::unlink(tmp.c_str());
            return err;
        }
        // write() may accept only part: if it takes 200 of 300 bytes, the next round starts at
        // offset 200 with 100 left.
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for contents that never reached the disk.
    if (::fsync(f.fd) != 0 || ::close(f.fd) != 0) {
        f.fd = -1;
        int err = errno;
        ::unlink(tmp.c_str());
        return err;
    }
    // Already closed above; without this the destructor would close the number again, which
    // another thread may have been given meanwhile.
    f.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return err;
    }
    return 0;
}

} // namespace

XdgAutostart::XdgAutostart(AutostartRegistration registration,
                           std::optional<fs::path> machine_dir,
                           std::optional<fs::path> user_dir)
    : reg_(std::move(registration)),
      machine_dir_(machine_dir ? *machine_dir : first_config_dir() / "autostart"),
      user_dir_(user_dir) {
    if (!user_dir_) {
        // With neither an argument nor a known config home, user_dir_ stays empty and the methods
        // work on the machine entry alone.
        if (auto home = xdg_config_home()) user_dir_ = *home / "autostart";
    }
}

fs::path XdgAutostart::machine_entry() const { return machine_dir_ / reg_.file_name; }

std::optional<fs::path> XdgAutostart::user_entry() const {
    if (!user_dir_) return std::nullopt;
    return *user_dir_ / reg_.file_name;
}

Result<bool> XdgAutostart::is_enabled() {
    ReadOutcome machine = read_entry(machine_entry());
    if (machine.error) return fail(describe(machine_entry(), machine.error));
    ReadOutcome user;
    if (auto u = user_entry()) {
        user = read_entry(*u);
        if (user.error) return fail(describe(*u, user.error));
    }
    // An absent entry has empty text, so presence is tested before any switch is looked for.
    if (!machine.present && !user.present) return false;
    // Enabled only when neither location has the entry switched off.
    if (machine.present && autostart::desktop_entry_switched_off(machine.text)) return false;
    if (user.present && autostart::desktop_entry_switched_off(user.text)) return false;
    return true;
}

Status XdgAutostart::enable() {
    const std::string text =
        autostart::make_desktop_entry(reg_.name, reg_.program.string(), reg_.arguments);
    int err = write_entry(machine_dir_, machine_entry(), text);
    if (err == 0) return {};
    // A full disk, for example, is reported here and does not lead to a user entry.
    if (!is_access_denied(err)) return fail(describe(machine_entry(), err));
    auto u = user_entry();
    if (!u) return fail("the user's configuration folder is unknown (HOME is not set)");
    err = write_entry(*user_dir_, *u, text);
    if (err != 0) return fail(describe(*u, err));
    return {};
}

Status XdgAutostart::disable() {
    if (::unlink(machine_entry().c_str()) != 0) {
        int err = errno;
        // An entry that is already gone counts as disabled, and a denied removal is passed over so
        // that the user's own entry is still deleted below.
        if (err != ENOENT && err != ENOTDIR && !is_access_denied(err))
            return fail(describe(machine_entry(), err));
    }
    if (auto u = user_entry()) {
        if (::unlink(u->c_str()) != 0) {
            int err = errno;
            if (err != ENOENT && err != ENOTDIR) return fail(describe(*u, err));
        }
    }
    return {};
}

} // namespace velmora::linux_platform
