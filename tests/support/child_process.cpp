/*
 * Runs a program for a test with a changed environment, collects its standard error in a temporary
 * file and makes sure it is gone when the object is. Waiting is done by polling, with the GLib
 * main context pumped in between, so a child that calls a service living in the test gets its
 * answer instead of a deadlock.
 */
#include "support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <glib.h>

extern char** environ;

namespace velmora::testing_support {

// An empty value in `env` removes the variable, so a variable cannot be set to empty this way.
// Inherited entries split at the first "=": X=a=b gives X the value a=b.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty()) merged.erase(k);
        else merged[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_strings = merged_environment(env);
    // These pointers, like those in argv, point into the strings' own buffers, so the string
    // vectors must stay unchanged until the spawn.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    char tmpl[] = "/tmp/velmora-child-stderr-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    stderr_path_ = tmpl;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fd);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("posix_spawn " + program.string() + " failed");
}

ChildProcess::~ChildProcess() {
    kill_now();
    std::error_code ec;
    std::filesystem::remove(stderr_path_, ec);
}

// A process can be reaped only once. `reaped_` prevents a second waitpid, and `status_` keeps the
// result.
bool ChildProcess::running() {
    if (reaped_) return false;
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
    return !reaped_;
}

// An empty result means either that time ran out or that a signal ended the child.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Keep the test's own bus connections serviced while waiting.
        pump_once(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return std::nullopt;
}

void ChildProcess::kill_now() {
    // running() reaps a child that has already ended, so the signal cannot hit a reused process
    // id.
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
}

std::string ChildProcess::stderr_text() const {
    std::ifstream f(stderr_path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void pump_once(std::chrono::milliseconds max_wait) {
    GMainContext* ctx = g_main_context_default();
    // Sleeps only when nothing was ready, then handles everything pending without blocking.
    if (!g_main_context_iteration(ctx, FALSE)) std::this_thread::sleep_for(max_wait);
    while (g_main_context_iteration(ctx, FALSE)) {
    }
}

} // namespace velmora::testing_support
