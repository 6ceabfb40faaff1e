/*
 * Runs a program and blocks until it ends, returning its exit code and the last part of its
 * standard error. The pipe is drained before the child is reaped, since a child stuck on a full
 * pipe would never exit. A non-zero exit is still a successful result; a failed pipe, start or
 * wait is an error.
 */
#include "platform/linux/process_runner.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::linux_platform {
namespace {

constexpr std::size_t kKeptErrorOutput = 4096;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

Result<ProcessOutcome> SpawnProcessRunner::run(const std::string& program, const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of the program; the copy made on descriptor 2 lacks the
    // flag and survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    Fd read_end{pipe_fds[0]};
    Fd write_end{pipe_fds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail("cannot start " + program + ": " + std::strerror(spawned));
    ::close(write_end.fd);
    // With a write end still open here, the read loop would never see the end; -1 keeps the
    // destructor from closing it twice.
    write_end.fd = -1;

    std::string tail;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        tail.append(buffer, static_cast<std::size_t>(n));
        // Cut only past 8192 bytes, so not every read shifts the text: 8000 held plus 500 read
        // drops 4404 and keeps 4096.
        if (tail.size() > 2 * kKeptErrorOutput) tail.erase(0, tail.size() - kKeptErrorOutput);
    }
    if (tail.size() > kKeptErrorOutput) tail.erase(0, tail.size() - kKeptErrorOutput);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("cannot wait for " + program + ": " + std::strerror(errno));
    }
    ProcessOutcome outcome;
    // A program killed by a signal has no exit code and yields -1.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.error_output = std::move(tail);
    return outcome;
}

} // namespace velmora::linux_platform
