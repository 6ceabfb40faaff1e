/*
 * Runs a dbus-daemon and a gnome-keyring-daemon, each in its own directory below /tmp, and returns
 * from either start() only when the daemon answers over D-Bus. spawn() launches the process with
 * its output in a log, wait_for() polls it, and the log becomes part of the error text when it
 * does not come up. The bus must be running first, since the keyring is started with its address.
 * Each object stores the pid as soon as there is one, so that a later failure in start() goes
 * through the destructor, which stops the daemon and removes the directory.
 */
#include "support/keyring.hpp"

#include "support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"

extern char** environ;

namespace velmora::testing_support {

namespace fs = std::filesystem;
using linux_platform::GErrorPtr;
using linux_platform::GObjectPtr;
using linux_platform::GVariantPtr;

namespace {

// Both daemons come up in well under a second; these only keep a broken
// machine from hanging the test.
constexpr auto kStartLimit = std::chrono::seconds(20);
// How long stop() waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

Result<fs::path> make_temp_dir(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp writes the real name over the X's in the string's own buffer, so tmpl holds the
    // created path afterwards.
    if (!mkdtemp(tmpl.data())) return fail(std::string("mkdtemp: ") + std::strerror(errno));
    return fs::path(tmpl);
}

std::string read_text(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Starts `argv` with the current environment changed by `env` (an empty value
// removes the variable), standard error into `log`, and standard input from
// `stdin_fd` when it is not -1.
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const fs::path& log, int stdin_fd) {
    // envp and argp point into env_strings and args, so neither vector may change or go away
    // before posix_spawnp returns.
    std::vector<std::string> env_strings = merged_environment(env);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    // Close-on-exec applies to this descriptor but not to the copies dup2 makes, so the child
    // keeps the log only as its standard output and standard error.
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return fail(log.string() + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(log_fd);
    // posix_spawnp returns the error number itself, so the message is built from rc and not from
    // errno.
    if (rc != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// A true result also reaps the child, so it is given only once: a second call for the same pid
// gets -1 from waitpid and returns false.
bool has_exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// SIGTERM, then SIGKILL for a daemon that does not go.
void stop(pid_t pid) {
    // The pid is still -1 when start() failed before the spawn, and kill() with -1 would signal
    // every process the user may signal.
    if (pid <= 0) return;
    // kill fails when has_exited() has already reaped the child, as after an early end in
    // wait_for(); there is then nothing to wait for.
    if (kill(pid, SIGTERM) != 0) {
        waitpid(pid, nullptr, WNOHANG);
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_exited(pid)) return;
        std::this_thread::sleep_for(kPollInterval);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block; it also keeps the child from
    // staying a zombie.
    waitpid(pid, nullptr, 0);
}

// Opens a connection separate from the process's shared one. MESSAGE_BUS_CONNECTION makes GDBus
// send the Hello message a bus expects first, so success means a bus answered, not merely that a
// socket accepted. On failure the result is null and `error` is set.
GObjectPtr<GDBusConnection> connect_to(const std::string& address, GErrorPtr& error) {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> c(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
    return c;
}

// Polls `ready` until it holds, the child ends, or the start limit passes.
template <typename Ready>
Status wait_for(pid_t pid, const fs::path& log, const char* what, Ready ready) {
    // The limit is checked between polls, so a `ready` that blocks, such as a bus call with its 5
    // s timeout, can carry the wait past it.
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!ready()) {
        if (has_exited(pid)) return fail(std::string(what) + " ended early: " + read_text(log));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(std::string(what) + " did not come up: " + read_text(log));
        std::this_thread::sleep_for(kPollInterval);
    }
    return {};
}

// Returns null on any failure and drops the reason, which suits polling: a name nobody owns yet is
// simply not ready. `args` may be floating, since the call takes it over.
GVariantPtr call_bus(GDBusConnection* c, const char* dest, const char* path, const char* iface,
                     const char* method, GVariant* args) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(c, dest, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &raw));
    GErrorPtr error(raw);
    return reply;
}

} // namespace

// --- PrivateSessionBus -------------------------------------------------------------

Result<std::unique_ptr<PrivateSessionBus>> PrivateSessionBus::start() {
    auto dir = make_temp_dir("velmora-bus");
    if (!dir) return std::unexpected(dir.error());
    std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus);
    bus->dir_ = *dir;
    bus->address_ = "unix:path=" + (*dir / "socket").string();

    // The daemon reads its configuration as it starts, so the file has to be there before the
    // spawn.
    bus->write_config("");

    fs::path log = *dir / "bus.log";
    // With --nofork the daemon stays in the spawned process, so the pid stored here is the one to
    // poll and stop.
    auto pid = spawn({"dbus-daemon", "--config-file=" + (*dir / "bus.conf").string(), "--nofork",
                      "--nopidfile"},
                     {}, log, -1);
    if (!pid) return std::unexpected(pid.error());
    bus->pid_ = *pid;

    Status up = wait_for(bus->pid_, log, "dbus-daemon", [&] {
        GErrorPtr error;
        return connect_to(bus->address_, error) != nullptr;
    });
    if (!up) return std::unexpected(up.error());
    return bus;
}

// No <servicedir>, no <standard_session_servicedirs/>: nothing is started
// on demand.
void PrivateSessionBus::write_config(const std::string& extra_rules) const {
    // The whole file is written anew each time, which drops the rules of an earlier call. The
    // extra rules come after the general ones because the last matching rule decides in a D-Bus
    // policy: a <deny> placed here overrides the <allow> elements above it. The temporary stream
    // is closed at the end of the statement, so the file is complete when the daemon reads it.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>" << address_ << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
        << extra_rules
        << "  </policy>\n"
           "</busconfig>\n";
}

Status PrivateSessionBus::set_policy_rules(const std::string& rules) {
    write_config(rules);
    GErrorPtr error;
    // A connection of its own, so that rules can be set before become_session_bus() and without
    // creating the shared connection.
    auto connection = connect_to(address_, error);
    if (!connection) return fail("cannot reach the private bus: " + std::string(error ? error->message : ""));
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    error.reset(raw);
    if (!reply) return fail("the bus did not reload its configuration: " + std::string(error->message));
    return {};
}

Status PrivateSessionBus::become_session_bus() {
    // GLib looks the address up when it first makes the shared connection, so the variable must be
    // set before g_bus_get_sync.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    GError* raw = nullptr;
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (!shared_) return fail(std::string("cannot reach the private bus: ") + error->message);
    g_dbus_connection_set_exit_on_close(shared_, FALSE);
    return {};
}

PrivateSessionBus::~PrivateSessionBus() {
    // The daemon goes first, while its socket directory still exists. The error_code overload
    // below keeps a failed removal from throwing out of the destructor.
    stop(pid_);
    if (shared_) g_object_unref(shared_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// --- KeyringDaemon -------------------------------------------------------------------

Result<std::unique_ptr<KeyringDaemon>> KeyringDaemon::start(const std::string& bus_address) {
    auto home = make_temp_dir("velmora-keyring");
    if (!home) return std::unexpected(home.error());
    std::unique_ptr<KeyringDaemon> daemon(new KeyringDaemon);
    daemon->home_ = *home;
    fs::path run = *home / "run";
    fs::create_directories(run);
    // A runtime directory must be accessible to its owner alone, while create_directories leaves
    // the mode to the umask.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);

    int pipe_fds[2];
    // Close-on-exec keeps the write end out of the daemon. If it held a copy, its input would
    // never end and it would wait for the rest of the password.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    fs::path log = *home / "daemon.log";
    // --foreground keeps the daemon in the spawned process. Its home and XDG directories all lie
    // below home_, and the empty GNOME_KEYRING_CONTROL removes the variable, so it does not
    // inherit the control directory of a daemon in the user's session.
    auto pid = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                      "--control-directory=" + (run / "keyring").string()},
                     {{"HOME", home->string()},
                      {"XDG_DATA_HOME", (*home / "data").string()},
                      {"XDG_CONFIG_HOME", (*home / "config").string()},
                      {"XDG_CACHE_HOME", (*home / "cache").string()},
                      {"XDG_RUNTIME_DIR", run.string()},
                      {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                      {"GNOME_KEYRING_CONTROL", ""}},
                     log, pipe_fds[0]);
    ::close(pipe_fds[0]);
    // The parent's read end is closed by now; while it was open, a write to a dead daemon would
    // land in the pipe buffer and seem to succeed.
    if (!pid) {
        ::close(pipe_fds[1]);
        return std::unexpected(pid.error());
    }
    daemon->pid_ = *pid;

    // --unlock reads the login keyring's password up to the end of its input;
    // a new home means a new keyring, created with this password. A daemon
    // that is already gone makes the write fail with EPIPE, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    static constexpr std::string_view kPassword = "velmora-test-keyring";
    // The few bytes fit into the empty pipe at once, so this does not wait for the daemon to read
    // them.
    ssize_t written = ::write(pipe_fds[1], kPassword.data(), kPassword.size());
    ::close(pipe_fds[1]);
    if (written != static_cast<ssize_t>(kPassword.size()))
        return fail("cannot hand the keyring password over: " + read_text(log));

    GErrorPtr error;
    GObjectPtr<GDBusConnection> bus = connect_to(bus_address, error);
    if (!bus) return fail(std::string("cannot reach the bus: ") + error->message);
    // Owning the name is not enough: the login keyring must be the default
    // collection before a test stores into it.
    Status up = wait_for(daemon->pid_, log, "gnome-keyring-daemon", [&] {
        GVariantPtr reply = call_bus(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                     "org.freedesktop.Secret.Service", "ReadAlias",
                                     g_variant_new("(s)", "default"));
        // No reply yet: the name has no owner or the call failed, so the poll goes on.
        if (!reply) return false;
        // The path is borrowed from `reply` and is valid only inside this lambda. ReadAlias
        // answers "/" while no collection has the alias.
        const char* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        return std::string_view(path) != "/";
    });
    if (!up) return std::unexpected(up.error());
    return daemon;
}

KeyringDaemon::~KeyringDaemon() {
    // Stopped before the removal, so that the daemon does not write keyring files into a directory
    // being deleted.
    stop(pid_);
    std::error_code ec;
    fs::remove_all(home_, ec);
}

} // namespace velmora::testing_support
