// Runs a program as a child process for end-to-end tests: its own
// environment, standard error captured to a file, waited for with a
// deadline. Main thread of the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing_support {

class ChildProcess {
public:
    // Starts `program` with `args` (argv[1..]) and the current environment
    // changed by `env` (an empty value removes the variable).
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit code once the child has ended within `timeout`; nothing when it
    // is still running or was killed by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    void kill_now();
    // What the child wrote to standard error so far.
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::filesystem::path stderr_path_;
};

// The current environment changed by `env` (an empty value removes the
// variable), as "NAME=value" strings for execve/posix_spawn.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& env);

// Pumps the default GLib main context until `done` returns true or the
// deadline passes; returns the last value of `done`.
template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds timeout);

void pump_once(std::chrono::milliseconds max_wait);

template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        pump_once(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace velmora::testing_support
